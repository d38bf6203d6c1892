// The core's secrets leave no copy in freed memory: every block freed while passwords, the Secret
// Key, the local unlock key and item plaintexts pass through the core's operations is kept as it
// was before its wipe and searched for them.
#include <gtest/gtest.h>

#include <string_view>

#include "core_fixture.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_ffi::test {
namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A core unlocked on a memory vault of the prepared account.
std::shared_ptr<CoreImpl> unlocked_core(Vault& vault) {
  const auto& prepared = PreparedAccount::get();
  prepared.seed(vault);
  return prepared.unlocked(vault);
}

constexpr std::string_view kPassword = "Zq7-correct-horse-battery-staple-Zq7";
constexpr std::string_view kItemSecret = "Zq8-item-password-nobody-may-keep-Zq8";
constexpr std::string_view kPassphrase = "Zq9-export-passphrase-Zq9";

TEST(WipeTest, ThePasswordSecretKeyAndLocalUnlockKey) {
  auto core = CoreImpl::new_in_memory();
  nb_test::FreedBlockRecorder freed;
  const SecretString key = ok(core->create_account(SecretString(kPassword)));
  ok(core->configure_server("https://sync.example.com", {}));
  core->lock();
  ok(core->unlock(SecretString(kPassword), key));
  ok(core->confirm_master_password(SecretString(kPassword)));
  ok(core->setup_payload_for_kit());
  const SecretBytes luk = ok(core->enable_local_unlock());
  core->lock();
  ok(core->unlock_with_local_key(luk));
  ok(core->enable_local_unlock());
  freed.stop();
  const auto parsed = nb_crypto::SecretKey::parse(key.view()).value();
  EXPECT_GT(freed.freed(), 0);
  EXPECT_EQ(freed.count(kPassword), 0);
  EXPECT_EQ(freed.count(key.view()), 0);
  EXPECT_EQ(freed.count(text(parsed.bytes())), 0);
  EXPECT_EQ(freed.count(text(luk)), 0);
}

TEST(WipeTest, ItemPlaintexts) {
  Vault vault(Backing::memory);
  auto core = unlocked_core(vault);
  nb_test::FreedBlockRecorder freed;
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
  freed.stop();
  EXPECT_EQ(freed.count(kItemSecret), 0);
}

// What the listings keep while unlocked goes when the vault locks, wiped.
TEST(WipeTest, LockingWipesWhatTheListingsKept) {
  Vault vault(Backing::memory);
  auto core = unlocked_core(vault);
  constexpr std::string_view kTitle = "zq5-a-title-kept-by-the-listing-zq5";
  constexpr std::string_view kHost = "zq6-an-address-kept.example";
  ItemDto dto;
  dto.title = std::string(kTitle);
  dto.username = std::string(kTitle) + "-user";
  dto.urls = {"https://" + std::string(kHost) + "/path"};
  dto.tags = {std::string(kTitle)};
  ok(core->save_item(dto));
  ok(core->list_items());
  ok(core->items_for_url("https://" + std::string(kHost) + "/"));
  nb_test::FreedBlockRecorder freed;
  core->lock();
  freed.stop();
  EXPECT_GT(freed.freed(), 0);
  EXPECT_EQ(freed.count(kTitle), 0);
  EXPECT_EQ(freed.count(kHost), 0);
}

// What an unlock read ahead and opened for the listings goes, wiped, when the vault locks before
// anything was listed.
TEST(WipeTest, LockingWipesWhatTheUnlockReadAhead) {
  Vault vault(Backing::memory);
  auto core = unlocked_core(vault);
  constexpr std::string_view kTitle = "zq3-a-title-read-ahead-by-the-unlock-zq3";
  ItemDto dto;
  dto.title = std::string(kTitle);
  ok(core->save_item(dto));
  core->lock();
  const auto& prepared = PreparedAccount::get();
  ok(core->unlock(prepared.password, prepared.secret_key));
  nb_test::FreedBlockRecorder freed;
  core->lock();
  freed.stop();
  EXPECT_GT(freed.freed(), 0);
  EXPECT_EQ(freed.count(kTitle), 0);
}

// A listing's answer held past the lock is wiped when its holder lets go of it.
TEST(WipeTest, AListingHeldPastTheLockIsWipedWhenLetGo) {
  Vault vault(Backing::memory);
  auto core = unlocked_core(vault);
  constexpr std::string_view kTitle = "zq4-a-title-held-past-the-lock-zq4";
  ItemDto dto;
  dto.title = std::string(kTitle) + " and some more to leave the short-string buffer";
  ok(core->save_item(dto));
  nb_test::FreedBlockRecorder freed;
  {
    const ItemList held = ok(core->list_items());
    core->lock();
    EXPECT_EQ(held.front().title, dto.title);
  }
  freed.stop();
  EXPECT_GT(freed.freed(), 0);
  EXPECT_EQ(freed.count(kTitle), 0);
}

TEST(WipeTest, ImportAndExport) {
  Vault vault(Backing::memory);
  auto core = unlocked_core(vault);
  nb_test::FreedBlockRecorder freed;
  {
    SecretString csv("title,password\nBank,");
    csv.append(kItemSecret).append("\n");
    const SecretBytes data(csv.bytes().begin(), csv.bytes().end());
    ok(core->import_preview(data, ImportFormat::csv()));
    ok(core->import_commit(data, ImportFormat::csv(), {}));
    const Bytes file = ok(core->export_encrypted(SecretString(kPassphrase)));
    ok(core->import_preview(SecretBytes(file.begin(), file.end()),
                            ImportFormat::nimbrale_encrypted(SecretString(kPassphrase))));
  }
  freed.stop();
  EXPECT_EQ(freed.count(kItemSecret), 0);
  EXPECT_EQ(freed.count(kPassphrase), 0);
}

}  // namespace
}  // namespace nb_ffi::test
