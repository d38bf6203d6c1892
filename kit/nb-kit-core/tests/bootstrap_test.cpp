// The bootstrap: where the vault and the defaults live, the attempts to open the vault file, and
// the stand-in when it cannot be opened, with real files in a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "nb_kit_core/bootstrap.hpp"
#include "service_fixture.hpp"

namespace nb_kit_core::test {
namespace {

using namespace std::chrono_literals;
namespace boot = nb_kit_core::bootstrap;

// A path that stat cannot read yields 0, which equals none of the modes expected below, so a
// missing file fails the comparison. The mask keeps only the nine permission bits, without the
// file type.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(Bootstrap, Locations) {
  nb_test::TempDir dir;
  // An installed program: bin/ beside share/nimbrale/nimbrale-app-group.
  const auto installed = dir / "install";
  std::filesystem::create_directories(installed / "bin");
  std::filesystem::create_directories(installed / "share/nimbrale");
  // The blanks and the newline around the name are there on purpose: the row for this file expects
  // them trimmed.
  std::ofstream(installed / "share/nimbrale/nimbrale-app-group") << "  org.example.team \n";
  const auto broken = dir / "broken";
  std::filesystem::create_directories(broken / "bin");
  std::filesystem::create_directories(broken / "share/nimbrale");
  // Joined to the data directory, this text would climb out of it. Its row expects the name to be
  // refused and the default group "nimbrale" used instead.
  std::ofstream(broken / "share/nimbrale/nimbrale-app-group") << "../../etc";

  using P = std::filesystem::path;
  const struct {
    const char* what;
    // In order: the data variable, the config variable, the home directory and the directory of
    // the running program. The first two count only when absolute, so "data" and "" fall back to
    // the home directory just as unset ones do.
    boot::Environment env;
    std::string group;
    // Empty when neither an absolute data variable nor a home is given. The two places are
    // resolved separately, so "no home" still yields a config directory from "/conf".
    std::optional<P> container;
    std::optional<P> config;
  } rows[] = {
      {"nothing set",
       {std::nullopt, std::nullopt, "/home/u", std::nullopt},
       "nimbrale",
       P("/home/u/.local/share/nimbrale"),
       P("/home/u/.config/nimbrale")},
      {"absolute variables",
       {"/data", "/conf", "/home/u", std::nullopt},
       "nimbrale",
       P("/data/nimbrale"),
       P("/conf/nimbrale")},
      {"relative and empty variables",
       {"data", "", "/home/u", std::nullopt},
       "nimbrale",
       P("/home/u/.local/share/nimbrale"),
       P("/home/u/.config/nimbrale")},
      {"no home",
       {std::nullopt, "/conf", std::nullopt, std::nullopt},
       "nimbrale",
       std::nullopt,
       P("/conf/nimbrale")},
      {"the group file",
       {std::nullopt, std::nullopt, "/home/u", (installed / "bin").string()},
       "org.example.team",
       P("/home/u/.local/share/org.example.team"),
       P("/home/u/.config/org.example.team")},
      {"a group file that names no group",
       {std::nullopt, std::nullopt, "/home/u", (broken / "bin").string()},
       "nimbrale",
       P("/home/u/.local/share/nimbrale"),
       P("/home/u/.config/nimbrale")},
  };
  for (const auto& row : rows) {
    const auto places = boot::locate(row.env);
    EXPECT_EQ(places.appGroupIdentifier, row.group) << row.what;
    EXPECT_EQ(places.container, row.container) << row.what;
    EXPECT_EQ(places.configDir, row.config) << row.what;
  }
  // Written out as literals because a key stored under one service name is not found under
  // another; a changed name must show up here.
  EXPECT_EQ(boot::sharedLocalUnlockKeyStore().service, "org.nimbrale.luk");
  EXPECT_EQ(boot::sharedLocalUnlockKeyStore().account, "local-unlock-key");
  EXPECT_EQ(boot::sharedSecretKeyStoreConfiguration().service, "org.nimbrale.secret-key");
  EXPECT_EQ(boot::keychainAccessGroup(), std::nullopt);
}

class BootstrapTest : public testing::Test {
 protected:
  // The temporary home, a recorded sleep and a scripted key store replace the real ones. `open`
  // keeps its default, so a test that does not set it opens real files.
  boot::Options options() {
    boot::Options o;
    o.places = boot::locate({std::nullopt, std::nullopt, home.path().string(), std::nullopt});
    // Only notes the requested delay, so the retries take no real time. The lambda holds `this`,
    // so the options must not outlive the fixture.
    o.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    o.localKeys = [] { return std::make_shared<RecordingKeyStore>(); };
    return o;
  }
  std::filesystem::path container() const { return home / ".local/share/nimbrale"; }

  nb_test::TempDir home;
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(BootstrapTest, OpensOnTheThirdAttempt) {
  // The last open error is held outside any service and outlasts a test, so it is compared with
  // its earlier value and not with "no error".
  const auto before = boot::vaultOpenError();
  auto o = options();
  int attempts = 0;
  // Attempts 1 and 2 fail with an internal error; attempt 3 opens the real vault at the path the
  // bootstrap chose.
  o.open = [&](std::string path) -> nb_ffi::Outcome<ex::Core> {
    if (++attempts < 3)
      return nb_ffi::CoreResult<ex::Core>(std::unexpected(nb_ffi::CoreError::internal("busy")));
    return ex::open(std::move(path));
  };
  auto service = boot::makeVaultService(false, o);
  // Each failure is followed by a wait of 50 ms times the attempt number. The third attempt
  // succeeds, so no 150 ms entry follows.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{50ms, 100ms}));
  EXPECT_EQ(boot::vaultOpenError(), before);
  // Read-write as asked: an application-only operation reaches the core.
  EXPECT_EQ(wait(service->syncNow()).error(), VaultError(K::notConfigured));
}

TEST_F(BootstrapTest, NeverOpens) {
  auto o = options();
  int attempts = 0;
  // Every failure carries its own number, which lets the test tell which of the ten errors is
  // kept: the last one.
  o.open = [&](std::string) -> nb_ffi::Outcome<ex::Core> {
    return nb_ffi::CoreResult<ex::Core>(
        std::unexpected(nb_ffi::CoreError::internal("attempt " + std::to_string(++attempts))));
  };
  auto service = boot::makeVaultService(false, o);
  EXPECT_EQ(attempts, 10);
  // Ten entries, not nine: the wait also follows the final failure.
  std::vector<std::chrono::milliseconds> expected;
  for (int n = 1; n <= 10; ++n)
    expected.emplace_back(50 * n);
  EXPECT_EQ(sleeps, expected);  // 2.75 s in all
  EXPECT_EQ(boot::vaultOpenError(), nb_ffi::CoreError::internal("attempt 10"));

  // Read-only over an empty vault in memory, although read-write was asked; its writes would
  // vanish at exit, so it refuses them too.
  EXPECT_FALSE(wait(service->hasAccount()));
  // Two kinds of refusal: syncing is turned down as on any read-only service, while creating an
  // account gets the message that the vault was not opened.
  EXPECT_EQ(wait(service->syncNow()).error(), VaultError::invalid(nb_kit::kOnlyTheApp));
  EXPECT_EQ(wait(service->createAccount(SecretString(kPassword))).error(),
            VaultError::invalid(kVaultNotOpened));
  EXPECT_FALSE(std::filesystem::exists(container() / "Vault/vault.sqlite"));
}

TEST_F(BootstrapTest, RealFilesInAPrivateHome) {
  auto one = boot::makeVaultService(false, options());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(modeOf(container()), 0700u);
  EXPECT_EQ(modeOf(container() / "Vault"), 0700u);
  ASSERT_TRUE(wait(one->createAccount(SecretString(kPassword))));
  EXPECT_EQ(modeOf(container() / "Vault/vault.sqlite"), 0600u);
  // Opened while `one` is still in use. The account comes from the shared file, but the unlocked
  // state belongs to one core, so creating the account unlocked only `one`.
  auto two = boot::makeVaultService(true, options());  // an extension's: its own core
  EXPECT_TRUE(wait(two->hasAccount()));                // the same file
  EXPECT_TRUE(wait(two->isLocked()));                  // but not the same core
  EXPECT_FALSE(wait(one->isLocked()));
}

TEST_F(BootstrapTest, ADirectoryWhereTheVaultFileBelongs) {
  // create_directories makes the last component a directory too, so the real open fails on each
  // attempt, with no scripted failure involved.
  std::filesystem::create_directories(container() / "Vault/vault.sqlite");
  auto service = boot::makeVaultService(false, options());
  EXPECT_EQ(sleeps.size(), 10u);
  EXPECT_TRUE(boot::vaultOpenError().has_value());
  EXPECT_EQ(wait(service->save({})).error(), VaultError::invalid(kVaultNotOpened));
}

}  // namespace
}  // namespace nb_kit_core::test
