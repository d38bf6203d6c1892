// Pairing derivation, the word table, and the pairings file with its keys in the key store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "bridge_fixture.hpp"
#include "pairing.hpp"
#include "pairing_store.hpp"

namespace nb_bridge::test {
namespace {

using bridge::Pairing;
using bridge::PairingStore;

TEST(PairingWords, TheTable) {
  // A set drops repeats, so a size of 256 means that the table has that many different words.
  std::set<std::string_view> distinct(bridge::kWordTable.begin(), bridge::kWordTable.end());
  EXPECT_EQ(distinct.size(), 256u);
  for (const auto w : bridge::kWordTable) {
    EXPECT_TRUE(w.size() >= 3 && w.size() <= 8) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
  }
}

TEST(PairingDerive, DependsOnEveryInputInItsPlace) {
  std::array<std::uint8_t, 32> shared{}, browser{}, app{};
  // Three different fills keep the inputs distinguishable, so that exchanging two of them can show
  // in the result.
  shared.fill(1), browser.fill(2), app.fill(3);
  const Pairing a = Pairing::derive(shared, browser, app);
  const Pairing again = Pairing::derive(shared, browser, app);
  EXPECT_EQ(a.words, again.words);
  EXPECT_TRUE(std::equal(a.key.begin(), a.key.end(), again.key.begin()));
  // The same bytes with the two public parts exchanged must give other words and another key: each
  // side has its fixed place in the derivation.
  const Pairing swapped = Pairing::derive(shared, app, browser);
  EXPECT_NE(a.words, swapped.words);
  EXPECT_FALSE(std::equal(a.key.begin(), a.key.end(), swapped.key.begin()));
  EXPECT_EQ(a.words.size(), 6u);
}

// Works on the real file and the test's key store. Each open_store call builds a new store over
// the same two, which is how the tests play a restart of the application.
class PairingsFileTest : public BrokerTest {
 protected:
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // store opens the file.
  void write(std::string_view text) { std::ofstream(pairings_file(), std::ios::binary) << text; }
  std::expected<std::unique_ptr<PairingStore>, std::string> open_store() {
    return PairingStore::open(pairings_file(), keys);
  }
  // The quotes in the name make the writer escape them, and the fixed time lets the file be
  // compared as exact text.
  static BrowserPairing sample(std::string id) {
    return {std::move(id),
            "Fire \"fox\"",
            "chrome-extension://abc/",
            {"acorn", "actor", "adobe", "agent", "album", "alley"},
            1'700'000'000};
  }
};

TEST_F(PairingsFileTest, TheFileHoldsWhatTheUserSeesAndNoKey) {
  auto store = open_store().value();
  // No file exists yet, and that counts as an empty list and not as an error.
  EXPECT_TRUE(store->list().empty());
  bridge::Key32 key;
  // Both ends of the key are marked, so a shortened or reversed copy would fail the comparisons
  // below.
  key.span()[0] = 0x5a;
  key.span()[31] = 0xa5;
  ASSERT_TRUE(store->add(sample("p1"), key).has_value());
  // The whole text is compared, so a change in member order, indentation or escaping fails here,
  // and so would a member holding the key.
  EXPECT_EQ(file_text(pairings_file()), R"([
  {
    "id": "p1",
    "name": "Fire \"fox\"",
    "caller": "chrome-extension://abc/",
    "words": [
      "acorn",
      "actor",
      "adobe",
      "agent",
      "album",
      "alley"
    ],
    "created_at": 1700000000
  }
])");
  struct stat st {};
  ASSERT_EQ(::stat(pairings_file().c_str(), &st), 0);
  // The mask leaves just the permission bits: the owner may read and write, everyone else has no
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key is in the key store, by pairing id, and in no file.
  const auto stored = keys->load("p1").value().value();
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), key.begin()));
  EXPECT_EQ(file_text(pairings_file()).find(nb_base::base64_encode(key.span())), std::string::npos);

  // A new store (the application restarted) reads the file and finds the key when it needs it.
  auto reopened = open_store().value();
  EXPECT_EQ(reopened->list(), std::vector{sample("p1")});
  const auto found = reopened->key("p1");
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::equal(found->begin(), found->end(), key.begin()));
  // An id without a pairing yields no key instead of an error.
  EXPECT_FALSE(reopened->key("p2"));

  // Removing takes away both halves, the entry in the file and the key in the key store. The file
  // itself stays, as an empty list.
  ASSERT_TRUE(reopened->remove("p1").has_value());
  EXPECT_EQ(file_text(pairings_file()), "[]");
  EXPECT_FALSE(keys->load("p1").value());
  EXPECT_TRUE(reopened->remove("p1").has_value());  // unknown: rewritten, no error
}

TEST_F(PairingsFileTest, Reading) {
  // Unknown members, such as key and extra in the second row, are ignored. An empty file is an
  // error, unlike a missing one, and so are a repeated member, a negative time and an array in
  // place of an object.
  const struct {
    const char* text;
    const char* error;  // a part of the message; none: it reads
  } cases[] = {
      {"[]", nullptr},
      {R"([{"id":"a","name":"n","caller":"c","words":[],"created_at":1,"key":"old","extra":[1]}])",
       nullptr},
      {"", "unexpected end of input"},
      {"{}", "invalid type"},
      {R"([{"id":"a","name":"n","caller":"c","words":[]}])", "missing field `created_at`"},
      {R"([{"id":"a","id":"b","name":"n","caller":"c","words":[],"created_at":1}])",
       "duplicate field `id`"},
      {R"([{"id":"a","name":"n","caller":"c","words":"w","created_at":1}])", "invalid type"},
      {R"([{"id":"a","name":"n","caller":"c","words":[],"created_at":-1}])", "invalid value"},
      {R"(["id","n","c",[],1])", "invalid type"},
  };
  for (const auto& c : cases) {
    write(c.text);
    const auto store = open_store();
    if (c.error == nullptr) {
      EXPECT_TRUE(store.has_value()) << c.text << ": " << store.error();
    } else {
      ASSERT_FALSE(store.has_value()) << c.text;
      // Just a part of the message is fixed, so the reader may add details such as a position.
      EXPECT_NE(store.error().find(c.error), std::string::npos) << c.text << ": " << store.error();
    }
  }
}

TEST_F(PairingsFileTest, AKeyThatCannotBeKeptServesUntilTheBridgeStops) {
  auto store = open_store().value();
  keys->fail = true;
  const bridge::Key32 key;
  // The caller hears of the failure, but the pairing stays in memory with its key, and no file is
  // written for it.
  EXPECT_EQ(store->add(sample("p1"), key).error(), "internal error: keyring locked");
  EXPECT_FALSE(std::filesystem::exists(pairings_file()));
  EXPECT_TRUE(store->key("p1"));  // from memory
  EXPECT_EQ(store->list().size(), 1u);
  keys->fail = false;

  // The next pairing's rewrite of the file leaves the first out all the same.
  ASSERT_TRUE(store->add(sample("p2"), key).has_value());
  // Memory and file now differ: this store lists p1 and p2, while the one reopened below reads p2
  // alone.
  EXPECT_EQ(store->list().size(), 2u);
  auto reopened = open_store().value();
  EXPECT_EQ(reopened->list(), std::vector{sample("p2")});
  // A key store that fails when a pairing is looked up: no session, but the pairing stays.
  keys->fail = true;
  // A failing key store looks like an unknown id at this point. The entry is not dropped, so the
  // same lookup works once the key store does.
  EXPECT_FALSE(reopened->key("p2"));
  keys->fail = false;
  EXPECT_TRUE(reopened->key("p2"));
}

TEST_F(PairingsFileTest, AFileThatCannotBeWritten) {
  ConnState state;
  Extension ext;
  // The request is made before the path is blocked, which leaves saving as the step that fails.
  ext.started(frame(state, ext.pair_init()));
  std::filesystem::create_directory(pairings_file());  // the rename cannot replace a directory
  const auto refused = broker->resolve_pairing(ext.pairing_id, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Could not save the pairing: ")) << refused.error();
  // It still serves until the bridge stops.
  EXPECT_EQ(frame(state, ext.pair_confirm())["t"], "pair_done");
  EXPECT_EQ(broker->pairings().size(), 1u);
  // The file still cannot be written, so revoking reports an error too. Even so the pairing is
  // gone from memory and its key from the key store, as the next two checks show.
  const auto revoked = broker->revoke_pairing(ext.pairing_id);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_TRUE(broker->pairings().empty());
  EXPECT_FALSE(keys->load(ext.pairing_id).value());
}

TEST_F(PairingsFileTest, ALinkAtThePathIsNotFollowed) {
  const auto target = dir / "elsewhere.json";
  // The target holds a valid empty list, so the refusal below can come only from the link and not
  // from the content.
  std::ofstream(target) << "[]";
  std::filesystem::create_symlink(target, pairings_file());
  const auto store = open_store();
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().find("os error"), std::string::npos) << store.error();

  // A link planted at the temporary path is replaced, never written through.
  std::filesystem::remove(pairings_file());
  // The store writes to this temporary path first and then renames it over the real one, so both
  // paths need the check.
  std::filesystem::create_symlink(target, dir / "browser-pairings.tmp");
  auto fresh = open_store().value();
  ASSERT_TRUE(fresh->add(sample("p1"), bridge::Key32()).has_value());
  // The target still has its old text, so the new list went into a file of its own.
  EXPECT_EQ(file_text(target), "[]");
  EXPECT_FALSE(std::filesystem::is_symlink(pairings_file()));
  EXPECT_EQ(fresh->list().size(), 1u);
}

}  // namespace
}  // namespace nb_bridge::test
