/*
 * Runs requests through a CredentialProviderViewController and checks how they end: with which
 * answer, how many times, and whether the vault was locked before. The fixture fills an in-memory
 * vault with one login and one passkey for github.com, wraps it in a ControlledVault that counts
 * and can hold calls, and hands that wrapper to both the provider and the RecordingContext. The
 * context turns an ending into a short string, so a test starts a request, lets the event loop run
 * until a string arrives, then compares the whole list. The table-driven tests share one vault and
 * one context over their cases, so they clear the recorded endings before a case and reopen the
 * vault after an ending that locked it.
 */
#include "nb_autofill/controller.hpp"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "eventually.hpp"
#include "services.hpp"

#include "nb_design/theme.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"
#include "nb_test/log_capture.hpp"

namespace nb_autofill {
namespace {

using nb_kit::SecretString;
namespace Error = ExtensionError;

// Every ending of the request, with the vault calls made before it.
class RecordingContext final : public ExtensionContext {
 public:
  // Takes the same wrapper the provider gets from makeVault, so that the calls seen at an ending
  // are the provider's own.
  explicit RecordingContext(std::shared_ptr<nb_kit_test::ControlledVault> vault)
      : vault_(std::move(vault)) {}
  void completeRequest(PasswordCredential c) override {
    // Kind, user and secret go into one string, so a single comparison covers all three: the
    // fixture's login gives "password octocat hunter2-github".
    end("password " + c.user + " " + std::string(c.password.view()));
  }
  void completeOneTimeCodeRequest(OneTimeCodeCredential c) override {
    end("oneTimeCode " + std::string(c.code.view()));
  }
  void completeAssertionRequest(PasskeyAssertionCredential c) override {
    // Kept whole because the ending says no more than "assertion"; the tests read the site, the
    // credential ID and the hash from here.
    assertion = c;
    end("assertion");
  }
  void completeRegistrationRequest(PasskeyRegistrationCredential) override { end("registration"); }
  void completeExtensionConfigurationRequest() override { end("configuration"); }
  // The code is part of the string, so cancel reasons stay distinct: code 100 is recorded as
  // "cancel 100", code 1 as "cancel 1".
  void cancelRequest(int code) override { end("cancel " + std::to_string(code)); }

  // A list and not just the latest value, so that a request ending twice shows up as an extra
  // element.
  std::vector<std::string> endings;
  // The last vault call before the first ending.
  std::string callBefore;
  std::optional<PasskeyAssertionCredential> assertion;

 private:
  // The first ending after endings is empty also notes the vault's latest call; clearing endings
  // arms this again for the next case. The vault's call list itself is not cleared by the tests,
  // so after a case that made no vault call callBefore would hold an earlier case's call. It is
  // therefore worth checking only for requests that use the vault.
  void end(std::string what) {
    if (endings.empty()) callBefore = vault_->calls().empty() ? "" : vault_->calls().back();
    endings.push_back(std::move(what));
  }
  std::shared_ptr<nb_kit_test::ControlledVault> vault_;
};

// An enabled identity store whose saves wait until the test lets them go.
class HeldIdentityStore final : public nb_kit_platform::CredentialIdentityStore {
 public:
  // An hour stands for "until the test says so": a save waits on this timer, and release.start(0)
  // ends the wait. Single shot, so that it fires once per start.
  HeldIdentityStore() {
    release.setSingleShot(true);
    release.setInterval(std::chrono::hours(1));
  }
  nb_kit::Task<bool> isEnabled() override { co_return true; }
  nb_kit::Task<nb_kit_platform::StoreResult> replaceCredentialIdentityEntries(
      std::vector<nb_kit_platform::CredentialIdentity>) override {
    co_return nb_kit_platform::StoreResult{};
  }
  nb_kit::Task<nb_kit_platform::StoreResult> saveCredentialIdentityEntries(
      std::vector<nb_kit_platform::CredentialIdentity> identities) override {
    // Started before it is awaited, since a timer that is not running has no timeout to wait for.
    release.start();
    co_await release;
    // Filled only after the wait, so an empty list shows that the save is still held.
    saved.insert(saved.end(), identities.begin(), identities.end());
    co_return nb_kit_platform::StoreResult{};
  }
  nb_kit::Task<nb_kit_platform::StoreResult> removeAllCredentialIdentities() override {
    co_return nb_kit_platform::StoreResult{};
  }
  // Public, because the test itself restarts it with a zero interval to let the save go on.
  QTimer release;
  std::vector<nb_kit_platform::CredentialIdentity> saved;
};

// The provider's log lines while it lives.
class LogCapture : public nb_test::LogCapture {
 public:
  // Binds the capture to one logging category. The tests create it before the provider, so that
  // lines from the provider's construction on are caught too.
  LogCapture() : nb_test::LogCapture("org.nimbrale.autofill") {}
};

// Members are initialised in the order they are declared, and each of keys_, mock_, vault_ and
// context_ is built from the one before it, so that order must stay. Setup and cleanup calls go
// straight to mock_, past the wrapper, which keeps them out of the counts read from vault_.
class ControllerTest : public ::testing::Test {
 public:
  // Leaves the vault with a login that has a password and a one-time code secret, and a passkey
  // tied to it through loginID_. waitFor runs an event loop until the task is done, so the ids are
  // ready when a test body starts.
  ControllerTest() {
    nb_kit::ItemDetail login;
    login.kind = nb_kit::ItemKind::login;
    login.title = "GitHub";
    login.username = "octocat";
    login.password = SecretString("hunter2-github");
    login.urls = {"https://github.com"};
    login.totp = SecretString("JBFHX9CSUMMI2IFV");
    loginID_ = QCoro::waitFor(mock_->save(login)).value();
    // The site, the bytes {9, 9}, the user name and loginID_ come back in the request of the
    // assertion test, which names this same passkey.
    const auto passkey = QCoro::waitFor(mock_->createPasskey("github.com", {9, 9}, "octocat",
                                                             nb_kit::Bytes(32, 1), loginID_))
                             .value();
    credentialID_ = passkey.credentialID;
    // Lets requests through the gate without a typed password; the gate test turns it off again to
    // bring up the password field.
    QCoro::waitFor(mock_->enableBiometricUnlock()).value();
  }

  // Builds a provider around the fixture's context, vault and services. services_ is copied in
  // here, so a test that changes it, such as by fixing the clock, has to do so before this call.
  std::unique_ptr<CredentialProviderViewController> controller(bool newerSystem = true,
                                                               bool display = true) {
    AutoFillEnvironment environment;
    environment.makeVault = [this] {
      // Counts calls of the factory, which is how the loops tell whether a request got as far as
      // opening the vault.
      ++made_;
      return vault_;
    };
    environment.services = services_;
    environment.newerSystem = newerSystem;
    environment.display = display;
    auto c = std::make_unique<CredentialProviderViewController>(context_, std::move(environment));
    // The provider announces its window with hosted and leaves showing it to its host, a part
    // played here by the test. The raw pointer is captured because c is moved out to the caller
    // while the object stays where it is; using the provider as context ends the connection with
    // it.
    QObject::connect(c.get(), &CredentialProviderViewController::hosted, c.get(),
                     [raw = c.get()] { raw->view()->show(); });
    return c;
  }
  // A request for the fixture's login as far as site and user go; the record id decides the
  // outcome. loginID_ finds the item, an unknown id is looked up and fails, and an empty one is
  // refused before any lookup.
  static CredentialRequest passwordRequest(std::string record) {
    CredentialRequest request{RequestType::password, PasswordIdentity{}, std::nullopt};
    // Valid because the line above put a PasswordIdentity into the variant; with another
    // alternative std::get would throw.
    auto& identity = std::get<PasswordIdentity>(request.credentialIdentity);
    identity.service = {"github.com", ServiceIdentifier::Type::domain};
    identity.user = "octocat";
    identity.recordIdentifier = std::move(record);
    return request;
  }

  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(true, keys_, nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  std::shared_ptr<RecordingContext> context_ = std::make_shared<RecordingContext>(vault_);
  AutoFillServices services_ = test::services();
  std::string loginID_;
  nb_kit::Bytes credentialID_;
  int made_ = 0;
};

// Covers both the endings that are decided from the request alone, where the vault must not even
// be made, and those that need a lookup, where it must be locked before the answer goes out.
TEST_F(ControllerTest, EachRequestEndsOnceWithTheVaultLockedFirst) {
  const struct {
    // Printed with a failed check, to tell which case of the loop it belongs to.
    const char* name;
    std::function<Request(ControllerTest&)> request;
    bool newerSystem;
    std::string ending;
    bool vaultMade;
  } cases[] = {
      {"silent fill needs the user",
       [](ControllerTest& t) {
         // The record id is a good one, so the refusal comes from the entry point and not from the
         // item.
         return Request{
             Entry::provideCredentialWithoutUserInteraction, {}, {}, passwordRequest(t.loginID_)};
       },
       true, "cancel 100", false},
      {"no record id",
       [](ControllerTest&) {
         // Ends with the same code as the deleted item in the next case, but without a vault:
         // there is nothing to look up, while an unknown id can be found missing only by asking.
         return Request{Entry::prepareInterfaceToProvideCredential, {}, {}, passwordRequest("")};
       },
       true, "cancel 101", false},
      {"a deleted item",
       [](ControllerTest&) {
         return Request{
             Entry::prepareInterfaceToProvideCredential, {}, {}, passwordRequest("no-such-item")};
       },
       true, "cancel 101", true},
      {"a password",
       [](ControllerTest& t) {
         return Request{
             Entry::prepareInterfaceToProvideCredential, {}, {}, passwordRequest(t.loginID_)};
       },
       true, "password octocat hunter2-github", true},
      {"a one-time code on an older system is no request it knows",
       [](ControllerTest& t) {
         // Only the type differs from the password case, so the ending shows that the type is
         // judged against newerSystem before the vault is made.
         auto r = passwordRequest(t.loginID_);
         r.type = RequestType::oneTimeCode;
         return Request{Entry::prepareInterfaceToProvideCredential, {}, {}, r};
       },
       false, "cancel 0", false},
      {"a registration with no algorithm we sign with",
       [](ControllerTest&) {
         // The request is complete apart from its algorithm list, which offers -257 alone. The
         // same shape with -7 gets as far as the save button in the registration test.
         CredentialRequest r{RequestType::passkeyRegistration,
                             PasskeyIdentity{"example.com", "ann", {}, {1, 2, 3}, ""},
                             CredentialRequest::Passkey{nb_kit::Bytes(32, 4), {-257}, {}}};
         return Request{Entry::prepareInterfaceForPasskeyRegistration, {}, {}, r};
       },
       true, "cancel 0", false},
  };
  for (const auto& c : cases) {
    // The context and the counter outlive a case, so both go back to empty here; otherwise the
    // wait below would be satisfied by the previous case's ending.
    context_->endings.clear();
    made_ = 0;
    LogCapture log;
    auto provider = controller(c.newerSystem);
    // Goes through begin, which picks the entry point from the Request; the other tests call the
    // entry methods themselves.
    provider->begin(c.request(*this));
    ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); })) << c.name;
    // Gives events that are already queued a chance to run, so that a second ending among them
    // would be in the list when it is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(context_->endings, std::vector<std::string>{c.ending}) << c.name;
    EXPECT_EQ(made_ > 0, c.vaultMade) << c.name;
    if (c.vaultMade) {
      EXPECT_EQ(context_->callBefore, "lock") << c.name;
      // Asked of mock_ and not of the wrapper: this is the vault's real state, not just the fact
      // that lock was called.
      EXPECT_TRUE(QCoro::waitFor(mock_->isLocked())) << c.name;
      // Undoes the lock this ending left behind, so the next case starts with an open vault.
      QCoro::waitFor(mock_->unlockWithBiometrics("test")).value();
    }
    // Neither the password, matched by its first part so that a shortened one is found too, nor
    // the item's title may reach the log.
    for (const auto& line : LogCapture::lines()) {
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << c.name;
      EXPECT_EQ(line.find("GitHub"), std::string::npos) << c.name;
    }
  }
}

// The context hears only "cancel 0", the same as for an unknown request type, so the reason can be
// told from the log alone.
TEST_F(ControllerTest, ARefusedRegistrationNamesItsReasonAndOpensNoVault) {
  LogCapture log;
  auto provider = controller();
  CredentialRequest r{RequestType::passkeyRegistration,
                      PasskeyIdentity{"example.com", "ann", {}, {1, 2, 3}, ""},
                      CredentialRequest::Passkey{nb_kit::Bytes(32, 4), {-257}, {}}};
  provider->prepareInterfaceForPasskeyRegistration(r);
  ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); }));
  EXPECT_EQ(context_->endings, std::vector<std::string>{"cancel 0"});
  EXPECT_FALSE(provider->vaultMade());
  // Compares the complete log, so an additional line, for instance one with the site or user name,
  // would fail as well.
  EXPECT_EQ(LogCapture::lines(),
            std::vector<std::string>{"passkey registration refused: unsupportedAlgorithm"});
}

TEST_F(ControllerTest, AnAssertionIsSignedForTheRequestedSite) {
  auto provider = controller();
  // The site carries two leading spaces and a trailing tab; the assertion has to come back for
  // plain "github.com". The hash of 32 fives must be returned unchanged.
  CredentialRequest r{RequestType::passkeyAssertion,
                      PasskeyIdentity{"  github.com\t", "octocat", credentialID_, {9, 9}, loginID_},
                      CredentialRequest::Passkey{nb_kit::Bytes(32, 5), {}, {}}};
  provider->prepareInterfaceToProvideCredential(r);
  ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); }));
  ASSERT_EQ(context_->endings, std::vector<std::string>{"assertion"});
  EXPECT_EQ(context_->callBefore, "lock");
  EXPECT_EQ(context_->assertion->relyingParty, "github.com");
  EXPECT_EQ(context_->assertion->credentialID, credentialID_);
  EXPECT_EQ(context_->assertion->clientDataHash, nb_kit::Bytes(32, 5));
  // The user proved presence: the open vault was locked and opened with system authentication.
  EXPECT_GE(vault_->count("unlockWithBiometrics"), 1);
}

// A cancel that arrives in the middle of a vault read must answer at once, and the read that
// finishes later must not answer again.
TEST_F(ControllerTest, CancelWhileAFillRunsEndsOnceAsTheUsers) {
  auto provider = controller();
  // Stops the fill inside its item read; waiting reaching 1 shows that it got there, so the cancel
  // really falls in the middle.
  vault_->hold("item");
  provider->prepareInterfaceToProvideCredential(passwordRequest(loginID_));
  ASSERT_TRUE(test::eventually([&] { return vault_->waiting("item") == 1u; }));
  // System authentication let the fill through: it made no window.
  EXPECT_EQ(provider->view(), nullptr);
  provider->cancelByUser();
  // The ending has to arrive while the read is still held, since release comes only afterwards.
  ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); }));
  vault_->release("item");
  // The read that ends after the cancel locks the vault again (the service's next operation runs
  // after that lock) and ends nothing more.
  ASSERT_TRUE(test::eventually([&] { return vault_->count("lock") == 2; }));
  EXPECT_TRUE(QCoro::waitFor(mock_->isLocked()));
  // Compared after the second lock, when the late read has run its course, so an ending made by it
  // would be seen here.
  EXPECT_EQ(context_->endings, std::vector<std::string>{"cancel 1"});
  EXPECT_EQ(context_->callBefore, "lock");
}

TEST_F(ControllerTest, AFillThatNeedsThePasswordShowsTheGateAndClosingItCancels) {
  // With system authentication off and the vault locked, the password is the only way left through
  // the gate. The order of the outcome matters, not of the request: both are done before the
  // provider exists.
  QCoro::waitFor(mock_->disableBiometricUnlock());
  QCoro::waitFor(mock_->lock());
  auto provider = controller();
  provider->prepareInterfaceToProvideCredential(passwordRequest(loginID_));
  QWidget* field = nullptr;
  ASSERT_TRUE(test::eventually([&] {
    // There is no window until the gate needs one, so view() may be null on the first tries and
    // the field is looked up afresh each time.
    field = provider->view() ? provider->view()->findChild<QWidget*>("masterPassword") : nullptr;
    return field != nullptr && field->isVisible();
  }));
  // The gate came up in the phase its check ended in, without its progress indicator.
  EXPECT_EQ(provider->view()->findChild<QWidget*>("checking"), nullptr);
  // Closing the window counts as the user's cancel and gives the same code as cancelByUser.
  provider->view()->close();
  ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(context_->endings, std::vector<std::string>{"cancel 1"});
  EXPECT_EQ(context_->callBefore, "lock");
}

// The vault is open and the requests are good, so the missing display is the sole reason for the
// refusal. It uses the same code as a silent fill.
TEST_F(ControllerTest, WithoutADisplayARequestEndsAsNeedingTheUserBeforeAnyPrompt) {
  const struct {
    const char* name;
    std::function<void(CredentialProviderViewController&)> begin;
  } cases[] = {
      {"a password fill",
       [this](auto& p) { p.prepareInterfaceToProvideCredential(passwordRequest(loginID_)); }},
      {"a credential list",
       [](auto& p) {
         p.prepareCredentialList({{"github.com", ServiceIdentifier::Type::domain}});
       }},
      {"a registration",
       [](auto& p) {
         // Offers -7 so that the registration is not turned down for its algorithm before the
         // display is considered.
         p.prepareInterfaceForPasskeyRegistration(
             {RequestType::passkeyRegistration,
              PasskeyIdentity{"example.com", "ann", {}, {1, 2, 3}, ""},
              CredentialRequest::Passkey{nb_kit::Bytes(32, 4), {-7}, {}}});
       }},
      {"the configuration", [](auto& p) { p.prepareInterfaceForExtensionConfiguration(); }},
  };
  for (const auto& c : cases) {
    context_->endings.clear();
    made_ = 0;
    LogCapture log;
    auto provider = controller(true, false);
    // Attached before the request begins, so that a signal sent during the call itself would be
    // counted.
    QSignalSpy hosted(provider.get(), &CredentialProviderViewController::hosted);
    c.begin(*provider);
    ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); })) << c.name;
    QCoreApplication::processEvents();
    EXPECT_EQ(context_->endings, std::vector<std::string>{"cancel 100"}) << c.name;
    EXPECT_EQ(hosted.count(), 0) << c.name;
    EXPECT_EQ(provider->view(), nullptr) << c.name;
    // Opening the vault (which makes a missing file) is for a request that can go on.
    EXPECT_EQ(made_, 0) << c.name;
    // This count runs on over the cases, so a zero here also covers those before it.
    EXPECT_EQ(vault_->count("unlockWithBiometrics"), 0) << c.name;
    EXPECT_EQ(LogCapture::lines(),
              std::vector<std::string>{"no display to show the AutoFill window on"})
        << c.name;
  }
}

// The lists with a display: the gate lets the user through (the vault is open, or system
// authentication proves presence for a passkey list), the picker comes up in the one window, and
// a click on a row ends the request with the vault locked first.
TEST_F(ControllerTest, APickFromAListEndsTheRequest) {
  const nb_kit::Date now = std::chrono::system_clock::now();
  // A fixed clock makes the code computed below equal to the one the provider fills. With a
  // running clock the code period could roll over between the two and change the digits.
  services_.now = [now] { return now; };
  // Computed by the same vault from the login's secret, so the expected ending needs no code
  // written into the test.
  const auto code = mock_->totp(SecretString("JBFHX9CSUMMI2IFV"), now).value().code;
  const std::vector<ServiceIdentifier> github{{"github.com", ServiceIdentifier::Type::domain}};
  // The request's relying party as a page may send it: normalised before the lookup.
  const PasskeyRequestParameters passkeys{" GitHub.com\t", nb_kit::Bytes(32, 6), {}};
  const std::string password = "password octocat hunter2-github";
  const struct {
    const char* name;
    std::function<void(CredentialProviderViewController&)> begin;
    bool newerSystem;
    bool passkeyRow;  // else the login's row
    std::string ending;
  } cases[] = {
      {"a login", [&](auto& p) { p.prepareCredentialList(github); }, true, false, password},
      {"a login from a list with passkeys",
       [&](auto& p) { p.prepareCredentialList(github, passkeys); }, true, false, password},
      {"a passkey", [&](auto& p) { p.prepareCredentialList(github, passkeys); }, true, true,
       "assertion"},
      {"a code from the codes-only list",
       [&](auto& p) { p.prepareOneTimeCodeCredentialList(github); }, true, false,
       "oneTimeCode " + std::string(code.view())},
      {"the codes-only list on an older system fills the password",
       [&](auto& p) { p.prepareOneTimeCodeCredentialList(github); }, false, false, password},
  };
  for (const auto& c : cases) {
    context_->endings.clear();
    // Drops an earlier case's assertion, so that the checks below can be met only by this one.
    context_->assertion.reset();
    auto provider = controller(c.newerSystem);
    c.begin(*provider);
    // Rows are found by object name: a passkey row by its user, here "passkey-octocat", and a
    // login row by "item-" and the record id.
    const QString rowName =
        QString::fromStdString(c.passkeyRow ? "passkey-octocat" : "item-" + loginID_);
    QWidget* row = nullptr;
    ASSERT_TRUE(test::eventually([&] {
      // The window and the list come up only after the gate's asynchronous check, so both may be
      // missing at first. Waiting for visibility makes sure the click lands on a shown row.
      row = provider->view() ? provider->view()->findChild<QWidget*>(rowName) : nullptr;
      return row != nullptr && row->isVisible();
    })) << c.name;
    EXPECT_EQ(provider->view()->windowTitle(), "Nimbrale") << c.name;
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); })) << c.name;
    QCoreApplication::processEvents();
    EXPECT_EQ(context_->endings, std::vector<std::string>{c.ending}) << c.name;
    EXPECT_EQ(context_->callBefore, "lock") << c.name;
    if (c.passkeyRow) {
      ASSERT_TRUE(context_->assertion.has_value());
      EXPECT_EQ(context_->assertion->relyingParty, "github.com");
      EXPECT_EQ(context_->assertion->credentialID, credentialID_);
      // The hash handed in with the list must reach the signed answer unchanged, although the
      // user's pick lies between them.
      EXPECT_EQ(context_->assertion->clientDataHash, passkeys.clientDataHash);
    }
    // The pick locked the vault; the next case's gate expects it open.
    QCoro::waitFor(mock_->unlockWithBiometrics("test")).value();
  }
}

// host(): the tint is read from the shared defaults' "colorTheme" each time a screen comes up
// (spruce for anything it does not name), and a new screen replaces the one before in the same
// window.
TEST_F(ControllerTest, TheWindowTakesTheSharedThemeAndShowsOneScreenAtATime) {
  using nb_design::NBColorTheme;
  // The highlight colour stands for the theme: the window, the screen and the expected palette are
  // all compared by it.
  const auto tint = [](const QWidget* w) { return w->palette().color(QPalette::Highlight); };
  const auto themed = [](NBColorTheme theme) {
    return nb_design::palette(theme, design::Scheme::light).color(QPalette::Highlight);
  };
  // If these two tints were equal, the cases that fall back to spruce would pass even when ocean
  // had been applied.
  ASSERT_NE(themed(NBColorTheme::ocean), themed(NBColorTheme::spruce));
  const struct {
    const char* name;
    std::optional<std::string> stored;
    NBColorTheme theme;
  } cases[] = {
      {"a theme it names", "ocean", NBColorTheme::ocean},
      {"another", "violet", NBColorTheme::violet},
      {"an unknown name", "teal", NBColorTheme::spruce},
      {"the name in other letters", "Ocean", NBColorTheme::spruce},
      {"none stored", std::nullopt, NBColorTheme::spruce},
  };
  for (const auto& c : cases) {
    auto defaults = std::make_shared<nb_kit::MemoryDefaults>();
    // Without a stored name the key stays unset, which is a different case from a name that is
    // unknown.
    if (c.stored) defaults->set("colorTheme", *c.stored);
    AutoFillEnvironment environment;
    environment.makeVault = [this] { return vault_; };
    environment.services = services_;
    environment.sharedDefaults = defaults;
    // Fixed to match the palette in themed, so the comparison does not depend on the desktop's
    // light or dark setting.
    environment.scheme = design::Scheme::light;
    CredentialProviderViewController provider(context_, std::move(environment));
    provider.prepareInterfaceForExtensionConfiguration();
    // Checked without waiting: the configuration screen and its window are there when the call
    // returns.
    ASSERT_NE(provider.view(), nullptr) << c.name;
    EXPECT_EQ(tint(provider.view()), themed(c.theme)) << c.name;
    EXPECT_EQ(tint(provider.screen()), themed(c.theme)) << c.name;

    // The theme changed meanwhile, and the next screen comes up in the same window, alone.
    defaults->set("colorTheme", std::string("rose"));
    QWidget* const window = provider.view();
    // A QPointer turns null when its widget is destroyed, so it can be asked about the old screen
    // after the replacement, where a plain pointer would dangle.
    const QPointer<QWidget> first = provider.screen();
    provider.prepareCredentialList({{"github.com", ServiceIdentifier::Type::domain}});
    EXPECT_EQ(provider.view(), window) << c.name;
    EXPECT_TRUE(first.isNull()) << c.name;
    // The screen is the window's single direct child, so nothing of the earlier one is left, not
    // even hidden.
    EXPECT_EQ(window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly),
              QList<QWidget*>{provider.screen()})
        << c.name;
    EXPECT_EQ(tint(window), themed(NBColorTheme::rose)) << c.name;
    EXPECT_EQ(tint(provider.screen()), themed(NBColorTheme::rose)) << c.name;
  }
}

// Builds its environment by hand because the fixture's helper sets no identity store. The held
// store splits the run in two: the answer to the context first, then the identity update.
TEST_F(ControllerTest, ARegistrationCompletesLockedAndItsIdentityIsAddedAfterwards) {
  auto store = std::make_shared<HeldIdentityStore>();
  AutoFillEnvironment environment;
  environment.makeVault = [this] { return vault_; };
  environment.services = services_;
  environment.identityStore = store;
  CredentialProviderViewController provider(context_, std::move(environment));
  QObject::connect(&provider, &CredentialProviderViewController::hosted, &provider,
                   [&] { provider.view()->show(); });
  QSignalSpy updatesDone(&provider, &CredentialProviderViewController::identityUpdatesDone);
  // The site comes with a leading space and a capital letter; both the identity and the stored
  // passkey must carry "example.com".
  CredentialRequest r{RequestType::passkeyRegistration,
                      PasskeyIdentity{" Example.com", "ann", {}, {1, 2, 3}, ""},
                      CredentialRequest::Passkey{nb_kit::Bytes(32, 4), {-7}, {}}};
  provider.prepareInterfaceForPasskeyRegistration(r);
  QWidget* save = nullptr;
  ASSERT_TRUE(test::eventually([&] {
    save = provider.view()->findChild<QWidget*>("savePasskey");
    // Waits for the button to be enabled and not just present, since a click on a disabled one
    // does nothing.
    return save != nullptr && save->isEnabled();
  }));
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(test::eventually([&] { return !context_->endings.empty(); }));
  EXPECT_EQ(context_->endings, std::vector<std::string>{"registration"});
  EXPECT_EQ(context_->callBefore, "lock");
  // The answer went out before the identity store was done; the program waits for it.
  EXPECT_EQ(provider.identityUpdatesRunning(), 1);
  EXPECT_TRUE(store->saved.empty());
  // Restarts the hour-long timer with a zero interval, so the held save resumes on a coming turn
  // of the event loop.
  store->release.start(0);
  ASSERT_TRUE(test::eventually([&] { return updatesDone.count() == 1; }));
  EXPECT_EQ(provider.identityUpdatesRunning(), 0);
  ASSERT_EQ(store->saved.size(), 1u);
  // The saved entry is a variant; std::get also checks that it is a passkey identity, as it throws
  // for another kind.
  const auto& identity = std::get<nb_kit_platform::PasskeyIdentity>(store->saved[0]);
  EXPECT_EQ(identity.relyingPartyIdentifier, "example.com");
  EXPECT_EQ(identity.userName, "ann");
  // The passkey is in the vault, for the normalised site.
  QCoro::waitFor(mock_->unlockWithBiometrics("test")).value();
  const auto stored = QCoro::waitFor(mock_->passkeysForRP("example.com", {})).value();
  ASSERT_EQ(stored.size(), 1u);
  // The identity offered to the system and the passkey in the vault must name the same credential,
  // or a later request for it would find nothing.
  EXPECT_EQ(stored[0].credentialID, identity.credentialID);
}

TEST_F(ControllerTest, ConfigurationCompletesOnceForTwoPresses) {
  auto provider = controller();
  provider->prepareInterfaceForExtensionConfiguration();
  auto* done = provider->view()->findChild<QWidget*>("done");
  ASSERT_NE(done, nullptr);
  // The ending is read below without a wait, so the press has to complete the request before
  // mouseClick returns. The second press uses the same pointer, which means the screen must
  // survive the first.
  QTest::mouseClick(done, Qt::LeftButton);
  QTest::mouseClick(done, Qt::LeftButton);
  EXPECT_EQ(context_->endings, std::vector<std::string>{"configuration"});
  EXPECT_FALSE(provider->vaultMade());
}

}  // namespace
}  // namespace nb_autofill
