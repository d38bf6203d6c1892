// The flows' plain values: onboarding codes and messages, the auto-lock policy, the export
// passphrase rules, the integrity alarm's stored form and the recognition of import files.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "nb_kit_flows/auto_lock_policy.hpp"
#include "nb_kit_flows/export_passphrase.hpp"
#include "nb_kit_flows/import_source.hpp"
#include "nb_kit_flows/integrity_alarm.hpp"
#include "nb_kit_flows/onboarding.hpp"

namespace nb_kit_flows {
namespace {

using namespace std::chrono_literals;
using nb_kit::VaultError;

// Accepts fractions such as 1.5. The explicit cast is needed because seconds held as a double do
// not convert to the clock's duration by themselves.
nb_kit::Date at(double unixSeconds) {
  return nb_kit::Date(std::chrono::duration_cast<nb_kit::Date::duration>(
      std::chrono::duration<double>(unixSeconds)));
}

TEST(OnboardingCode, ClassifiesByTrimmedLowerCasePrefix) {
  // Blanks around the text and the case of its letters do not matter. The scheme and the word
  // setup are not enough by themselves: without the slash after it the text is unknown, and so are
  // other addresses and no text at all.
  const struct {
    const char* text;
    OnboardingCode kind;
  } cases[] = {
      {"  nimbrale://setup/v1?s=x\n", OnboardingCode::setup},
      {"NIMBRALE://JOIN/abc", OnboardingCode::join},
      {"Nimbrale://Join/abc", OnboardingCode::join},
      {"nimbrale://setup", OnboardingCode::unknown},
      {"https://example.com", OnboardingCode::unknown},
      {"", OnboardingCode::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify(c.text), c.kind) << c.text;

  // Texts of another kind are skipped. The match is returned trimmed but with its case kept, since
  // the part after the prefix may depend on it.
  EXPECT_EQ(first(OnboardingCode::setup, {"plain prose", "  NimBrale://Setup/v1?a=B \n"}),
            "NimBrale://Setup/v1?a=B");
  EXPECT_EQ(first(OnboardingCode::setup, {}), std::nullopt);
  EXPECT_EQ(first(OnboardingCode::join, {"nimbrale://setup/v1", "nimbrale://join/x"}),
            "nimbrale://join/x");
  // Asking for unknown finds the first text that is neither a setup nor a join code.
  EXPECT_EQ(first(OnboardingCode::unknown, {"nimbrale://join/x", " hello "}), "hello");
}

TEST(OnboardingMessages, DescribeFailedSteps) {
  // The two statuses 429 and 409 have wording of their own. Others, like the 500 below, get a
  // general text with the number in it.
  EXPECT_EQ(OnboardingMessages::describe(VaultError::server(429)),
            "Too many attempts. Wait a minute, then try again.");
  EXPECT_EQ(OnboardingMessages::describe(VaultError::server(409)),
            "Another device already answered this code. Show a new code on the computer.");
  EXPECT_EQ(OnboardingMessages::describe(VaultError(VaultError::Kind::badCredentials)),
            "Wrong master password.");
  // In these flows something not found means a join that the server no longer knows, so it is
  // described as expired.
  EXPECT_EQ(OnboardingMessages::describe(VaultError(VaultError::Kind::notFound)),
            OnboardingMessages::joinExpired);
  EXPECT_EQ(OnboardingMessages::describe(VaultError::server(500)),
            "The server returned an error (500).");
  EXPECT_EQ(OnboardingMessages::describe(VaultError::invalid("this device already has an account")),
            "This device already has an account.");
}

TEST(SetupInfo, ShowsItsHostAndHidesItsSecrets) {
  nb_kit::SetupInfo setup;
  setup.serverURL = "https://sync.example.org:8443/base";
  setup.spkiPins = {"p1", "p2"};
  setup.accountID = "acct-1";
  setup.secretKey = nb_kit::SecretString("N1-SECRET");
  // The scheme, port and path are left out, so the user sees just the name of the server.
  EXPECT_EQ(serverHost(setup), "sync.example.org");
  EXPECT_EQ(description(setup),
            "SetupInfo(server: https://sync.example.org:8443/base, pins: 2, account: acct-1, "
            "secretKey: <redacted>, ticket: none)");
  // A ticket that is present is shown as redacted and a missing one as none. A log can thus tell
  // the two apart without holding the ticket.
  setup.ticket = nb_kit::SecretString("tkt-secret");
  EXPECT_TRUE(description(setup).ends_with("ticket: <redacted>)"));
  EXPECT_EQ(description(setup).find("N1-SECRET"), std::string::npos);
  // Text that has no host to extract is shown whole, so the user still sees what the code
  // contained.
  setup.serverURL = "not a url";
  EXPECT_EQ(serverHost(setup), "not a url");
  // The pins compare in order: the same two pins swapped make a different value.
  nb_kit::SetupInfo reordered = setup;
  std::swap(reordered.spkiPins[0], reordered.spkiPins[1]);
  EXPECT_NE(reordered, setup);
}

TEST(AutoLockPolicy, LocksByIdleTimeAndInTheBackground) {
  using T = AutoLockPolicy::IdleTimeout;
  const nb_kit::Date t0 = at(1'000'000);
  // The limit itself counts: 60 s locks after one minute and 59.9 s does not. In the background an
  // idle time that has run out locks even with the option off, while the option locks at once,
  // even at 0 s with the timeout never. A negative time, from a clock set back, does not lock.
  const struct {
    T timeout;
    bool onBackground;
    double elapsed;
    bool idle, background;
  } cases[] = {
      {T::never, false, 1e9, false, false},       {T::never, true, 0, false, true},
      {T::oneMinute, false, 60, true, true},      {T::oneMinute, false, 59.9, false, false},
      {T::fiveMinutes, false, 299, false, false}, {T::fiveMinutes, false, 300, true, true},
      {T::oneHour, false, -10, false, false},
  };
  for (const auto& c : cases) {
    const AutoLockPolicy policy{c.timeout, c.onBackground};
    EXPECT_EQ(policy.shouldLock(t0, at(1'000'000 + c.elapsed)), c.idle) << c.elapsed;
    EXPECT_EQ(policy.shouldLockInBackground(t0, at(1'000'000 + c.elapsed)), c.background)
        << c.elapsed;
  }
  // Zero seconds stands for never. Numbers that are no offered choice, such as 120 or -60, give no
  // value and are not rounded to a neighbour.
  EXPECT_EQ(AutoLockPolicy::idleTimeout(0), T::never);
  EXPECT_EQ(AutoLockPolicy::idleTimeout(120), std::nullopt);
  EXPECT_EQ(AutoLockPolicy::idleTimeout(-60), std::nullopt);
  EXPECT_EQ(AutoLockPolicy::allCases.back(), T::never);
  EXPECT_EQ(AutoLockPolicy::label(T::oneMinute), "1 minute");
  EXPECT_EQ(AutoLockPolicy::label(T::oneHour), "1 hour");
  EXPECT_EQ(AutoLockPolicy::duration(T::never), std::nullopt);
  // In seconds: 30 times 60 is 1800. The timeout never has no duration at all, so callers have to
  // handle that case.
  EXPECT_EQ(AutoLockPolicy::duration(T::thirtyMinutes), 1800.0);
}

TEST(ExportPassphrase, NeedsTenCharactersAndAMatchingConfirmation) {
  using P = ExportPassphrase::Problem;
  // The length is taken after trimming: nine letters with two blanks on each side are 13
  // characters but count as 9. The comparison is made on the untrimmed texts, so one trailing
  // blank in the confirmation is a mismatch. Length is checked first, so a short passphrase that
  // also differs is reported as too short.
  const struct {
    const char* passphrase;
    const char* confirmation;
    std::optional<P> problem;
  } cases[] = {
      {"  abcdefghi  ", "  abcdefghi  ", P::tooShort},
      {" abcdefghij", " abcdefghij", std::nullopt},
      {"abcdefghij", "abcdefghij ", P::mismatch},
      {"abcdefghi", "different", P::tooShort},
      {"\u3000abcdefghij\u0085", "\u3000abcdefghij\u0085", std::nullopt},
      // Ten characters whatever their bytes: combining accents, emoji with modifiers.
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", std::nullopt},
      {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"
       "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"
       "\U0001F44D\U0001F3FD",
       "x", P::tooShort},
  };
  // The accented row has 20 code points but ten visible characters, and it matches a confirmation
  // typed with ten single-code letters, so equivalent spellings compare as equal. The emoji row
  // has 18 code points but nine visible characters, which is one too few.
  for (const auto& c : cases) {
    EXPECT_EQ(ExportPassphrase::problem(c.passphrase, c.confirmation), c.problem) << c.passphrase;
  }
  EXPECT_EQ(ExportPassphrase::message(P::tooShort), "Use at least 10 characters.");
  EXPECT_EQ(ExportPassphrase::message(P::mismatch), "The passphrases do not match.");
}

TEST(ExportPassphrase, NamesTheFileAfterTheLocalDay) {
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  // ICU keeps a default zone of its own, which a changed TZ does not reach once it is set. The
  // host zone is therefore detected again and installed; adoptDefault takes ownership of the
  // object.
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
  // 2026-12-21 07:30 UTC is 23:30 on the 20th in Los Angeles.
  EXPECT_EQ(ExportPassphrase::fileName(at(1797838200)), "Nimbrale Export 2026-12-20.nbex");
  // One hour later it is 00:30 on the 21st in Los Angeles, so the name changes at local midnight.
  // Both instants lie on the 21st in UTC.
  EXPECT_EQ(ExportPassphrase::fileName(at(1797838200 + 3600)), "Nimbrale Export 2026-12-21.nbex");
}

TEST(IntegrityAlarm, IsStoredAsCompactJsonWithSecondsSince2001) {
  // 978307200 is the start of 2001 in Unix seconds, so an alarm 1.5 s later has to be stored as
  // 1.5.
  const IntegrityAlarm alarm{"vault-1", "manifest rolled back", at(978307200 + 1.5)};
  const auto bytes = alarm.encode();
  const std::string json(bytes.begin(), bytes.end());
  // Compact means no blank after a colon or a comma. The texts chosen above contain neither pair,
  // so a hit could come just from the formatting.
  EXPECT_EQ(json.find("\": "), std::string::npos);
  EXPECT_EQ(json.find(", "), std::string::npos);
  EXPECT_NE(json.find("\"detectedAt\":1.5"), std::string::npos) << json;
  EXPECT_EQ(IntegrityAlarm::decode(bytes), alarm);

  // The order of the fields is free and extra ones are ignored. A missing field, a wrong type, an
  // array, a time out of range or broken JSON gives no alarm.
  const struct {
    const char* json;
    bool decodes;
  } cases[] = {
      {R"({"reason":"r","vaultID":"v","detectedAt":3,"extra":[1]})", true},
      {R"({"vaultID":"v","reason":"r"})", false},
      {R"({"vaultID":"v","reason":"r","detectedAt":"3"})", false},
      {R"({"vaultID":1,"reason":"r","detectedAt":3})", false},
      {R"(["v","r",3])", false},
      {R"({"vaultID":"v","reason":"r","detectedAt":9e11})", false},  // beyond what a clock holds
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The view supplies the length, so the terminating zero of the literal is not passed to
    // decode().
    const std::string_view j(c.json);
    EXPECT_EQ(IntegrityAlarm::decode({reinterpret_cast<const std::uint8_t*>(j.data()), j.size()})
                  .has_value(),
              c.decodes)
        << c.json;
  }
}

// Copies the characters as raw bytes, so that a case below can be written as text.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(ImportSource, IsRecognisedByContentThenNameThenText) {
  const std::vector<std::uint8_t> zip = {0x50, 0x4B, 0x03, 0x04, 0xff, 0xfe};
  // 4095 letters and a two-byte character make 4097 bytes. The whole is valid UTF-8, but the first
  // 4096 bytes end in half a character. The expected result is no source.
  std::vector<std::uint8_t> cutCharacter(4095, 'a');
  cutCharacter.push_back(0xc3);  // the first byte of a two-byte character, at 4096
  cutCharacter.push_back(0xa9);
  // Content comes first: zip data is onePux even when its name ends in .csv. Then the name
  // decides, in any case of letters and even for an empty file or bytes that are not text. A name
  // that says nothing leaves the text check, which takes readable text as csv and refuses bytes
  // that are not valid UTF-8.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::optional<ImportSource> source;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"empty.csv", {}, ImportSource::csv},
      {"export.csv", zip, ImportSource::onePux},
      {"backup.NBEX", bytes("not the magic"), ImportSource::nimbraleExport},
      {"anything", bytes("NBEX\x01"), ImportSource::nimbraleExport},
      {"notes.TXT", {0xff}, ImportSource::csv},
      {"vault.1pux", bytes("x"), ImportSource::onePux},
      {"data", bytes("title,username\nmail,ann\n"), ImportSource::csv},
      {"data", {0x80, 0x81}, std::nullopt},
      {"data", cutCharacter, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect(c.name, c.data), c.source) << c.name;
  EXPECT_EQ(label(ImportSource::nimbraleExport), "Nimbrale encrypted export (.nbex)");
  // Without a passphrase the result is still the encrypted format, holding a default-built secret.
  EXPECT_EQ(format(ImportSource::nimbraleExport, std::nullopt),
            nb_kit::ImportFormat::nimbraleEncrypted(nb_kit::SecretString()));
}

}  // namespace
}  // namespace nb_kit_flows
