// Damaged or hostile vault files, read through SqliteStore. A selector byte picks what follows.
// For 0 to 3 it picks a table (item, vault, history, meta); then come cells, one per column and
// row after row, each a type byte and its value: NULL, a 64-bit or a one-byte integer, text or a
// blob (a field of support.hpp), or a real. The tables are the store's own, so a row that breaks
// their constraints is left out and column affinity may turn a text or a real into a number; any
// other cell keeps its storage class. What the store reads must write back and read the same; a
// negative number never becomes an unsigned field.
// For 4 the rest is SQL that another program ran on a vault the store made (a trigger, a view in
// place of a table, a changed column); for 5 it is a whole database file, broken pages and all.
// Either opens to a clear error, or to a store whose reads fail cleanly and whose writes read back.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

Envelope probe_envelope(std::uint8_t tag) {
  Envelope e;
  e.alg = nb_proto::Alg::Xc20p;
  e.kid.bytes.fill(tag);
  e.n.assign(24, tag);
  e.ct.assign(20, tag);
  return e;
}

// A vault of the store's making: the one of the rows above for `tag` 0x31, another for others.
VaultRow probe_vault(std::uint8_t tag) {
  VaultRow row;
  row.vault_id = kVault;
  if (tag != 0x31) row.vault_id.bytes[0] = tag;
  row.sealed_key = probe_envelope(tag);
  row.cursor = 3;
  return row;
}

// An item of the store's making: item 0x22... for `tag` 0x32, another for others.
ItemRecord probe_item(std::uint8_t tag) {
  ItemRecord r;
  r.item_id = kItem;
  if (tag != 0x32) r.item_id.bytes[0] = tag;
  r.revision = 1;
  r.wrapped_item_key = probe_envelope(tag);
  r.payload = probe_envelope(static_cast<std::uint8_t>(tag + 1));
  r.updated_by.bytes.fill(tag);
  r.updated_at = "2026-12-21T14:00:00Z";
  return r;
}

// SQL steps the planted program has taken, in thousands.
int planted_steps = 0;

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

// What the store made, with one vault, item, history entry and setting, as a file's bytes.
const std::vector<std::uint8_t>& made_vault() {
  static const std::vector<std::uint8_t> bytes = [] {
    sqlite3* db = open_memory();
    auto store = SqliteStore::init(db);
    require(store.has_value());
    require(store->put_vault(probe_vault(0x31)).has_value());
    require(store->put_clean(kVault, probe_item(0x32)).has_value());
    require(store
                ->push_history(kVault, kItem,
                               HistoryEntry{1, probe_envelope(3), probe_envelope(4), 1700000000})
                .has_value());
    require(store->put_meta("account", Bytes{1, 2, 3}).has_value());
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    require(image != nullptr);
    std::vector<std::uint8_t> out(image, image + size);
    sqlite3_free(image);
    return out;
  }();
  return bytes;
}

// A connection to a copy of the bytes, in memory.
sqlite3* image(std::span<const std::uint8_t> bytes) {
  sqlite3* db = open_memory();
  auto* copy =
      static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(bytes.size(), 1)));
  require(copy != nullptr);
  std::memcpy(copy, bytes.data(), bytes.size());
  require(sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(bytes.size()),
                              static_cast<sqlite3_int64>(bytes.size()),
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) ==
          SQLITE_OK);
  return db;
}

// The vault the store made, after another program ran `sql` on it. That program may not reach
// beyond the file (no ATTACH, hence no VACUUM INTO), nor run long, nor make values much larger
// than the store's bound.
sqlite3* planted(std::string_view sql) {
  sqlite3* db = image(made_vault());
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 32 << 20);
  sqlite3_progress_handler(
      db, 1000, [](void* steps) { return ++*static_cast<int*>(steps) > 1000 ? 1 : 0; },
      &planted_steps);
  planted_steps = 0;
  const std::string text(sql);
  sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000000000);
  return db;
}

// The store on the connection refuses it cleanly, or reads cleanly and reads back what it wrote.
void check_file(sqlite3* db) {
  auto store = SqliteStore::init(db);
  require_clean(store);
  if (!store) return;
  require_clean(store->vaults());
  require_clean(store->list(kVault));
  require_clean(store->get(kVault, kItem));
  require_clean(store->history(kVault, kItem));
  require_clean(store->get_meta("account"));
  const VaultRow vault = probe_vault(0x41);
  const ItemRecord item = probe_item(0x42);
  const auto put_vault = store->put_vault(vault);
  require_clean(put_vault);
  if (!put_vault) return;
  const auto vaults = store->vaults();
  require(vaults && std::ranges::count(*vaults, vault) == 1);
  const auto put_item = store->put_clean(vault.vault_id, item);
  require_clean(put_item);
  if (!put_item) return;
  const auto got = store->get(vault.vault_id, item.item_id);
  require(got && *got && (*got)->current == item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields in(data, size);
  const std::size_t which = in.byte() % (std::size(kTables) + 2);
  if (which == std::size(kTables)) {
    check_file(planted(nb_fuzz::text(in.rest())));
    return 0;
  }
  if (which == std::size(kTables) + 1) {
    check_file(image(in.rest()));
    return 0;
  }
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
