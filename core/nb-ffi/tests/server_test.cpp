// Server configuration, the device identity, the server client, setup codes and what a failed
// write leaves behind.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nb_base/hash.hpp"
#include "nb_sync/setup_code.hpp"
#include "signer_adapter.hpp"

namespace nb_ffi::test {
namespace {

// Runs the core against a vault that is either in memory or on SQLite, and checks each result
// together with the core's getters and the meta entries the vault holds. Fixture tests begin with
// a configured or seeded vault, open a core on it and steer the fake signer through its fields, so
// one test can walk through several failures before the success. Opening a second core on the same
// vault shows what was really stored. Two further suites stand outside the fixture: one checks how
// signing errors are reported, the other uses a store whose writes can be switched to fail under a
// living core.
class ServerTest : public testing::TestWithParam<Backing> {
 protected:
  Vault vault{GetParam()};
  const PreparedAccount& prepared = PreparedAccount::get();
  std::shared_ptr<FakeSigner> signer = std::make_shared<FakeSigner>();
};

// Every TEST_P of this fixture runs once per backing, so an expectation here has to hold for both
// stores.
INSTANTIATE_TEST_SUITE_P(Stores, ServerTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(ServerTest, ConfigureServerKeepsTheTextAsGiven) {
  auto core = vault.open();
  // The trailing slash is deliberate: the getter must give back the text as typed, not a
  // normalised URL.
  ok(core->configure_server("https://sync.example.com/", {}));
  EXPECT_EQ(core->server_url(), "https://sync.example.com/");
  EXPECT_TRUE(core->server_pins().empty());
  vault.set_meta(kMetaSession, "token");

  // One bad part refuses the whole call: the third row has a good URL and fails on its pin alone.
  // Plain http is refused for this host name, although the loopback address further down may use
  // it.
  const struct {
    std::string url;
    std::vector<std::string> pins;
  } refused[] = {
      {"http://sync.example.com", {}},
      {"not a url", {}},
      {"https://sync.example.com", {"not a pin"}},
  };
  for (const auto& r : refused) {
    const CoreError e = err(core->configure_server(r.url, r.pins));
    EXPECT_TRUE(e.is<CoreError::Invalid>()) << r.url << " " << e.to_string();
    // The earlier URL must survive each refusal, so both arguments have to be checked before
    // anything is replaced.
    EXPECT_EQ(core->server_url(), "https://sync.example.com/");
  }
  // A pin is "sha256/" followed by the base64 of 32 bytes, the length of a SHA-256 digest.
  const std::string pin = "sha256/" + nb_base::base64_encode(std::vector<std::uint8_t>(32, 1));
  ok(core->configure_server("http://127.0.0.1:8443", {pin}));
  EXPECT_EQ(core->server_pins(), std::vector<std::string>{pin});
  EXPECT_EQ(vault.meta(kMetaSession), "token");  // reconfiguring keeps the session
  // A second core on the same vault can know the URL only from the store, which proves it was
  // written and not just held in memory.
  EXPECT_EQ(vault.open()->server_url(), "http://127.0.0.1:8443");
  // The stored text is compared byte for byte, so the member order (url, then pins) and the lack
  // of spaces are part of the format.
  EXPECT_EQ(vault.meta(kMetaServer), R"({"url":"http://127.0.0.1:8443","pins":[")" + pin + "\"]}");
}

TEST_P(ServerTest, DeviceSignerAndEnrolment) {
  auto core = vault.open();
  // Without a signer, all three identity calls give the same NotConfigured error.
  EXPECT_EQ(err(core->enroll()), CoreError(CoreError::NotConfigured{}));
  EXPECT_EQ(err(core->device_key_fingerprint()), CoreError(CoreError::NotConfigured{}));
  EXPECT_EQ(err(core->reset_device_identity()), CoreError(CoreError::NotConfigured{}));
  signer->id = "not-a-uuid";
  EXPECT_EQ(err(core->set_device_signer(signer, "Laptop", PlatformDto::linux)),
            CoreError::invalid("device id must be a UUID"));
  // A signer with a malformed id is not installed: enrolment still reports NotConfigured and the
  // device id stays nil.
  EXPECT_EQ(err(core->enroll()), CoreError(CoreError::NotConfigured{}));
  EXPECT_TRUE(core->device_id().is_nil());

  // Any standard UUID form is accepted; the enrolment carries the canonical one.
  const Uuid id = Uuid::v4();
  std::string braced = "{" + id.to_string() + "}";
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : braced)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  signer->id = braced;
  // Names are cut by characters, not bytes. The next call passes 64 + 7 = 71 characters and must
  // keep the first 64; a cut at 64 bytes would keep 62 letters and a single two-byte one, 63
  // characters in all.
  const std::string name64 = std::string(62, 'n') + "éé";  // 64 characters, 66 bytes
  ok(core->set_device_signer(signer, name64 + "ü123456", PlatformDto::linux));
  auto enrolled = ok(core->enroll());
  EXPECT_EQ(enrolled.device_id, id);
  EXPECT_EQ(enrolled.name, name64);
  EXPECT_EQ(enrolled.platform, nb_proto::Platform::Linux);
  EXPECT_EQ(enrolled.p256_pk, signer->key);
  // Setting a signer again replaces name and platform together. A name of exactly 64 characters is
  // at the limit and passes whole.
  ok(core->set_device_signer(signer, name64, PlatformDto::ios));
  enrolled = ok(core->enroll());
  EXPECT_EQ(enrolled.name, name64);
  EXPECT_EQ(enrolled.platform, nb_proto::Platform::Ios);

  // The fingerprint is the first 16 bytes of the key's SHA-256, so 32 hex digits.
  const auto digest = nb_base::sha256(signer->key);
  EXPECT_EQ(ok(core->device_key_fingerprint()),
            nb_base::hex_encode(std::span<const std::uint8_t>(digest).first(16)));
  // The free function hashes an empty key like any other instead of refusing it.
  EXPECT_EQ(device_key_fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb924");
}

// Walks through three ways the signer can fail a reset, then a reset that works. The failures must
// leave the device id as it was; the success must change it and drop everything tied to the old
// one.
TEST_P(ServerTest, ResetDeviceIdentity) {
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  vault.set_meta(kMetaSession, "token");
  const Uuid old_id = core->device_id();

  // The signer reports success but keeps its id. The core compares ids itself, and the session
  // must stay because the device is still the same one.
  signer->reset_keeps_id = true;
  EXPECT_EQ(err(core->reset_device_identity()),
            CoreError::internal("the device id did not change on reset"));
  EXPECT_EQ(vault.meta(kMetaSession), "token");
  // An error the signer returns is passed on unchanged, with no prefix.
  signer->reset_error = CoreError::Network{"keychain"};
  EXPECT_EQ(err(core->reset_device_identity()), CoreError(CoreError::Network{"keychain"}));
  signer->reset_error.reset();
  // An exception from the signer must not escape the core: it becomes an internal error with the
  // prefix "device signer: ".
  signer->reset_throws = true;
  EXPECT_EQ(err(core->reset_device_identity()),
            CoreError::internal("device signer: keychain locked"));
  EXPECT_EQ(core->device_id(), old_id);

  signer->reset_throws = false;
  signer->reset_keeps_id = false;
  ok(core->reset_device_identity());
  // A reset ends the server session but does not lock the vault.
  EXPECT_FALSE(core->is_locked());
  EXPECT_EQ(vault.meta(kMetaSession), std::nullopt);
  EXPECT_EQ(ok(core->enroll()).device_id.to_string(), signer->id);
  EXPECT_NE(core->device_id(), old_id);
  // The login secret is gone: a local unlock key made now cannot carry it.
  EXPECT_FALSE(ok(core->unlocked_snapshot()).login_secret.has_value());
}

TEST_P(ServerTest, TheServerClientIsBuiltOnceFromTheStoredState) {
  auto core = vault.open();
  // The client needs both a server and a signer. With neither, and then with the server alone, the
  // answer is NotConfigured.
  EXPECT_EQ(err(core->api()), CoreError(CoreError::NotConfigured{}));
  ok(core->configure_server("http://127.0.0.1:9", {}));
  EXPECT_EQ(err(core->api()), CoreError(CoreError::NotConfigured{}));
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  // The token is stored after the core was opened but before the first api() call, so the core has
  // to read it when it builds the client.
  vault.set_meta(kMetaSession, "stored-token");
  auto client = ok(core->api());
  EXPECT_EQ(client->session().value(), "stored-token");
  // Comparing the results themselves shows that the second call returned the same client, not an
  // equal one.
  EXPECT_EQ(ok(core->api()), client);

  // A new server or signer drops the cached client; the new one reads the session again.
  ok(core->configure_server("http://127.0.0.1:10", {}));
  auto rebuilt = ok(core->api());
  EXPECT_NE(rebuilt, client);
  EXPECT_EQ(rebuilt->base_url(), "http://127.0.0.1:10");
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  EXPECT_NE(ok(core->api()), rebuilt);

  // A stored token the client cannot send leaves it without a session (it then logs in again)
  // rather than failing every operation that needs the server.
  vault.set_meta(kMetaSession, "bad\ntoken");
  // Changing the server is what forces a rebuild here; the cached client would go on with the
  // session it already had.
  ok(core->configure_server("http://127.0.0.1:11", {}));
  EXPECT_EQ(ok(core->api())->session(), std::nullopt);

  // After a sync the client's session is what is stored.
  ASSERT_TRUE(ok(core->api())->set_session(SecretString("fresh-token")).has_value());
  // This replaces the unusable token in the vault with the one the client now holds.
  ok(core->after_sync());
  EXPECT_EQ(vault.meta(kMetaSession), "fresh-token");
  EXPECT_TRUE(core->is_logged_in());
}

TEST_P(ServerTest, ForgetLocalKeepsOnlyTheSigner) {
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  ok(core->configure_server("https://sync.example.com", {}));
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  vault.set_meta(kMetaSession, "token");
  ok(core->forget_local());
  // Enrolment still works after forgetting, so the signer was kept and the device id is unchanged.
  EXPECT_TRUE(ok(core->enroll()).device_id == core->device_id());
  EXPECT_EQ(err(core->account_id()), CoreError(CoreError::NoAccount{}));
  EXPECT_EQ(core->server_url(), std::nullopt);
  EXPECT_TRUE(core->is_locked());
  EXPECT_FALSE(core->is_logged_in());
  EXPECT_EQ(vault.meta(kMetaAccount), std::nullopt);
  EXPECT_TRUE(vault.store().vaults().value().empty());
  // A core opened afresh finds no account either, so it was removed from the store as well as from
  // memory.
  EXPECT_FALSE(vault.open()->has_account());
}

TEST_P(ServerTest, SetupPayloadForTheKit) {
  auto fresh = vault.open();
  EXPECT_EQ(err(fresh->setup_payload_for_kit()), CoreError(CoreError::NoAccount{}));
  prepared.seed(vault);
  // The account was seeded after the first core was opened, so a new core is opened to load it.
  auto core = vault.open();
  ok(core->configure_server("https://sync.example.com/", {}));
  // The missing account is reported first, then the lock. The payload contains the Secret Key,
  // which is available only once the vault is unlocked.
  EXPECT_EQ(err(core->setup_payload_for_kit()), CoreError(CoreError::Locked{}));
  ok(core->unlock_with_local_key(prepared.luk));
  const SecretString code = ok(core->setup_payload_for_kit());
  const auto payload = nb_sync::onboarding::SetupPayload::parse(code.view()).value();
  // Here the trailing slash is gone, and the kit's code has no ticket.
  EXPECT_EQ(payload.server, "https://sync.example.com");
  EXPECT_EQ(payload.account_id, prepared.record.account_id);
  EXPECT_EQ(payload.secret_key, prepared.secret_key);
  EXPECT_EQ(payload.ticket, std::nullopt);
  // The payload carries the URL as stored; only the code normalises it.
  EXPECT_EQ(ok(core->setup_payload(std::nullopt)).server, "https://sync.example.com/");
  core->join_cancel();
}

TEST(SignerAdapterTest, SignFailuresCarryTheCoreErrorText) {
  auto signer = std::make_shared<FakeSigner>();
  const SignerAdapter adapter(signer, Uuid::v4());
  // On success the adapter hands back the signer's bytes as they are: the fake's 64 bytes of value
  // 7.
  EXPECT_EQ(adapter.sign(std::vector<std::uint8_t>{1}).value(), std::vector<std::uint8_t>(64, 7));
  signer->sign_error = CoreError::Locked{};
  // The core error is turned into text behind the prefix "device signer: ", so the caller can
  // still see the reason.
  const auto failed = adapter.sign(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "device signer: vault is locked");
}

// A failed write leaves the held state as it was.
TEST(FailedWriteTest, NothingChangesInMemory) {
  const auto& prepared = PreparedAccount::get();
  // The test keeps its own pointer to the store so that it can switch failures on and off while
  // the core is using it.
  auto store = std::make_shared<FailingStore>();
  auto core = ok(CoreImpl::from_store(store));
  store->fail_writes = true;
  EXPECT_EQ(err(core->create_account(secret("a long master password"))),
            CoreError::internal("disk full"));
  EXPECT_FALSE(core->has_account());
  EXPECT_TRUE(core->is_locked());

  // The account is written straight into the store. The core above was opened without one, so it
  // is then replaced by a new core that loads it.
  store->fail_writes = false;
  ASSERT_TRUE(store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))));
  for (const auto& row : prepared.vaults)
    ASSERT_TRUE(store->put_vault(row));
  core = ok(CoreImpl::from_store(store));
  ok(core->unlock_with_local_key(prepared.luk));
  auto signer = std::make_shared<FakeSigner>();
  ok(core->set_device_signer(signer, "Laptop", PlatformDto::linux));
  ok(core->configure_server("https://sync.example.com", {}));
  // The session has to be stored while writes still work; the reset at the end needs one that it
  // fails to forget.
  ASSERT_TRUE(store->put_meta(kMetaSession, nb_base::as_bytes(std::string_view("token"))));

  store->fail_writes = true;
  EXPECT_EQ(err(core->configure_server("https://other.example.com", {})),
            CoreError::internal("disk full"));
  EXPECT_EQ(core->server_url(), "https://sync.example.com");
  EXPECT_EQ(err(core->disable_local_unlock()), CoreError::internal("disk full"));
  EXPECT_TRUE(core->has_local_unlock());
  // A failed enable must not swap the key held in memory, or the unlock after the lock below would
  // refuse the old one.
  EXPECT_EQ(err(core->enable_local_unlock()), CoreError::internal("disk full"));
  core->lock();
  ok(core->unlock_with_local_key(prepared.luk));  // the old key still opens

  // Once the application has replaced its key, the new identity must be used even though the
  // old session could not be forgotten.
  const Uuid old_id = core->device_id();
  // This is the exception to the rule of the test: the call returns the write error, yet the id
  // has changed, because the signer had already replaced its key before the write failed.
  EXPECT_EQ(err(core->reset_device_identity()), CoreError::internal("disk full"));
  EXPECT_NE(core->device_id(), old_id);
  EXPECT_EQ(ok(core->enroll()).device_id.to_string(), signer->id);
}

}  // namespace
}  // namespace nb_ffi::test
