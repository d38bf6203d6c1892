// Compares parsed items with the expectations of a fixture: a JSON array with one object per item.
// A member left out expects the field's empty form (absent, [] or false); "created_at" and
// "modified_at" are compared only when given.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_model/item.hpp"

namespace import_test {

inline std::optional<std::string> text_of(const std::optional<std::string>& s) {
  return s;
}
// Brings a secret to the same type as a plain string, so both can be compared with the fixture. An
// absent value stays apart from an empty one.
inline std::optional<std::string> text_of(const std::optional<nb_base::SecretString>& s) {
  if (!s) return std::nullopt;
  return std::string(s->view());
}

// A different count ends this function, since expected[i] would have no partner, but the calling
// test goes on.
inline void expect_items(const std::vector<nb_model::Item>& items, const nlohmann::json& expected) {
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const auto& item = items[i];
    const auto& e = expected[i];
    // A member left out means absent. One given as JSON null is not the same: get would throw on
    // it.
    auto opt = [&](const char* key) -> std::optional<std::string> {
      if (!e.contains(key)) return std::nullopt;
      return e[key].get<std::string>();
    };
    auto list = [&](const char* key) { return e.value(key, std::vector<std::string>{}); };
    // The kind is the exception to the empty form: left out, it means a login. The title has no
    // default and must be given.
    EXPECT_EQ(nb_base::json::word_of(item.kind), e.value("kind", std::string("login")));
    EXPECT_EQ(item.title, e.at("title").get<std::string>());
    EXPECT_EQ(text_of(item.username), opt("username"));
    EXPECT_EQ(text_of(item.password), opt("password"));
    EXPECT_EQ(item.urls, list("urls"));
    EXPECT_EQ(text_of(item.totp), opt("totp"));
    EXPECT_EQ(text_of(item.notes), opt("notes"));
    EXPECT_EQ(item.tags, list("tags"));
    EXPECT_EQ(item.favorite, e.value("favorite", false));
    if (e.contains("created_at")) {
      EXPECT_EQ(item.created_at, e["created_at"].get<std::int64_t>());
    }
    if (e.contains("modified_at")) {
      EXPECT_EQ(item.modified_at, e["modified_at"].get<std::int64_t>());
    }
    EXPECT_EQ(item.seq, 1u);
    // The upper half of byte 6 holds the UUID version: 0x4F >> 4 is 4.
    EXPECT_EQ(item.id.bytes[6] >> 4, 4) << "a fresh version 4 id";
    // A fixture cannot describe these fields, so any content in them fails.
    EXPECT_TRUE(item.passkeys.empty() && item.android_apps.empty() && !item.sign_in_with &&
                !item.app_settings && item.extra.empty());
  }
}

}  // namespace import_test
