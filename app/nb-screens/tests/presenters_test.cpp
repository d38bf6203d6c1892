// The screens' logic as tables: what each screen shows for a state, and what it passes on.
#include <gtest/gtest.h>

#include "nb_screens/create_account.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/inactive_cover.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_screens/setup_code.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/unlock_view.hpp"

namespace nb_screens {
namespace {

using namespace std::chrono_literals;

// The storage error outranks both the account and the lock, and a missing account outranks the
// lock. So {false, false, true} gives onboarding although the model says locked: with no account
// there is nothing to unlock.
TEST(RootPresenter, StorageErrorThenAccountThenLock) {
  const struct {
    bool storage, account, locked;
    RootScreen screen;
  } cases[] = {
      {true, true, false, RootScreen::storageError}, {true, false, true, RootScreen::storageError},
      {false, false, true, RootScreen::onboarding},  {false, false, false, RootScreen::onboarding},
      {false, true, true, RootScreen::unlock},       {false, true, false, RootScreen::vault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseRootScreen(c.storage, c.account, c.locked), c.screen);
  }
}

// Each row goes through describeUnlock alone, with no widget built. The password counts as text
// even when it is one blank, so " " enables the button while "" does not.
TEST(UnlockPresenter, WhatTheScreenShows) {
  const QString notice =
      "For your security, enter your master password every 30 days. System authentication works "
      "again right after.";
  const struct {
    // By position: biometrics offered, recheck due, days between rechecks, key field needed, busy,
    // password, Secret Key.
    UnlockState state;
    // By position: notice, key field shown, button enabled, spinner, title of the biometric button
    // (empty for no button), different-key button shown, password focused.
    UnlockLook look;
  } cases[] = {
      // A stored key, no biometrics: password only, the different-key button, focus.
      {{false, false, 14, false, false, "", ""}, {{}, false, false, false, {}, true, true}},
      {{false, false, 14, false, false, " ", ""}, {{}, false, true, false, {}, true, true}},
      // No stored key: both fields must hold text.
      {{false, false, 14, true, false, "pw", ""}, {{}, true, false, false, {}, false, true}},
      {{false, false, 14, true, false, "pw", "N1"}, {{}, true, true, false, {}, false, true}},
      // Busy: disabled, the spinner.
      {{false, false, 14, false, true, "pw", ""}, {{}, false, false, true, {}, true, true}},
      // Biometrics offered: its button, no focus on the password.
      {{true, false, 14, false, false, "", ""},
       {{}, false, false, false, QString("Unlock with system authentication"), true, false}},
      // The recheck is due: the notice in days, no button, focus.
      {{true, true, 30, false, false, "", ""}, {notice, false, false, false, {}, true, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeUnlock(c.state), c.look) << c.state.password.toStdString();
}

// Submitting is looser than the button. With the key field shown and empty, describeUnlock
// disables the button, yet unlockArguments still gives {"pw", ""}, so Return can submit it. Only
// an empty password or a running unlock gives no arguments here.
TEST(UnlockPresenter, SubmitPassesThePasswordAsTypedAndTheKeyTrimmedOfBlanks) {
  const struct {
    UnlockState state;
    // Two kinds of nothing: an empty outer optional means no submission, while nullopt inside
    // means the key field was not in use. A shown but empty field passes "" instead. Trimming
    // takes spaces and tabs off the key's ends but leaves a newline, as in "N1\n".
    std::optional<UnlockArguments> arguments;
  } cases[] = {
      {{false, false, 14, false, false, "   ", ""}, UnlockArguments{"   ", std::nullopt}},
      {{false, false, 14, true, false, "pw", " \tN1-AB-CD\t "}, UnlockArguments{"pw", "N1-AB-CD"}},
      {{false, false, 14, true, false, "pw", "N1\n"}, UnlockArguments{"pw", "N1\n"}},
      {{false, false, 14, true, false, "pw", ""}, UnlockArguments{"pw", ""}},
      {{false, false, 14, true, false, "", "N1"}, std::nullopt},
      {{false, false, 14, false, true, "pw", ""}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unlockArguments(c.state), c.arguments);
  // The one combination that prompts. Each of the four calls below flips a single argument of it,
  // so each argument is shown to block the prompt by itself.
  EXPECT_TRUE(promptAutomatically(true, false, true, false));
  EXPECT_FALSE(promptAutomatically(false, false, true, false));
  EXPECT_FALSE(promptAutomatically(true, true, true, false));
  EXPECT_FALSE(promptAutomatically(true, false, false, false));
  EXPECT_FALSE(promptAutomatically(true, false, true, true));
}

// The password minimum is ten graphemes, not bytes or UTF-16 units: nine digits are refused, ten
// digits or ten emoji pass.
TEST(CreateAccountPresenter, Enabling) {
  const QString ten = "0123456789";
  // Ten graphemes: the joined family is one, the flag one, the seven faces seven, and the thumb
  // with its skin tone one.
  const QString emoji =
      QString::fromUtf8("👨‍👩‍👧‍👦🇫🇷😀😀😀😀😀😀😀👍🏽");
  ASSERT_EQ(graphemeCount(emoji), 10);
  // The thumb and its skin tone take two UTF-16 units each, so cutting four units removes exactly
  // the last grapheme and leaves nine.
  ASSERT_EQ(graphemeCount(emoji.left(emoji.size() - 4)), 9);
  // Regional indicators must pair up from the first one after the face. Pairing that started at
  // the face would split the flags and miss the count of three.
  ASSERT_EQ(graphemeCount(QString::fromUtf8("😀🇫🇷🇩🇪")), 3);  // flags after an emoji
  using S = CreateStage;
  const struct {
    // By position: stage, server wanted, server address, e-mail, password, confirmation, and a
    // flag that disables the action in both stages tested. Without a server the address and e-mail
    // are ignored. With one, the address must not be empty, though " " passes, and the e-mail
    // needs an "@" and a dot in any order: ".@" passes, "a@b" does not.
    CreateAccountState state;
    bool enabled;
  } cases[] = {
      {{S::form, false, "", "", "012345678", "012345678", false}, false},
      {{S::form, false, "", "", ten, ten, false}, true},
      {{S::form, false, "", "", emoji, emoji, false}, true},
      {{S::form, false, "", "", ten, ten + "x", false}, false},
      {{S::form, false, "", "", ten, ten, true}, false},
      {{S::form, true, "https://s", "a@b", ten, ten, false}, false},
      {{S::form, true, "https://s", "a@b.c", ten, ten, false}, true},
      {{S::form, true, "https://s", ".@", ten, ten, false}, true},
      {{S::form, true, "", "a@b.c", ten, ten, false}, false},
      {{S::form, true, " ", "a@b.c", ten, ten, false}, true},
      // Refused registration: only the e-mail counts.
      {{S::registerFailed, true, "", "a@b.c", "", "", false}, true},
      {{S::registerFailed, true, "", "a@b", "", "", false}, false},
      {{S::registerFailed, true, "", "a@b.c", "", "", true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeCreateAccount(c.state).actionEnabled, c.enabled)
        << c.state.email.toStdString() << " " << c.state.password.toStdString();
  }
}

// One state is changed step by step, so the order of the assignments matters: useServer stays
// false from its step on, and the later looks are decided by the stage.
TEST(CreateAccountPresenter, StagesAndFooter) {
  CreateAccountState s;
  auto look = describeCreateAccount(s);
  EXPECT_TRUE(look.syncSection && look.serverAndAccount && look.passwordSection);
  EXPECT_EQ(look.actionTitle, "Create account");
  // Both fields are still empty here. A mismatch needs text in the confirmation, as the steps
  // below show.
  EXPECT_FALSE(look.mismatch);
  EXPECT_TRUE(look.backAllowed);
  s.password = "abc";
  s.confirm = "abd";
  EXPECT_TRUE(describeCreateAccount(s).mismatch);
  s.confirm = "";
  EXPECT_FALSE(describeCreateAccount(s).mismatch);  // an empty confirmation never mismatches
  s.useServer = false;
  EXPECT_FALSE(describeCreateAccount(s).serverAndAccount);
  s.stage = CreateStage::registerFailed;
  look = describeCreateAccount(s);
  EXPECT_TRUE(look.failureNotice && look.skip && look.actionShown);
  EXPECT_FALSE(look.passwordSection || look.syncSection);
  EXPECT_EQ(look.actionTitle, "Try again");
  // Back closes as soon as registration has failed, not just at the end, because the vault already
  // exists by then.
  EXPECT_FALSE(look.backAllowed);
  s.stage = CreateStage::done;
  look = describeCreateAccount(s);
  EXPECT_TRUE(look.kit);
  EXPECT_FALSE(look.actionShown || look.backAllowed);
}

// The two setups differ in the ticket alone, so these checks fail if equality or the hash leaves
// the ticket out.
TEST(OnboardingRoutes, EqualityAndHashing) {
  const SetupInfo a{"https://s", {"pin"}, "acct", nb_kit::SecretString("N1-X"), std::nullopt};
  SetupInfo b = a;
  b.ticket = nb_kit::SecretString("t");
  using Kind = OnboardingRoute::Kind;
  EXPECT_EQ(OnboardingRoute::signIn(a), OnboardingRoute::signIn(a));
  EXPECT_NE(OnboardingRoute::signIn(a), OnboardingRoute::signIn(b));
  EXPECT_EQ(hashValue(OnboardingRoute::signIn(a)), hashValue(OnboardingRoute::signIn(a)));
  EXPECT_NE(hashValue(OnboardingRoute::signIn(a)), hashValue(OnboardingRoute::signIn(b)));
  EXPECT_EQ(OnboardingRoute::of(Kind::paste), OnboardingRoute::of(Kind::paste));
  EXPECT_NE(OnboardingRoute::of(Kind::paste), OnboardingRoute::of(Kind::scan));
  // Pins the exact value, so a seed or an extra mixed-in field would fail here even if equal
  // routes still hashed alike.
  EXPECT_EQ(hashValue(OnboardingRoute::of(Kind::create)), 0u);
  EXPECT_NE(hashValue(OnboardingRoute::of(Kind::create)),
            hashValue(OnboardingRoute::of(Kind::manual)));
}

// Arguments are pending, busy and password. Pending alone picks the title, busy alone turns the
// button off once there is a password, and blanks count as a password.
TEST(SignInPresenter, PhasesAndHost) {
  EXPECT_EQ(describeSignIn(false, false, ""), (SignInLook{"Sign in", false, false, false}));
  EXPECT_EQ(describeSignIn(false, false, "  "), (SignInLook{"Sign in", true, false, false}));
  EXPECT_EQ(describeSignIn(false, true, "pw"), (SignInLook{"Sign in", false, true, false}));
  EXPECT_EQ(describeSignIn(true, false, "pw"),
            (SignInLook{"I Approved It. Continue", true, false, true}));
  EXPECT_EQ(describeSignIn(true, true, "pw"),
            (SignInLook{"I Approved It. Continue", false, true, true}));
  // Only the host survives: scheme, user, port and path go, while letter case, percent escapes and
  // IPv6 brackets stay. Text without a host is shown unchanged.
  EXPECT_EQ(serverRowText("https://sync.example.com:8443/base/"), "sync.example.com");
  EXPECT_EQ(serverRowText("https://b%C3%BCcher.example/"), "b%C3%BCcher.example");  // as written
  EXPECT_EQ(serverRowText("https://me@[2001:db8::1]:8443/"), "[2001:db8::1]");
  EXPECT_EQ(serverRowText("https://Sync.Example.com"), "Sync.Example.com");
  EXPECT_EQ(serverRowText("not a url"), "not a url");
  // The first name that is not blank wins, then the second, then the fixed word. In the last call
  // " " counts as missing.
  EXPECT_EQ(hostDisplayName("Ada's Laptop", "ada-laptop"), "Ada's Laptop");
  EXPECT_EQ(hostDisplayName("", "ada-laptop"), "ada-laptop");
  EXPECT_EQ(hostDisplayName(" ", ""), "computer");
}

TEST(DeviceLinkPresenters, JoinAddressCountdownAndRevocation) {
  const struct {
    const char* url;
    bool valid;
  } addresses[] = {{"https://", false},
                   {"https://sync.example.com", true},
                   {"sync.example.com", false},
                   {"http://10.0.0.2:8080/x", true},
                   {"", false},
                   {"https://exa mple.com", false}};
  for (const auto& a : addresses)
    EXPECT_EQ(joinAddressValid(a.url), a.valid) << a.url;

  // A fixed instant serves as now, so the countdown never depends on the real clock.
  const auto at = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  // A duration in fractional seconds does not convert to the clock's whole ticks implicitly, hence
  // the cast.
  const auto in = [&](double seconds) {
    return at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(seconds));
  };
  // Seconds round up, so 299.3 becomes 300 and shows 5:00, and 0.001 still shows 0:01; 0:00 means
  // the time is over. Negative time is held at zero. Minutes do not carry into hours: 3661 is 61
  // times 60 plus 1, so 61:01.
  const struct {
    double left;
    const char* text;
  } countdowns[] = {{300, "5:00"},  {299.999, "5:00"}, {299.3, "5:00"}, {299.0, "4:59"},
                    {59.2, "1:00"}, {61, "1:01"},      {0.001, "0:01"}, {0, "0:00"},
                    {-30, "0:00"},  {600, "10:00"},    {3600, "60:00"}, {3661, "61:01"}};
  for (const auto& c : countdowns) {
    EXPECT_EQ(expiryCountdownText(in(c.left), at), c.text) << c.left;
  }
  // No error means the revocation went through. An error's text is put into the sentence as it is,
  // with its own full stop.
  EXPECT_EQ(cancelledText(std::nullopt), "The code was revoked.");
  EXPECT_EQ(cancelledText("The server could not be reached."),
            "The code could not be revoked: The server could not be reached. It stops working "
            "when it expires.");
  EXPECT_FALSE(pasteContinueEnabled(" \n\t "));
  EXPECT_TRUE(pasteContinueEnabled("\n nimbrale://setup/x \n"));
}

}  // namespace
}  // namespace nb_screens
