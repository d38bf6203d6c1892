// Rows of a damaged or hostile vault file, read through SqliteStore. A selector byte picks the
// table (item, vault, history, meta); then come cells, one per column and row after row, each a
// type byte and its value: NULL, a 64-bit or a one-byte integer, text or a blob (a field of
// support.hpp), or a real. The tables are the store's own (it refuses a file with others), so a
// row that breaks their constraints is left out and column affinity may turn a text or a real into
// a number; any other cell keeps its storage class. What the store reads must write back and read
// the same; a negative number never becomes an unsigned field.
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
  const char* unsigned_cells;  // selects the cells of unsigned record fields, row by row
};

// Every row of items and history belongs to vault 0x11... and item 0x22....
const Table kTables[] = {
    {"INSERT OR IGNORE INTO item VALUES (x'11111111111111111111111111111111', "
     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     14, "SELECT revision, base_revision FROM item"},
    {"INSERT OR IGNORE INTO vault VALUES (?, ?, ?, ?, ?, ?, ?)", 7,
     "SELECT cursor, manifest_version FROM vault"},
    {"INSERT OR IGNORE INTO history (vault_id, item_id, revision, wrapped_item_key, payload, "
     "saved_at) VALUES (x'11111111111111111111111111111111', x'22222222222222222222222222222222', "
     "?, ?, ?, ?)",
     4, "SELECT revision FROM history"},
    {"INSERT OR IGNORE INTO meta VALUES (?, ?)", 2, "SELECT key FROM meta WHERE 0"},
};

// The cells of unsigned fields as the table holds them: an integer, or nothing for another class.
using Cells = std::vector<std::vector<std::optional<std::int64_t>>>;
Cells stored_cells(sqlite3* db, const char* select) {
  sqlite3_stmt* stmt = nullptr;
  require(sqlite3_prepare_v2(db, select, -1, &stmt, nullptr) == SQLITE_OK);
  Cells cells;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = cells.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      row.push_back(sqlite3_column_type(stmt, i) == SQLITE_INTEGER
                        ? std::optional(sqlite3_column_int64(stmt, i))
                        : std::nullopt);
    }
  }
  sqlite3_finalize(stmt);
  return cells;
}

bool any_negative(const Cells& cells) {
  for (const auto& row : cells)
    for (const auto& cell : row)
      if (cell && *cell < 0) return true;
  return false;
}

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

// The one row's unsigned cell as the field read from it must hold it.
std::uint64_t cell_value(const Cells& cells, std::size_t column) {
  require(cells[0][column].has_value());
  return static_cast<std::uint64_t>(*cells[0][column]);
}

// Each check writes what was read into a store of the real schema and reads it back.
void check_items(Store& hostile, Store& fresh, const Cells& cells) {
  const auto items = hostile.list(kVault);
  require_clean(items);
  require(!(any_negative(cells) && items));
  if (!items) return;
  if (cells.size() == 1 && items->size() == 1) {
    require(items->front().current.revision == cell_value(cells, 0));
    require(items->front().base_revision() == cell_value(cells, 1));
  }
  for (const LocalItem& item : *items) {
    require(fresh.put(kVault, item).has_value());
    require(fresh.get(kVault, item.current.item_id).value() == item);
  }
}

void check_vaults(Store& hostile, Store& fresh, const Cells& cells) {
  const auto vaults = hostile.vaults();
  require_clean(vaults);
  require(!(any_negative(cells) && vaults));
  if (!vaults) return;
  if (cells.size() == 1 && vaults->size() == 1) {
    require(vaults->front().cursor == cell_value(cells, 0));
    require(vaults->front().manifest_version == cell_value(cells, 1));
  }
  for (const VaultRow& row : *vaults) {
    require(fresh.put_vault(row).has_value());
    require(fresh.vault(row.vault_id).value() == row);
  }
}

void check_history(Store& hostile, Store& fresh, const Cells& cells) {
  const auto entries = hostile.history(kVault, kItem);
  require_clean(entries);
  require(!(any_negative(cells) && entries));
  if (!entries) return;
  if (cells.size() == 1 && entries->size() == 1) {
    require(entries->front().revision == cell_value(cells, 0));
  }
  for (auto it = entries->rbegin(); it != entries->rend(); ++it)
    require(fresh.push_history(kVault, kItem, *it).has_value());
  require(fresh.history(kVault, kItem).value() == *entries);
}

void check_meta(sqlite3* db, Store& hostile, Store& fresh) {
  sqlite3_stmt* stmt = nullptr;
  require(sqlite3_prepare_v2(db, "SELECT key FROM meta WHERE typeof(key) = 'text'", -1, &stmt,
                             nullptr) == SQLITE_OK);
  std::vector<std::string> keys;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  for (const std::string& key : keys) {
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
  while (!in.rest().empty() && rows.size() < 3) {
    Row row;
    for (std::size_t i = 0; i < table.columns; ++i)
      row.push_back(read_cell(in));
    rows.push_back(std::move(row));
  }

  // One database of each kind for the whole run, emptied for every input; the store keeps the
  // hostile one's connection, and the rows go in through the same.
  static sqlite3* const db = open_memory();
  static SqliteStore hostile = *SqliteStore::init(db);
  static SqliteStore fresh = *SqliteStore::init(open_memory());
  require(sqlite3_exec(db,
                       "DELETE FROM meta; DELETE FROM vault; DELETE FROM item; "
                       "DELETE FROM history;",
                       nullptr, nullptr, nullptr) == SQLITE_OK);
  require(fresh.wipe().has_value());
  for (const Row& row : rows)
    insert(db, table, row);
  const Cells cells = stored_cells(db, table.unsigned_cells);

  switch (which) {
    case 0:
      check_items(hostile, fresh, cells);
      break;
    case 1:
      check_vaults(hostile, fresh, cells);
      break;
    case 2:
      check_history(hostile, fresh, cells);
      break;
    default:
      check_meta(db, hostile, fresh);
      break;
  }
  return 0;
}
