// nimbrale-autofill as a child process on a real vault (see nb_test::VaultHome), offscreen: the
// gate unlocks with system authentication, which the stand-in Authority grants.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <QJsonObject>

#include "nb_base/codec.hpp"
#include "nb_test/program_run.hpp"
#include "nb_test/vault_home.hpp"

namespace nb_autofill {
namespace {

using Answer = nb_test::PolkitAuthority::Answer;
// Shared by the saved login and by the test that computes the expected code itself; the two agree
// because both read this constant.
constexpr const char* kTotpSecret = "JBFHX9CSUMMI2IFV";

// The vault that the tests in this file share, with the ids and the passkey they ask the program
// for.
struct World {
  nb_test::VaultHome home;
  std::string loginID;
  std::string deletedID;
  nb_kit::PasskeyRegistration passkey;

  // Each failed step returns early, and loginID is set last before the lock. A non-empty loginID
  // therefore means that the saves, the deletion and the passkey all worked, which is what SetUp
  // checks.
  World() {
    if (!home.ready()) return;
    nb_kit::ItemDetail login = nb_test::VaultHome::githubLogin();
    login.totp = nb_kit::SecretString(kTotpSecret);
    auto& vault = home.vault();
    auto saved = QCoro::waitFor(vault.save(login));
    // The same login is saved again under another title and then deleted, which gives an id that
    // did exist but no longer leads to an item.
    login.title = "Gone";
    auto gone = QCoro::waitFor(vault.save(login));
    if (!saved || !gone || !QCoro::waitFor(vault.deleteItem(*gone))) return;
    // The passkey is attached to the saved login. Its user handle {7, 7, 7} is "BwcH" in
    // base64url, the text that the assertion request below sends.
    auto made = QCoro::waitFor(
        vault.createPasskey("github.com", {7, 7, 7}, "octocat", nb_kit::Bytes(32, 1), *saved));
    if (!made) return;
    passkey = *made;
    deletedID = *gone;
    loginID = *saved;
    QCoro::waitFor(vault.lock());
  }
};

// Built on first use and then kept for the whole run. SetUp asks for it after the keyring check,
// so skipped tests make no vault.
World& world() {
  static World w;
  return w;
}

using Outcome = nb_test::ProgramRun;

// Runs the program once with the request as its input. Besides returning the outcome, it applies
// two checks to each run: one is given the login's password and title and the master password, the
// other the two prefixes expected on log lines. A new test gets both by going through here.
Outcome run(const std::string& input, std::vector<std::string> env = nb_test::VaultHome::env(),
            bool display = true) {
  using nb_test::VaultHome;
  // Leaving this out is how a test runs the program without a display; the platform is not set in
  // any other way here.
  if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
  Outcome r = nb_test::runProgram(NB_AUTOFILL_PROGRAM, input, std::move(env));
  EXPECT_EQ(r.fault({VaultHome::kLoginPassword, VaultHome::kLoginTitle, VaultHome::kPassword}),
            std::nullopt);
  EXPECT_EQ(r.foreignLine({"org.nimbrale.autofill: ", "nimbrale-autofill: "}), std::nullopt)
      << input;
  return r;
}

// Builds the JSON request for a login on github.com. Type 3 gets a one-time code identity and
// other types a password identity, so the kind and the type number agree. The parts are joined
// without escaping, so entry and record must not contain quotes or backslashes.
std::string passwordRequest(const std::string& entry, const std::string& record, int type = 0) {
  const std::string kind = type == 3 ? R"("kind":"oneTimeCode","label":"octocat")"
                                     : R"("kind":"password","user":"octocat")";
  return R"({"entry":")" + entry + R"(","request":{"type":)" + std::to_string(type) +
         R"(,"identity":{)" + kind +
         R"(,"serviceIdentifier":{"identifier":"github.com","type":"domain"},"recordIdentifier":")" +
         record + R"("}}})";
}

// Checks a DER signature over the message with SHA-256, against a public key in DER
// SubjectPublicKeyInfo form. The message is passed unhashed, as OpenSSL hashes it. A key that
// cannot be read gives false.
bool verifies(const nb_kit::Bytes& spki, const nb_kit::Bytes& message, const nb_kit::Bytes& der) {
  // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a copy.
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL returns 0 for a wrong signature and may return a negative number on an error, so the
  // results are compared with 1 and not used as booleans. Both objects are freed after either
  // outcome.
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, der.data(), der.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// A field that cannot be decoded becomes empty bytes, so the comparison in the test fails instead
// of the helper stopping the run.
nb_kit::Bytes bytes(const QJsonObject& o, const char* key) {
  return nb_base::base64url_decode(o.value(key).toString().toStdString()).value_or(nb_kit::Bytes{});
}

// Needs a real keyring service and is skipped unless NB_TEST_KEYRING is set, so a plain run of the
// tests reports skips and not failures.
class AutoFillOnGnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use world()
    // without checking it again.
    ASSERT_FALSE(world().loginID.empty()) << "the vault could not be made";
    // The authority belongs to the shared World, so its answer is set again before each test and
    // does not depend on the test that ran earlier.
    world().home.authority().answer(Answer::yes);
  }
};

// The whole answer is compared, so an extra field fails the test as much as a missing one.
TEST_F(AutoFillOnGnomeKeyring, APasswordFill) {
  const Outcome r = run(passwordRequest("prepareInterfaceToProvideCredential", world().loginID));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.answer(),
      (QJsonObject{{"complete", "password"}, {"user", "octocat"}, {"password", "hunter2-github"}}))
      << r.out << r.err;
}

// The code may change while the program runs. It is therefore computed before and after the run,
// and either is accepted: a request sent just before a change may be answered with the earlier or
// the later code.
TEST_F(AutoFillOnGnomeKeyring, AOneTimeCodeOfThatMoment) {
  auto& vault = world().home.vault();
  const nb_kit::SecretString secret(kTotpSecret);
  const auto before = vault.totp(secret, std::chrono::system_clock::now());
  const Outcome r = run(passwordRequest("prepareInterfaceToProvideCredential", world().loginID, 3));
  const auto after = vault.totp(secret, std::chrono::system_clock::now());
  ASSERT_TRUE(before && after);
  const std::string code = r.answer().value("code").toString().toStdString();
  EXPECT_EQ(r.answer().value("complete"), "oneTimeCode") << r.out << r.err;
  EXPECT_TRUE(code == before->code.view() || code == after->code.view()) << code;
}

TEST_F(AutoFillOnGnomeKeyring, APasskeyAssertionSignedWithThePasskeysKey) {
  const auto& passkey = world().passkey;
  const nb_kit::Bytes hash(32, 0x42);
  // The credential and the login are named by the ids from World, so the program has to find the
  // stored key and sign with it.
  const std::string input =
      R"({"entry":"prepareInterfaceToProvideCredential","request":{"type":1,"identity":{"kind":"passkey","relyingPartyIdentifier":"github.com","userName":"octocat","credentialID":")" +
      nb_base::base64url_encode(passkey.credentialID) +
      R"(","userHandle":"BwcH","recordIdentifier":")" + world().loginID +
      R"("},"clientDataHash":")" + nb_base::base64url_encode(hash) + R"("}})";
  const Outcome r = run(input);
  const QJsonObject a = r.answer();
  ASSERT_EQ(a.value("complete"), "assertion") << r.out << r.err;
  EXPECT_EQ(a.value("relyingParty"), "github.com");
  EXPECT_EQ(bytes(a, "credentialID"), passkey.credentialID);
  EXPECT_EQ(bytes(a, "clientDataHash"), hash);
  // WebAuthn signs the authenticator data followed by the client data hash. The same bytes are
  // joined here in that order and checked against the public key that createPasskey returned.
  nb_kit::Bytes signedData = bytes(a, "authenticatorData");
  signedData.insert(signedData.end(), hash.begin(), hash.end());
  EXPECT_TRUE(verifies(passkey.publicKeySPKI, signedData, bytes(a, "signature")));
}

// The gate would unlock for these, as the authority says yes, yet they end without anything
// filled. Code 100 answers the silent fill, 101 a record that cannot be found, and 0 the
// registration, which offers only algorithm -257.
TEST_F(AutoFillOnGnomeKeyring, RequestsThatEndAtOnce) {
  const struct {
    const char* name;
    std::string input;
    std::string answer;
    std::string logged;
  } cases[] = {
      {"a silent fill", passwordRequest("provideCredentialWithoutUserInteraction", world().loginID),
       R"({"cancel":100})", ""},
      {"no record id", passwordRequest("prepareInterfaceToProvideCredential", ""),
       R"({"cancel":101})", ""},
      {"a deleted item", passwordRequest("prepareInterfaceToProvideCredential", world().deletedID),
       R"({"cancel":101})", ""},
      {"a registration we cannot sign for",
       R"({"entry":"prepareInterfaceForPasskeyRegistration","request":{"type":2,"identity":{"kind":"passkey","relyingPartyIdentifier":"example.com","userName":"ann","credentialID":"","userHandle":"AQID"},"clientDataHash":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8","supportedAlgorithms":[-257]}})",
       R"({"cancel":0})", "unsupportedAlgorithm"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.input);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    // The whole output is compared, line end included, so the answer must be the one thing printed
    // there.
    EXPECT_EQ(r.out, c.answer + "\n") << c.name << r.err;
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << c.name << r.err;
  }
}

// Both requests must end before a vault is created. A program that opened one first would leave a
// new vault behind in a home that had none.
TEST_F(AutoFillOnGnomeKeyring, RequestsThatNeedTheUserMakeNoVaultInAnEmptyHome) {
  const struct {
    const char* name;
    std::string input;
    bool display;
  } cases[] = {
      {"a silent fill", passwordRequest("provideCredentialWithoutUserInteraction", "x"), true},
      {"a credential list without a display",
       R"({"entry":"prepareCredentialList","serviceIdentifiers":[{"identifier":"github.com","type":"domain"}]})",
       false},
  };
  for (const auto& c : cases) {
    // Each case gets its own new directory, so a vault left by the first could not affect the
    // second.
    char pattern[] = "/tmp/nb-autofill-empty-XXXXXX";
    const std::filesystem::path empty = ::mkdtemp(pattern);
    std::vector<std::string> env = nb_test::VaultHome::env();
    // The inherited values are removed before the new ones are added. With the same name twice in
    // an environment, which value a program reads is not certain, and it might find the shared
    // vault.
    std::erase_if(env, [](const std::string& e) {
      return e.starts_with("XDG_DATA_HOME=") || e.starts_with("XDG_CONFIG_HOME=");
    });
    env.push_back("XDG_DATA_HOME=" + (empty / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (empty / "config").string());
    const Outcome r = run(c.input, env, c.display);
    EXPECT_EQ(r.out, "{\"cancel\":100}\n") << c.name << r.err;
    // The answer alone would not show a vault made on the way, so the place where it would lie is
    // checked too.
    EXPECT_FALSE(std::filesystem::exists(empty / "data" / "nimbrale" / "Vault")) << c.name;
    std::filesystem::remove_all(empty);
  }
}

// The entry that would show its interface ends with the same code as the silent one when there is
// no display, and with status 0, so it counts as an answered request and not as a crash.
TEST_F(AutoFillOnGnomeKeyring, WithoutADisplayAFillEndsAsNeedingTheUser) {
  for (const char* entry :
       {"prepareInterfaceToProvideCredential", "provideCredentialWithoutUserInteraction"}) {
    const Outcome r =
        run(passwordRequest(entry, world().loginID), nb_test::VaultHome::env(), false);
    EXPECT_EQ(r.status, 0) << entry << r.err;
    EXPECT_EQ(r.out, "{\"cancel\":100}\n") << entry;
  }
  // Run once more for the log: the interface entry must also say there why it ended. The loop does
  // not ask this of the silent entry.
  const Outcome r = run(passwordRequest("prepareInterfaceToProvideCredential", world().loginID),
                        nb_test::VaultHome::env(), false);
  EXPECT_NE(r.err.find("org.nimbrale.autofill: no display"), std::string::npos) << r.err;
}

// The input is valid JSON but has no request. The program still prints an answer, cancel 0, while
// status 2 and the log line set it apart from a request that was cancelled normally.
TEST_F(AutoFillOnGnomeKeyring, UnreadableInputOpensNothing) {
  const Outcome r = run(R"({"entry":"prepareInterfaceToProvideCredential"})");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "{\"cancel\":0}\n");
  EXPECT_NE(r.err.find("nimbrale-autofill: request: missing"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nb_autofill
