// The bare SQL read of every item row of a vault file, in the order the rows lie in the file and
// with no decoding: the floor under any listing that reads the store.
#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace nb_bench {

inline std::size_t bare_sql_read(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM item", -1, &stmt, nullptr);
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4));
  sqlite3_finalize(stmt);
  return bytes;
}

}  // namespace nb_bench
