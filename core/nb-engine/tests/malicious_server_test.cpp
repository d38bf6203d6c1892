// A server that lies: for each attack, the device under attack ends in an integrity alarm or a
// refusal, stores nothing but what the honest server held, loses no local item, and stops
// syncing the vault. Last, the attacks that get through by design.
#include <gtest/gtest.h>

#include <algorithm>

#include "nb_crypto/aad.hpp"
#include "nb_engine/manifest.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

// `a` is an honest device of the account; `b` is attacked. Both hold x (revision 3, seq 2) and
// y (revision 2), manifest version 2 (head 3); b has a local edit, z, not yet pushed.
struct MaliciousServer : ServerTest {
  Uuid vault = a.create_vault();
  Uuid x = Uuid::v4(), y = Uuid::v4(), z = Uuid::v4();
  std::unique_ptr<SyncedDevice> b;
  std::vector<ItemRecord> honest;  // what the server stored before the attack
  std::vector<nb_test::RecordedRequest> attack_requests;  // b's to the vault in expect_caught

  void SetUp() override {
    a.save(vault, x, R"({"title":"x","password":"first"})");
    a.save(vault, y, R"({"title":"y"})");
    ASSERT_TRUE(a.sync());
    a.save(vault, x, R"({"title":"x","password":"second"})", 2000);
    ASSERT_TRUE(a.sync());
    b = std::make_unique<SyncedDevice>(account);
    ASSERT_TRUE(b->sync());
    ASSERT_EQ(row(*b).manifest_version, 2u);
    b->save(vault, z, R"({"title":"z, only on b"})");
    honest_now();
  }
  // What a honest device did since: part of what the server holds.
  void honest_now() { honest = server.records(vault); }

  nb_store::VaultRow row(const SyncedDevice& d) const {
    return d.store().vault(vault).value().value();
  }
  std::string vault_path() const { return "/v1/vaults/" + vault.to_string(); }
  std::string changes_path() const { return vault_path() + "/changes"; }
  // The server's first and newest record of the item.
  ItemRecord first(const Uuid& item) const {
    const auto records = server.records(vault);
    return *std::find_if(records.begin(), records.end(),
                         [&](const ItemRecord& r) { return r.item_id == item; });
  }
  ItemRecord latest(const Uuid& item) const {
    const auto records = server.records(vault);
    return *std::find_if(records.rbegin(), records.rend(),
                         [&](const ItemRecord& r) { return r.item_id == item; });
  }
  ManifestBody body_of(const nb_proto::Manifest& m) const {
    return verify(a.keyset().signing_public(), m, vault).value();
  }
  nb_proto::Manifest last_manifest() const { return server.manifests(vault).back(); }
  void serve_manifest(nb_proto::Manifest m) {
    nb_test::Hostile hostile;
    hostile.manifest = std::move(m);
    server.set_hostile(vault, hostile);
  }
  // The next body after the last manifest, chained to it, as an honest publisher makes it.
  ManifestBody next_body() const {
    const auto last = last_manifest();
    ManifestBody next = body_of(last);
    next.prev = manifest_hash(last.body);
    ++next.version;
    ++next.created_at;
    return next;
  }

  // b's sync fails with the alarm; b holds only what it held or what the honest server stored,
  // still holds its local edit, and the vault stays stopped, without a request, from then on.
  void expect_caught(const std::string& reason) {
    const auto before = b->store().list(vault).value();
    const std::string alarm = "integrity alarm on vault " + vault.to_string() + ": ";
    EXPECT_EQ(text_of(b->sync()), alarm + reason);
    const auto after = b->store().list(vault).value();
    ASSERT_EQ(after.size(), before.size()) << "an item came or went";
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      const bool from_honest =
          after[i].state == nb_store::ItemState::Clean &&
          std::find(honest.begin(), honest.end(), after[i].current) != honest.end();
      EXPECT_TRUE(from_honest) << "stored wrongly: " << after[i].current.item_id.to_string();
    }
    EXPECT_EQ(b->store().get(vault, z).value()->state, nb_store::ItemState::Pending);
    EXPECT_TRUE(row(*b).integrity_alarm);
    attack_requests = server.requests_to(vault_path());
    server.set_hostile(vault, {});
    server.clear_forced();
    server.clear_requests();
    EXPECT_EQ(text_of(b->sync()),
              alarm + "an earlier sync detected tampering; syncing this vault is stopped");
    EXPECT_TRUE(server.requests_to(vault_path()).empty());
  }
  std::string item_alarm(const Uuid& item, const std::string& why) const {
    return "item " + item.to_string() + ": " + why;
  }
};

// --- manifests ---

TEST_F(MaliciousServer, RollbackToAnOlderManifest) {
  serve_manifest(server.manifests(vault).front());
  expect_caught("manifest version 1 is older than the last seen 2 (rollback)");
}

// The server kept two manifests of version 2 (another device of the account published its own)
// and shows b the one b has not seen.
TEST_F(MaliciousServer, ForkTwoManifestsOfOneVersion) {
  ManifestBody other = body_of(last_manifest());
  other.created_at += 60;
  serve_manifest(other.sign(a.keyset()));
  expect_caught("manifest version 2 differs from the one seen before (fork)");
}

TEST_F(MaliciousServer, BrokenPrevChain) {
  ManifestBody next = next_body();
  next.prev.fill(0x11);
  serve_manifest(next.sign(a.keyset()));
  expect_caught("manifest prev hash does not chain to the last seen manifest");
}

TEST_F(MaliciousServer, VanishedManifest) {
  hide_manifest(vault);
  expect_caught("server has no manifest but one was seen before");
}

TEST_F(MaliciousServer, ManifestSignedByAnotherKey) {
  serve_manifest(next_body().sign(nb_crypto::AccountKeyset::generate(account.id())));
  expect_caught("manifest signature is invalid");
}

// The account's signature over bytes that are not the canonical encoding (the version written
// as 0x18 0x03 where 0x03 is its one canonical byte).
TEST_F(MaliciousServer, NonCanonicalManifest) {
  std::vector<std::uint8_t> bytes = next_body().encode();
  ASSERT_EQ(bytes[88], 0x03);
  bytes.insert(bytes.begin() + 88, 0x18);
  const auto signature = a.keyset().sign(bytes);
  serve_manifest({3, bytes, {signature.begin(), signature.end()}});
  expect_caught("manifest is not canonical CBOR or has the wrong shape");
}

// a adds w and publishes a manifest over it; the server drops w from what it sends.
TEST_F(MaliciousServer, DroppedRecordIsAMerkleMismatch) {
  const Uuid w = Uuid::v4();
  a.save(vault, w, R"({"title":"w"})");
  ASSERT_TRUE(a.sync());
  honest_now();
  nb_test::Hostile hostile;
  hostile.withheld = {w};
  server.set_hostile(vault, hostile);
  expect_caught("manifest Merkle root does not match the items the server sent");
}

// The server holds back a's newest change and its head revision, while it serves a's manifest,
// which covers it: after one more pull the manifest is still ahead.
TEST_F(MaliciousServer, ManifestRunsAheadOfTheChanges) {
  a.save(vault, y, R"({"title":"y, renamed"})", 3000);
  ASSERT_TRUE(a.sync());  // y at revision 4, manifest 3 with head 4
  nb_test::Hostile hostile;
  hostile.changes_until = 3;
  server.set_hostile(vault, hostile);
  server.clear_requests();
  expect_caught("manifest describes revisions the server will not send");
  // One more pull, which brought nothing new, and no more.
  EXPECT_EQ(std::count_if(attack_requests.begin(), attack_requests.end(),
                          [&](const auto& r) { return r.target.starts_with(changes_path()); }),
            2);
}

// The server withholds an item from every page and stores an unchanged record of another item
// again, at a revision above the manifest's head, so that a record the device takes in lies
// above the head. Caught at once by a device that never had the item and by one holding an
// older copy of it.
TEST_F(MaliciousServer, WithheldBehindAnUnchangedRecordServedAgain) {
  const Uuid w = Uuid::v4();
  a.save(vault, w, R"({"title":"w"})");
  ASSERT_TRUE(a.sync());  // w at revision 4, manifest 3 (head 4) over it
  honest_now();
  nb_test::Hostile hostile;
  hostile.withheld = {w};
  server.set_hostile(vault, hostile);
  server.tamper_item(vault, latest(x));  // revision 5
  expect_caught("manifest Merkle root does not match the items the server sent");
}

TEST_F(MaliciousServer, NewerCopyWithheldBehindAnUnchangedRecordServedAgain) {
  a.save(vault, y, R"({"title":"y","password":"new"})", 3000);
  ASSERT_TRUE(a.sync());  // y at revision 4, manifest 3 (head 4) over it; b holds y at 2
  honest_now();
  nb_test::Hostile hostile;
  hostile.withheld = {y};
  server.set_hostile(vault, hostile);
  server.tamper_item(vault, latest(x));
  expect_caught("manifest Merkle root does not match the items the server sent");
}

// The server answers the push of z with z's envelopes at a revision it never hands out (or one
// it handed out before). The vault raises the alarm, in the same run or, when the pull after
// the push failed, at the next; z keeps its edit, pending.
TEST_F(MaliciousServer, PushAnsweredWithAnImpossibleRevision) {
  struct Case {
    const char* name;
    std::uint64_t revision;
    bool pull_after_fails;
  };
  const Case cases[] = {
      {"above every head", UINT64_MAX, false},
      {"above every head, the pull after it failing", UINT64_MAX, true},
      {"one handed out before", 3, false},
  };
  const std::string z_path = vault_path() + "/items/" + z.to_string();
  const std::string alarm = "integrity alarm on vault " + vault.to_string() + ": ";
  const auto before = b->store().list(vault).value();
  const auto bare_row = row(*b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecord answer = b->store().get(vault, z).value()->current;
    answer.revision = c.revision;
    answer.updated_by = b->id();
    server.force("PUT", z_path, {200, nb_base::json::to_string(answer)});
    if (c.pull_after_fails) {
      server.hold("PUT", z_path, [&] {
        server.force("GET", changes_path(), {500, R"({"code":"boom","message":"x"})"});
      });
      EXPECT_EQ(text_of(b->sync()), "server returned 500 boom: x");
    }
    EXPECT_EQ(text_of(b->sync()),
              alarm + item_alarm(z, "server confirmed the push at an impossible revision " +
                                        std::to_string(c.revision)));
    const auto held = b->store().get(vault, z).value().value();
    EXPECT_EQ(held.state, nb_store::ItemState::Pending);
    EXPECT_EQ(b->member(vault, z, "title"), "\"z, only on b\"");
    EXPECT_TRUE(row(*b).integrity_alarm);
    EXPECT_EQ(server.manifests(vault).size(), 2u) << "published over the made-up revision";
    // Back to where the case started.
    server.clear_forced();
    for (const auto& item : before)
      ASSERT_TRUE(b->store().put(vault, item));
    ASSERT_TRUE(b->store().put_vault(bare_row));
  }
}

// --- changes ---

// The manifest covers a's twelve newest revisions, which the server lets out one per request
// for changes: b pulls again while each pull brings something new, at most eight times.
TEST_F(MaliciousServer, ManifestAheadOfChangesThatTrickleIn) {
  for (int i = 0; i < 12; ++i)
    a.save(vault, Uuid::v4(), R"({"title":"more"})");
  ASSERT_TRUE(a.sync());  // revisions 4 to 15, manifest 3 with head 15
  honest_now();
  nb_test::Hostile hostile;
  hostile.changes_until = 3;
  hostile.drip = true;
  server.set_hostile(vault, hostile);
  server.clear_requests();
  EXPECT_EQ(text_of(b->sync()), "integrity alarm on vault " + vault.to_string() +
                                    ": manifest describes revisions the server will not send");
  EXPECT_EQ(server.requests_to(changes_path()).size(), 9u);
  EXPECT_EQ(b->store().cursor(vault).value(), 12u);
  EXPECT_TRUE(row(*b).integrity_alarm);
}

TEST_F(MaliciousServer, ChangesOutOfOrder) {
  a.save(vault, x, R"({"title":"x","password":"third"})", 3000);
  a.save(vault, y, R"({"title":"y, renamed"})", 3000);
  ASSERT_TRUE(a.sync());
  honest_now();
  nb_test::Hostile hostile;
  hostile.reverse_changes = true;
  server.set_hostile(vault, hostile);
  expect_caught("server sent changes out of order");
}

TEST_F(MaliciousServer, HeadRevisionGoesBackwards) {
  nb_test::Hostile hostile;
  hostile.head_revision = 2;  // b's cursor is 3
  server.set_hostile(vault, hostile);
  expect_caught("server head revision went backwards");
}

// --- records ---

// Records the server stores as an item's newest copy in place of a's, some after a deleted y.
struct Tampering {
  const char* name;
  ItemRecord (*make)(const MaliciousServer&);
  const char* reason;
  bool y_deleted = false;
};
const Tampering kTamperings[] = {
    {"OlderVersionReServed", [](const MaliciousServer& t) { return t.first(t.x); },
     "server re-served an older version of the item (seq 1 after seq 2)"},
    {"CiphertextAltered",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.x);
       r.payload->ct.back() ^= 0x01;
       return r;
     },
     "envelope does not authenticate"},
    {"MovedFromAnotherItem",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.y);
       r.item_id = t.x;
       return r;
     },
     "envelope does not authenticate"},
    {"LiveRecordMarkedDeleted",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.x);
       r.deleted = true;
       return r;
     },
     "deleted flag does not match the sealed plaintext"},
    {"DeletionWithoutCiphertext",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.x);
       r.deleted = true;
       r.wrapped_item_key.reset();
       r.payload.reset();
       return r;
     },
     "tombstone without ciphertext (unauthenticated delete)"},
    {"LiveRecordWithoutCiphertext",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.x);
       r.payload.reset();
       return r;
     },
     "live record without ciphertext"},
    // A tombstone that names y, sealed as x's (which takes the vault key: a device's sealing
    // fault, say), is refused by what it says.
    {"TombstoneNamingAnotherItem",
     [](const MaliciousServer& t) {
       auto r = seal_record(t.account.id(), t.vault, t.a.key(t.vault), t.x, tombstone(t.y, 9),
                            t.a.id(), nb_sync::unix_now())
                    .value();
       r.deleted = true;
       return r;
     },
     "tombstone names another item"},
    {"TombstoneServedAsLive",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.y);
       r.deleted = false;
       return r;
     },
     "deleted flag does not match the sealed plaintext", true},
    // y's sealed tombstone served as x's deletion: its envelopes are bound to y.
    {"TombstoneOfAnotherItemMovedOver",
     [](const MaliciousServer& t) {
       auto r = t.latest(t.y);
       r.item_id = t.x;
       return r;
     },
     "envelope does not authenticate", true},
};

struct TamperedRecord : MaliciousServer, ::testing::WithParamInterface<Tampering> {};

TEST_P(TamperedRecord, IsCaught) {
  if (GetParam().y_deleted) {
    a.remove(vault, y);
    ASSERT_TRUE(a.sync());
    honest_now();
  }
  const ItemRecord record = GetParam().make(*this);
  server.tamper_item(vault, record);
  expect_caught(item_alarm(record.item_id, GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(MaliciousServer, TamperedRecord, ::testing::ValuesIn(kTamperings),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MaliciousServer, ItemMovedFromAnotherVault) {
  const Uuid other = a.create_vault();
  const Uuid there = Uuid::v4();
  a.save(other, there, R"({"title":"from the other vault"})");
  ASSERT_TRUE(a.sync());
  ItemRecord moved;
  for (const auto& r : server.records(other))
    moved = r;
  moved.item_id = x;
  server.tamper_item(vault, moved);
  expect_caught(item_alarm(x, "envelope does not authenticate"));
}

// The push of z is answered with an older copy of another item: not taken as z's confirmation.
TEST_F(MaliciousServer, PushAnsweredWithAnotherRecord) {
  server.force("PUT", vault_path() + "/items/" + z.to_string(),
               {200, nb_base::json::to_string(latest(x))});
  const auto before = b->store().get(vault, z).value();
  EXPECT_EQ(text_of(b->sync()), "integrity alarm on vault " + vault.to_string() + ": " +
                                    item_alarm(z, "server answered the push with another record"));
  EXPECT_EQ(b->store().get(vault, z).value(), before);
  EXPECT_TRUE(row(*b).integrity_alarm);
}

// --- vaults ---

// Vaults the server lists that the account never made: a key sealed to the account's public
// key (the server holds it), with no manifest, one signed by another key, or another vault's;
// and one whose key does not open. None is adopted, the run goes on.
TEST_F(MaliciousServer, InventedVaultsAreNeverAdopted) {
  const auto stranger = nb_crypto::AccountKeyset::generate(account.id());
  const auto envelope_of = [](const SymKey& key, const std::string& text) {
    return key.seal(nb_base::as_bytes(text), {}).value();
  };
  struct Invented {
    Uuid id = Uuid::v4();
    bool key_opens = true;
    int manifest = 0;  // 0 none, 1 signed by another key, 2 the account's for another vault
  };
  std::vector<Invented> invented = {
      {}, {Uuid::v4(), true, 1}, {Uuid::v4(), true, 2}, {Uuid::v4(), false, 0}};
  for (const auto& v : invented) {
    auto made = (v.key_opens ? a.keyset() : stranger).new_vault_key(v.id).value();
    server.invent_vault(account.id(), {v.id, 0, made.sealed, envelope_of(made.key, "meta")});
    ManifestBody body = body_of(last_manifest());
    if (v.manifest == 1) body.vault_id = v.id;
    if (v.manifest != 0) {
      nb_test::Hostile hostile;
      hostile.manifest = body.sign(v.manifest == 1 ? stranger : a.keyset());
      server.set_hostile(v.id, hostile);
    }
  }
  for (int run = 0; run < 2; ++run) {
    auto report = b->sync();
    ASSERT_TRUE(report) << text_of(report);
    std::vector<Uuid> skipped;
    for (const auto& v : invented)
      skipped.push_back(v.id);
    std::sort(skipped.begin(), skipped.end());
    auto got = report->skipped_vaults;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, skipped);
    EXPECT_EQ(b->store().vaults().value().size(), 1u);
  }
}

// --- let through by design ---

// A server that freezes the vault at a state b has seen (holding back every newer change and
// serving the manifest b saw last) is not noticed: a manifest proves what it covers, not that
// nothing newer exists. (Here b pushes nothing: a push of b that the frozen head revision does
// not cover would give the freeze away.)
TEST_F(MaliciousServer, FreezeAtAStateSeenGoesUnnoticed) {
  ASSERT_TRUE(b->store().remove(vault, z));
  const auto seen = last_manifest();
  a.save(vault, y, R"({"title":"y, renamed"})", 3000);
  ASSERT_TRUE(a.sync());
  nb_test::Hostile hostile;
  hostile.changes_until = 3;
  hostile.manifest = seen;
  server.set_hostile(vault, hostile);
  ASSERT_TRUE(b->sync());
  EXPECT_EQ(b->member(vault, y, "title"), "\"y\"");
  EXPECT_FALSE(row(*b).integrity_alarm);
}

// While b holds a record above the manifest's head (its own push, made after the manifest), the
// records are not compared with the manifest's root. A server that drops a's record w and shows
// b a's manifest over w only after b pushed gets b to accept that manifest and to sign the next
// one without w; a, which holds w, raises the alarm at its next sync.
TEST_F(MaliciousServer, DropHiddenBehindAPushAboveTheHead) {
  const auto seen = last_manifest();
  const Uuid w = Uuid::v4();
  a.save(vault, w, R"({"title":"w"})");
  ASSERT_TRUE(a.sync());  // w at revision 4, manifest 3 (head 4) over it
  nb_test::Hostile hostile;
  hostile.withheld = {w};
  server.set_hostile(vault, hostile);
  server.force("GET", vault_path() + "/manifest", {200, nb_base::json::to_string(seen)});

  auto report = b->sync();  // checks manifest 2, pushes z at 5; its publish meets a's manifest 3
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 1u);
  EXPECT_EQ(b->store().get(vault, w).value(), std::nullopt);
  EXPECT_EQ(row(*b).manifest_version, 4u);
  EXPECT_FALSE(row(*b).integrity_alarm);

  server.set_hostile(vault, {});
  EXPECT_EQ(text_of(a.sync()),
            "integrity alarm on vault " + vault.to_string() +
                ": manifest Merkle root does not match the items the server sent");
}

}  // namespace
}  // namespace nb_engine::test
