#include "nb_store/sqlite_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "item_journal.hpp"
#include "nb_base/parallel.hpp"
#include "nb_base/unicode.hpp"

namespace nb_store {
namespace {

constexpr const char* kItemColumns =
    "item_id, revision, deleted, wrapped_item_key, payload, updated_by, updated_at, state, "
    "base_revision, base_deleted, base_wrapped_item_key, base_payload, base_updated_by, "
    "base_updated_at";
constexpr const char* kVaultColumns =
    "vault_id, sealed_key, meta, cursor, manifest_version, manifest_hash, integrity_alarm";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vault (vault_id BLOB PRIMARY KEY, sealed_key TEXT NOT NULL, "
    "meta TEXT, cursor INTEGER NOT NULL DEFAULT 0, manifest_version INTEGER NOT NULL DEFAULT 0, "
    "manifest_hash BLOB, integrity_alarm INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS item (vault_id BLOB NOT NULL, item_id BLOB NOT NULL, "
    "revision INTEGER NOT NULL, deleted INTEGER NOT NULL, wrapped_item_key TEXT, payload TEXT, "
    "updated_by BLOB NOT NULL, updated_at TEXT NOT NULL, "
    "state TEXT NOT NULL CHECK(state IN ('clean','pending')), "
    "base_revision INTEGER NOT NULL DEFAULT 0, base_deleted INTEGER, base_wrapped_item_key TEXT, "
    "base_payload TEXT, base_updated_by BLOB, base_updated_at TEXT, "
    "PRIMARY KEY (vault_id, item_id));"
    "CREATE TABLE IF NOT EXISTS history (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "vault_id BLOB NOT NULL, item_id BLOB NOT NULL, revision INTEGER NOT NULL, "
    "wrapped_item_key TEXT NOT NULL, payload TEXT NOT NULL, saved_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS history_by_item ON history (vault_id, item_id, seq);";

constexpr std::int64_t kSchemaVersion = 1;
constexpr std::int64_t kHistoryKept = 10;

StoreError db_error(sqlite3* db) {
  return StoreError::io(sqlite3_errmsg(db));
}

std::string fill(const char* pattern, const char* columns) {
  std::string s(pattern);
  s.replace(s.find("{}"), 2, columns);
  return s;
}

}  // namespace

// The connection's prepared statements, kept for its life: preparing one costs more than
// running it.
struct detail::StatementCache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::unordered_map<std::string, Entry> entries;
  ~StatementCache() {
    for (auto& [sql, e] : entries)
      sqlite3_finalize(e.stmt);
  }
};

namespace {

// One prepared statement for one operation: a kept one is reset and its bindings cleared when
// the operation is done with it, any other finalised.
class Stmt {
 public:
  static StoreResult<Stmt> prepare(sqlite3* db, detail::StatementCache* cache,
                                   const std::string& sql) {
    detail::StatementCache::Entry* entry = nullptr;
    if (cache) {
      entry = &cache->entries[sql];
      if (entry->busy) entry = nullptr;  // in use further up: this use gets its own
    }
    if (entry && entry->stmt) {
      entry->busy = true;
      return Stmt(db, entry->stmt, entry);
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &s, nullptr) !=
        SQLITE_OK) {
      return std::unexpected(db_error(db));
    }
    if (entry) {
      entry->stmt = s;
      entry->busy = true;
    }
    return Stmt(db, s, entry);
  }
  Stmt(Stmt&& o) noexcept
      : db_(o.db_), s_(std::exchange(o.s_, nullptr)), kept_(std::exchange(o.kept_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt() {
    if (!kept_) {
      sqlite3_finalize(s_);
    } else if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
      kept_->busy = false;
    }
  }

  Stmt& blob(std::span<const std::uint8_t> b) {
    if (rc_ == SQLITE_OK) {
      rc_ = b.empty() ? sqlite3_bind_zeroblob(s_, next_, 0)
                      : sqlite3_bind_blob(s_, next_, b.data(), static_cast<int>(b.size()),
                                          SQLITE_TRANSIENT);
    }
    ++next_;
    return *this;
  }
  Stmt& text(std::string_view t) {
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_bind_text(s_, next_, t.data() ? t.data() : "", static_cast<int>(t.size()),
                              SQLITE_TRANSIENT);
    }
    ++next_;
    return *this;
  }
  Stmt& integer(std::int64_t i) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, next_, i);
    ++next_;
    return *this;
  }
  Stmt& null() {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_null(s_, next_);
    ++next_;
    return *this;
  }
  Stmt& uuid(const Uuid& u) { return blob(u.bytes); }
  Stmt& opt_text(const std::optional<std::string>& t) { return t ? text(*t) : null(); }

  // True for a row, false when done.
  StoreResult<bool> step() {
    if (rc_ != SQLITE_OK) return std::unexpected(db_error(db_));
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(db_error(db_));
  }
  StoreResult<void> run() {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }
  sqlite3_stmt* get() const { return s_; }

 private:
  Stmt(sqlite3* db, sqlite3_stmt* s, detail::StatementCache::Entry* kept)
      : db_(db), s_(s), kept_(kept) {}
  sqlite3* db_;
  sqlite3_stmt* s_;
  detail::StatementCache::Entry* kept_;
  int next_ = 1;
  int rc_ = SQLITE_OK;
};

// The rows of one result as read, their texts and blobs in one buffer, so that reading a row
// costs no allocation of its own. Conversion happens after the rows have been read.
class Rows {
 public:
  // `utf8`: the database keeps its texts as UTF-8 (SQLite's default), so that their stored bytes
  // are the text.
  explicit Rows(bool utf8) : utf8_(utf8) {}
  struct Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    std::size_t offset = 0, size = 0;  // text or blob bytes in the buffer
  };
  // One row of the result, valid while its Rows is and is not cleared.
  class Row {
   public:
    int type(std::size_t i) const { return cells_[i].type; }
    std::int64_t integer(std::size_t i) const { return cells_[i].integer; }
    std::string_view data(std::size_t i) const {
      return {rows_->bytes_.data() + cells_[i].offset, cells_[i].size};
    }
    const char* name(std::size_t i) const { return rows_->names_[i].c_str(); }

   private:
    friend class Rows;
    Row(const Rows* rows, const Cell* cells) : rows_(rows), cells_(cells) {}
    const Rows* rows_;
    const Cell* cells_;
  };

  // Appends the statement's current row.
  void add(sqlite3_stmt* s) {
    if (names_.empty()) {
      for (int i = 0; i < sqlite3_column_count(s); ++i)
        names_.emplace_back(sqlite3_column_name(s, i));
    }
    for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
      Cell& c = cells_.emplace_back();
      c.type = sqlite3_column_type(s, i);
      if (c.type == SQLITE_INTEGER) c.integer = sqlite3_column_int64(s, i);
      // A text's bytes are taken as a blob's: asking for them as text would make SQLite copy
      // them first, to end them with a NUL.
      const void* p = c.type == SQLITE_BLOB   ? sqlite3_column_blob(s, i)
                      : c.type != SQLITE_TEXT ? nullptr
                      : utf8_                 ? sqlite3_column_blob(s, i)
                                              : static_cast<const void*>(sqlite3_column_text(s, i));
      c.offset = bytes_.size();
      c.size = p ? static_cast<std::size_t>(sqlite3_column_bytes(s, i)) : 0;
      bytes_.append(static_cast<const char*>(p), c.size);
    }
  }
  std::size_t size() const { return names_.empty() ? 0 : cells_.size() / names_.size(); }
  Row operator[](std::size_t i) const { return Row(this, cells_.data() + i * names_.size()); }
  // Forgets the rows, keeping the memory for the next ones.
  void clear() {
    cells_.clear();
    bytes_.clear();
  }

 private:
  bool utf8_;
  std::vector<std::string> names_;
  std::vector<Cell> cells_;
  std::string bytes_;
};
using Row = Rows::Row;

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

StoreError wrong_type(const Row& row, std::size_t i) {
  return StoreError::io(std::string("invalid column type ") + type_name(row.type(i)) +
                        " at index " + std::to_string(i) + ", name " + row.name(i));
}

bool is_null(const Row& row, std::size_t i) {
  return row.type(i) == SQLITE_NULL;
}

StoreResult<std::int64_t> integer_at(const Row& row, std::size_t i) {
  if (row.type(i) != SQLITE_INTEGER) return std::unexpected(wrong_type(row, i));
  return row.integer(i);
}

// The columns of the records' unsigned fields. The store never writes a negative number there,
// so one is damage to the file, not a value to wrap into a huge one.
StoreResult<std::uint64_t> unsigned_at(const Row& row, std::size_t i) {
  auto value = integer_at(row, i);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < 0) {
    return std::unexpected(StoreError::io("negative integer " + std::to_string(*value) +
                                          " at index " + std::to_string(i) + ", name " +
                                          row.name(i)));
  }
  return static_cast<std::uint64_t>(*value);
}

// SQLite's integers are signed: an unsigned value above their range is refused rather than
// written as a negative number that reading refuses.
StoreResult<void> fits_column(std::uint64_t value, const char* column) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
  return std::unexpected(
      StoreError::io("integer " + std::to_string(value) + " out of range for column " + column));
}

// The cell's own text, valid while the row is.
StoreResult<std::string_view> text_view_at(const Row& row, std::size_t i) {
  if (row.type(i) != SQLITE_TEXT) return std::unexpected(wrong_type(row, i));
  if (!nb_base::is_valid_utf8(row.data(i))) {
    return std::unexpected(
        StoreError::io("invalid UTF-8 in column " + std::to_string(i) + ", name " + row.name(i)));
  }
  return row.data(i);
}

StoreResult<std::string> text_at(const Row& row, std::size_t i) {
  auto t = text_view_at(row, i);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::string(*t);
}

StoreResult<Bytes> blob_at(const Row& row, std::size_t i) {
  if (row.type(i) != SQLITE_BLOB) return std::unexpected(wrong_type(row, i));
  const auto data = row.data(i);
  return Bytes(data.begin(), data.end());
}

StoreResult<Uuid> uuid_at(const Row& row, std::size_t i) {
  if (row.type(i) != SQLITE_BLOB) return std::unexpected(wrong_type(row, i));
  const auto data = row.data(i);
  if (data.size() != 16) {
    return std::unexpected(
        StoreError::io("invalid length: expected 16 bytes, found " + std::to_string(data.size())));
  }
  return Uuid::from_bytes(
      std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(data.data()), 16));
}

StoreResult<Envelope> envelope_at(const Row& row, std::size_t i) {
  auto t = text_view_at(row, i);
  if (!t) return std::unexpected(std::move(t.error()));
  auto e = nb_proto::from_json(*t);
  if (!e) return std::unexpected(StoreError::io("corrupt envelope: " + e.error().to_string()));
  return std::move(*e);
}

StoreResult<std::optional<Envelope>> opt_envelope_at(const Row& row, std::size_t i) {
  if (is_null(row, i)) return std::nullopt;
  return envelope_at(row, i);
}

#define NB_TRY(var, expr)                                           \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// The item columns, in order, into a LocalItem.
StoreResult<LocalItem> to_item(const Row& r) {
  LocalItem item;
  NB_TRY(item_id, uuid_at(r, 0));
  NB_TRY(wrapped, opt_envelope_at(r, 3));
  NB_TRY(payload, opt_envelope_at(r, 4));
  NB_TRY(updated_by, uuid_at(r, 5));
  NB_TRY(revision, unsigned_at(r, 1));
  NB_TRY(deleted, integer_at(r, 2));
  NB_TRY(updated_at, text_at(r, 6));
  item.current = ItemRecord{.item_id = item_id,
                            .revision = revision,
                            .deleted = deleted != 0,
                            .wrapped_item_key = std::move(wrapped),
                            .payload = std::move(payload),
                            .updated_by = updated_by,
                            .updated_at = std::move(updated_at)};
  NB_TRY(state, text_view_at(r, 7));
  NB_TRY(base_revision, unsigned_at(r, 8));
  if (base_revision > 0) {
    ItemRecord base;
    base.item_id = item_id;
    base.revision = base_revision;
    if (!is_null(r, 9)) {
      NB_TRY(base_deleted, integer_at(r, 9));
      base.deleted = base_deleted != 0;
    }
    // A base column with the current copy's text holds the same envelope: read once.
    const auto base_envelope = [&](std::size_t column, std::size_t current,
                                   const std::optional<Envelope>& read) {
      const bool same = r.type(column) == SQLITE_TEXT && r.type(current) == SQLITE_TEXT &&
                        r.data(column) == r.data(current);
      return same ? StoreResult<std::optional<Envelope>>(read) : opt_envelope_at(r, column);
    };
    NB_TRY(base_wrapped, base_envelope(10, 3, item.current.wrapped_item_key));
    NB_TRY(base_payload, base_envelope(11, 4, item.current.payload));
    base.wrapped_item_key = std::move(base_wrapped);
    base.payload = std::move(base_payload);
    if (!is_null(r, 12)) {
      NB_TRY(base_by, uuid_at(r, 12));
      base.updated_by = base_by;
    }
    if (!is_null(r, 13)) {
      NB_TRY(base_at, text_at(r, 13));
      base.updated_at = std::move(base_at);
    }
    item.base = std::move(base);
  }
  item.state = state == "pending" ? ItemState::Pending : ItemState::Clean;
  return item;
}

// The vault columns, in order, into a VaultRow.
StoreResult<VaultRow> to_vault(const Row& r) {
  VaultRow row;
  NB_TRY(vault_id, uuid_at(r, 0));
  NB_TRY(sealed_key, envelope_at(r, 1));
  NB_TRY(meta, opt_envelope_at(r, 2));
  row.vault_id = vault_id;
  row.sealed_key = std::move(sealed_key);
  row.meta = std::move(meta);
  if (!is_null(r, 5)) {
    NB_TRY(hash, blob_at(r, 5));
    if (hash.size() != 32) return std::unexpected(StoreError::io("bad manifest hash"));
    row.manifest_hash.emplace();
    std::copy(hash.begin(), hash.end(), row.manifest_hash->begin());
  }
  NB_TRY(cursor, unsigned_at(r, 3));
  NB_TRY(manifest_version, unsigned_at(r, 4));
  NB_TRY(alarm, integer_at(r, 6));
  row.cursor = cursor;
  row.manifest_version = manifest_version;
  row.integrity_alarm = alarm != 0;
  return row;
}

StoreResult<HistoryEntry> to_history(const Row& r) {
  NB_TRY(revision, unsigned_at(r, 0));
  NB_TRY(wrapped, envelope_at(r, 1));
  NB_TRY(payload, envelope_at(r, 2));
  NB_TRY(saved_at, integer_at(r, 3));
  return HistoryEntry{revision, std::move(wrapped), std::move(payload), saved_at};
}

// Every row of the statement, read and converted a chunk at a time: the raw rows of a large
// result are never all held at once. While the rows of one chunk are converted on several
// threads (mostly JSON and base64 decoding of envelopes), one of them reads the next chunk; the
// connection is still used by one thread at a time. `seen` is shown each row as it is read. A
// failing step is the error; conversion failures are collected with the index of their row.
template <class T>
struct Converted {
  std::vector<T> values;                                   // in the statement's order
  std::vector<std::pair<std::size_t, StoreError>> failed;  // ascending by index
};

template <class Seen>
StoreResult<bool> read_chunk(Stmt& stmt, Rows& rows, Seen& seen) {
  constexpr std::size_t kChunk = 1024;
  rows.clear();
  while (rows.size() < kChunk) {
    NB_TRY(row, stmt.step());
    if (!row) return false;
    rows.add(stmt.get());
    seen(rows[rows.size() - 1]);
  }
  return true;
}

// The conversions go to put(index, value) as they are made, once `chunk(first, count)` was told
// the indices of their chunk; what failed is given back, ascending by index.
template <class T, class Convert, class Seen, class Chunk, class Put>
StoreResult<std::vector<std::pair<std::size_t, StoreError>>> read_each(Stmt& stmt, bool utf8,
                                                                       Convert convert, Seen seen,
                                                                       Chunk chunk, Put put) {
  std::vector<std::pair<std::size_t, StoreError>> failed;
  Rows rows(utf8), next(utf8);
  NB_TRY(more, read_chunk(stmt, rows, seen));
  std::vector<std::optional<StoreError>> errors;
  for (std::size_t first = 0; rows.size() > 0; first += errors.size()) {
    chunk(first, rows.size());
    errors.assign(rows.size(), std::nullopt);
    StoreResult<bool> next_more = false;
    next.clear();
    // Index 0 reads the next chunk; index i converts row i - 1.
    nb_base::parallel_for(rows.size() + 1, 128, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i == 0) {
          if (more) next_more = read_chunk(stmt, next, seen);
          continue;
        }
        auto value = convert(rows[i - 1]);
        if (value)
          put(first + i - 1, std::move(*value));
        else
          errors[i - 1] = std::move(value.error());
      }
    });
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (errors[i]) failed.emplace_back(first + i, std::move(*errors[i]));
    }
    if (!next_more) return std::unexpected(std::move(next_more.error()));
    more = *next_more;
    std::swap(rows, next);
  }
  return failed;
}

template <class T, class Convert, class Seen>
StoreResult<Converted<T>> read_converted(Stmt& stmt, bool utf8, Convert convert, Seen seen) {
  Converted<T> out;
  NB_TRY(failed,
         read_each<T>(
             stmt, utf8, convert, seen,
             [&](std::size_t first, std::size_t count) { out.values.resize(first + count); },
             [&](std::size_t i, T&& value) { out.values[i] = std::move(value); }));
  out.failed = std::move(failed);
  return out;
}

// The rows in the statement's order; the first failing row is the error.
template <class T, class Convert>
StoreResult<std::vector<T>> read_all(Stmt& stmt, bool utf8, Convert convert) {
  NB_TRY(converted, read_converted<T>(stmt, utf8, convert, [](const Row&) {}));
  if (!converted.failed.empty()) return std::unexpected(std::move(converted.failed.front().second));
  return std::move(converted.values);
}

// An item id as two big-endian halves, so that comparing them compares the bytes.
struct IdKey {
  std::uint64_t high = 0, low = 0;
  friend auto operator<=>(const IdKey&, const IdKey&) = default;
};

IdKey id_key(std::string_view bytes) {
  IdKey key;
  for (std::size_t i = 0; i < 8; ++i) {
    key.high = key.high << 8 | static_cast<std::uint8_t>(bytes[i]);
    key.low = key.low << 8 | static_cast<std::uint8_t>(bytes[8 + i]);
  }
  return key;
}

// Puts values[order[k]] at position k for every k.
template <class T>
void permute(std::vector<T>& values, std::vector<std::size_t> order) {
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    T held = std::move(values[k]);
    std::size_t j = k;
    while (order[j] != k) {
      values[j] = std::move(values[order[j]]);
      j = std::exchange(order[j], j);
    }
    values[j] = std::move(held);
    order[j] = j;
  }
}

std::optional<std::string> opt_json(const std::optional<Envelope>& e) {
  if (!e) return std::nullopt;
  return nb_proto::to_json(*e);
}

StoreResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(db_error(db));
  return {};
}

// Runs body in one transaction: committed when it succeeds, rolled back when anything fails.
// Inside an open transaction (a batch) it is a savepoint of that one, so it stays all or nothing.
StoreResult<void> transaction(sqlite3* db, const char* begin,
                              const std::function<StoreResult<void>()>& body) {
  const bool nested = !sqlite3_get_autocommit(db);
  if (auto r = exec(db, nested ? "SAVEPOINT nb_operation" : begin); !r) return r;
  auto r = body();
  if (r) r = exec(db, nested ? "RELEASE nb_operation" : "COMMIT");
  if (!r) {
    sqlite3_exec(db, nested ? "ROLLBACK TO nb_operation; RELEASE nb_operation" : "ROLLBACK",
                 nullptr, nullptr, nullptr);
  }
  return r;
}

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

// Creates the directory and its missing parents as 0700.
StoreResult<void> make_directories(const std::filesystem::path& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return {};
  if (auto r = make_directories(dir.parent_path()); !r) return r;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(StoreError::io(dir.string() + ": " + errno_code().message()));
  return {};
}

// The vault's directory, created 0700 or narrowed to it: in a directory that others may write,
// they could delete or replace the vault. One of another user, or one shared by its sticky bit
// (such as /tmp), is refused rather than taken over.
StoreResult<void> private_directory(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (auto r = make_directories(dir); !r) return r;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const auto ec = errno_code();
    return std::unexpected(StoreError::io(
        dir.string() + ": " + (ec.value() == ENOTDIR ? "not a directory" : ec.message())));
  }
  struct stat st {};
  std::string refused;
  if (::fstat(fd, &st) != 0) {
    refused = errno_code().message();
  } else if (st.st_uid != ::geteuid()) {
    refused = "owned by another user";
  } else if ((st.st_mode & S_ISVTX) != 0) {
    refused = "a directory shared with other users";
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    refused = errno_code().message();
  }
  ::close(fd);
  if (!refused.empty()) return std::unexpected(StoreError::io(dir.string() + ": " + refused));
  return {};
}

// Creates the file owner-only, or narrows an existing one; SQLite gives the -wal and -shm
// files it creates the database file's mode.
StoreResult<void> private_file(const std::filesystem::path& file, bool create) {
  const int fd =
      ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    if (!create && errno == ENOENT) return {};
    return std::unexpected(StoreError::io(file.string() + ": " + errno_code().message()));
  }
  const int rc = ::fchmod(fd, 0600);
  const auto ec = errno_code();
  ::close(fd);
  if (rc != 0) return std::unexpected(StoreError::io(file.string() + ": " + ec.message()));
  return {};
}

// The largest string, blob or row the connection reads or writes. The store's largest is an item
// row, two sealed copies of at most 64 KiB each; anything far larger is damage, refused as "string
// or blob too big" before SQLite allocates for it.
constexpr int kMaxValueBytes = 16 << 20;

// An entry of the schema table: type, name, table and the statement that made it (NULL for the
// indexes of primary keys).
using SchemaEntry = std::array<std::optional<std::string>, 4>;

StoreResult<std::vector<SchemaEntry>> schema_of(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &s,
                         nullptr) != SQLITE_OK)
    return std::unexpected(db_error(db));
  std::vector<SchemaEntry> entries;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    SchemaEntry& entry = entries.emplace_back();
    for (int i = 0; i < 4; ++i) {
      if (const auto* text = sqlite3_column_text(s, i))
        entry[static_cast<std::size_t>(i)].emplace(
            reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return std::unexpected(db_error(db));
  return entries;
}

// What the schema batch makes, as SQLite records it, read once from a database of nothing else.
StoreResult<std::vector<SchemaEntry>> own_schema() {
  static const StoreResult<std::vector<SchemaEntry>> made =
      []() -> StoreResult<std::vector<SchemaEntry>> {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      return std::unexpected(StoreError::io("out of memory"));
    }
    StoreResult<std::vector<SchemaEntry>> entries;
    if (auto batch = exec(db, kSchema); batch)
      entries = schema_of(db);
    else
      entries = std::unexpected(std::move(batch.error()));
    sqlite3_close(db);
    return entries;
  }();
  return made;
}

// A name from the file, fit for a message.
std::string shown(const std::optional<std::string>& name) {
  std::string out;
  for (char c : name.value_or("").substr(0, 64))
    out += c >= 0x20 && c < 0x7f ? c : '?';
  return out;
}

// Refuses a file whose schema holds anything the schema batch does not make, exactly as it makes
// it: a trigger would run inside the store's writes, a view or an altered table would answer for
// one of ours. What is missing, the batch makes.
StoreResult<void> check_schema(sqlite3* db) {
  NB_TRY(own, own_schema());
  NB_TRY(found, schema_of(db));
  for (const SchemaEntry& entry : found) {
    if (std::ranges::find(own, entry) != own.end()) continue;
    const auto ours = std::ranges::find_if(
        own, [&](const SchemaEntry& e) { return e[0] == entry[0] && e[1] == entry[1]; });
    if (ours != own.end()) {
      return std::unexpected(StoreError::io("database " + shown(entry[0]) + " " + shown(entry[1]) +
                                            " is not as this app creates it"));
    }
    return std::unexpected(StoreError::io("database holds " + shown(entry[0]) + " " +
                                          shown(entry[1]) + ", which this app does not create"));
  }
  return {};
}

}  // namespace

StoreResult<SqliteStore> SqliteStore::init(sqlite3* connection) {
  auto fail = [&](StoreError e) -> StoreResult<SqliteStore> {
    sqlite3_close_v2(connection);
    return std::unexpected(std::move(e));
  };
  // The file is outside input: its schema runs nothing that could act beyond the store's
  // statements, and no value of it is read whole past the bound.
  if (sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
    return fail(db_error(connection));
  sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  for (const char* pragma : {"PRAGMA journal_mode = 'WAL'", "PRAGMA synchronous = 'FULL'",
                             "PRAGMA secure_delete = 'ON'"}) {
    if (auto r = exec(connection, pragma); !r) return fail(r.error());
  }
  std::int64_t version = 0;
  {
    auto stmt = Stmt::prepare(connection, nullptr, "PRAGMA user_version");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) version = sqlite3_column_int64(stmt->get(), 0);
  }
  bool utf8 = true;
  {
    auto stmt = Stmt::prepare(connection, nullptr, "PRAGMA encoding");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
      utf8 = text != nullptr && std::string_view(text) == "UTF-8";
    }
  }
  if (version > kSchemaVersion) {
    return fail(
        StoreError::io("database schema " + std::to_string(version) + " is newer than this app"));
  }
  if (auto r = check_schema(connection); !r) return fail(r.error());
  // A file already at this schema is only read: a program that only reads writes nothing.
  if (auto r = exec(connection, kSchema); !r) return fail(r.error());
  if (version != kSchemaVersion) {
    if (auto r = exec(connection, "PRAGMA user_version = 1"); !r) return fail(r.error());
  }
  SqliteStore store(connection);
  store.utf8_ = utf8;
  return store;
}

StoreResult<SqliteStore> SqliteStore::open(const std::filesystem::path& file) {
  // The C calls below would silently open the name cut at the NUL.
  if (file.native().find('\0') != std::string::npos)
    return std::unexpected(StoreError::io("file name contains a NUL character"));
  if (auto r = private_directory(file.parent_path()); !r) return std::unexpected(r.error());
  if (auto r = private_file(file, true); !r) return std::unexpected(r.error());
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto r = private_file(file.string() + suffix, false); !r) return std::unexpected(r.error());
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    StoreError e = StoreError::io(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_busy_timeout(db, 5000);
  return init(db);
}

SqliteStore::SqliteStore(sqlite3* db)
    : statements_(std::make_unique<detail::StatementCache>()),
      db_(db),
      journal_(std::make_unique<detail::ItemJournal>()) {}

SqliteStore::SqliteStore(SqliteStore&& other) noexcept
    : mutex_(std::move(other.mutex_)),
      statements_(std::move(other.statements_)),
      db_(std::exchange(other.db_, nullptr)),
      item_writes_(other.item_writes_),
      journal_(std::move(other.journal_)),
      utf8_(other.utf8_) {}

SqliteStore::~SqliteStore() {
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
}

StoreResult<std::optional<Bytes>> SqliteStore::get_meta(std::string_view key) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(), "SELECT value FROM meta WHERE key = ?"));
  stmt.text(key);
  NB_TRY(found, stmt.step());
  if (!found) return std::nullopt;
  Rows rows(utf8_);
  rows.add(stmt.get());
  NB_TRY(value, blob_at(rows[0], 0));
  return value;
}

StoreResult<void> SqliteStore::put_meta(std::string_view key, std::span<const std::uint8_t> value) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
  return stmt.text(key).blob(value).run();
}

StoreResult<void> SqliteStore::delete_meta(std::string_view key) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(), "DELETE FROM meta WHERE key = ?"));
  return stmt.text(key).run();
}

StoreResult<void> SqliteStore::put_vault(const VaultRow& row) {
  if (auto r = fits_column(row.cursor, "cursor"); !r) return r;
  if (auto r = fits_column(row.manifest_version, "manifest_version"); !r) return r;
  const std::string sealed_key = nb_proto::to_json(row.sealed_key);
  const auto meta = opt_json(row.meta);
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             fill("INSERT OR REPLACE INTO vault ({}) VALUES (?,?,?,?,?,?,?)",
                                  kVaultColumns)));
  stmt.uuid(row.vault_id).text(sealed_key).opt_text(meta);
  stmt.integer(static_cast<std::int64_t>(row.cursor))
      .integer(static_cast<std::int64_t>(row.manifest_version));
  if (row.manifest_hash)
    stmt.blob(*row.manifest_hash);
  else
    stmt.null();
  return stmt.integer(row.integrity_alarm ? 1 : 0).run();
}

StoreResult<std::optional<VaultRow>> SqliteStore::vault(const Uuid& vault_id) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             fill("SELECT {} FROM vault WHERE vault_id = ?", kVaultColumns)));
  stmt.uuid(vault_id);
  NB_TRY(found, stmt.step());
  if (!found) return std::nullopt;
  Rows rows(utf8_);
  rows.add(stmt.get());
  NB_TRY(row, to_vault(rows[0]));
  return row;
}

StoreResult<std::vector<VaultRow>> SqliteStore::vaults() {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             fill("SELECT {} FROM vault ORDER BY rowid", kVaultColumns)));
  return read_all<VaultRow>(stmt, utf8_, to_vault);
}

StoreResult<void> SqliteStore::put(const Uuid& vault_id, const LocalItem& item) {
  const auto& cur = item.current;
  if (auto r = fits_column(cur.revision, "revision"); !r) return r;
  if (auto r = fits_column(item.base_revision(), "base_revision"); !r) return r;
  const auto wrapped = opt_json(cur.wrapped_item_key);
  const auto payload = opt_json(cur.payload);
  // A clean item's base is its current copy: its texts are written once.
  const auto base_json = [&](const std::optional<Envelope>& base_envelope,
                             const std::optional<Envelope>& current,
                             const std::optional<std::string>& current_json) {
    return base_envelope == current ? current_json : opt_json(base_envelope);
  };
  const auto base_wrapped =
      item.base ? base_json(item.base->wrapped_item_key, cur.wrapped_item_key, wrapped)
                : std::nullopt;
  const auto base_payload =
      item.base ? base_json(item.base->payload, cur.payload, payload) : std::nullopt;
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             fill("INSERT OR REPLACE INTO item (vault_id, {}) "
                                  "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                  kItemColumns)));
  stmt.uuid(vault_id).uuid(cur.item_id).integer(static_cast<std::int64_t>(cur.revision));
  stmt.integer(cur.deleted ? 1 : 0).opt_text(wrapped).opt_text(payload).uuid(cur.updated_by);
  stmt.text(cur.updated_at).text(item.state == ItemState::Pending ? "pending" : "clean");
  stmt.integer(static_cast<std::int64_t>(item.base_revision()));
  if (const auto& base = item.base) {
    stmt.integer(base->deleted ? 1 : 0).opt_text(base_wrapped).opt_text(base_payload);
    stmt.uuid(base->updated_by).text(base->updated_at);
  } else {
    stmt.null().null().null().null().null();
  }
  auto written = stmt.run();
  journal_->wrote(++item_writes_, vault_id, cur.item_id);
  return written;
}

StoreResult<std::optional<LocalItem>> SqliteStore::get(const Uuid& vault_id, const Uuid& item_id) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(
                   db_, statements_.get(),
                   fill("SELECT {} FROM item WHERE vault_id = ? AND item_id = ?", kItemColumns)));
  stmt.uuid(vault_id).uuid(item_id);
  NB_TRY(found, stmt.step());
  if (!found) return std::nullopt;
  Rows rows(utf8_);
  rows.add(stmt.get());
  NB_TRY(item, to_item(rows[0]));
  return item;
}

// Rows come in storage order, which reads the table front to back rather than jumping to each
// row from the index, and are put in item-id order afterwards. Should a row's item id not be the
// 16-byte blob the store writes, the listing is read again in SQLite's own order of such values.
StoreResult<std::vector<LocalItem>> SqliteStore::items_by_id(const Uuid& vault_id,
                                                             const char* filter) {
  std::lock_guard lock(*mutex_);
  bool plain_ids = true;
  std::vector<IdKey> keys;
  StoreResult<Converted<LocalItem>> converted;
  {
    NB_TRY(stmt,
           Stmt::prepare(
               db_, statements_.get(),
               fill("SELECT {} FROM item NOT INDEXED WHERE vault_id = ?", kItemColumns) + filter));
    stmt.uuid(vault_id);
    converted = read_converted<LocalItem>(stmt, utf8_, to_item, [&](const Row& row) {
      plain_ids = plain_ids && row.type(0) == SQLITE_BLOB && row.data(0).size() == 16;
      if (plain_ids) keys.push_back(id_key(row.data(0)));
    });
  }
  if (!converted) return std::unexpected(std::move(converted.error()));
  if (!plain_ids) {
    NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                               fill("SELECT {} FROM item WHERE vault_id = ?", kItemColumns) +
                                   filter + " ORDER BY item_id"));
    stmt.uuid(vault_id);
    return read_all<LocalItem>(stmt, utf8_, to_item);
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  if (!converted->failed.empty()) {
    auto first = std::min_element(
        converted->failed.begin(), converted->failed.end(),
        [&](const auto& a, const auto& b) { return keys[a.first] < keys[b.first]; });
    return std::unexpected(std::move(first->second));
  }
  permute(converted->values, std::move(order));
  return std::move(converted->values);
}

StoreResult<std::vector<LocalItem>> SqliteStore::list(const Uuid& vault_id) {
  return items_by_id(vault_id, "");
}

StoreResult<Store::ListPart> SqliteStore::list_part(const Uuid& vault_id, std::uint64_t from,
                                                    std::size_t most, const TakeItem& take) {
  // A part starts at a rowid, offset so that 0 is the smallest (another program may have
  // written any).
  constexpr std::uint64_t kOffset = std::uint64_t{1} << 63;
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  most = std::clamp<std::size_t>(most, 1, kLast);
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             fill("SELECT {}, rowid FROM item NOT INDEXED WHERE vault_id = ? "
                                  "AND rowid >= ? ORDER BY rowid LIMIT ?",
                                  kItemColumns)));
  stmt.uuid(vault_id)
      .integer(static_cast<std::int64_t>(from - kOffset))
      .integer(static_cast<std::int64_t>(most));
  ListPart part;
  std::int64_t last = 0;
  NB_TRY(failed, read_each<LocalItem>(
                     stmt, utf8_, to_item,
                     [&](const Row& row) {
                       last = row.integer(14);
                       ++part.count;
                     },
                     [](std::size_t, std::size_t) {}, take));
  if (!failed.empty()) return std::unexpected(std::move(failed.front().second));
  if (part.count == most && last < kLast)
    part.next = static_cast<std::uint64_t>(last) + kOffset + 1;
  return part;
}

StoreResult<std::vector<LocalItem>> SqliteStore::pending(const Uuid& vault_id) {
  return items_by_id(vault_id, " AND state = 'pending'");
}

StoreResult<void> SqliteStore::remove(const Uuid& vault_id, const Uuid& item_id) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             "DELETE FROM item WHERE vault_id = ? AND item_id = ?"));
  auto removed = stmt.uuid(vault_id).uuid(item_id).run();
  journal_->wrote(++item_writes_, vault_id, item_id);
  return removed;
}

StoreResult<void> SqliteStore::push_history(const Uuid& vault_id, const Uuid& item_id,
                                            const HistoryEntry& entry) {
  if (auto r = fits_column(entry.revision, "revision"); !r) return r;
  std::lock_guard lock(*mutex_);
  return transaction(db_, "BEGIN", [&]() -> StoreResult<void> {
    const std::string wrapped = nb_proto::to_json(entry.wrapped_item_key);
    const std::string payload = nb_proto::to_json(entry.payload);
    NB_TRY(insert, Stmt::prepare(db_, statements_.get(),
                                 "INSERT INTO history (vault_id, item_id, revision, "
                                 "wrapped_item_key, payload, saved_at) VALUES (?,?,?,?,?,?)"));
    insert.uuid(vault_id).uuid(item_id).integer(static_cast<std::int64_t>(entry.revision));
    insert.text(wrapped).text(payload).integer(entry.saved_at);
    if (auto r = insert.run(); !r) return r;
    NB_TRY(prune, Stmt::prepare(db_, statements_.get(),
                                "DELETE FROM history WHERE vault_id = ?1 AND item_id = ?2 AND "
                                "seq NOT IN (SELECT seq FROM history WHERE vault_id = ?1 AND "
                                "item_id = ?2 ORDER BY seq DESC LIMIT ?3)"));
    return prune.uuid(vault_id).uuid(item_id).integer(kHistoryKept).run();
  });
}

StoreResult<std::vector<HistoryEntry>> SqliteStore::history(const Uuid& vault_id,
                                                            const Uuid& item_id) {
  std::lock_guard lock(*mutex_);
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(),
                             "SELECT revision, wrapped_item_key, payload, saved_at FROM history "
                             "WHERE vault_id = ? AND item_id = ? ORDER BY seq DESC"));
  stmt.uuid(vault_id).uuid(item_id);
  return read_all<HistoryEntry>(stmt, utf8_, to_history);
}

// One transaction, so a failure part-way leaves the vault as it was rather than half-wiped.
StoreResult<void> SqliteStore::wipe() {
  std::lock_guard lock(*mutex_);
  auto wiped = transaction(db_, "BEGIN", [&] {
    return exec(db_, "DELETE FROM history; DELETE FROM item; DELETE FROM vault; DELETE FROM meta;");
  });
  journal_->forget(++item_writes_);
  return wiped;
}

// A rollback moves the count of item writes as well: what was read inside the transaction may be
// gone.
StoreResult<void> SqliteStore::run_batch(const std::function<bool()>& body) {
  std::lock_guard lock(*mutex_);
  // Kept prepared: a pull opens a savepoint for every record it applies.
  const auto run = [&](const char* sql) -> StoreResult<void> {
    NB_TRY(stmt, Stmt::prepare(db_, statements_.get(), sql));
    return stmt.run();
  };
  const bool nested = !sqlite3_get_autocommit(db_);
  if (auto r = run(nested ? "SAVEPOINT nb_batch" : "BEGIN IMMEDIATE"); !r) return r;
  const auto began = item_writes_;
  const auto roll_back = [&] {
    if (!sqlite3_get_autocommit(db_)) {
      if (nested) {
        (void)run("ROLLBACK TO nb_batch");
        (void)run("RELEASE nb_batch");
      } else {
        (void)run("ROLLBACK");
      }
    }
    rolled_back(began);
  };
  bool keep = false;
  try {
    keep = body();
  } catch (...) {
    roll_back();
    throw;
  }
  // SQLite ends the whole transaction itself on some failures (a full disk, an I/O error): then
  // nothing of the batch is left to commit.
  if (sqlite3_get_autocommit(db_)) {
    rolled_back(began);
    return std::unexpected(StoreError::io("the batch was rolled back"));
  }
  if (!keep) {
    roll_back();
    return {};
  }
  if (auto r = run(nested ? "RELEASE nb_batch" : "COMMIT"); !r) {
    roll_back();
    return r;
  }
  return {};
}

// The items written since `began` are back as they were: a cache that read them meanwhile reads
// them again.
void SqliteStore::rolled_back(std::uint64_t began) {
  journal_->rolled_back(began, ++item_writes_);
}

StoreResult<std::uint64_t> SqliteStore::others_commits() {
  NB_TRY(stmt, Stmt::prepare(db_, statements_.get(), "PRAGMA data_version"));
  NB_TRY(row, stmt.step());
  if (!row) return std::unexpected(StoreError::io("PRAGMA data_version gave no row"));
  return static_cast<std::uint64_t>(sqlite3_column_int64(stmt.get(), 0));
}

// data_version moves with other connections' commits only; this connection's own writes show in
// its count of changed rows.
StoreResult<StoreVersion> SqliteStore::version() {
  std::lock_guard lock(*mutex_);
  NB_TRY(others, others_commits());
  return StoreVersion{others, static_cast<std::uint64_t>(sqlite3_total_changes64(db_))};
}

StoreResult<StoreVersion> SqliteStore::items_version() {
  std::lock_guard lock(*mutex_);
  NB_TRY(others, others_commits());
  return StoreVersion{others, item_writes_};
}

StoreResult<Store::ItemChanges> SqliteStore::item_changes(const Uuid& vault_id,
                                                          const StoreVersion& since) {
  std::lock_guard lock(*mutex_);
  NB_TRY(others, others_commits());
  ItemChanges changes{{others, item_writes_}, std::nullopt};
  if (since.others == others && since.own <= item_writes_)
    changes.items = journal_->since(since.own, vault_id);
  return changes;
}

}  // namespace nb_store
