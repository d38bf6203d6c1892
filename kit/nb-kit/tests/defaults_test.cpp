// The typed defaults: the file form, reading what another program wrote, two writers at once,
// and the password-recheck rules over them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "nb_kit/defaults.hpp"
#include "nb_kit/password_recheck.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_kit {
namespace {

using namespace std::chrono_literals;
using Value = Defaults::Value;

// Writes one value of each listed type and expects the same map back, type included.
TEST(DefaultsFile, EveryTypeRoundTrips) {
  const DefaultsMap values = {
      {"a.bool", true},
      {"a.int", std::int64_t{-600}},
      {"a.double", 1.5},
      {"a.string", std::string("https://sync.example.org")},
      {"a.strings", std::vector<std::string>{"sha256/x", "y"}},
      {"a.date", Date(1700000000s + 250ms)},
      {"a.data", Bytes{0, 1, 255}},
  };
  const std::string text = writeDefaults(values);
  EXPECT_EQ(parseDefaults(text), values);
  // 1700000000 s plus 250 ms is written as seconds with a fraction.
  EXPECT_NE(text.find(R"("date": 1700000000.25)"), std::string::npos) << text;
  // Instants are kept to the microsecond.
  const DefaultsMap fine = {{"d", Date(1700000000s + 123456789ns)}};
  // 123456789 ns comes back as 123456 µs: the last 789 ns are cut off, not rounded up.
  EXPECT_EQ(parseDefaults(writeDefaults(fine)).at("d"), Value(Date(1700000000s + 123456us)));
}

// Text that is not one complete JSON object gives an empty map, while a single bad entry costs
// only its own key, as the "ok" and "bad" row shows.
TEST(DefaultsFile, RefusesWhatItCannotRead) {
  // Some rows sit on an edge. 9223372036854775808 is one more than a signed 64-bit integer can
  // hold, and 1e300 seconds is beyond any Date. An entry must name exactly one known type. For a
  // repeated key the last entry decides, even when it is unreadable: the earlier 1 does not come
  // back. A whole number is accepted as a double.
  const struct {
    std::string_view text;
    DefaultsMap values;
  } rows[] = {
      {"", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"k":{"int":1},)", {}},  // cut short: nothing, not half
      {R"({"k":1})", {}},
      {R"({"k":{"int":1.5}})", {}},
      {R"({"k":{"int":9223372036854775808}})", {}},
      {R"({"k":{"bool":1}})", {}},
      {R"({"k":{"strings":["a",1]}})", {}},
      {R"({"k":{"data":"!!"}})", {}},
      {R"({"k":{"date":1e300}})", {}},
      {R"({"k":{"int":1,"bool":true}})", {}},
      {R"({"k":{"colour":"red"}})", {}},
      {R"({"k":{"int":1},"k":{"int":2}})", {{"k", std::int64_t{2}}}},
      {R"({"k":{"int":1},"k":{"what":2}})", {}},
      {R"({"ok":{"bool":false},"bad":{}})", {{"ok", false}}},
      {R"({"k":{"double":3}})", {{"k", 3.0}}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parseDefaults(row.text), row.values) << row.text;
  // A parser that recursed once per bracket without a limit could run out of stack here.
  EXPECT_EQ(parseDefaults(std::string(100000, '[')), DefaultsMap{});  // deep nesting
}

// Two objects on one path stand in for two processes, so each must see the other's writes without
// being told.
TEST(FileDefaults, ReadsWritesAndShares) {
  nb_test::TempDir dir;
  // The test does not create the inner directory itself, so the first set() has to cope with that.
  const auto file = dir / "nimbrale/defaults.json";
  FileDefaults one(file);
  FileDefaults other(file);  // another process on the same file
  EXPECT_EQ(one.object("k"), std::nullopt);
  ASSERT_TRUE(one.set("server.url", std::string("https://a")));
  // This write must keep the key that the first object stored, as the two reads below confirm.
  ASSERT_TRUE(other.set("server.pins", std::vector<std::string>{"p"}));
  EXPECT_EQ(one.stringList("server.pins"), std::vector<std::string>{"p"});
  EXPECT_EQ(other.string("server.url"), "https://a");
  EXPECT_EQ(one.integer("server.url"), std::nullopt);  // another type reads as absent
  ASSERT_TRUE(one.remove("server.url"));
  EXPECT_EQ(other.object("server.url"), std::nullopt);
  // Removing a key that was never set counts as success.
  ASSERT_TRUE(one.remove("never.set"));

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file someone else broke reads as empty and is replaced by the next write.
  std::ofstream(file) << "{broken";
  EXPECT_EQ(one.object("server.pins"), std::nullopt);
  // Broken content does not block writing, unlike the link in the next test.
  ASSERT_TRUE(one.set("x", true));
  EXPECT_EQ(other.boolean("x"), true);
}

// A path that is a symbolic link is neither read through nor replaced: the write reports failure,
// and both the link and its target stay as they were.
TEST(FileDefaults, AFileItCannotReadIsNotReplaced) {
  nb_test::TempDir dir;
  const auto target = dir / "elsewhere.json";
  std::ofstream(target) << R"({"kept":{"bool":true}})";
  const auto file = dir / "defaults.json";
  std::filesystem::create_symlink(target, file);
  FileDefaults d(file);
  EXPECT_EQ(d.object("kept"), std::nullopt);  // a link is not followed
  EXPECT_FALSE(d.set("x", true));
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(FileDefaults(target).boolean("kept"), true);
}

// Each set() has to read the file, change one key and write it back. Without exclusion between
// writers, one could save a map read before the other's change and lose that key.
TEST(FileDefaults, TwoWritersLoseNothing) {
  nb_test::TempDir dir;
  const auto file = dir / "defaults.json";
  constexpr int kKeys = 50;
  // Each thread opens its own FileDefaults, so they share only the file and a lock inside one
  // object would not help.
  auto writer = [&](const char* prefix) {
    FileDefaults d(file);
    for (int i = 0; i < kKeys; ++i)
      ASSERT_TRUE(d.set(std::string(prefix) + std::to_string(i), std::int64_t{i}));
  };
  std::thread a(writer, "a.");
  std::thread b(writer, "b.");
  // Both writers must be finished before the file is read for the final count.
  a.join();
  b.join();
  const FileDefaults d(file);
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(d.integer("a." + std::to_string(i)), i);
    EXPECT_EQ(d.integer("b." + std::to_string(i)), i);
  }
}

// Covers the fallback to fourteen days, both with nothing stored and with a number that is no
// interval.
TEST(PasswordRecheck, Interval) {
  auto defaults = std::make_shared<MemoryDefaults>();
  PasswordRecheck recheck(defaults);
  EXPECT_EQ(recheck.interval(), PasswordRecheck::Interval::fourteenDays);
  // Writes past the class, as another program could; 21 is a whole number but not an offered
  // choice.
  defaults->set(PasswordRecheck::kIntervalKey, std::int64_t{21});
  EXPECT_EQ(recheck.interval(), PasswordRecheck::Interval::fourteenDays);
  defaults->set(PasswordRecheck::kIntervalKey, std::int64_t{7});
  EXPECT_EQ(recheck.interval(), PasswordRecheck::Interval::sevenDays);
  recheck.setInterval(PasswordRecheck::Interval::thirtyDays);
  // The interval is stored as its number of days.
  EXPECT_EQ(defaults->integer(PasswordRecheck::kIntervalKey), 30);

  EXPECT_EQ(PasswordRecheck::interval(14), PasswordRecheck::Interval::fourteenDays);
  EXPECT_EQ(PasswordRecheck::interval(0), std::nullopt);
  EXPECT_EQ(PasswordRecheck::interval(15), std::nullopt);
  EXPECT_EQ(PasswordRecheck::label(PasswordRecheck::Interval::sevenDays), "Every 7 days");
  // 30 * 86400 = 2592000 seconds.
  EXPECT_EQ(PasswordRecheck::duration(PasswordRecheck::Interval::thirtyDays), 2592000.0);
}

TEST(PasswordRecheck, PasswordRequired) {
  auto defaults = std::make_shared<MemoryDefaults>();
  PasswordRecheck recheck(defaults);
  const Date now(1700000000s);
  EXPECT_TRUE(recheck.passwordRequired(now));  // nothing recorded
  recheck.setInterval(PasswordRecheck::Interval::sevenDays);
  // The rows lie on both sides of the two limits. Seven days are 604800 seconds: exactly that is
  // due, one second less is not. Negative values put the unlock in the future, where exactly one
  // day is still accepted and one second more is not.
  const struct {
    std::chrono::seconds before;  // the recorded unlock, before now
    bool required;
  } rows[] = {
      {604800s, true}, {604799s, false}, {0s, false}, {-86400s, false}, {-86401s, true},
  };
  for (const auto& row : rows) {
    recheck.recordPasswordUnlock(now - row.before);
    EXPECT_EQ(recheck.passwordRequired(now), row.required) << row.before.count();
  }
  // The last row left its value behind: now minus -86401 s is now plus 86401 s.
  EXPECT_EQ(recheck.lastPasswordUnlock(), now + 86401s);
  // A value of the wrong type reads as no unlock at all, so the password is required.
  defaults->set(PasswordRecheck::kLastUnlockKey, std::string("yesterday"));
  EXPECT_EQ(recheck.lastPasswordUnlock(), std::nullopt);
  EXPECT_TRUE(recheck.passwordRequired(now));
  // Instants far apart: no overflow in between.
  recheck.recordPasswordUnlock(Date::min());
  // The span from the earliest to the latest Date does not fit in a Date's own count, so this
  // holds only if the subtraction is done in floating point.
  EXPECT_TRUE(recheck.passwordRequired(Date::max()));
}

// Three states are kept apart: true, false and not chosen.
TEST(PasswordRecheck, Wanted) {
  auto defaults = std::make_shared<MemoryDefaults>();
  PasswordRecheck recheck(defaults);
  EXPECT_EQ(recheck.wanted(), std::nullopt);
  recheck.setWanted(false);
  EXPECT_EQ(recheck.wanted(), false);
  // An integer 1 is not taken for true.
  defaults->set(PasswordRecheck::kWantedKey, std::int64_t{1});
  EXPECT_EQ(recheck.wanted(), std::nullopt);
  recheck.setWanted(true);
  recheck.setWanted(std::nullopt);
  // object() shows that the key itself is gone, not merely unreadable as a boolean.
  EXPECT_EQ(defaults->object(PasswordRecheck::kWantedKey), std::nullopt);
}

}  // namespace
}  // namespace nb_kit
