// A SqliteStore on a connection of the caller's own, which counts the commits it makes.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "nb_store/sqlite_store.hpp"

namespace nb_test {

struct CountedSqlite {
  explicit CountedSqlite(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_commit_hook(
        db,
        [](void* n) {
          ++*static_cast<int*>(n);
          return 0;
        },
        commits.get());
    auto opened = nb_store::SqliteStore::init(db);
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::make_shared<nb_store::SqliteStore>(std::move(*opened));
    *commits = 0;
  }

  std::shared_ptr<int> commits = std::make_shared<int>(0);  // since the store was set up
  std::shared_ptr<nb_store::SqliteStore> store;
};

}  // namespace nb_test
