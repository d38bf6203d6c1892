// nimbrale-safari as a child process on a real vault: the core's file in a temporary data home,
// the Secret Key and local unlock key in gnome-keyring on the session bus (the ctest entry runs
// this program under with_gnome_keyring.sh), and the stand-in polkit Authority on a private bus.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "host_process.hpp"
#include "nb_test/vault_home.hpp"

namespace nb_safari {
namespace {

using Answer = nb_test::PolkitAuthority::Answer;

// One vault for the program, with one login.
struct World {
  nb_test::VaultHome home;
  std::string loginID;

  World() {
    if (!home.ready()) return;
    nb_kit::ItemDetail login;
    login.kind = nb_kit::ItemKind::login;
    login.title = "GitHub account";
    login.username = "octocat";
    login.password = nb_kit::SecretString("hunter2-github");
    login.urls = {"https://github.com/login"};
    loginID = QCoro::waitFor(home.vault().save(login)).value_or("");
    QCoro::waitFor(home.vault().lock());
  }
};

World& world() {
  static World w;
  return w;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::string_view input) {
  world();
  nb_test::HostOptions options;
  options.program = NB_SAFARI_PROGRAM;
  options.env = nb_test::VaultHome::env();
  nb_test::HostProcess process(options);
  process.write(input);
  process.close_stdin();
  Outcome r;
  r.out = process.rest_of_stdout();
  r.status = process.wait();
  r.err = process.stderr_text();
  return r;
}

QJsonObject reply(const Outcome& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("GitHub account"), std::string::npos) << r.err;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

class SafariOnGnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
    ASSERT_FALSE(world().loginID.empty()) << "the vault could not be made";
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
  const std::string fill =
      R"({"type":"fill","origin":"https://github.com","itemId":")" + world().loginID + R"("})";
  EXPECT_EQ(reply(run(fill)),
            (QJsonObject{
                {"type", "credential"}, {"username", "octocat"}, {"password", "hunter2-github"}}));
}

TEST_F(SafariOnGnomeKeyring, RefusalsAreAnswersAndLogged) {
  const std::string elsewhere =
      R"({"type":"fill","origin":"https://evil.example","itemId":")" + world().loginID + R"("})";
  const Outcome mismatch = run(elsewhere);
  EXPECT_EQ(reply(mismatch), (QJsonObject{{"type", "error"}, {"code", "origin_mismatch"}}));
  EXPECT_NE(mismatch.err.find("org.nimbrale.safari: request failed: origin_mismatch"),
            std::string::npos)
      << mismatch.err;
  for (const std::string& input :
       std::vector<std::string>{"", "not json", "[1]", std::string(2 << 20, ' ')}) {
    EXPECT_EQ(reply(run(input)), (QJsonObject{{"type", "error"}, {"code", "bad_request"}}))
        << input.substr(0, 20);
  }
}

TEST_F(SafariOnGnomeKeyring, TheAuthoritySayingNoLeavesTheVaultLocked) {
  world().home.authority().answer(Answer::no);
  EXPECT_EQ(reply(run(R"({"type":"query","origin":"https://github.com"})")),
            (QJsonObject{{"type", "error"}, {"code", "locked"}}));
}

}  // namespace
}  // namespace nb_safari
