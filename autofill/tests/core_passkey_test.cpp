// A passkey saved through AutoFill's registration over a core-backed service, as the program
// does, is listed at once by the application's core, unlocked on the same vault file.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <QTest>

#include "eventually.hpp"

#include "nb_autofill/controller.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"

namespace nb_autofill {
namespace {

namespace ex = nb_ffi::exported;

// Stands in for the system's side of a request: each way of ending it is appended to endings as a
// word, so a test can check both how it ended and that it ended once. A cancel keeps its code in
// the text, such as "cancel 100".
class Answers final : public ExtensionContext {
 public:
  void completeRequest(PasswordCredential) override { end("password"); }
  void completeOneTimeCodeRequest(OneTimeCodeCredential) override { end("oneTimeCode"); }
  void completeAssertionRequest(PasskeyAssertionCredential) override { end("assertion"); }
  void completeRegistrationRequest(PasskeyRegistrationCredential c) override {
    credentialID = c.credentialID;
    end("registration");
  }
  void completeExtensionConfigurationRequest() override { end("configuration"); }
  void cancelRequest(int code) override { end("cancel " + std::to_string(code)); }
  std::vector<std::string> endings;
  // Filled by a registration alone, to be compared with what the application's core lists
  // afterwards.
  nb_kit::Bytes credentialID;

 private:
  void end(std::string what) { endings.push_back(std::move(what)); }
};

TEST(CorePasskey, ARegisteredPasskeyIsListedAtOnceByTheApplicationsCore) {
  char pattern[] = "/tmp/nb-autofill-core-XXXXXX";
  // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal.
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string file = (dir / "vault.sqlite").string();
  {
    // The application's core: it made the account and turned system authentication on.
    const ex::Core app = ex::open(file).value().value();
    ex::create_account(app, nb_base::SecretString("correct horse battery")).value().value();
    // The local key goes into the store that AutoFill's service is given below, which lets that
    // service unlock without the master password.
    const auto localKey = ex::enable_local_unlock(app).value().value();
    auto keys = std::make_shared<nb_kit::InMemoryLocalKeyStore>();
    ASSERT_TRUE(keys->save(localKey));
    // The list starts empty, so the one passkey found at the end must come from the registration.
    ASSERT_TRUE(ex::list_passkeys(app).value().value().empty());

    // AutoFill's: read-only, locked, on the same file.
    auto vault =
        std::make_shared<nb_kit_core::CoreVaultService>(ex::open(file).value().value(), keys, true);
    AutoFillEnvironment environment;
    // Hands out the vault made above rather than a new one, so the test can later ask the same
    // object whether it is locked.
    environment.makeVault = [vault] { return vault; };
    environment.services.secretKeys =
        std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(nb_kit::SecretString("unused"));
    environment.services.recheck =
        std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
    // Counts as a password unlock made just now. Were the recheck due, the gate would ask for the
    // master password first, and no save button would appear without someone typing.
    environment.services.recheck->recordPasswordUnlock(environment.services.now());
    auto answers = std::make_shared<Answers>();
    CredentialProviderViewController provider(answers, std::move(environment));
    QObject::connect(&provider, &CredentialProviderViewController::hosted, &provider,
                     [&] { provider.view()->show(); });
    provider.prepareInterfaceForPasskeyRegistration(
        {RequestType::passkeyRegistration, PasskeyIdentity{"example.com", "ann", {}, {1, 2, 3}, ""},
         CredentialRequest::Passkey{nb_kit::Bytes(32, 4), {-7}, {}}});
    QWidget* save = nullptr;
    // The gate and the form come up through the event loop, so the button is looked up again on
    // each pass. It must also be enabled, as a click on a disabled button does nothing.
    ASSERT_TRUE(test::eventually([&] {
      save = provider.view()->findChild<QWidget*>("savePasskey");
      return save != nullptr && save->isEnabled();
    }));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] { return !answers->endings.empty(); }));
    ASSERT_EQ(answers->endings, std::vector<std::string>{"registration"});
    // Finishing the registration must leave AutoFill's vault locked again.
    EXPECT_TRUE(QCoro::waitFor(vault->isLocked()));

    // This handle was opened before the passkey was saved and is not reopened, so the listing
    // shows that it picks up a write made through the other one.
    const auto listed = ex::list_passkeys(app).value().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rp_id, "example.com");
    EXPECT_EQ(listed[0].user_name, "ann");
    EXPECT_EQ(listed[0].credential_id, answers->credentialID);
  }
  // The inner block has ended, so the core and service held by its locals are let go before their
  // file is deleted.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nb_autofill
