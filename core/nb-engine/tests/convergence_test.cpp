// Two devices of one account edit, delete and sync at random against one server, one after the
// other or both at once; once both have synced with nothing left to do, they hold the same items,
// and no sync on the way raised an alarm.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "nb_store/sqlite_store.hpp"
#include "nb_test/temp_dir.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

struct Convergence : ServerTest, ::testing::WithParamInterface<unsigned> {
  nb_test::TempDir dir;
  SyncedDevice b{account, std::make_shared<nb_store::SqliteStore>(
                              nb_store::SqliteStore::open(dir / "vault.sqlite").value())};
  Uuid vault = a.create_vault();
  std::atomic<std::int64_t> clock{1000};

  void SetUp() override {
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
  }

  // One random step on the device: a new item, an edit, a deletion or a sync.
  void step(SyncedDevice& d, std::mt19937& random, int n) {
    auto pick = [&](std::size_t count) {
      return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const char* members[] = {"title", "notes", "username"};
    const auto live = d.items(vault);
    const std::size_t op = pick(10);
    const std::int64_t now = ++clock;
    if (op < 2 || live.empty()) {
      d.save(vault, Uuid::v4(), R"({"title":"new )" + std::to_string(n) + "\"}", now);
    } else if (op < 6) {
      auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(pick(live.size())));
      d.edit(vault, it->first, members[pick(3)], "\"" + std::to_string(n) + "\"",
             now - static_cast<std::int64_t>(pick(3)));
    } else if (op < 7) {
      d.remove(vault,
               std::next(live.begin(), static_cast<std::ptrdiff_t>(pick(live.size())))->first);
    } else {
      auto report = d.sync();
      ASSERT_TRUE(report) << "step " << n << ": " << text_of(report);
    }
  }

  void expect_settled() {
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 6) << "the devices do not settle";
      auto first = a.sync();
      auto second = b.sync();
      ASSERT_TRUE(first) << text_of(first);
      ASSERT_TRUE(second) << text_of(second);
      if (first->pushed + first->merged + second->pushed + second->merged == 0) break;
    }
    EXPECT_EQ(a.items(vault), b.items(vault));
    EXPECT_TRUE(a.store().pending(vault).value().empty());
    EXPECT_TRUE(b.store().pending(vault).value().empty());
    const auto row_a = a.store().vault(vault).value().value();
    const auto row_b = b.store().vault(vault).value().value();
    EXPECT_EQ(row_a.manifest_version, row_b.manifest_version);
    EXPECT_EQ(row_a.manifest_hash, row_b.manifest_hash);
    EXPECT_FALSE(row_a.integrity_alarm || row_b.integrity_alarm);
  }
};

TEST_P(Convergence, RandomEditsDeletionsAndSyncs) {
  std::mt19937 random(GetParam());
  SyncedDevice* devices[] = {&a, &b};
  for (int n = 0; n < 80; ++n) {
    SyncedDevice& d = *devices[std::uniform_int_distribution<int>(0, 1)(random)];
    ASSERT_NO_FATAL_FAILURE(step(d, random, n));
  }
  expect_settled();
}

// Each device on a thread of its own, its syncs racing the other's: pushes, manifest checks
// and publications interleave as they come.
TEST_P(Convergence, BothDevicesAtOnce) {
  auto run = [&](SyncedDevice& d, unsigned seed) {
    std::mt19937 random(seed);
    for (int n = 0; n < 40; ++n) {
      step(d, random, n);
      if (::testing::Test::HasFatalFailure()) return;
      auto report = d.sync();
      ASSERT_TRUE(report) << "step " << n << ": " << text_of(report);
    }
  };
  std::thread other([&] { run(b, GetParam() + 1000); });
  run(a, GetParam());
  other.join();
  if (HasFatalFailure()) return;
  expect_settled();
}

INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace nb_engine::test
