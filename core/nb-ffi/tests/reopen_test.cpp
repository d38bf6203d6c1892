// A vault file holds everything a core shows: after every kind of write a second core opened on
// the same file sees the same state.
#include <gtest/gtest.h>

#include <sstream>

#include "core_fixture.hpp"

namespace nb_ffi::test {
namespace {

// What a core shows, as text; the unlocked part only when it is unlocked.
std::string observe(CoreImpl& core) {
  std::ostringstream out;
  out << "account=" << core.has_account() << " local=" << core.has_local_unlock()
      << " session=" << core.is_logged_in() << " url=" << core.server_url().value_or("-")
      << " pins=" << core.server_pins().size();
  if (auto id = core.account_id()) out << " id=" << *id;
  // The calls below need an unlocked core, so a locked one is compared by the first line alone.
  if (core.is_locked()) return out.str();
  // Items are written in the order the core lists them, so a changed order after reopening also
  // counts as a difference.
  for (const auto& s : ok(core.list_items())) {
    const ItemDto item = ok(core.get_item(s.id));
    out << "\nitem " << item.id << " " << item.title << " " << item.username.value_or("-") << " "
        << (item.password ? item.password->view() : "-") << " " << item.modified_at
        << " history=" << ok(core.item_history(s.id)).size();
  }
  for (const auto& p : ok(core.list_passkeys()))
    out << "\npasskey " << p.item_id << " " << p.rp_id << " " << p.user_name;
  const auto theme = ok(core.app_theme());
  out << "\ntheme " << theme.theme.value_or("-") << " " << theme.appearance.value_or("-");
  return out.str();
}

TEST(ReopenTest, EveryKindOfWriteSurvivesReopening) {
  Vault vault(Backing::sqlite);
  std::int64_t clock = 1'800'000'000;
  // Each reading moves the clock on by one, from 1'800'000'000 to 1'800'000'001 and so on. The
  // second core is opened without this clock, so matching times must come from the file.
  auto core = vault.open([&] { return clock++; });
  std::optional<SecretBytes> luk;
  const SecretString password("a long master password");
  SecretString secret_key;
  auto signer = std::make_shared<FakeSigner>();

  // Compares the writer with a fresh core on the file, unlocked the same way.
  auto same_after_reopen = [&](const std::string& step) {
    // The lambda captures by reference, so each call sees the current luk and secret_key. While
    // luk is empty it unlocks with the password and secret key.
    auto other = vault.open();
    if (!core->is_locked()) {
      if (luk)
        ok(other->unlock_with_local_key(*luk));
      else
        ok(other->unlock(password, secret_key));
    }
    EXPECT_EQ(observe(*other), observe(*core)) << "after " << step;
  };

  // The returned secret key has to be kept: the second core needs it together with the password.
  secret_key = ok(core->create_account(password));
  same_after_reopen("create_account");
  luk = ok(core->enable_local_unlock());
  same_after_reopen("enable_local_unlock");
  ok(core->configure_server("https://sync.example.com/", {}));
  same_after_reopen("configure_server");
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  ItemDto dto;
  dto.title = "Mail";
  dto.username = "alice";
  dto.password = secret("pw");
  // The id goes back into the dto so that the next save changes this item instead of adding
  // another.
  dto.id = ok(core->save_item(dto));
  same_after_reopen("save_item");
  dto.title = "Mail 2";
  ok(core->save_item(dto));
  same_after_reopen("save_item again");
  ok(core->create_passkey("example.com", {1, 2}, "alice", Bytes(32, 1), std::nullopt));
  same_after_reopen("create_passkey");
  ok(core->set_app_theme("ocean", "dark"));
  same_after_reopen("set_app_theme");
  const std::string csv = "title,username,password\nBank,bob,pw2\nShop,carol,pw3\n";
  ok(core->import_commit(SecretBytes(csv.begin(), csv.end()), ImportFormat::csv(), {}));
  same_after_reopen("import_commit");
  const auto passkey = ok(core->list_passkeys()).at(0);
  ok(core->delete_passkey(passkey.credential_id));
  same_after_reopen("delete_passkey");
  ok(core->delete_item(dto.id));
  same_after_reopen("delete_item");
  // The session token is set directly on the API client, so this step needs no sign-in with a
  // server.
  ASSERT_TRUE(ok(core->api())->set_session(SecretString("token")).has_value());
  ok(core->after_sync());
  same_after_reopen("after_sync");
  ok(core->reset_device_identity());
  same_after_reopen("reset_device_identity");
  ok(core->disable_local_unlock());
  // Clearing luk sends the helper back to the password and secret key now that local unlock is
  // off.
  luk.reset();
  same_after_reopen("disable_local_unlock");
  core->lock();
  // With the writer locked, the second core is left locked too, and only the account line is
  // compared.
  same_after_reopen("lock");
  ok(core->forget_local());
  same_after_reopen("forget_local");
  // Two cores that both still showed the account would pass the comparison, so its absence is
  // checked on its own.
  EXPECT_FALSE(vault.open()->has_account());
}

}  // namespace
}  // namespace nb_ffi::test
