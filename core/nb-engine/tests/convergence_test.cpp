// Two devices of one account edit, delete and sync at random against one server; once both
// have synced with nothing left to do, they hold the same items.
#include <gtest/gtest.h>

#include <random>

#include "nb_store/sqlite_store.hpp"
#include "nb_test/temp_dir.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

struct Convergence : ServerTest, ::testing::WithParamInterface<unsigned> {};

TEST_P(Convergence, RandomEditsDeletionsAndSyncs) {
  nb_test::TempDir dir;
  SyncedDevice b(account, std::make_shared<nb_store::SqliteStore>(
                              nb_store::SqliteStore::open(dir / "vault.sqlite").value()));
  const Uuid vault = a.create_vault();
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());

  std::mt19937 random(GetParam());
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  SyncedDevice* devices[] = {&a, &b};
  const char* members[] = {"title", "notes", "username"};
  std::int64_t clock = 1000;
  for (int step = 0; step < 80; ++step) {
    SyncedDevice& d = *devices[pick(2)];
    const auto live = d.items(vault);
    const std::size_t op = pick(10);
    ++clock;
    if (op < 2 || live.empty()) {
      d.save(vault, Uuid::v4(), R"({"title":"new )" + std::to_string(step) + "\"}", clock);
    } else if (op < 6) {
      auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(pick(live.size())));
      d.edit(vault, it->first, members[pick(3)], "\"" + std::to_string(step) + "\"",
             clock - static_cast<std::int64_t>(pick(3)));
    } else if (op < 7) {
      d.remove(vault,
               std::next(live.begin(), static_cast<std::ptrdiff_t>(pick(live.size())))->first);
    } else {
      auto report = d.sync();
      ASSERT_TRUE(report) << "step " << step << ": " << text_of(report);
    }
  }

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

INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace nb_engine::test
