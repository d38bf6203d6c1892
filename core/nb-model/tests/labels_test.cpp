#include <gtest/gtest.h>

#include "nb_crypto/labels.hpp"
#include "nb_model/item.hpp"

namespace nb_model {
namespace {

// Every device must derive the same settings-item id, so the label nb-model hashes must stay the
// one the label table reserves (and checks distinct from all others).
TEST(Labels, SettingsItemLabelIsTheReservedOne) {
  EXPECT_EQ(kAppSettingsLabel, nb_crypto::labels::kAppSettingsItem);
}

}  // namespace
}  // namespace nb_model
