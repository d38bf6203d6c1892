// What reading "export.data" holds in memory at its peak: never more than the entry limit plus
// one byte, besides the reader's fixed buffers, for an honest entry of any size under the limit
// and for one that inflates far past it.
#include <gtest/gtest.h>

#include <string>

#include "nb_import/readers.hpp"
#include "nb_test/counting_new.hpp"
#include "nb_test/zip_builder.hpp"

namespace nb_import {
namespace {

using nb_test::zip::Builder;
using nb_test::zip::Entry;

// The reader's own buffers, whatever the entry's size: its input and output chunks and zlib's
// state.
constexpr std::size_t kFixed = 512 << 10;

TEST(OnePuxMemory, PeakStaysWithinTheEntryLimit) {
  Limits limits;
  limits.max_entry_bytes = 8 << 20;
  const std::size_t limit = limits.max_entry_bytes;
  struct Case {
    const char* name;
    std::size_t size;                       // what the entry inflates to
    std::optional<std::uint64_t> declared;  // the size its directory states, when it lies
    bool refused;
  };
  const Case cases[] = {
      {"just under the limit", limit - 1, {}, false},
      {"just over half the limit", limit / 2 + 1, {}, false},
      {"a bomb declaring 100 bytes", 8 * limit, 100, true},
      {"a bomb declaring the limit", 8 * limit, limit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nb_test::zip::Bytes zip;
    {
      Entry entry("export.data", std::string(c.size, ' '));
      if (c.declared) entry.declaring(*c.declared);
      zip = Builder().add(std::move(entry)).build();
    }
    nb_test::PeakMemory peak;
    {
      const auto read = onepux::read_export_data(zip, limits);
      ASSERT_EQ(read.has_value(), !c.refused);
      if (read) {
        EXPECT_EQ(read->bytes.size(), c.size);
      } else {
        EXPECT_EQ(read.error().to_string(), "input is larger than the 8388608-byte limit");
      }
    }
    EXPECT_LE(peak.bytes(), limit + 1 + kFixed);
    // An honest entry fills one buffer of its own size.
    if (!c.refused) {
      EXPECT_LE(peak.bytes(), c.size + kFixed);
    }
  }
}

}  // namespace
}  // namespace nb_import
