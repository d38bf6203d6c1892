// What the server settings, registration and sign-in screens show and pass on, as tables.
#include <gtest/gtest.h>

#include "nb_sync_screens/account_screens.hpp"

namespace nb_sync_screens {
namespace {

// The pure functions behind the server settings screen: they take plain texts and flags and return
// a look, so no window is needed here.
TEST(ServerSettingsPresenter, PrefillSaveAndTheLockWhileSignedIn) {
  // The prefill has room for two pins. From {"a", "b", "c"} the third is dropped, from {"a"} the
  // backup becomes an empty text, and an empty list leaves both empty.
  EXPECT_EQ(serverPrefill("https://h", {"a", "b", "c"}), (ServerPrefill{"https://h", "a", "b"}));
  EXPECT_EQ(serverPrefill("https://h", {"a"}), (ServerPrefill{"https://h", "a", ""}));
  EXPECT_EQ(serverPrefill("", {}), (ServerPrefill{"", "", ""}));
  // Nothing is trimmed and an empty pin is not left out, so the list keeps two entries and the
  // position still tells primary from backup.
  EXPECT_EQ(pinsArgument(" a ", ""), (std::vector<std::string>{" a ", ""}));
  // Three spaces give a different second flag than an empty address does: the address is judged as
  // typed, without trimming.
  const struct {
    const char* url;
    bool saving, loggedIn;
    ServerSettingsLook look;
  } cases[] = {
      {"", false, false, {true, false, false, std::nullopt}},
      {"   ", false, false, {true, true, false, std::nullopt}},
      {"https://h", true, false, {true, false, true, std::nullopt}},
      {"https://h",
       false,
       true,
       {false, false, false, QString("Sign out of the server to change it.")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeServerSettings(c.url, c.saving, c.loggedIn), c.look) << c.url;
  }
}

TEST(AccountPresenters, EnablingOfRegisterSignInAgainAndNewDeviceSignIn) {
  // An address without "@" keeps the button disabled, while spaces around a valid one, as in the
  // next case, do not.
  EXPECT_EQ(describeRegister("me.example.org", "pw", false),
            (ButtonLook{"Register", false, false}));
  EXPECT_EQ(describeRegister("  me@example.org  ", "pw", false),
            (ButtonLook{"Register", true, false}));
  EXPECT_EQ(describeRegister("me@example.org", "", false), (ButtonLook{"Register", false, false}));
  EXPECT_EQ(describeRegister("me@example.org", "pw", true), (ButtonLook{"Register", false, true}));

  EXPECT_EQ(describeSignInAgain("", false, false), (ButtonLook{"Sign in", false, false}));
  // Waiting for approval changes only the button's title; the password is still required before it
  // can be pressed.
  EXPECT_EQ(describeSignInAgain("", false, true),
            (ButtonLook{"I approved it. Continue", false, false}));
  EXPECT_EQ(describeSignInAgain("pw", false, true),
            (ButtonLook{"I approved it. Continue", true, false}));
  EXPECT_EQ(describeSignInAgain("pw", true, false), (ButtonLook{"Sign in", false, true}));
  EXPECT_EQ(signInAgainFooter(""),
            "Signing in to your server needs your master password. System authentication alone "
            "cannot start a server session.");
  // 31 is "Signing in to " (14) plus "vault.example.org" (17), so the comparison ends with the
  // host.
  EXPECT_EQ(signInAgainFooter("https://vault.example.org/x").left(31),
            "Signing in to vault.example.org");

  // The password, the key and a non-empty address are all required; three spaces count as an
  // address. In the last row the title follows `pending` while `busy` disables the button.
  const struct {
    const char *url, *password, *key;
    bool busy, pending;
    ButtonLook look;
  } cases[] = {
      {"https://h", "", "N1-AB", false, false, {"Sign in", false, false}},
      {"https://h", "pw", "N1-AB", false, false, {"Sign in", true, false}},
      {"   ", "pw", "N1-AB", false, false, {"Sign in", true, false}},
      {"", "pw", "N1-AB", false, false, {"Sign in", false, false}},
      {"https://h", "pw", "", false, false, {"Sign in", false, false}},
      {"https://h", "pw", "N1-AB", true, true, {"I approved it. Continue", false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeNewDeviceSignIn(c.url, c.password, c.key, c.busy, c.pending), c.look)
        << c.url;
  }
}

}  // namespace
}  // namespace nb_sync_screens
