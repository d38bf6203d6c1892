// The pin sheet against a real TLS server on 127.0.0.1 (a leaf and its intermediate from a test
// CA), with the pins computed by the core over a real vault file: the leaf's pin is what the
// server fields' own openssl command computes from the leaf's key.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include <QAbstractButton>
#include <QProcess>
#include <QTest>

#include "nb_app_test/design_fixture.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_sync_screens/pin_fetch.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_test/test_server.hpp"

namespace nb_sync_screens {
namespace {

const nb_test::Pki& pki() {
  static const nb_test::Pki p;
  return p;
}

class PinFetchTlsTest : public nb_app_test::DesignFixture {
 protected:
  static std::shared_ptr<nb_kit::VaultService> coreVault(const nb_test::TempDir& dir) {
    auto opened = nb_ffi::exported::open((dir / "vault.sqlite").string());
    if (!opened || !*opened) throw std::runtime_error("cannot open the test vault");
    return std::make_shared<nb_kit_core::CoreVaultService>(
        std::move(**opened), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
  }
  // Opens the sheet on `url` and waits until it has rows or an error.
  PinFetchView* open(const std::string& url) {
    auto* sheet = new PinFetchView(
        nullptr, QString::fromStdString(url), vault,
        [this](const QString& pin, bool primary) { chosen.emplace_back(pin, primary); });
    sheets.emplace_back(sheet);
    sheet->show();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sheet->error().has_value() || !sheet->rows().empty(); }, 20000));
    return sheet;
  }
  // The sheets are windows of their own: nothing else deletes them (nor the core they hold).
  ~PinFetchTlsTest() override {
    for (const auto& sheet : sheets)
      delete sheet.data();
  }

  nb_test::TempDir dir;
  std::shared_ptr<nb_kit::VaultService> vault = coreVault(dir);
  std::vector<std::pair<QString, bool>> chosen;
  std::vector<QPointer<PinFetchView>> sheets;
};

// What the server fields' footer tells the user to run on the server, on the leaf's key.
std::string opensslPin(const nb_test::TempDir& dir, EVP_PKEY* key) {
  const auto path = (dir / "key.pem").string();
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return {};
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  QProcess shell;
  shell.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  shell.start("sh", {"-c",
                     "openssl pkey -in key.pem -pubout -outform DER | openssl dgst -sha256 -binary "
                     "| base64"});
  if (!shell.waitForFinished(30000) || shell.exitCode() != 0) return {};
  return shell.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(PinFetchTlsTest, TheChainOfALoopbackServerGivesTheLeafsPinAsOpensslComputesIt) {
  nb_test::ServerOptions options;
  options.chain = {pki().leaf.cert.get(), pki().intermediate.cert.get()};
  options.key = pki().leaf.key.get();
  nb_test::TestServer server(options);
  auto* sheet = open(server.localhost_url());
  ASSERT_FALSE(sheet->error()) << *sheet->error();
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->rows()[0].role, "Server (leaf)");
  EXPECT_EQ(sheet->rows()[0].subject, "localhost");
  EXPECT_EQ(sheet->rows()[1].role, "Intermediate 1");
  EXPECT_EQ(sheet->rows()[1].subject, "Nimbrale Test Intermediate");
  const std::string expected = opensslPin(dir, pki().leaf.key.get());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(sheet->rows()[0].pin, expected);
  EXPECT_NE(sheet->rows()[1].pin, expected);
  // One handshake, and no request reached the server.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests(), 0);

  // The leaf's pin as the backup pin, once confirmed.
  sheet->choose(0, false);
  ASSERT_NE(sheet->confirmation(), nullptr);
  QPointer<PinFetchView> alive = sheet;
  auto* pinIt = sheet->confirmation()->findChild<QAbstractButton*>("pinIt");
  ASSERT_NE(pinIt, nullptr);
  QTest::mouseClick(pinIt, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alive || !alive->isVisible(); }));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], (std::pair(QString::fromStdString(expected), false)));
}

TEST_F(PinFetchTlsTest, AClosedPortAndPlainHttpGiveOnlyTheirTexts) {
  int port = 0;
  {
    // A port that was just open and is closed now.
    nb_test::ServerOptions options;
    options.chain = {pki().leaf.cert.get()};
    options.key = pki().leaf.key.get();
    nb_test::TestServer server(options);
    port = server.port();
  }
  const struct {
    std::string url;
    std::string starts;
  } cases[] = {
      {"https://127.0.0.1:" + std::to_string(port) + "/", "Could not connect to the server: "},
      {"http://127.0.0.1:" + std::to_string(port) + "/", "Pins only apply to https:// servers."},
  };
  for (const auto& c : cases) {
    auto* sheet = open(c.url);
    ASSERT_TRUE(sheet->error()) << c.url;
    EXPECT_TRUE(sheet->error()->starts_with(c.starts)) << *sheet->error();
    EXPECT_TRUE(sheet->rows().empty());
  }
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace nb_sync_screens
