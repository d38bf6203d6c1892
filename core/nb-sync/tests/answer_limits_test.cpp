// What hostile outside input costs and what of it reaches an error: JSON texts of the shapes
// that cost most per byte, a 16 MiB answer of [0,0,...] read as a record or as an error body,
// and the cut texts of error bodies.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nb_sync/api_client.hpp"
#include "nb_base/json.hpp"
#include "nb_test/counting_new.hpp"

namespace {

using nb_sync::SyncError;
namespace client = nb_sync::client;
namespace json = nb_base::json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reading costs a fixed multiple of the text whatever its shape: 24 bytes a value, a member 64,
// a non-empty container 16 more and 4 while it is read, a long text its own length.
TEST(AnswerMemory, JsonCostsASmallMultipleOfItsText) {
  auto repeat = [](std::string open, const std::string& element, std::string close) {
    std::string text = std::move(open);
    while (text.size() < (1u << 20))
      text += element + ",";
    text.back() = close[0];
    return text;
  };
  const std::string chain = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string name, text;
    double bound;  // bytes held at most per byte of text
  };
  const Case cases[] = {
      {"[0,0,...]", repeat("[", "0", "]"), 12.1},
      {"[[],[],...]", repeat("[", "[]", "]"), 8.1},
      {"[{},{},...]", repeat("[", "{}", "]"), 8.1},
      {"{\"a\":0,...}", repeat("{", "\"a\":0", "}"), 10.8},
      {"[[0],[0],...]", repeat("[", "[0]", "]"), 17.1},
      {"nesting at the limit", repeat("[", chain, "]"), 22.1},
      {"strings", repeat("[", "\"" + std::string(100, 'x') + "\"", "]"), 1.3},
      {"one long string", "\"" + std::string(1u << 20, 'x') + "\"", 1.01},
  };
  for (const auto& c : cases) {
    nb_test::PeakMemory peak;
    { ASSERT_TRUE(json::parse(c.text)) << c.name; }
    const double per_byte = static_cast<double>(peak.bytes()) / static_cast<double>(c.text.size());
    EXPECT_LE(per_byte, c.bound) << c.name;
  }
}

// 16 MiB of the cheapest values to write and the dearest to hold.
std::string bomb() {
  constexpr std::size_t kSize = 16u << 20;
  std::string text = "[0";
  text.reserve(kSize);
  while (text.size() + 3 <= kSize)
    text += ",0";
  return text + "]";
}

TEST(AnswerMemory, ABombCostsAFixedMultipleOfItsSize) {
  const std::string body = bomb();
  {
    nb_test::PeakMemory peak;
    auto info = client::read_answer<nb_proto::ServerInfo>("/v1/server-info", bytes_of(body));
    ASSERT_FALSE(info);
    // 24 bytes per element of two bytes of text, and nothing else worth counting.
    EXPECT_LE(peak.bytes(), 13 * body.size()) << peak.bytes() / body.size() << " bytes per byte";
  }
  {
    nb_test::PeakMemory peak;
    auto mapped = client::map_status(500, bytes_of(body), false);
    EXPECT_EQ(mapped.error.to_string(), "server returned 500 : ");
    EXPECT_LE(peak.bytes(), 64u << 10);
  }
  // An error body of the largest size that is still read.
  const std::string small = bomb().substr(0, client::kMaxErrorBody - 1) + "]";
  nb_test::PeakMemory peak;
  (void)client::map_status(500, bytes_of(small), false);
  EXPECT_LE(peak.bytes(), 13 * client::kMaxErrorBody);
}

TEST(AnswerMemory, ServerTextsReachErrorsOnlyInPart) {
  const std::string long_code(1000, 'c'), long_message(10'000, 'm');
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"code":"busy","message":"try later"})", "server returned 500 busy: try later"},
      {R"({"code":")" + long_code + R"(","message":")" + long_message + R"("})",
       "server returned 500 " + std::string(64, 'c') + "…: " + std::string(256, 'm') + "…"},
      // Control characters would reach a terminal or a log line as they are.
      {R"({"code":"a\u001b[2J","message":"line\nbreak"})",
       "server returned 500 a\\x1b[2J: line\\x0abreak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::map_status(500, bytes_of(c.body), false).error.to_string(), c.error);
  }
  // A JSON error is cut too before it becomes the Protocol text.
  const std::string wrong = R"({"api":")" + long_message + R"("})";
  auto info = client::read_answer<nb_proto::ServerInfo>("/v1/server-info", bytes_of(wrong));
  ASSERT_FALSE(info);
  EXPECT_LT(info.error().to_string().size(), 200u) << info.error().to_string();
}

}  // namespace
