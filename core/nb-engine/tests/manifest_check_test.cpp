// Checking the server's manifest against the last one seen and the records held, and publishing
// the next one, against the loopback test server serving manifests signed here.
#include <gtest/gtest.h>

#include "nb_engine/manifest_check.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

struct ManifestCheck : ServerTest {
  Uuid vault = a.create_vault();

  void SetUp() override {
    a.save(vault, Uuid::v4(), R"({"title":"one"})");
    ASSERT_TRUE(a.sync());  // the item at revision 1, manifest version 1
  }

  // A body over the records the device holds, as a publisher with cursor `head` makes it.
  ManifestBody body(std::uint64_t version, const Hash& prev, std::uint64_t head = 1) const {
    ManifestBody b;
    b.prev = prev;
    b.items = merkle_root(entries());
    b.version = version;
    b.vault_id = vault;
    b.device_id = a.id();
    b.created_at = 1700000000;
    b.head_revision = head;
    return b;
  }
  std::vector<ManifestEntry> entries() const {
    std::vector<ManifestEntry> out;
    const auto view = server_view(a.store(), vault).value();
    for (const auto& r : view)
      out.push_back({r.item_id, r.revision, content_hash(r)});
    return out;
  }
  nb_store::VaultRow row() const { return a.store().vault(vault).value().value(); }
  void set_row(std::uint64_t version, std::optional<Hash> hash, std::uint64_t cursor = 1) {
    auto r = row();
    r.manifest_version = version;
    r.manifest_hash = hash;
    r.cursor = cursor;
    ASSERT_TRUE(a.store().put_vault(r));
  }
  void serve(std::optional<nb_proto::Manifest> manifest) {
    nb_test::Hostile hostile;
    hostile.manifest = std::move(manifest);
    hostile.hide_manifest = !hostile.manifest;
    server.set_hostile(vault, hostile);
  }
  nb_proto::Manifest signed_body(const ManifestBody& b) const { return b.sign(a.keyset()); }
  static Hash hash_of(const ManifestBody& b) { return manifest_hash(b.encode()); }
  SyncResult<CheckedManifest> check() const {
    return nb_test::run(check_manifest(a.context(), vault));
  }
  std::string alarm(const std::string& reason) const {
    return "integrity alarm on vault " + vault.to_string() + ": " + reason;
  }
};

// The served manifest against the row's last seen version 4 (or 0): what the check answers and
// what the row holds afterwards.
TEST_F(ManifestCheck, AgainstTheLastSeenManifest) {
  const ManifestBody four = body(4, Hash{});
  Hash other_prev{};
  other_prev.fill(7);
  ManifestBody other_four = four;
  other_four.created_at += 1;
  ManifestBody wrong_root = body(5, hash_of(four));
  wrong_root.items.fill(9);
  ManifestBody other_vault = body(5, hash_of(four));
  other_vault.vault_id = Uuid::v4();
  const auto stranger = nb_crypto::AccountKeyset::generate(account.id());

  struct Case {
    const char* name;
    std::uint64_t seen;  // the row's version; the row's hash is that of `four` when 4
    std::optional<nb_proto::Manifest> served;
    std::string result;  // "ok", "none", "ahead", or the failure's text
    std::uint64_t version_after;
  };
  const Case cases[] = {
      {"none served, none seen", 0, std::nullopt, "none", 0},
      {"none served, one seen", 4, std::nullopt,
       alarm("server has no manifest but one was seen before"), 4},
      {"the one seen", 4, signed_body(four), "ok", 4},
      {"another of the same version", 4, signed_body(other_four),
       alarm("manifest version 4 differs from the one seen before (fork)"), 4},
      {"the next, chained", 4, signed_body(body(5, hash_of(four))), "ok", 5},
      {"the next, not chained", 4, signed_body(body(5, other_prev)),
       alarm("manifest prev hash does not chain to the last seen manifest"), 4},
      {"three ahead", 4, signed_body(body(7, other_prev)), "ok", 7},
      {"an older one", 4, signed_body(body(3, other_prev)),
       alarm("manifest version 3 is older than the last seen 4 (rollback)"), 4},
      {"a first one", 0, signed_body(body(1, Hash{})), "ok", 1},
      {"a first one with a prev", 0, signed_body(body(1, other_prev)),
       alarm("manifest prev hash does not chain to the last seen manifest"), 0},
      {"ahead of the cursor", 4, signed_body(body(5, hash_of(four), 2)), "ahead", 4},
      {"records that differ", 4, signed_body(wrong_root),
       alarm("manifest Merkle root does not match the items the server sent"), 4},
      {"another vault's", 4, signed_body(other_vault), alarm("manifest belongs to another vault"),
       4},
      {"signed by another key", 4, body(5, hash_of(four)).sign(stranger),
       alarm("manifest signature is invalid"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_row(c.seen, c.seen == 4 ? std::optional(hash_of(four)) : std::nullopt);
    serve(c.served);
    const auto checked = check();
    const std::string got = !checked ? checked.error().to_string()
                            : std::holds_alternative<ManifestBody>(*checked)  ? "ok"
                            : std::holds_alternative<ManifestAhead>(*checked) ? "ahead"
                                                                              : "none";
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(row().manifest_version, c.version_after);
    if (c.version_after != c.seen) {
      EXPECT_EQ(row().manifest_hash, manifest_hash(c.served->body));
    }
    if (checked && std::holds_alternative<ManifestBody>(*checked)) {
      EXPECT_EQ(std::get<ManifestBody>(*checked),
                verify(a.keyset().signing_public(), *c.served, vault).value());
    }
  }
}

// A record above the manifest's head (pushed after it) leaves the records out of the check: a
// root that matches nothing passes then.
TEST_F(ManifestCheck, RecordAboveTheHeadSkipsTheRootComparison) {
  ManifestBody stale = body(2, manifest_hash(server.manifests(vault)[0].body), 0);
  stale.items.fill(9);
  serve(signed_body(stale));
  const auto checked = check();
  ASSERT_TRUE(checked) << text_of(checked);
  EXPECT_EQ(row().manifest_version, 2u);
}

// Each 409 is met by a check; the next attempt builds on what that check stored.
TEST_F(ManifestCheck, PublishAfterAConflict) {
  SyncedDevice b(account);
  ASSERT_TRUE(b.sync());
  b.save(vault, Uuid::v4(), R"({"title":"two"})");
  ASSERT_TRUE(b.sync());  // version 2, which a has not seen
  ASSERT_EQ(row().manifest_version, 1u);
  auto pulled = a.sync();  // a pulls; nothing pending, so it does not publish
  ASSERT_TRUE(pulled) << text_of(pulled);
  set_row(1, manifest_hash(server.manifests(vault)[0].body), 2);
  server.clear_requests();

  ASSERT_TRUE(nb_test::run(publish_manifest(a.context(), vault)));
  const auto manifests = server.manifests(vault);
  ASSERT_EQ(manifests.size(), 3u);
  const auto third = verify(a.keyset().signing_public(), manifests[2], vault).value();
  EXPECT_EQ(third.version, 3u);
  EXPECT_EQ(third.prev, manifest_hash(manifests[1].body));
  EXPECT_EQ(third.head_revision, 2u);
  EXPECT_EQ(third.items, merkle_root(entries()));
  EXPECT_EQ(row().manifest_version, 3u);
  EXPECT_EQ(row().manifest_hash, manifest_hash(manifests[2].body));
  std::vector<std::string> sent;
  for (const auto& r : server.requests())
    sent.push_back(r.method + " " + std::to_string(r.status));
  EXPECT_EQ(sent, (std::vector<std::string>{"PUT 409", "GET 200", "PUT 204"}));
}

TEST_F(ManifestCheck, ThreeConflictsEndWithoutError) {
  const std::string path = "/v1/vaults/" + vault.to_string() + "/manifest";
  server.force("PUT", path, {409, R"({"code":"version_conflict"})"}, 3);
  server.clear_requests();
  ASSERT_TRUE(nb_test::run(publish_manifest(a.context(), vault)));
  std::vector<std::string> sent;
  for (const auto& r : server.requests())
    sent.push_back(r.method);
  EXPECT_EQ(sent, (std::vector<std::string>{"PUT", "GET", "PUT", "GET", "PUT", "GET"}));
  EXPECT_EQ(row().manifest_version, 1u);
  EXPECT_EQ(server.manifests(vault).size(), 1u);
}

}  // namespace
}  // namespace nb_engine::test
