/*
 * Pins down the text formats that devices exchange: setup codes, join links, confirmation codes
 * and sealed bundles. Most tests either write a value and read it back or feed literal text to a
 * reader and compare the exact message. Setup codes get the closest look, because a sealed bundle
 * carries one and opening it passes on the setup code reader's errors.
 */
#include "codes.hpp"

#include <gtest/gtest.h>

namespace nb_kit_memory {
namespace {

// Fixed values for everything but the pins and the ticket, the two parts that may be absent.
nb_kit::SetupInfo info(std::vector<std::string> pins, std::optional<std::string> ticket) {
  nb_kit::SetupInfo out;
  out.serverURL = "https://sync.example.test:8443/base";
  out.spkiPins = std::move(pins);
  out.accountID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  out.secretKey = nb_kit::SecretString("N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5");
  if (ticket) out.ticket = nb_kit::SecretString(*ticket);
  return out;
}

std::string parsed(std::string_view text) {
  // Folds success and failure into one string, so a table can list "ok" beside the error messages.
  auto r = parseSetupPayload(text);
  return r ? "ok" : r.error();
}

TEST(SetupCode, EveryValueIsPercentEncodedButLettersAndDigits) {
  const auto code = setupCode(info({"AbC+/=", "x"}, "t-_1"));
  // Even "-", "." and "_", which a URL may carry literally, are escaped. Each pin gets its own "p"
  // item in order, and the ticket comes last.
  EXPECT_EQ(code,
            "nimbrale://setup/v1?s=https%3A%2F%2Fsync%2Eexample%2Etest%3A8443%2Fbase"
            "&a=0f1e2d3c4b5a69788796a5b4c3d2e1f0&k=N1%2DT7PX2M%2D9QHRC%2DW4NDB%2D6ZHVS%2DE3YJA%2D5"
            "&p=AbC%2B%2F%3D&p=x&t=t%2D%5F1");
}

TEST(SetupCode, ReadsBackWhatItWrote) {
  // The third case has one empty pin and an empty ticket: both must come back as present, not be
  // dropped as if absent.
  for (const auto& original :
       {info({}, std::nullopt), info({"p1", "p2", "p3"}, "ticket"), info({""}, "")}) {
    const auto back = parseSetupPayload(setupCode(original));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, original);
  }
  nb_kit::SetupInfo empty;
  // Empty required fields are still written, so reading finds them and does not report a missing
  // field.
  EXPECT_EQ(parseSetupPayload(setupCode(empty)), empty);
}

TEST(SetupCode, ReadingChecksInOrder) {
  const std::string base = "nimbrale://setup/v1?s=x&a=y&k=z";
  // Scheme and host ignore case, but the version does not, so "V1" counts as unknown. A wrong host
  // is told before the version. Fields are then read in the order s, a, k: with s absent and a
  // doubled, the missing s is reported first. A repeat counts only among items with a value, so
  // "s&s=1" is fine, and unknown names are ignored.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {base, "ok"},
      {"  \n" + base + "\t ", "ok"},
      {"NIMBRALE://SETUP/v1?s=x&a=y&k=z", "ok"},
      {"nimbrale://setup/V1?s=x&a=y&k=z", "this code needs a newer version of Nimbrale"},
      {"nimbrale://setup/v2?s=x&a=y&k=z", "this code needs a newer version of Nimbrale"},
      {"nimbrale://other/v1?s=x&a=y&k=z", "not a Nimbrale setup code"},
      {"https://setup/v1?s=x&a=y&k=z", "not a Nimbrale setup code"},
      {"setup/v1?s=x", "not a Nimbrale setup code"},
      {"nimbrale://setup/v1?s=a b", "not a Nimbrale setup code"},
      {"nimbrale://setup/v1?s=%zz", "not a Nimbrale setup code"},
      {"nimbrale://setup/v1", "setup code: missing field"},
      {"nimbrale://setup/v1?s=1&s=2&a=y&k=z", "setup code: repeated s"},
      {"nimbrale://setup/v1?a=1&a=2&k=z", "setup code: missing field"},
      {"nimbrale://setup/v1?s&s=1&a=y&k=z", "ok"},  // an item without "=" carries no value
      {base + "&t=1&t=2", "setup code: repeated t"},
      {base + "&unknown=1", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(SetupCode, AtMost512BytesAfterTrimming) {
  const std::string head = "nimbrale://setup/v1?s=x&a=y&k=";
  // The head is 30 bytes long, so 482 letters fill the code up to exactly 512.
  const std::string at512 = head + std::string(512 - head.size(), 'k');
  EXPECT_EQ(parsed(at512), "ok");
  EXPECT_EQ(parsed("  " + at512 + "\n"), "ok");
  // Too long is told before anything else is looked at.
  EXPECT_EQ(parsed(at512 + "k"), "setup code is too long");
  // Without the early length check this would read as a URL with only a fragment and be called
  // "not a Nimbrale setup code".
  EXPECT_EQ(parsed(std::string(513, '#')), "setup code is too long");
}

TEST(SetupCode, PinsInOrderAndTheTicket) {
  const auto three = parseSetupPayload("nimbrale://setup/v1?s=x&a=y&k=z&p=1&p=2&p=3");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->spkiPins, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(three->ticket);
  // An empty "s=" satisfies the required field; only an item without "=" or no item at all counts
  // as missing.
  const auto none = parseSetupPayload("nimbrale://setup/v1?s=&a=y&k=z&t=T");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->spkiPins.empty());
  EXPECT_EQ(none->serverURL, "");
  EXPECT_EQ(none->ticket, nb_kit::SecretString("T"));
}

TEST(JoinLink, ReadsOnlyExactSchemeAndHost) {
  const JoinLink link{"https://sync.example.test/", "rid", "key", "secret"};
  const auto written = joinLink(link);
  // The server URL goes in unescaped here, unlike in a setup code.
  EXPECT_EQ(written, "nimbrale://join/v1?s=https://sync.example.test/&r=rid&k=key&c=secret");
  const auto back = readJoinLink(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serverURL, link.serverURL);
  EXPECT_EQ(back->rid, "rid");

  // The path is not looked at, so "v9/other" or none at all passes. All four items need a value:
  // leaving out c, or writing r without "=", refuses the link.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"Nimbrale://join/v1?s=a&r=b&k=c&c=d", false},
      {"nimbrale://JOIN/v1?s=a&r=b&k=c&c=d", false},
      {"nimbrale://join/v9/other?s=a&r=b&k=c&c=d", true},
      {"nimbrale://join?s=a&r=b&k=c&c=d", true},
      {"nimbrale://join/v1", false},
      {"nimbrale://join/v1?s=a&r=b&k=c", false},
      {"nimbrale://join/v1?s=a&r&k=c&c=d", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readJoinLink(c.text).has_value(), c.accepted) << c.text;
  // A repeated item is no error here: the first one wins, where a setup code would be refused.
  const auto twice = readJoinLink("nimbrale://join/v1?s=a&r=first&r=second&k=c&c=d");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->rid, "first");
}

TEST(ConfirmationCode, BothDevicesDeriveTheSameSixDigits) {
  // Literal results fix the derivation itself: two devices on different builds must still show the
  // same digits for the same three inputs.
  EXPECT_EQ(confirmationCode("abc", "def", "ghi"), "835 277");
  EXPECT_EQ(confirmationCode("r", "k", "s"), "673 565");
}

TEST(Bundle, OpensOnlyWithTheJoiningDevicesSecret) {
  const auto setup = info({"pin"}, "ticket");
  const auto bundle = sealBundle("qr-secret", setup);
  EXPECT_EQ(openBundle(bundle, "qr-secret"), setup);
  EXPECT_EQ(openBundle(bundle, "other"),
            std::unexpected(Invalid("the setup bundle could not be opened; start again")));
  // The secret is right and only the version inside is unknown, so the setup code's own error
  // comes through in place of the generic one.
  EXPECT_EQ(openBundle("sealed:qr-secret:nimbrale://setup/v2", "qr-secret"),
            std::unexpected(Invalid("this code needs a newer version of Nimbrale")));
}

}  // namespace
}  // namespace nb_kit_memory
