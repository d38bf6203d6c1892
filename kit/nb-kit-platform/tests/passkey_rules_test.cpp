/*
 * Checks the rules for passkey requests by passing inputs to plain functions and comparing the
 * results. The first test covers how a relying party id is normalised and which ids are valid. The
 * second covers a whole registration, where the first rule broken decides the refusal. The tests
 * share no state.
 */
#include "nb_kit_platform/passkey_rules.hpp"

#include <gtest/gtest.h>

namespace nb_kit_platform {
namespace {

using namespace PasskeyRules;

// Normalising trims spaces and tabs and lower-cases the rest. A line break is kept, so the
// validity check is what turns such an id down.
TEST(PasskeyRules, NormalisesAndValidatesRelyingPartyIds) {
  EXPECT_EQ(normalizedRPID(" Example.COM \t"), "example.com");
  EXPECT_EQ(normalizedRPID("example.com\n"), "example.com\n");
  EXPECT_FALSE(isValidRPID(normalizedRPID("example.com\n")));
  // 253 characters is the longest id accepted. That entry is a single label, so labels have no
  // shorter limit of their own here.
  for (const std::string& ok : std::vector<std::string>{"example.com", "a-b.example", "localhost",
                                                        "127.0.0.1", std::string(253, 'a')}) {
    EXPECT_TRUE(isValidRPID(ok)) << ok;
  }
  // Validation doesn't normalise: "Example.com" fails until it has been lower-cased. The last
  // entry is one character over the limit.
  for (const std::string& bad : std::vector<std::string>{
           "", ".example.com", "example.com.", "-example.com", "example-", "exa..mple.com",
           "Example.com", "exam_ple.com", "ex\u00e4mple.com", std::string(254, 'a')}) {
    EXPECT_FALSE(isValidRPID(bad)) << bad;
  }
}

// Rows with two faults fix the order: a bad id with only RSA is invalidRequest, and only RSA with
// an existing passkey is unsupportedAlgorithm.
TEST(PasskeyRules, ChecksARegistrationInOrder) {
  // The one existing passkey is a default summary, so its presence alone must cause the refusal.
  const std::vector<nb_kit::PasskeySummary> none, one(1);
  // COSE numbers: -7 is ES256 and -257 is RS256. ES256 may stand anywhere in the list, and an
  // empty list is accepted too.
  const std::vector<std::int64_t> es{-7}, rsaOnly{-257}, both{-257, -7}, any{};
  const struct {
    std::string rpID;
    std::size_t handleSize, hashSize;
    // The lists are held by reference, so the vectors above must outlive the table.
    const std::vector<std::int64_t>& algorithms;
    const std::vector<nb_kit::PasskeySummary>& existing;
    std::optional<RegistrationRefusal> refusal;
  } cases[] = {
      {"example.com", 16, 32, es, none, std::nullopt},
      {"example.com", 16, 32, both, none, std::nullopt},
      {"example.com", 16, 32, any, none, std::nullopt},
      {"Example.com", 16, 32, rsaOnly, none, RegistrationRefusal::invalidRequest},
      {"example.com", 64, 32, es, none, std::nullopt},
      {"example.com", 65, 32, es, none, RegistrationRefusal::invalidRequest},
      {"example.com", 0, 32, es, none, RegistrationRefusal::invalidRequest},
      {"example.com", 16, 31, es, none, RegistrationRefusal::invalidRequest},
      {"example.com", 16, 33, es, none, RegistrationRefusal::invalidRequest},
      {"example.com", 16, 32, rsaOnly, none, RegistrationRefusal::unsupportedAlgorithm},
      {"example.com", 16, 32, es, one, RegistrationRefusal::alreadyRegistered},
      {"example.com", 16, 32, rsaOnly, one, RegistrationRefusal::unsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    // Only the sizes vary: a handle passes at 16 and 64 bytes but not at 0 or 65, and a hash
    // passes at 32 but not at 31 or 33.
    const std::vector<std::uint8_t> h(c.handleSize, 1), d(c.hashSize, 2);
    EXPECT_EQ(checkRegistration(c.rpID, h, d, c.algorithms, c.existing), c.refusal)
        << c.rpID << " " << c.handleSize << " " << c.hashSize;
  }
}

}  // namespace
}  // namespace nb_kit_platform
