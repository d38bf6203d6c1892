// Rows of a damaged or hostile vault file, read through SqliteStore. A selector byte picks the
// table (item, vault, history, meta); then come cells, one per column and row after row, each a
// type byte and its value: NULL, a 64-bit or a one-byte integer, text or a blob (a field of
// support.hpp), or a real. The tables are made without column types or constraints, as a
// hostile file may have them, so every cell keeps its storage class. What the store reads must
// write back and read the same; a negative number never becomes an unsigned field.
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "nb_store/sqlite_store.hpp"
#include "support.hpp"

namespace {

using namespace nb_store;

using nb_fuzz::require;

struct Cell {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::vector<std::uint8_t> bytes;
};
using Row = std::vector<Cell>;

Cell read_cell(nb_fuzz::Fields& in) {
  Cell cell;
  switch (in.byte() % 6) {
    case 0:
      break;
    case 1: {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i)
        v |= std::uint64_t{in.byte()} << (8 * i);
      cell.type = SQLITE_INTEGER;
      cell.integer = static_cast<std::int64_t>(v);
      break;
    }
    case 2:
      cell.type = SQLITE_INTEGER;
      cell.integer = static_cast<std::int8_t>(in.byte());
      break;
    case 3: {
      const auto f = in.next();
      cell.type = SQLITE_TEXT;
      cell.bytes.assign(f.begin(), f.end());
      break;
    }
    case 4: {
      const auto f = in.next();
      cell.type = SQLITE_BLOB;
      cell.bytes.assign(f.begin(), f.end());
      break;
    }
    default: {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i)
        v |= std::uint64_t{in.byte()} << (8 * i);
      cell.type = SQLITE_FLOAT;
      std::memcpy(&cell.real, &v, sizeof v);
      break;
    }
  }
  return cell;
}

struct Table {
  const char* insert;
  std::size_t columns;
  std::vector<std::size_t> unsigned_columns;  // cell positions of unsigned record fields
};

// Every row of items and history belongs to vault 0x11... and item 0x22....
const Table kTables[] = {
    {"INSERT INTO item VALUES (x'11111111111111111111111111111111', "
     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     14,
     {1, 8}},
    {"INSERT INTO vault VALUES (?, ?, ?, ?, ?, ?, ?)", 7, {3, 4}},
    {"INSERT INTO history (vault_id, item_id, revision, wrapped_item_key, payload, saved_at) "
     "VALUES (x'11111111111111111111111111111111', x'22222222222222222222222222222222', "
     "?, ?, ?, ?)",
     4,
     {0}},
    {"INSERT INTO meta VALUES (?, ?)", 2, {}},
};

constexpr const char* kLooseSchema =
    "CREATE TABLE meta (key, value);"
    "CREATE TABLE vault (vault_id, sealed_key, meta, cursor, manifest_version, manifest_hash, "
    "integrity_alarm);"
    "CREATE TABLE item (vault_id, item_id, revision, deleted, wrapped_item_key, payload, "
    "updated_by, updated_at, state, base_revision, base_deleted, base_wrapped_item_key, "
    "base_payload, base_updated_by, base_updated_at);"
    "CREATE TABLE history (seq INTEGER PRIMARY KEY AUTOINCREMENT, vault_id, item_id, revision, "
    "wrapped_item_key, payload, saved_at);";

sqlite3* open_memory() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      ":memory:", &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  require(rc == SQLITE_OK);
  return db;
}

void insert(sqlite3* db, const Table& table, const Row& row) {
  sqlite3_stmt* stmt = nullptr;
  require(sqlite3_prepare_v2(db, table.insert, -1, &stmt, nullptr) == SQLITE_OK);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Cell& c = row[i];
    const int at = static_cast<int>(i) + 1;
    const auto size = static_cast<int>(c.bytes.size());
    static const std::uint8_t kNothing = 0;  // a null pointer would bind NULL, not "" or x''
    const std::uint8_t* bytes = c.bytes.empty() ? &kNothing : c.bytes.data();
    switch (c.type) {
      case SQLITE_INTEGER:
        sqlite3_bind_int64(stmt, at, c.integer);
        break;
      case SQLITE_FLOAT:
        sqlite3_bind_double(stmt, at, c.real);
        break;
      case SQLITE_TEXT:
        sqlite3_bind_text(stmt, at, reinterpret_cast<const char*>(bytes), size, SQLITE_TRANSIENT);
        break;
      case SQLITE_BLOB:
        sqlite3_bind_blob(stmt, at, bytes, size, SQLITE_TRANSIENT);
        break;
      default:
        sqlite3_bind_null(stmt, at);
        break;
    }
  }
  require(sqlite3_step(stmt) == SQLITE_DONE);
  sqlite3_finalize(stmt);
}

template <class T>
void require_clean(const StoreResult<T>& result) {
  if (!result)
    require(result.error().kind == StoreError::Kind::Io && !result.error().message.empty());
}

const Uuid kVault = [] {
  Uuid id;
  id.bytes.fill(0x11);
  return id;
}();
const Uuid kItem = [] {
  Uuid id;
  id.bytes.fill(0x22);
  return id;
}();

// Writes what was read into a store of the real schema and reads it back.
// The value of a one-row table's integer cell, as the unsigned field must hold it.
std::uint64_t cell_value(const std::vector<Row>& rows, std::size_t column) {
  return static_cast<std::uint64_t>(rows[0][column].integer);
}

void check_items(Store& hostile, Store& fresh, const std::vector<Row>& rows, bool negative) {
  const auto items = hostile.list(kVault);
  require_clean(items);
  require(!(negative && items));
  if (!items) return;
  if (rows.size() == 1 && items->size() == 1) {
    require(items->front().current.revision == cell_value(rows, 1));
    require(items->front().base_revision() == cell_value(rows, 8));
  }
  for (const LocalItem& item : *items) {
    require(fresh.put(kVault, item).has_value());
    require(fresh.get(kVault, item.current.item_id).value() == item);
  }
}

void check_vaults(Store& hostile, Store& fresh, const std::vector<Row>& rows, bool negative) {
  const auto vaults = hostile.vaults();
  require_clean(vaults);
  require(!(negative && vaults));
  if (!vaults) return;
  if (rows.size() == 1 && vaults->size() == 1) {
    require(vaults->front().cursor == cell_value(rows, 3));
    require(vaults->front().manifest_version == cell_value(rows, 4));
  }
  for (const VaultRow& row : *vaults) {
    require(fresh.put_vault(row).has_value());
    require(fresh.vault(row.vault_id).value() == row);
  }
}

void check_history(Store& hostile, Store& fresh, const std::vector<Row>& rows, bool negative) {
  const auto entries = hostile.history(kVault, kItem);
  require_clean(entries);
  require(!(negative && entries));
  if (!entries) return;
  if (rows.size() == 1 && entries->size() == 1) {
    require(entries->front().revision == cell_value(rows, 0));
  }
  for (auto it = entries->rbegin(); it != entries->rend(); ++it)
    require(fresh.push_history(kVault, kItem, *it).has_value());
  require(fresh.history(kVault, kItem).value() == *entries);
}

void check_meta(Store& hostile, Store& fresh, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (row[0].type != SQLITE_TEXT) continue;
    const std::string key(row[0].bytes.begin(), row[0].bytes.end());
    const auto value = hostile.get_meta(key);
    require_clean(value);
    if (!value || !*value) continue;
    require(fresh.put_meta(key, **value).has_value());
    require(fresh.get_meta(key).value() == *value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields in(data, size);
  const std::size_t which = in.byte() % std::size(kTables);
  const Table& table = kTables[which];
  std::vector<Row> rows;
  bool negative = false;
  while (!in.rest().empty() && rows.size() < 3) {
    Row row;
    for (std::size_t i = 0; i < table.columns; ++i)
      row.push_back(read_cell(in));
    for (std::size_t i : table.unsigned_columns)
      negative = negative || (row[i].type == SQLITE_INTEGER && row[i].integer < 0);
    rows.push_back(std::move(row));
  }

  // One database of each kind for the whole run, emptied for every input.
  static sqlite3* const db = [] {
    sqlite3* made = open_memory();
    require(sqlite3_exec(made, kLooseSchema, nullptr, nullptr, nullptr) == SQLITE_OK);
    return made;
  }();
  static SqliteStore hostile = *SqliteStore::init(db);
  static SqliteStore fresh = *SqliteStore::init(open_memory());
  require(sqlite3_exec(db,
                       "DELETE FROM meta; DELETE FROM vault; DELETE FROM item; "
                       "DELETE FROM history;",
                       nullptr, nullptr, nullptr) == SQLITE_OK);
  require(fresh.wipe().has_value());
  for (const Row& row : rows)
    insert(db, table, row);

  switch (which) {
    case 0:
      check_items(hostile, fresh, rows, negative);
      break;
    case 1:
      check_vaults(hostile, fresh, rows, negative);
      break;
    case 2:
      check_history(hostile, fresh, rows, negative);
      break;
    default:
      check_meta(hostile, fresh, rows);
      break;
  }
  return 0;
}
