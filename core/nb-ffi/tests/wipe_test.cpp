// The core's secrets leave no copy in freed memory: every block is searched for them just before
// it goes back to malloc, while passwords, the Secret Key, the local unlock key and item
// plaintexts pass through the core's operations.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "core_fixture.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_ffi::test {
namespace {

// The secrets looked for; storage of their own, so that setting them allocates nothing.
struct Secrets {
  static constexpr std::size_t kMax = 4;
  std::array<std::array<char, 64>, kMax> bytes{};
  std::array<std::size_t, kMax> sizes{};
  std::size_t count = 0;
  int found = 0;

  void add(std::span<const std::uint8_t> secret) {
    std::copy(secret.begin(), secret.end(), bytes[count].begin());
    sizes[count++] = secret.size();
  }
  void add(std::string_view text) { add(nb_base::as_bytes(text)); }
};
Secrets g_secrets;

// Counts the freed blocks holding any of the secrets while it is alive.
struct FreedBlocks {
  FreedBlocks() {
    g_secrets.found = 0;
    nb_test::set_free_observer(&observe);
  }
  ~FreedBlocks() { nb_test::set_free_observer(nullptr); }
  int found() const { return g_secrets.found; }

  static void observe(const unsigned char* block, std::size_t size) {
    const std::string_view freed(reinterpret_cast<const char*>(block), size);
    for (std::size_t i = 0; i < g_secrets.count; ++i) {
      const std::string_view secret(g_secrets.bytes[i].data(), g_secrets.sizes[i]);
      if (freed.find(secret) != std::string_view::npos) ++g_secrets.found;
    }
  }
};

class WipeTest : public testing::Test {
 protected:
  void TearDown() override { g_secrets = Secrets{}; }
};

constexpr std::string_view kPassword = "Zq7-correct-horse-battery-staple-Zq7";
constexpr std::string_view kItemSecret = "Zq8-item-password-nobody-may-keep-Zq8";

TEST_F(WipeTest, ThePasswordSecretKeyAndLocalUnlockKey) {
  auto core = VaultCore::new_in_memory();
  g_secrets.add(kPassword);
  SecretString key;
  {
    FreedBlocks blocks;
    key = ok(core->create_account(SecretString(kPassword)));
    ok(core->configure_server("https://sync.example.com", {}));
    EXPECT_EQ(blocks.found(), 0) << "create_account";
  }
  const auto parsed = nb_crypto::SecretKey::parse(key.view()).value();
  g_secrets.add(key.view());
  g_secrets.add(parsed.bytes());
  {
    FreedBlocks blocks;
    core->lock();
    ok(core->unlock(SecretString(kPassword), key));
    ok(core->verify_master_password(SecretString(kPassword)));
    ok(core->setup_payload_for_kit());
    EXPECT_EQ(blocks.found(), 0) << "unlock, password check, setup code";
  }
  SecretBytes luk = ok(core->enable_local_unlock());
  g_secrets.add(luk);
  {
    FreedBlocks blocks;
    core->lock();
    ok(core->unlock_with_local_key(luk));
    ok(core->enable_local_unlock());
    EXPECT_EQ(blocks.found(), 0) << "local unlock key";
  }
}

TEST_F(WipeTest, ItemPlaintexts) {
  const auto& prepared = PreparedAccount::get();
  Vault vault(Backing::memory);
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  g_secrets.add(kItemSecret);
  FreedBlocks blocks;
  {
    ItemDto dto;
    dto.title = "Mail";
    dto.urls = {"https://mail.example.com"};
    dto.password = SecretString(kItemSecret);
    dto.notes = SecretString(kItemSecret);
    dto.notes->append(" in the notes");
    dto.id = ok(core->save_item(dto));
    ok(core->save_item(dto));
    ok(core->get_item(dto.id));
    ok(core->item_history(dto.id));
    ok(core->list_items());
    ok(core->items_for_url("https://mail.example.com/inbox"));
    ok(core->create_passkey("mail.example.com", {1}, "alice", Bytes(32, 0), dto.id));
    ok(core->list_passkeys());
    ok(core->set_app_theme("ocean", std::nullopt));
    ok(core->delete_item(dto.id));
  }
  EXPECT_EQ(blocks.found(), 0);
}

// What the listings keep while unlocked goes when the vault locks, wiped.
TEST_F(WipeTest, LockingWipesWhatTheListingsKept) {
  const auto& prepared = PreparedAccount::get();
  Vault vault(Backing::memory);
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  constexpr std::string_view kTitle = "zq5-a-title-kept-by-the-listing-zq5";
  constexpr std::string_view kAddress = "https://zq6-an-address-kept.example/path";
  ItemDto dto;
  dto.title = std::string(kTitle);
  dto.username = std::string(kTitle) + "-user";
  dto.urls = {std::string(kAddress)};
  dto.tags = {std::string(kTitle)};
  ok(core->save_item(dto));
  ok(core->list_items());
  ok(core->items_for_url("https://zq6-an-address-kept.example/"));
  g_secrets.add(kTitle);
  g_secrets.add("zq6-an-address-kept.example");
  FreedBlocks blocks;
  core->lock();
  EXPECT_EQ(blocks.found(), 0);
}

TEST_F(WipeTest, ImportAndExport) {
  const auto& prepared = PreparedAccount::get();
  Vault vault(Backing::memory);
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  g_secrets.add(kItemSecret);
  g_secrets.add("Zq9-export-passphrase-Zq9");
  FreedBlocks blocks;
  {
    SecretString csv("title,password\nBank,");
    csv.append(kItemSecret).append("\n");
    ok(core->import_preview(SecretBytes(csv.bytes().begin(), csv.bytes().end()),
                            ImportFormat::csv()));
    ok(core->import_commit(SecretBytes(csv.bytes().begin(), csv.bytes().end()), ImportFormat::csv(),
                           {}));
    const Bytes file = ok(core->export_encrypted(SecretString("Zq9-export-passphrase-Zq9")));
    const SecretBytes data(file.begin(), file.end());
    ok(core->import_preview(
        data, ImportFormat::nimbrale_encrypted(SecretString("Zq9-export-passphrase-Zq9"))));
  }
  EXPECT_EQ(blocks.found(), 0);
}

}  // namespace
}  // namespace nb_ffi::test
