// nimbrale-safari as a child process on a real vault: the core's file in a temporary data home,
// the Secret Key and local unlock key in gnome-keyring on the session bus (the ctest entry runs
// this program under with_gnome_keyring.sh), and the stand-in polkit Authority on a private bus.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

#include "nb_test/program_run.hpp"
#include "nb_test/vault_home.hpp"

namespace nb_safari {
namespace {

using Answer = nb_test::PolkitAuthority::Answer;

// One vault for the program, with one login.
struct World {
  // One home for the whole run, so an answer set on its authority or a change to its vault carries
  // over from one test to the next.
  nb_test::VaultHome home;
  std::string loginID;

  // A home that is not ready and a save that fails both leave loginID empty, so SetUp has a single
  // condition to test.
  World() {
    if (!home.ready()) return;
    loginID = QCoro::waitFor(home.vault().save(nb_test::VaultHome::githubLogin())).value_or("");
    QCoro::waitFor(home.vault().lock());
  }
};

// Built on the first call. SetUp skips before it calls this, so a run without the keyring never
// makes a vault.
World& world() {
  static World w;
  return w;
}

using Outcome = nb_test::ProgramRun;

// The call to world() is for its effect: the vault has to exist before the child process starts.
Outcome run(std::string_view input) {
  world();
  return nb_test::runProgram(NB_SAFARI_PROGRAM, input, nb_test::VaultHome::env());
}

// Refusals pass through here as well as successes, so the program must exit with 0 for both; a
// refusal shows in the JSON and not in the status.
QJsonObject reply(const Outcome& r) {
  using nb_test::VaultHome;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.fault({VaultHome::kLoginPassword, VaultHome::kLoginTitle, VaultHome::kPassword}),
            std::nullopt);
  EXPECT_EQ(r.foreignLine({"org.nimbrale.safari: ", "nimbrale-safari: "}), std::nullopt);
  return r.answer();
}

class SafariOnGnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
    ASSERT_FALSE(world().loginID.empty()) << "the vault could not be made";
    // Put back to yes before each test, because the shared authority would otherwise keep the no
    // that the last test gives it.
    world().home.authority().answer(Answer::yes);
  }
};

TEST_F(SafariOnGnomeKeyring, HelloQueryAndFill) {
  EXPECT_EQ(reply(run(R"({"type":"hello"})")),
            (QJsonObject{{"type", "hello"}, {"version", "1"}, {"paired", true}}));
  const QJsonObject found = reply(run(R"({"type":"query","origin":"https://github.com"})"));
  ASSERT_EQ(found.value("type"), "identities");
  ASSERT_EQ(found.value("items").toArray().size(), 1);
  EXPECT_EQ(found.value("items").toArray()[0].toObject().value("id").toString().toStdString(),
            world().loginID);
  // The id goes into the JSON text unescaped, which holds as long as ids contain no quote or
  // backslash.
  const std::string fill =
      R"({"type":"fill","origin":"https://github.com","itemId":")" + world().loginID + R"("})";
  EXPECT_EQ(reply(run(fill)),
            (QJsonObject{
                {"type", "credential"}, {"username", "octocat"}, {"password", "hunter2-github"}}));
}

TEST_F(SafariOnGnomeKeyring, RefusalsAreAnswersAndLogged) {
  // The item id is a real one, so the origin is what differs from the fill that succeeds.
  const std::string elsewhere =
      R"({"type":"fill","origin":"https://evil.example","itemId":")" + world().loginID + R"("})";
  const Outcome mismatch = run(elsewhere);
  EXPECT_EQ(reply(mismatch), (QJsonObject{{"type", "error"}, {"code", "origin_mismatch"}}));
  EXPECT_NE(mismatch.err.find("org.nimbrale.safari: request failed: origin_mismatch"),
            std::string::npos)
      << mismatch.err;
  // Four ways to be no request: no input, text that is not JSON, JSON that is an array instead of
  // an object, and 2 << 20 = 2,097,152 spaces.
  for (const std::string& input :
       std::vector<std::string>{"", "not json", "[1]", std::string(2 << 20, ' ')}) {
    EXPECT_EQ(reply(run(input)), (QJsonObject{{"type", "error"}, {"code", "bad_request"}}))
        << input.substr(0, 20);
  }
}

TEST_F(SafariOnGnomeKeyring, TheAuthoritySayingNoLeavesTheVaultLocked) {
  // Overrides the yes from SetUp. The query is the one that finds a login in the first test, so
  // the authority's answer makes the difference.
  world().home.authority().answer(Answer::no);
  EXPECT_EQ(reply(run(R"({"type":"query","origin":"https://github.com"})")),
            (QJsonObject{{"type", "error"}, {"code", "locked"}}));
}

}  // namespace
}  // namespace nb_safari
