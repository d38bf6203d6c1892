// Two writers of one item meeting at each point where an operation has read the item's row and
// has not written it yet: the store runs the other writer's work right there, and no edit of
// either may be lost, on one memory store shared by two threads and on two connections to one
// SQLite file (two processes).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core_fixture.hpp"
#include "nb_engine/context.hpp"
#include "nb_engine/records.hpp"
#include "nb_engine/replay.hpp"

namespace nb_ffi::test {
namespace {

using nb_engine::JsonValue;
using nb_proto::ItemRecord;

// What the writers of one vault share: which thread holds a batch of it, and whether the other
// writer came to a batch meanwhile (and so waits for that one to end).
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::thread::id> in_batch;
  int depth = 0;  // of the batches the holder has open
  bool other_waits = false;
  bool other_done = false;
};

// Once armed, runs the other writer's work on a thread of its own right after the arming thread's
// nth read of the item (by get, or a list that holds it), and goes on when that work is done or
// waits for this thread's batch.
template <class Base>
class MeetingStore : public Base {
 public:
  template <class... Args>
  explicit MeetingStore(std::shared_ptr<Meeting> meeting, Args&&... base)
      : Base(std::forward<Args>(base)...), meeting_(std::move(meeting)) {}
  ~MeetingStore() override { join(); }

  void arm(const Uuid& item, int nth, std::function<void()> other) {
    item_ = item;
    reads_left_ = nth;
    other_ = std::move(other);
    reader_ = std::this_thread::get_id();
  }
  void join() {
    if (other_thread_.joinable()) other_thread_.join();
  }

  nb_store::StoreResult<std::optional<nb_store::LocalItem>> get(const Uuid& vault,
                                                                const Uuid& item) override {
    auto read = Base::get(vault, item);
    if (read && *read && item == item_) after_read();
    return read;
  }
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> list(const Uuid& vault) override {
    auto read = Base::list(vault);
    if (read && std::any_of(read->begin(), read->end(),
                            [&](const auto& i) { return i.current.item_id == item_; })) {
      after_read();
    }
    return read;
  }

 protected:
  nb_store::StoreResult<void> run_batch(const std::function<bool()>& body) override {
    {
      std::lock_guard lock(meeting_->mutex);
      if (meeting_->in_batch && *meeting_->in_batch != std::this_thread::get_id()) {
        meeting_->other_waits = true;
        meeting_->changed.notify_all();
      }
    }
    return Base::run_batch([&] {
      const auto me = std::this_thread::get_id();
      {
        std::lock_guard lock(meeting_->mutex);
        if (!meeting_->in_batch) meeting_->in_batch = me;
        if (*meeting_->in_batch == me) ++meeting_->depth;
      }
      const bool keep = body();
      std::lock_guard lock(meeting_->mutex);
      if (*meeting_->in_batch == me && --meeting_->depth == 0) meeting_->in_batch.reset();
      return keep;
    });
  }

 private:
  void after_read() {
    if (!other_ || std::this_thread::get_id() != reader_ || --reads_left_ > 0) return;
    other_thread_ = std::thread([this, work = std::exchange(other_, nullptr)] {
      work();
      std::lock_guard lock(meeting_->mutex);
      meeting_->other_done = true;
      meeting_->changed.notify_all();
    });
    std::unique_lock lock(meeting_->mutex);
    meeting_->changed.wait(lock, [&] { return meeting_->other_done || meeting_->other_waits; });
  }

  std::shared_ptr<Meeting> meeting_;
  Uuid item_;
  int reads_left_ = 0;
  std::function<void()> other_;
  std::thread::id reader_;
  std::thread other_thread_;
};

using MemoryMeeting = MeetingStore<nb_store::MemoryStore>;
using SqliteMeeting = MeetingStore<nb_store::SqliteStore>;

// Two cores of the prepared account on one vault (the second on its own connection to a
// SQLite file), and the sync engine's view of each store.
struct Writers {
  explicit Writers(Backing backing) {
    if (backing == Backing::memory) {
      auto shared = std::make_shared<MemoryMeeting>(meeting);
      mine_store = theirs_store = shared;
      use_meeting(shared);
    } else {
      const auto file = dir / "vault.sqlite";
      auto first =
          std::make_shared<SqliteMeeting>(meeting, nb_store::SqliteStore::open(file).value());
      mine_store = first;
      theirs_store =
          std::make_shared<SqliteMeeting>(meeting, nb_store::SqliteStore::open(file).value());
      use_meeting(first);
    }
    const auto& prepared = PreparedAccount::get();
    EXPECT_TRUE(
        mine_store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))));
    for (const auto& row : prepared.vaults)
      EXPECT_TRUE(mine_store->put_vault(row));
    mine = unlocked(mine_store);
    theirs = unlocked(theirs_store);
    snapshot = ok(mine->unlocked_snapshot());
  }

  template <class Store>
  void use_meeting(const std::shared_ptr<Store>& store) {
    arm = [store](const Uuid& item, int nth, std::function<void()> other) {
      store->arm(item, nth, std::move(other));
    };
    join = [store] { store->join(); };
  }

  static std::shared_ptr<CoreImpl> unlocked(std::shared_ptr<nb_store::Store> store) {
    auto core = ok(CoreImpl::from_store(std::move(store), [] { return 1'700'000'000; }));
    ok(core->unlock_with_local_key(PreparedAccount::get().luk));
    return core;
  }

  const Uuid& vault() const { return snapshot.account.primary_vault; }
  nb_engine::SyncContext context(const std::shared_ptr<nb_store::Store>& store) const {
    return {nullptr, store, snapshot.keyset, other_device};
  }
  nb_store::LocalItem row(const std::string& id) const {
    return mine_store->get(vault(), Uuid::parse(id).value()).value().value();
  }

  // A login saved by `core` with that password (and, given an id, over that item).
  std::string save(CoreImpl& core, std::string password, std::string id = {},
                   bool favorite = false) {
    ItemDto dto;
    dto.id = std::move(id);
    dto.title = "Mail";
    dto.password = secret(password);
    dto.favorite = favorite;
    return ok(core.save_item(dto));
  }
  // The server's confirmation of a pushed copy at that revision, as a push gets it.
  void confirm(const ItemRecord& sent, std::uint64_t revision) {
    ItemRecord stored = sent;
    stored.revision = revision;
    ASSERT_TRUE(context(mine_store).confirm(vault(), sent, stored));
  }
  // The other device's change of the item's synced copy to that title, at that revision.
  ItemRecord pulled(const std::string& id, std::string_view title, std::uint64_t revision) {
    const auto base = row(id).base.value();
    JsonValue plaintext =
        nb_engine::open_sealed(snapshot.account.account_id, vault(), *snapshot.vault_key, base)
            .value()
            .value();
    plaintext.set("title", JsonValue::string(title));
    plaintext.set("modified_at", JsonValue::integer(1'700'000'100));
    nb_engine::stamp(plaintext, nb_engine::seq_of(plaintext) + 1);
    auto record = nb_engine::seal_record(snapshot.account.account_id, vault(), *snapshot.vault_key,
                                         base.item_id, plaintext, other_device, 1'700'000'100)
                      .value();
    record.revision = revision;
    return record;
  }
  void apply(const std::shared_ptr<nb_store::Store>& store, const ItemRecord& record) {
    nb_engine::SyncRunReport report;
    const auto applied = context(store).apply_remote(vault(), *snapshot.vault_key, record, report);
    EXPECT_TRUE(applied) << applied.error().to_string();
  }
  void add_passkey(CoreImpl& core, std::string user_name, std::optional<std::string> id) {
    credential = ok(core.create_passkey("example.com", {1, 2, 3}, std::move(user_name),
                                        Bytes(32, 7), std::move(id)))
                     .credential_id;
  }

  // The item's current copy and then its history, newest first, each as
  // "title/password[passkey user names]" with " *" for a favourite; a deletion as "deleted".
  std::vector<std::string> versions(const std::string& id) {
    const auto item_id = Uuid::parse(id).value();
    const auto stored = mine_store->get(vault(), item_id).value();
    if (!stored) return {"absent"};
    std::vector<ItemRecord> copies{stored->current};
    const auto history = mine_store->history(vault(), item_id).value();
    for (const auto& entry : history)
      copies.push_back({.item_id = item_id,
                        .revision = entry.revision,
                        .wrapped_item_key = entry.wrapped_item_key,
                        .payload = entry.payload,
                        .updated_by = Uuid::nil(),
                        .updated_at = {}});
    std::vector<std::string> out;
    for (const auto& copy : copies) {
      auto item = ok(mine->open_item(snapshot, *snapshot.vault_key, copy));
      if (!item) {
        out.push_back("deleted");
        continue;
      }
      std::string text =
          item->title + "/" + std::string(item->password ? item->password->view() : "") + "[";
      for (const auto& p : item->passkeys)
        text += std::string(p.user_name.view()) + (&p == &item->passkeys.back() ? "" : ",");
      out.push_back(text + "]" + (item->favorite ? " *" : ""));
    }
    return out;
  }
  std::uint64_t seq_of(const ItemRecord& record) {
    const auto plaintext =
        nb_engine::open_sealed(snapshot.account.account_id, vault(), *snapshot.vault_key, record)
            .value();
    return plaintext ? nb_engine::seq_of(*plaintext) : 0;
  }

  nb_test::TempDir dir;
  std::shared_ptr<Meeting> meeting = std::make_shared<Meeting>();
  std::shared_ptr<nb_store::Store> mine_store, theirs_store;
  std::function<void(const Uuid&, int, std::function<void()>)> arm;
  std::function<void()> join;
  std::shared_ptr<CoreImpl> mine, theirs;
  Snapshot snapshot;
  Uuid other_device = Uuid::v4();
  // Made before the race, so that making them reads nothing during it.
  ItemRecord bank;    // the other device's change of the title to "Bank", at revision 2
  ItemRecord pushed;  // the copy a push sent
  Bytes credential;   // of the passkey added last
};

// One gap: what is stored first, the operation that reads and then writes, which of its reads
// of the item the other writer's work follows, that work, and what the item holds afterwards:
// its versions (the current copy, then history) as the two writes in turn leave them.
struct Gap {
  const char* name;
  std::function<std::string(Writers&)> prepare;  // gives the item's id
  std::function<void(Writers&, const std::string&)> operation;
  int nth_read;
  std::function<void(Writers&, const std::string&)> other;
  std::vector<std::string> versions;
  std::function<void(Writers&, const std::string&)> more_checks = {};
};

// A login saved with password "first" and confirmed by the server at revision 1, and the other
// device's change of it.
std::string synced_login(Writers& w) {
  const std::string id = w.save(*w.mine, "first");
  w.confirm(w.row(id).current, 1);
  w.bank = w.pulled(id, "Bank", 2);
  return id;
}

// The pending copy must carry a sequence number above the pulled one it is based on, or the
// other device takes its push for a re-served old version.
void seq_above_base(Writers& w, const std::string& id) {
  const auto row = w.row(id);
  EXPECT_EQ(row.state, nb_store::ItemState::Pending);
  EXPECT_GT(w.seq_of(row.current), w.seq_of(row.base.value()));
}

class WriteRace : public testing::TestWithParam<Backing> {};

INSTANTIATE_TEST_SUITE_P(Stores, WriteRace, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(WriteRace, NoEditIsLostAtAnyGap) {
  const auto pull_bank = [](Writers& w, const std::string&) { w.apply(w.theirs_store, w.bank); };
  const auto save_during = [](Writers& w, const std::string& id) {
    w.save(*w.theirs, "during", id);
  };
  const Gap gaps[] = {
      {"confirm, then a save",
       [](Writers& w) {
         const std::string id = synced_login(w);
         w.save(*w.mine, "pushed", id);
         w.pushed = w.row(id).current;
         return id;
       },
       [](Writers& w, const std::string&) { w.confirm(w.pushed, 2); },
       1,
       save_during,
       {"Mail/during[]", "Mail/pushed[]", "Mail/first[]"},
       [](Writers& w, const std::string& id) {
         EXPECT_EQ(w.row(id).state, nb_store::ItemState::Pending);
         EXPECT_EQ(w.row(id).base_revision(), 2u);
       }},
      {"save, then a pulled record after its read of the row",
       synced_login,
       [](Writers& w, const std::string& id) { w.save(*w.mine, "mine", id); },
       1,
       pull_bank,
       {"Bank/mine[]", "Mail/first[]"},
       seq_above_base},
      {"save, then a pulled record after its sequence number",
       synced_login,
       [](Writers& w, const std::string& id) { w.save(*w.mine, "mine", id); },
       2,
       pull_bank,
       {"Bank/mine[]", "Mail/first[]"},
       seq_above_base},
      {"favourite, then a pulled record",
       synced_login,
       [](Writers& w, const std::string& id) { w.save(*w.mine, "first", id, true); },
       1,
       pull_bank,
       {"Bank/first[] *", "Mail/first[]"},
       seq_above_base},
      {"save, then another process's save",
       synced_login,
       [](Writers& w, const std::string& id) { w.save(*w.mine, "mine", id); },
       1,
       save_during,
       {"Mail/during[]", "Mail/mine[]", "Mail/first[]"}},
      {"delete, then a save",
       synced_login,
       [](Writers& w, const std::string& id) { ok(w.mine->delete_item(id)); },
       1,
       save_during,
       {"Mail/during[]"}},
      {"delete of an item never pushed, then a save",
       [](Writers& w) { return w.save(*w.mine, "first"); },
       [](Writers& w, const std::string& id) { ok(w.mine->delete_item(id)); },
       1,
       save_during,
       {"Mail/during[]"}},
      {"passkey added to the item named, then a save",
       synced_login,
       [](Writers& w, const std::string& id) { w.add_passkey(*w.mine, "alice", id); },
       1,
       save_during,
       {"Mail/during[alice]", "Mail/first[alice]", "Mail/first[]"}},
      {"passkey added to the item holding one, then a save",
       [](Writers& w) {
         const std::string id = synced_login(w);
         w.add_passkey(*w.mine, "alice", id);
         return id;
       },
       [](Writers& w, const std::string&) { w.add_passkey(*w.mine, "bob", std::nullopt); },
       1,
       save_during,
       {"Mail/during[bob]", "Mail/first[bob]", "Mail/first[alice]", "Mail/first[]"}},
      {"passkey deleted, then a save",
       [](Writers& w) {
         const std::string id = synced_login(w);
         w.add_passkey(*w.mine, "alice", id);
         return id;
       },
       [](Writers& w, const std::string&) { ok(w.mine->delete_passkey(w.credential)); },
       1,
       save_during,
       {"Mail/during[]", "Mail/first[]", "Mail/first[alice]", "Mail/first[]"}},
      {"pulled record, then a save",
       synced_login,
       [](Writers& w, const std::string&) { w.apply(w.mine_store, w.bank); },
       1,
       save_during,
       {"Mail/during[]", "Bank/first[]"},
       seq_above_base},
  };
  for (const auto& gap : gaps) {
    SCOPED_TRACE(gap.name);
    Writers w(GetParam());
    const std::string id = gap.prepare(w);
    w.arm(Uuid::parse(id).value(), gap.nth_read, [&] { gap.other(w, id); });
    gap.operation(w, id);
    w.join();
    EXPECT_EQ(w.versions(id), gap.versions);
    if (gap.more_checks) gap.more_checks(w, id);
  }
}

}  // namespace
}  // namespace nb_ffi::test
