// The screens driven offscreen over a scripted model: the root's choice and alert, unlocking,
// onboarding, creating an account, signing in from a setup code.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>

#include "nb_app_test/screen_fixture.hpp"
#include "nb_design/display.hpp"
#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/create_account.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_screens/server_fields.hpp"
#include "nb_screens/setup_code.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/unlock_view.hpp"

namespace nb_screens {
namespace {

using namespace nb_design;
using namespace std::chrono_literals;
using nb_screens_test::ScreenTest;

// Builds an equal setup on each call, so a test can compare routes by value. The address carries a
// port to show that the screen drops it, and the two pins give the count that the ticket test
// looks for.
SetupInfo setupInfo(std::optional<std::string> ticket = std::nullopt) {
  SetupInfo s{"https://sync.example.com:8443/",
              {"pinA", "pinB"},
              "acct",
              nb_kit::SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4"),
              std::nullopt};
  // Without a ticket the member stays empty, which is what makes the screen speak of approval.
  if (ticket) s.ticket = nb_kit::SecretString(*ticket);
  return s;
}

// ---- RootView ----

class Root : public ScreenTest {
 protected:
  // A plain label stands in for the vault window, so reaching the vault screen needs no vault
  // behind it.
  RootView* makeRoot() {
    auto* root = new RootView(context(), {[] { return new QLabel("vault"); }, {}});
    window(root, Scheme::light, {900, 700});
    return root;
  }
};

// Walks one root through all four screens. The model's fields are assigned directly, so each step
// calls change() before the root is looked at.
TEST_F(Root, ChoosesByStorageErrorAccountAndLock) {
  model.storage = "<b>disk</b> full";
  model.account = true;
  model.locked = false;
  auto* root = makeRoot();
  // Asserted, not just expected, because the cast below is valid only if the storage error screen
  // is up.
  ASSERT_EQ(root->screen(), RootScreen::storageError);
  auto* empty = static_cast<EmptyState*>(root->current());
  EXPECT_EQ(empty->title()->text(), "Vault unavailable");
  EXPECT_EQ(empty->description()->text(), "<b>disk</b> full");  // verbatim
  model.storage.reset();
  model.account = false;
  model.change();
  EXPECT_EQ(root->screen(), RootScreen::onboarding);  // locked or not
  model.locked = true;
  model.change();
  EXPECT_EQ(root->screen(), RootScreen::onboarding);
  model.account = true;
  model.change();
  EXPECT_EQ(root->screen(), RootScreen::unlock);
  auto* unlock = static_cast<UnlockView*>(root->current());
  // Leaves text behind on purpose: the view shown after the next lock must not have it.
  type(unlock->passwordField(), "typed");
  model.locked = false;
  model.change();
  EXPECT_EQ(root->screen(), RootScreen::vault);
  // Going through the vault and back makes the root show unlock a second time. The view is fetched
  // anew from current(), as the earlier pointer may belong to a screen that is gone.
  model.locked = true;
  model.change();
  // Each lock starts afresh: empty fields.
  auto* again = static_cast<UnlockView*>(root->current());
  EXPECT_TRUE(again->passwordField()->text().isEmpty());
}

// The link works both ways: a message in the model opens the dialog, OK clears the message in the
// model, and clearing it in the model closes the dialog.
TEST_F(Root, TheErrorMessageIsAnAlertOverAnyScreen) {
  auto* root = makeRoot();
  model.setErrorMessage("This is not a Nimbrale code.");
  ASSERT_NE(root->alert()->dialog(), nullptr);
  EXPECT_EQ(root->alert()->shownText(), "This is not a Nimbrale code.");
  // The alert lies over the screen and does not take part in choosing it.
  EXPECT_EQ(root->screen(), RootScreen::onboarding);
  find<QAbstractButton>(root->alert()->dialog(), "alertOK")->click();
  EXPECT_EQ(model.error, std::nullopt);
  EXPECT_EQ(root->alert()->dialog(), nullptr);
  // Cleared by the model: the alert goes too.
  model.setErrorMessage("again");
  // Closes the dialog without a click, so no stale alert outlives its message.
  model.setErrorMessage(std::nullopt);
  EXPECT_EQ(root->alert()->dialog(), nullptr);
}

// ---- UnlockView ----

class Unlock : public ScreenTest {
 protected:
  // Set up the model before calling this: with biometrics offered, building the view can itself
  // start the automatic prompt.
  UnlockView* makeUnlock() {
    auto* view = new UnlockView(context());
    window(view, Scheme::light, {700, 800});
    return view;
  }
};

// Follows the key from request to model: the click swaps the button for an empty field, and what
// is typed there goes out with its outer blanks removed.
TEST_F(Unlock, WithAStoredKeyTheKeyFieldComesOnlyOnRequest) {
  model.storedKey = true;
  auto* view = makeUnlock();
  auto* differentKey = find<QAbstractButton>(view, "useDifferentSecretKey");
  EXPECT_FALSE(view->secretKeyField()->isVisible());
  EXPECT_TRUE(differentKey->isVisible());
  EXPECT_TRUE(view->passwordField()->hasFocus());
  differentKey->click();
  EXPECT_TRUE(view->secretKeyField()->isVisible());
  // The field starts empty; the stored key is not copied into it.
  EXPECT_TRUE(view->secretKeyField()->text().isEmpty());
  EXPECT_FALSE(differentKey->isVisible());
  type(view->passwordField(), "pw");
  type(view->secretKeyField(), "  N1-ABC-DEF  ");
  view->unlockButton()->click();
  ASSERT_EQ(model.unlocks.size(), 1u);
  EXPECT_EQ(model.unlocks[0].password, "pw");
  EXPECT_EQ(model.unlocks[0].secretKey, "N1-ABC-DEF");
}

// Adds the two conditions one after the other, so the button's state can be pinned to each field.
TEST_F(Unlock, WithoutAStoredKeyBothFieldsMustHoldText) {
  model.storedKey = false;
  auto* view = makeUnlock();
  EXPECT_TRUE(view->secretKeyField()->isVisible());
  EXPECT_FALSE(view->unlockButton()->isEnabled());
  // A single blank is a valid password here, so after this step only the empty key holds the
  // button back.
  type(view->passwordField(), " ");
  EXPECT_FALSE(view->unlockButton()->isEnabled());
  type(view->secretKeyField(), "N1-X");
  EXPECT_TRUE(view->unlockButton()->isEnabled());
  // Return in the Secret Key field is the default action.
  press(view->secretKeyField());
  // Guards the index below: with no unlock recorded, reading element 0 would be undefined.
  ASSERT_EQ(model.unlocks.size(), 1u);
  EXPECT_EQ(model.unlocks[0].password, " ");
}

// The button is disabled in this state because the key is empty, but Return in the password field
// goes through submit and not through the button. The model gets "" as the key, not a missing key.
TEST_F(Unlock, ReturnInThePasswordFieldSubmitsEvenWithAnEmptyKey) {
  model.storedKey = false;
  auto* view = makeUnlock();
  type(view->passwordField(), "pw");
  press(view->passwordField());
  ASSERT_EQ(model.unlocks.size(), 1u);  // once: the default action leaves the field alone
  EXPECT_EQ(model.unlocks[0].secretKey, "");
}

TEST_F(Unlock, AFailedUnlockEmptiesThePasswordAndKeepsTheKey) {
  model.storedKey = false;
  auto* view = makeUnlock();
  type(view->passwordField(), "wrong");
  type(view->secretKeyField(), "N1-X");
  // Taken before the click, so that the unlock stays unfinished and the busy state can be seen.
  // Without the gate the call could end before the checks.
  auto& gate = model.hold("unlock");
  view->unlockButton()->click();
  EXPECT_TRUE(view->unlockButton()->busy());
  EXPECT_FALSE(view->unlockButton()->isEnabled());
  view->submit();  // busy: ignored
  EXPECT_EQ(model.unlocks.size(), 1u);
  // The failure arrives as the model's message while the call is still held; opening the gate then
  // lets the view see the result.
  model.setErrorMessage("Wrong master password or Secret Key.");
  gate.open();
  settle();
  // The password has to be typed again, but the long Secret Key stays for the next try.
  EXPECT_TRUE(view->passwordField()->text().isEmpty());
  EXPECT_EQ(view->secretKeyField()->text(), "N1-X");
  EXPECT_FALSE(view->unlockButton()->busy());
}

// A due recheck beats available biometrics: no button, no automatic prompt, and the focus goes to
// the password as the only way in.
TEST_F(Unlock, ADueRecheckExplainsItselfAndOffersNoPrompt) {
  model.biometric = true;
  model.recheckDue = true;
  model.intervalDays = 30;
  auto* view = makeUnlock();
  auto texts = view->findChildren<Text*>();
  // Hidden texts are skipped, since a notice that exists but is not shown would explain nothing.
  // The number in the sentence comes from intervalDays.
  const bool notice = std::any_of(texts.begin(), texts.end(), [](Text* t) {
    return t->isVisible() && t->text().startsWith(
                                 "For your security, enter your master password "
                                 "every 30 days. System authentication");
  });
  EXPECT_TRUE(notice);
  EXPECT_FALSE(find<QWidget>(view, "unlockBiometric")->isVisible());
  EXPECT_TRUE(view->passwordField()->hasFocus());
  EXPECT_EQ(model.count("unlockWithBiometrics"), 0);
}

TEST_F(Unlock, OneAutomaticPromptPerLockButTheButtonPromptsEachTime) {
  model.biometric = true;
  auto* view = makeUnlock();
  // Building the view in an active app was enough to prompt; nothing was clicked.
  EXPECT_EQ(model.count("unlockWithBiometrics"), 1);
  auto* button = find<NBButton>(view, "unlockBiometric");
  EXPECT_EQ(button->text(), "Unlock with system authentication");
  EXPECT_FALSE(view->passwordField()->hasFocus());
  // The prompt was cancelled; the app goes away and comes back: no second automatic prompt.
  env().overrideAppActive(false);
  // Coming back to the front is also what starts a delayed prompt, so the view has to remember
  // that this lock already had its own.
  env().overrideAppActive(true);
  EXPECT_EQ(model.count("unlockWithBiometrics"), 1);
  button->click();
  button->click();
  // One automatic prompt plus two clicks.
  EXPECT_EQ(model.count("unlockWithBiometrics"), 3);
}

// The prompt is put off, not dropped: none while the app is inactive, then one as soon as it
// becomes active.
TEST_F(Unlock, NoAutomaticPromptWhileTheAppIsInactive) {
  model.biometric = true;
  // Must come before the view is built, or the prompt would already have started.
  env().overrideAppActive(false);
  makeUnlock();
  EXPECT_EQ(model.count("unlockWithBiometrics"), 0);
  env().overrideAppActive(true);
  EXPECT_EQ(model.count("unlockWithBiometrics"), 1);
}

// ---- Onboarding ----

class Onboarding : public ScreenTest {
 protected:
  OnboardingView* makeOnboarding() {
    auto* view = new OnboardingView(context());
    window(view, Scheme::light, {800, 800});
    return view;
  }
};

// The Kit choice is absent from the table because it opens a file dialog first and may push
// nothing; the next test covers it.
TEST_F(Onboarding, EachChoicePushesOneRoute) {
  auto* view = makeOnboarding();
  EXPECT_TRUE(view->path().empty());
  using Kind = OnboardingRoute::Kind;
  const struct {
    const char* choice;
    Kind kind;
    const char* title;
  } cases[] = {{"chooseCreate", Kind::create, "New account"},
               {"chooseJoin", Kind::joinWithPhone, "Use my phone"},
               {"choosePaste", Kind::paste, "Paste setup code"},
               {"signInExisting", Kind::manual, "Sign in"}};
  for (const auto& c : cases) {
    // Looked up on page 0, the page with the choices, which stays at the bottom of the stack while
    // others are pushed and popped.
    find<QAbstractButton>(view->page(0), c.choice)->click();
    ASSERT_EQ(view->path().size(), 1u) << c.choice;
    EXPECT_EQ(view->path()[0], OnboardingRoute::of(c.kind));
    EXPECT_EQ(view->top()->title(), c.title);
    view->backButton()->click();
    // Going back has to finish before the path is read, and before the next row starts from an
    // empty path.
    settle();
    EXPECT_TRUE(view->path().empty());
  }
}

// Three picks on one view: a cancelled dialog, a file that cannot be read as a code, and a valid
// Kit. Each starts from what the one before left behind.
TEST_F(Onboarding, TheKitPickerPushesSignInOrNothing) {
  auto* view = makeOnboarding();
  auto* kit = find<QAbstractButton>(view->page(0), "chooseKit");
  // Cancelled: nothing, no alert.
  kit->click();
  settle();
  EXPECT_EQ(files->opens, 1);
  EXPECT_TRUE(view->path().empty());
  // Cancelling stops before the model: no file is chosen, so nothing is read.
  EXPECT_EQ(model.count("readSetupCode"), 0);
  // A file without a code: the model's message, nothing pushed.
  files->open = "/tmp/photo.png";
  kit->click();
  settle();
  EXPECT_TRUE(view->path().empty());
  EXPECT_EQ(model.error, "It failed.");
  // A Kit: sign in, and the same again after going back.
  model.error.reset();
  // Until this line the model has no answer to give, which is why the file before it failed.
  model.readAnswer = setupInfo();
  kit->click();
  settle();
  // The setup here is a separate object, so this compares contents, Secret Key included.
  ASSERT_EQ(view->path(), std::vector{OnboardingRoute::signIn(setupInfo())});
  view->backButton()->click();
  settle();
  kit->click();
  settle();
  EXPECT_EQ(view->path(), std::vector{OnboardingRoute::signIn(setupInfo())});
}

// Uses one page for a refused and an accepted code: a refusal keeps the text so it can be
// corrected, a success clears it.
TEST_F(Onboarding, APastedCodeContinuesToSignInAndLeavesAnEmptyField) {
  auto* view = makeOnboarding();
  find<QAbstractButton>(view->page(0), "choosePaste")->click();
  auto* paste = static_cast<PasteSetupCodeView*>(view->top());
  EXPECT_FALSE(paste->continueButton()->isEnabled());
  paste->field()->setPlainText(" \n ");
  EXPECT_FALSE(paste->continueButton()->isEnabled());
  // A join link: the model says so, the text stays.
  paste->field()->setPlainText("  nimbrale://join/v1?x \n");
  EXPECT_TRUE(paste->continueButton()->isEnabled());
  paste->continueButton()->click();
  EXPECT_EQ(model.parsed.back(), "  nimbrale://join/v1?x \n");  // untrimmed: the model trims
  EXPECT_EQ(paste->field()->toPlainText(), "  nimbrale://join/v1?x \n");
  // Depth counts the first page as well as the pushed ones, so 2 means choices and paste, with no
  // sign-in page on top.
  EXPECT_EQ(view->depth(), 2);
  // The paste button replaces the field's text.
  QApplication::clipboard()->setText("nimbrale://setup/v1?pasted");
  paste->pasteButton()->click();
  EXPECT_EQ(paste->field()->toPlainText(), "nimbrale://setup/v1?pasted");
  // From here on parsing succeeds, so the same button now pushes a route.
  model.parseAnswer = setupInfo();
  paste->continueButton()->click();
  // A setup code carries the Secret Key, so it must not wait in the field for someone who goes
  // back.
  EXPECT_TRUE(paste->field()->toPlainText().isEmpty());
  ASSERT_EQ(view->path().size(), 2u);
  // Index 0 is the paste route, still below, so the new route is at index 1.
  EXPECT_EQ(view->path()[1], OnboardingRoute::signIn(setupInfo()));
  EXPECT_EQ(view->top()->title(), "Sign in");
}

// ---- SetupSignInView ----

class SignIn : public ScreenTest {
 protected:
  // The view is a page, so it is pushed onto a stack over a blank first page, and settled before
  // the test looks at focus or text.
  SetupSignInView* makeSignIn(SetupInfo setup) {
    auto* stack = new NavStack(new NavPage);
    window(stack, Scheme::light, {700, 800});
    auto* view = new SetupSignInView(context(), std::move(setup));
    stack->push(view);
    settle();
    return view;
  }
};

// The sample address has a port and a path, yet the row shows the host alone.
TEST_F(SignIn, ShowsTheCodeAndSignsInWithThePasswordOnly) {
  auto* view = makeSignIn(setupInfo());
  EXPECT_EQ(find<QLabel>(view, "setupServer")->text(), "sync.example.com");
  auto* sections = view->sections();
  EXPECT_TRUE(sections->password()->hasFocus());
  EXPECT_FALSE(sections->button()->isEnabled());
  type(sections->password(), "correct horse");
  // Holds the first sign-in open, so that the click after Return meets one still running.
  auto& gate = model.hold("signIn");
  press(sections->password());
  sections->button()->click();  // a second start while one runs: ignored
  // One entry proves that Return started the sign-in and that the click added no second one.
  EXPECT_EQ(model.signInPasswords, std::vector<std::string>{"correct horse"});
  EXPECT_TRUE(sections->button()->busy());
  gate.open();
  settle();
  EXPECT_TRUE(sections->password()->text().isEmpty());  // signed in
  EXPECT_FALSE(sections->pending());
}

TEST_F(SignIn, PendingApprovalThenContinue) {
  // The scripted answer has three states: true means the device waits for approval, false means
  // signed in, and empty means the attempt failed. The test goes through them in that order with
  // one password.
  model.signInAnswer = true;
  model.fingerprint = "0123456789abcdef0123456789abcdef";
  auto* view = makeSignIn(setupInfo());
  auto* sections = view->sections();
  type(sections->password(), "pw");
  sections->button()->click();
  settle();
  EXPECT_TRUE(sections->pending());
  EXPECT_EQ(sections->button()->text(), "I Approved It. Continue");
  // The password stays because Continue signs in again with it.
  EXPECT_EQ(sections->password()->text(), "pw");
  auto* fingerprint = find<SelectableText>(view, "pendingFingerprint");
  EXPECT_TRUE(fingerprint->isVisible());
  // The 32 digits are shown in eight groups of four, which are easier to compare by eye on two
  // devices.
  EXPECT_EQ(fingerprint->text(), "0123 4567 89ab cdef 0123 4567 89ab cdef");
  EXPECT_TRUE(find<QLabel>(view, "pendingAsk")->text().contains(QString::fromUtf8("“desk”")));
  // Failed: the password and the pending state stay.
  model.signInAnswer.reset();
  sections->button()->click();
  settle();
  EXPECT_TRUE(sections->pending());
  EXPECT_EQ(sections->password()->text(), "pw");
  model.signInAnswer = false;
  sections->button()->click();
  settle();
  // Three attempts, each sending the password from the field, which was typed once. Only the last
  // one, a success, empties it.
  EXPECT_EQ(model.signInPasswords, (std::vector<std::string>{"pw", "pw", "pw"}));
  EXPECT_TRUE(sections->password()->text().isEmpty());
}

// With a ticket the screen drops the talk of approval and says that the other device has already
// given it.
TEST_F(SignIn, ATicketSaysNoApprovalIsNeeded) {
  auto* view = makeSignIn(setupInfo("ticket"));
  const auto texts = view->findChildren<QLabel*>();
  // Matches whole texts of visible labels only. The list is taken once, after the page has
  // settled, so labels added later would not be found.
  const auto shows = [&](const QString& text) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](QLabel* l) { return l->isVisible() && l->text() == text; });
  };
  EXPECT_TRUE(shows("Approved in advance by your other device"));
  EXPECT_TRUE(shows("Your Secret Key and server came from the code. No approval step is needed."));
  EXPECT_TRUE(shows("2"));  // the pins
}

// ---- CreateAccountView ----

class CreateAccount : public ScreenTest {
 protected:
  // Keeps the stack as well as the view, since the tests about Back need the stack's button and
  // its pop().
  CreateAccountView* makeCreate() {
    auto* stack = new NavStack(new NavPage);
    stack_ = stack;
    window(stack, Scheme::light, {700, 1100});
    auto* view = new CreateAccountView(context());
    stack->push(view);
    settle();
    return view;
  }
  // Fills everything but the server address, which tests supply through model.server before the
  // view is built. The password has 13 characters, above the minimum of ten.
  void fill(CreateAccountView* view, const char* email = "me@example.com") {
    type(find<QWidget>(view, "accountEmail"), email);
    type(find<QWidget>(view, "newPassword"), "correct horse");
    type(find<QWidget>(view, "confirmPassword"), "correct horse");
  }
  // Null until makeCreate() has run.
  NavStack* stack_ = nullptr;
};

// The address alone is not enough: the button also waits for e-mail, password and a matching
// confirmation, and goes off again when the two differ.
TEST_F(CreateAccount, TheAddressIsPrefilledAndTheButtonWaitsForAValidForm) {
  model.server = "https://sync.example.com";
  auto* view = makeCreate();
  EXPECT_EQ(view->serverFields()->url(), "https://sync.example.com");
  EXPECT_FALSE(view->actionButton()->isEnabled());
  fill(view);
  EXPECT_TRUE(view->actionButton()->isEnabled());
  type(find<QWidget>(view, "confirmPassword"), "x");
  EXPECT_FALSE(view->actionButton()->isEnabled());
}

// The server is asked before the vault is made. A refusal therefore leaves nothing on disk to
// clean up, and the filled form is ready for another try.
TEST_F(CreateAccount, AServerThatRefusesLeavesNoVault) {
  model.server = "https://sync.example.com";
  model.prepareAnswer = false;
  auto* view = makeCreate();
  fill(view);
  view->actionButton()->click();
  settle();
  // The order matters here: had the vault been created first, this count would be 1.
  EXPECT_EQ(model.count("createAccount"), 0);
  EXPECT_EQ(view->stage(), CreateStage::form);
  EXPECT_EQ(model.prepared,
            (std::vector<std::vector<std::string>>{{"https://sync.example.com", "", ""}}));
  EXPECT_TRUE(view->actionButton()->isEnabled());
}

TEST_F(CreateAccount, ARefusedRegistrationCanRetryOrSkipAndThereIsNoWayBack) {
  model.server = "https://sync.example.com";
  // The server accepts the preparation but refuses the registration, so the failure comes after
  // the vault has been created.
  model.registerAnswer = false;
  auto* view = makeCreate();
  fill(view);
  view->actionButton()->click();
  settle();
  EXPECT_EQ(view->stage(), CreateStage::registerFailed);
  EXPECT_EQ(view->actionButton()->text(), "Try again");
  // The vault exists: Back would drop the only display of its Secret Key.
  EXPECT_FALSE(stack_->backButton()->isVisible());
  // Hiding the button is not enough: a direct pop() must be refused too, so the view has to still
  // be on top.
  stack_->pop();
  EXPECT_EQ(stack_->top(), view);
  // In this stage the e-mail is what counts, so the retry is ready without typing anything again.
  EXPECT_TRUE(view->actionButton()->isEnabled());
  view->actionButton()->click();  // fails again
  settle();
  // The first attempt and the retry; the stage stays the same, so the user can go on retrying or
  // skip.
  EXPECT_EQ(model.registered.size(), 2u);
  EXPECT_EQ(view->stage(), CreateStage::registerFailed);
  find<QAbstractButton>(view, "skipSync")->click();
  settle();
  EXPECT_EQ(view->stage(), CreateStage::done);
  // Skipping gives up the sync, not the Kit: the Secret Key is still shown.
  EXPECT_EQ(view->kitSections()->secretKey()->text(), "N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  // Once the stage is done, the fields no longer need the password or the setup code, so both are
  // emptied.
  EXPECT_TRUE(find<QLineEdit>(view, "newPassword")->text().isEmpty());
  EXPECT_TRUE(find<QLineEdit>(view, "setupCode")->text().isEmpty());
  EXPECT_FALSE(stack_->backButton()->isVisible());
  // Continue reloads the model, which then reports the account.
  view->kitSections()->continueButton()->click();
  settle();
  EXPECT_TRUE(model.account);
}

// With the server switched off, the flow goes straight to creating the vault and ends at the Kit.
TEST_F(CreateAccount, WithoutSyncNoServerIsAsked) {
  auto* view = makeCreate();
  // The switch is on by default, so one click turns it off, and the e-mail may then stay empty.
  find<QAbstractButton>(view, "useServer")->click();
  type(find<QWidget>(view, "newPassword"), "0123456789");
  type(find<QWidget>(view, "confirmPassword"), "0123456789");
  // Asserted because a click on a disabled button does nothing, and the checks on the running
  // creation would then mean little.
  ASSERT_TRUE(view->actionButton()->isEnabled());
  auto& gate = model.hold("createAccount");
  view->actionButton()->click();
  EXPECT_TRUE(view->actionButton()->busy());
  gate.open();
  settle();
  // Neither server step ran, neither the preparation before the vault nor the registration after
  // it.
  EXPECT_TRUE(model.prepared.empty());
  EXPECT_TRUE(model.registered.empty());
  EXPECT_EQ(view->stage(), CreateStage::done);
}

// ---- identifiers and names ----

TEST_F(Onboarding, EveryControlHasAnIdentifierAndAnAccessibleName) {
  // Identifiers are what the tests find controls by; accessible names are what a screen reader
  // speaks. A new control on these two pages should join the lists.
  auto* view = makeOnboarding();
  for (const char* id :
       {"chooseCreate", "chooseJoin", "chooseKit", "choosePaste", "signInExisting"}) {
    auto* control = find<QWidget>(view, id);
    // Stops the test before the pointer is used below.
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->accessibleName().isEmpty()) << id;
  }
  // Opens the account form, so the second list is looked up on the pushed page and not among the
  // choices.
  find<QAbstractButton>(view->page(0), "chooseCreate")->click();
  for (const char* id :
       {"useServer", "accountEmail", "setupCode", "newPassword", "confirmPassword", "create"}) {
    auto* control = find<QWidget>(view->top(), id);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->accessibleName().isEmpty()) << id;
  }
}

}  // namespace
}  // namespace nb_screens
