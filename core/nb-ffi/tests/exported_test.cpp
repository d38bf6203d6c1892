// The core interface's entries: which check wins when several apply, arguments the core cannot
// take, and internal faults, which come back on their own channel and leave the core usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

using testing::StartsWith;

// Flattens the two layers of a result into one string. The outer layer holds interface faults,
// which get the prefix "unexpected: "; the inner one holds the core's own result, which fails()
// turns into its error text, or "ok" if there was no error. The prefix keeps a fault from passing
// for a core error.
template <class T>
std::string text(const Outcome<T>& outcome) {
  if (!outcome) return "unexpected: " + outcome.error().message;
  return fails(*outcome);
}

// For the asynchronous entries. get() waits for the result, so a call has finished before the next
// one starts, and its faults arrive through the future too.
template <class T>
std::string text(CoreFuture<T> future) {
  return text(future.get());
}

// The cores a row starts from.
struct Cores {
  // The account is seeded before the vault is opened, so that both cores opened from it find the
  // account. Neither is unlocked afterwards. Together with the two in-memory cores this gives the
  // four combinations of account present or not and server configured or not.
  Cores() {
    PreparedAccount::get().seed(account_vault);
    with_account = account_vault.open();  // locked
    configured_account = account_vault.open();
    // No test server runs at this address. The rows should be decided before any contact, and a
    // call that got as far as the network would show a different error from the one its row
    // expects.
    ok(configured->configure_server("http://127.0.0.1:1", {}));
    // URL and signer are both needed: the device entries report "sync server is not configured" as
    // long as the signer is missing.
    ok(configured->set_device_signer(signer, "d", PlatformDto::linux));
    ok(configured_account->configure_server("http://127.0.0.1:1", {}));
    ok(configured_account->set_device_signer(signer, "d", PlatformDto::linux));
  }
  // Declared before the cores opened from it, so it is destroyed after these members.
  Vault account_vault{Backing::memory};
  std::shared_ptr<FakeSigner> signer = std::make_shared<FakeSigner>();
  std::shared_ptr<CoreImpl> empty = CoreImpl::new_in_memory();
  std::shared_ptr<CoreImpl> with_account;
  std::shared_ptr<CoreImpl> configured = CoreImpl::new_in_memory();
  std::shared_ptr<CoreImpl> configured_account;  // locked
};

// One row per entry whose checks can meet: the state, the call, the error that wins.
TEST(PreChecks, WhichErrorWins) {
  // One set of cores serves all the rows, so a call added here must not unlock a core, configure
  // it or give it an account, or later rows would start from another state.
  Cores c;
  const std::string link =
      "nimbrale://join/v1?s=http%3A%2F%2F127.0.0.1%3A2&r=AAAAAAAAAAAAAAAAAAAAAA&k=" +
      nb_base::base64url_encode(std::vector<std::uint8_t>(32, 1)) +
      "&c=" + nb_base::base64url_encode(std::vector<std::uint8_t>(32, 2));
  // Swaps the four characters "%3A2" for "%3A1", so the link names the configured server and the
  // later checks of join_approve can be reached.
  const std::string same_server_link = std::string(link).replace(link.find("%3A2"), 4, "%3A1");
  SetupInfo setup;
  setup.server_url = "http://127.0.0.1:1";
  // A random but well-formed id, so this setup is refused for naming another account and not for
  // its form.
  setup.account_id = Uuid::v4().to_string();
  // A real Secret Key, so the key cannot be the cause of a refusal.
  setup.secret_key = PreparedAccount::get().secret_key;
  SetupInfo bad_id = setup;
  bad_id.account_id = "x";
  // Only the id is malformed. With a locked vault this shows that save_item looks at the lock
  // first, whereas get_item and item_history look at the id first.
  ItemDto bad_item = titled("t");
  bad_item.id = "x";

  // The calls run in order while the table is being built, before the first comparison. Read
  // together, the rows of an entry give its order of checks. For join_approve it is form of the
  // link, server configured, same server, account present, vault unlocked; for sync_now and
  // register_account it is server, account, lock.
  const struct {
    const char* what;
    std::string got;
    // The start of the expected text. A row may stop early where the rest depends on the parser,
    // as the malformed link does with "invalid input: ".
    std::string wins;
  } rows[] = {
      // synchronous entries
      {"create_account: short password, account present",
       text(iface::create_account(c.with_account, secret("short"))),
       "invalid input: master password must be at least 10 characters"},
      {"unlock: no account, malformed Secret Key",
       text(iface::unlock(c.empty, secret("password123"), secret("x"))),
       "no account on this device"},
      {"confirm_master_password: no account",
       text(iface::confirm_master_password(c.empty, secret("p"))), "no account on this device"},
      {"confirm_master_password: locked",
       text(iface::confirm_master_password(c.with_account, secret("p"))), "vault is locked"},
      {"account_fingerprint: no account", text(iface::account_fingerprint(c.empty)),
       "no account on this device"},
      {"enable_local_unlock: locked, no account", text(iface::enable_local_unlock(c.empty)),
       "vault is locked"},
      {"unlock_with_local_key: 31 bytes, no account",
       text(iface::unlock_with_local_key(c.empty, SecretBytes(31))),
       "invalid input: local unlock key must be 32 bytes"},
      {"unlock_with_local_key: no account",
       text(iface::unlock_with_local_key(c.empty, SecretBytes(32))), "no account on this device"},
      {"get_item: malformed id, locked", text(iface::get_item(c.with_account, "x")),
       "invalid input: id must be a UUID"},
      {"delete_item: malformed id, no account", text(iface::delete_item(c.empty, "x")),
       "invalid input: id must be a UUID"},
      {"item_history: malformed id, locked", text(iface::item_history(c.with_account, "x")),
       "invalid input: id must be a UUID"},
      {"save_item: malformed id, locked", text(iface::save_item(c.with_account, bad_item)),
       "vault is locked"},
      {"list_items: no account", text(iface::list_items(c.empty)), "no account on this device"},
      {"create_passkey: short hash, locked",
       text(iface::create_passkey(c.with_account, "example.com", {1}, "u", Bytes(31), {})),
       "invalid input: client data hash must be 32 bytes"},
      {"get_assertion: bad relying party, locked",
       text(iface::get_assertion(c.with_account, {1}, "Example.com", Bytes(32))),
       "invalid input: invalid relying party id"},
      {"passkeys_for_rp: bad relying party, locked",
       text(iface::passkeys_for_rp(c.with_account, "-x", {})),
       "invalid input: invalid relying party id"},
      {"set_app_theme: bad theme, locked", text(iface::set_app_theme(c.with_account, "", {})),
       "invalid input: theme"},
      {"import_preview: locked, garbage",
       text(iface::import_preview(c.with_account, SecretBytes{1, 2}, ImportFormat::csv())),
       "vault is locked"},
      {"setup_payload_for_kit: no account", text(iface::setup_payload_for_kit(c.empty)),
       "no account on this device"},
      {"setup_payload_for_kit: locked", text(iface::setup_payload_for_kit(c.with_account)),
       "vault is locked"},
      {"reset_device_identity: no signer", text(iface::reset_device_identity(c.empty)),
       "sync server is not configured"},
      {"device_key_fingerprint: no signer", text(iface::device_key_fingerprint(c.empty)),
       "sync server is not configured"},
      // asynchronous entries
      {"login: malformed Secret Key, nothing configured",
       text(iface::login(c.empty, secret("p"), secret("x"), {}, {})), "invalid input: Secret Key"},
      {"logout: nothing configured", text(iface::logout(c.empty)), "sync server is not configured"},
      {"register_account: nothing configured, locked",
       text(iface::register_account(c.with_account, secret("t"), {})),
       "sync server is not configured"},
      {"register_account: configured, no account",
       text(iface::register_account(c.configured, secret("t"), {})), "no account on this device"},
      {"register_account: configured, locked",
       text(iface::register_account(c.configured_account, secret("t"), {})), "vault is locked"},
      {"sync_now: nothing configured, locked", text(iface::sync_now(c.with_account)),
       "sync server is not configured"},
      {"sync_now: configured, no account", text(iface::sync_now(c.configured)),
       "no account on this device"},
      {"sync_now: configured, locked", text(iface::sync_now(c.configured_account)),
       "vault is locked"},
      {"approve_device: malformed id, nothing configured",
       text(iface::approve_device(c.empty, "x")), "sync server is not configured"},
      {"approve_device: malformed id, configured", text(iface::approve_device(c.configured, "x")),
       "invalid input: id must be a UUID"},
      {"revoke_device: malformed id, configured", text(iface::revoke_device(c.configured, "x")),
       "invalid input: id must be a UUID"},
      {"revoke_enrollment_ticket: malformed id, nothing configured",
       text(iface::revoke_enrollment_ticket(c.empty, "x")), "sync server is not configured"},
      {"delete_account: locked, nothing configured",
       text(iface::delete_account(c.with_account, secret("p"))), "vault is locked"},
      {"delete_account: no account", text(iface::delete_account(c.configured, secret("p"))),
       "no account on this device"},
      {"sign_out_device: no server, locked", text(iface::sign_out_device(c.with_account, false)),
       "invalid input: this vault is only on this device; signing out would lose it (use Delete "
       "Account instead)"},
      {"server_info: nothing configured", text(iface::server_info(c.empty)),
       "sync server is not configured"},
      {"add_device_payload: nothing configured, locked",
       text(iface::add_device_payload(c.with_account)), "sync server is not configured"},
      {"login_with_setup: malformed account id, another account held",
       text(iface::login_with_setup(c.with_account, bad_id, secret("p"))),
       "invalid input: id must be a UUID"},
      {"login_with_setup: another account held",
       text(iface::login_with_setup(c.with_account, setup, secret("p"))),
       "invalid input: this device holds a different account"},
      {"join_start: account held, URL refused", text(iface::join_start(c.with_account, "ftp://x")),
       "invalid input: this device already has an account"},
      {"join_poll: no join, nothing configured", text(iface::join_poll(c.empty)),
       "invalid input: no join in progress"},
      {"join_approve: malformed link, nothing configured",
       text(iface::join_approve(c.empty, secret("nimbrale://join/v1?s=x"))), "invalid input: "},
      {"join_approve: well-formed link, nothing configured",
       text(iface::join_approve(c.empty, secret(link))), "sync server is not configured"},
      {"join_approve: another server, no account",
       text(iface::join_approve(c.configured, secret(link))),
       "invalid input: this computer is connecting to a different server"},
      {"join_approve: no account",
       text(iface::join_approve(c.configured, secret(same_server_link))),
       "no account on this device"},
      {"join_approve: locked",
       text(iface::join_approve(c.configured_account, secret(same_server_link))),
       "vault is locked"},
      {"join_send: no approval, nothing configured", text(iface::join_send(c.empty)),
       "invalid input: no join to approve"},
  };
  // A mismatch does not stop the loop, so one run reports each row that is off, by its
  // description.
  for (const auto& row : rows)
    EXPECT_THAT(row.got, StartsWith(row.wins)) << row.what;
}

// Covers what is refused while arguments are converted, before the core's own checks. These faults
// use the outer layer and name the argument, followed by the reason on a new line.
TEST(Interface, ArgumentsTheCoreCannotTake) {
  Cores c;
  const std::shared_ptr<CoreImpl> none;
  EXPECT_EQ(text(iface::list_items(none)),
            "unexpected: Failed to convert arg 'self':\nnull VaultCore handle");
  // has_account has no core error to report, so its result has a single layer and the fault is
  // read from it directly, without text().
  EXPECT_EQ(iface::has_account(none).error().message,
            "Failed to convert arg 'self':\nnull VaultCore handle");
  // The asynchronous entry does not throw at the call: the same fault comes out of its future.
  EXPECT_EQ(text(iface::sync_now(none)),
            "unexpected: Failed to convert arg 'self':\nnull VaultCore handle");

  auto signer = std::make_shared<FakeSigner>();
  // The cast makes a value that no enumerator has. The fault names the number, so it must be
  // caught before the value is used as a platform.
  EXPECT_EQ(text(iface::set_device_signer(c.empty, signer, "d", static_cast<PlatformDto>(6))),
            "unexpected: Failed to convert arg 'platform':\nInvalid PlatformDto enum value: 6");
  EXPECT_EQ(text(iface::set_device_signer(c.empty, nullptr, "d", PlatformDto::linux)),
            "unexpected: Failed to convert arg 'signer':\nnull DeviceSigner handle");
  // Neither refused call left a signer behind; the core still reports that it has none.
  EXPECT_EQ(text(iface::device_key_fingerprint(c.empty)), "sync server is not configured");

  ItemDto item = titled("t");
  // The core used here is locked, yet the fault about the kind comes back and not "vault is
  // locked": conversion precedes the lock check. The same holds for the two import calls below.
  item.kind = static_cast<ItemKindDto>(0);
  EXPECT_EQ(text(iface::save_item(c.with_account, item)),
            "unexpected: Failed to convert arg 'item':\nInvalid ItemKindDto enum value: 0");
  ImportFormat format = ImportFormat::csv();
  format.kind = static_cast<ImportFormat::Kind>(4);
  EXPECT_EQ(text(iface::import_preview(c.with_account, {}, format)),
            "unexpected: Failed to convert arg 'format':\nInvalid ImportFormat enum value: 4");
  // The bad value sits inside the options struct. The fault names the argument as a whole and the
  // enum that did not convert.
  EXPECT_EQ(
      text(iface::import_commit(c.with_account, {}, ImportFormat::csv(),
                                ImportOptions{static_cast<DuplicateHandling>(3)})),
      "unexpected: Failed to convert arg 'options':\nInvalid DuplicateHandling enum value: 3");
}

// A signer that fails inside the application.
class ThrowingSigner : public FakeSigner {
 public:
  // Each flag makes one method fail, and the tests switch them on and off between calls on the
  // same signer. throw_other is tested before throw_id and wins if both are set.
  bool throw_id = false, throw_key = false, throw_other = false;
  std::string device_id() override {
    // An int is no std::exception and has no message to pass on, which is what leads to the fixed
    // text "Unknown panic!".
    if (throw_other) throw 42;
    if (throw_id) throw std::runtime_error("keychain gone");
    return FakeSigner::device_id();
  }
  std::vector<std::uint8_t> public_key() override {
    if (throw_key) throw std::runtime_error("no key");
    return FakeSigner::public_key();
  }
};

TEST(Interface, FaultsComeBackOnTheirOwnChannel) {
  // A running server, unlike the fixed address in Cores, because the last join_start has to
  // succeed.
  nb_test::SyncServer server;
  auto core = CoreImpl::new_in_memory();
  auto signer = std::make_shared<ThrowingSigner>();
  // Setting a signer already asks it for its id, so this fault arises during set_device_signer.
  signer->throw_id = true;
  EXPECT_EQ(text(iface::set_device_signer(core, signer, "d", PlatformDto::linux)),
            "unexpected: keychain gone");
  signer->throw_id = false;
  signer->throw_other = true;
  EXPECT_EQ(text(iface::set_device_signer(core, signer, "d", PlatformDto::linux)),
            "unexpected: Unknown panic!");
  signer->throw_other = false;

  // Thrown while the state lock is held (the enrolment record reads the key under it).
  ok(core->configure_server(server.base_url(), {}));
  // The same signer is accepted once it stops throwing, so the two failed attempts did no lasting
  // harm.
  ok(core->set_device_signer(signer, "d", PlatformDto::linux));
  signer->throw_key = true;
  EXPECT_EQ(text(iface::join_start(core, server.base_url())), "unexpected: no key");
  // A lock left behind by the exception would make this call hang. The false is the normal answer
  // of a core without an account.
  EXPECT_EQ(iface::has_account(core), iface::Infallible<bool>(false));  // the lock is free again
  signer->throw_key = false;
  // The call that failed is repeated on the same core and now goes through; "ok" is the text for a
  // result without an error.
  EXPECT_EQ(text(iface::join_start(core, server.base_url())), "ok");
}

// The opposite direction: the interface calls the application's signer. Where an exception ends up
// depends on the method. sign and reset can return a CoreError, so it becomes an internal error in
// the inner layer; device_id returns a plain string, so it can only surface in the outer one.
TEST(CallbackInterfaces, TheDeviceSignerThroughTheInterface) {
  // A null signer is a fault in the outer layer, not a crash.
  EXPECT_FALSE(iface::device_id(nullptr).has_value());
  struct Signer : FakeSigner {
    bool throws = false;
    std::expected<std::vector<std::uint8_t>, CoreError> sign(
        std::span<const std::uint8_t> m) override {
      if (throws) throw std::runtime_error("keyring locked");
      return FakeSigner::sign(m);
    }
    std::string device_id() override {
      if (throws) throw std::runtime_error("no id");
      return FakeSigner::device_id();
    }
  };
  auto signer = std::make_shared<Signer>();
  EXPECT_EQ(iface::device_id(signer).value(), signer->id);
  EXPECT_EQ(iface::public_key(signer).value(), Bytes(65, 0x04));
  // The first value() opens the interface layer, the second the signer's own result.
  EXPECT_EQ(iface::sign(signer, {1, 2}).value().value().size(), 64u);
  // An error the signer returns by itself is passed on unchanged, without the "device signer: "
  // prefix that a thrown one gets.
  signer->reset_error = CoreError::invalid("declined");
  EXPECT_EQ(text(iface::reset(signer)), "invalid input: declined");
  // reset_error is still set, but the exception comes first and decides the result.
  signer->reset_throws = true;
  EXPECT_EQ(text(iface::reset(signer)), "internal error: device signer: keychain locked");
  signer->throws = true;
  // The exception text is kept behind "internal error: device signer: ", so the caller can still
  // see what the application reported.
  EXPECT_EQ(text(iface::sign(signer, {1})), "internal error: device signer: keyring locked");
  // The same flag as for sign, but here the bare message arrives in the outer layer, without a
  // prefix.
  EXPECT_EQ(iface::device_id(signer).error().message, "no id");
}

}  // namespace
}  // namespace nb_ffi::test
