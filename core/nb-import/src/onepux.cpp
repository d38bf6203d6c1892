// The "export.data" document of a 1PUX archive, walked as a JSON value: keys of another type than
// expected count as absent, and values without a field of their own go into the notes.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "nb_base/json.hpp"
#include "nb_base/unicode.hpp"
#include "nb_import/readers.hpp"
#include "reader_text.hpp"

namespace nb_import::onepux {
namespace {

using nb_base::SecretString;
using nb_base::json::Value;
using nb_model::ItemKind;

// Null means "not there" both going in and coming out, so lookups can be chained without checks in
// between: string_at(object_at(&vault, "attrs"), "name") gives nothing when attrs is absent or is
// a list.
const Value* member(const Value* object, std::string_view key) {
  return object && object->is_object() ? object->find(key) : nullptr;
}
const Value* object_at(const Value* object, std::string_view key) {
  const Value* v = member(object, key);
  return v && v->is_object() ? v : nullptr;
}
const Value::Array* array_at(const Value* object, std::string_view key) {
  const Value* v = member(object, key);
  return v && v->is_array() ? &v->items() : nullptr;
}
// Null in the same cases as array_at. The cast is valid because the caller holds the object itself
// as non-const; vault() needs changeable elements so that it can wipe them after reading.
Value::Array* mutable_array_at(Value& object, std::string_view key) {
  // find() hands out a const view of what the caller may change.
  return const_cast<Value::Array*>(array_at(&object, key));
}
// The view points into the tree, so its text must be copied before the value it came from is
// wiped.
std::optional<std::string_view> string_at(const Value* object, std::string_view key) {
  const Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->text();
}
// A number that as_i64 cannot give as an integer counts as absent too, and callers then use their
// own default.
std::optional<std::int64_t> integer_at(const Value* object, std::string_view key) {
  const Value* v = member(object, key);
  return v && v->is_number() ? v->as_i64() : std::nullopt;
}
// A string that is not blank.
std::optional<std::string_view> filled_at(const Value* object, std::string_view key) {
  auto s = string_at(object, key);
  if (!s || is_blank(*s)) return std::nullopt;
  return s;
}

// The defaults describe a category that category_of does not list: a secure note, counted as
// other. The members are filled by position there, so their order must match its braces.
struct Category {
  ItemKind kind = ItemKind::SecureNote;
  bool login_rules = false;
  bool password_in_details = false;
  bool other = true;
};

// "003" and an unlisted id both give a secure note and differ only in `other`, which feeds a
// warning in finish(). An absent categoryUuid becomes "" and reaches the last return. "005"
// follows the login rules like "001", but also takes its password from the details object.
Category category_of(const Value& item) {
  const auto uuid = string_at(&item, "categoryUuid").value_or("");
  if (uuid == "001") return {ItemKind::Login, true, false, false};
  if (uuid == "005") return {ItemKind::Login, true, true, false};
  if (uuid == "002") return {ItemKind::Card, false, false, false};
  if (uuid == "003") return {ItemKind::SecureNote, false, false, false};
  if (uuid == "004") return {ItemKind::Identity, false, false, false};
  return {};
}

// The proleptic Gregorian date of a day count from 1970-01-01.
std::string civil_date(std::int64_t days) {
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days; 719468 is the distance from 0000-03-01 to 1970-01-01. For day 0, z is 719468, era 4, doe
  // 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  // Division truncates towards zero, so a negative z is shifted first to round down: z = -1 gives
  // -146097 / 146097 = -1, and doe stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[72];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return text;
}

// Rounds down where plain division rounds towards zero: for one second before 1970, -1 / 86400 is
// 0, less 1 is -1, which civil_date shows as 1969-12-31. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

SecretString compact(const Value& v) {
  nb_base::json::Writer w;
  w.value(v);
  return w.take_secret();
}

// The text of one section field's payload.
SecretString field_text(std::string_view type, const Value& payload) {
  // An empty result is how a payload is left out: push_field_line writes no line for a blank
  // value.
  switch (payload.type()) {
    case Value::Type::null:
      return {};
    case Value::Type::boolean:
      return SecretString(payload.as_bool() ? "true" : "false");
    case Value::Type::number: {
      const auto n = payload.as_i64();
      if (n && type == "date") return SecretString(civil_date(floor_div(*n, 86400)));
      // The number holds year * 100 + month: 202512 becomes "12/2025". Zero and negative numbers
      // keep their plain text.
      if (n && type == "monthYear" && *n >= 1) {
        char text[72];
        std::snprintf(text, sizeof text, "%02lld/%lld", static_cast<long long>(*n % 100),
                      static_cast<long long>(*n / 100));
        return SecretString(text);
      }
      return SecretString(payload.text());
    }
    case Value::Type::string:
      return SecretString(payload.text());
    case Value::Type::object:
      if (type == "email") return SecretString(string_at(&payload, "email_address").value_or(""));
      if (type == "sshKey") return SecretString(string_at(&payload, "privateKey").value_or(""));
      if (type == "address") {
        SecretString joined;
        // The parts come in this fixed order whatever their order in the JSON, and blank ones
        // leave no stray comma: a street and a country alone give "street, country".
        for (std::string_view part : {"street", "city", "state", "zip", "country"}) {
          if (auto s = filled_at(&payload, part)) {
            if (!joined.empty()) joined += ", ";
            joined += *s;
          }
        }
        return joined;
      }
      // An object of any other type is kept whole as JSON text, so its content still reaches the
      // notes.
      return compact(payload);
    case Value::Type::array:
      return compact(payload);
  }
  return {};
}

// Running totals over all vaults of a document. Archived items are counted in `items` as well;
// deleted ones are not, so they use up none of the item limit.
struct Counters {
  std::uint64_t items = 0;
  std::uint64_t deleted = 0;
  std::uint64_t other = 0;
  std::uint64_t archived = 0;
  std::uint64_t history = 0;
  std::uint64_t attachments = 0;
};

// Reads the vaults of one document into `out`. One Reader serves all vaults, because the item
// limit and the totals span them; finish() comes once, after the last vault, to turn the totals
// into warnings. It keeps references to the limits and the output, which must outlive it.
class Reader {
 public:
  Reader(std::int64_t now, const Limits& limits, Parsed& out)
      : now_(now), limits_(limits), out_(out) {}

  // Each element is released once read, so that the tree shrinks as the items grow.
  std::expected<void, ImportError> vault(Value& vault, bool tag_vaults) {
    const auto name = string_at(object_at(&vault, "attrs"), "name");
    auto* items = mutable_array_at(vault, "items");
    if (!items) return {};
    for (auto& element : *items) {
      // The destructor runs at the end of each pass, also on `continue` and on an error return, so
      // skipped and refused elements are wiped too. The item must therefore hold copies by then,
      // not views into the element.
      struct Release {
        Value& v;
        ~Release() { wipe_value(v); }
      } release{element};
      // Checked before the element is read: with a limit of 5 and five items imported, the next
      // element ends the import, and the caller returns the error instead of the items.
      if (counts_.items >= limits_.max_items)
        return std::unexpected(ImportError::malformed(more_than_items(limits_.max_items)));
      if (!element.is_object())
        return std::unexpected(ImportError::malformed("item is not an object"));
      const auto state = string_at(&element, "state");
      if (state == "deleted" || state == "trashed") {
        ++counts_.deleted;
        continue;
      }
      auto item = read_item(element, state == "archived");
      // The vault name follows the item's own tags and "Archived". It is a view into the vault's
      // attrs, which the wiping of elements leaves alone.
      if (tag_vaults && name && !name->empty()) item.tags.emplace_back(*name);
      out_.items.push_back(std::move(item));
      ++counts_.items;
    }
    return {};
  }

  // The archive's file count is used only when no item named an attachment; otherwise the same
  // files could be reported twice. Both counts are capped at the 32-bit maximum before the cast,
  // which would otherwise wrap.
  void finish(std::uint64_t attachment_files) {
    out_.attachments_skipped = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(counts_.attachments, std::numeric_limits<std::uint32_t>::max()));
    if (counts_.attachments == 0 && attachment_files != 0) {
      out_.attachments_skipped = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(attachment_files, std::numeric_limits<std::uint32_t>::max()));
      out_.warnings.push_back(
          std::to_string(attachment_files) +
          " file(s) in the archive were not imported (attachments are not supported yet)");
    }
    auto warn = [&](std::uint64_t n, std::string text) {
      if (n != 0) out_.warnings.push_back(std::move(text));
    };
    warn(counts_.history, std::to_string(counts_.history) +
                              " previous password(s) from password history were not imported");
    warn(counts_.other, std::to_string(counts_.other) +
                            " item(s) of other categories were imported as secure notes");
    warn(counts_.archived, archived_warning(counts_.archived));
    warn(counts_.deleted, std::to_string(counts_.deleted) + " deleted item(s) were skipped");
  }

 private:
  nb_model::Item read_item(const Value& element, bool archived) {
    const Category category = category_of(element);
    if (category.other) ++counts_.other;
    const Value* overview = object_at(&element, "overview");
    const Value* details = object_at(&element, "details");

    std::string_view title = nb_base::trim_white_space(string_at(overview, "title").value_or(""));
    auto item = nb_model::Item::create(title.empty() ? "Untitled" : title, now_);
    item.kind = category.kind;
    item.created_at = integer_at(&element, "createdAt").value_or(now_);
    // An update time before the creation time is raised to it: created 100 and updated 50 give
    // 100. Without an update time the import time is used.
    const auto updated = integer_at(&element, "updatedAt");
    item.modified_at = updated ? std::max(*updated, item.created_at) : now_;
    item.favorite = integer_at(&element, "favIndex").value_or(0) >= 1;

    if (const auto* tags = array_at(overview, "tags")) {
      for (const auto& tag : *tags) {
        if (tag.is_string()) item.tags.emplace_back(tag.text());
      }
    }
    if (archived) {
      item.tags.emplace_back("Archived");
      ++counts_.archived;
    }

    if (const auto* urls = array_at(overview, "urls")) {
      for (const auto& entry : *urls) {
        if (auto url = filled_at(&entry, "url")) item.urls.emplace_back(*url);
      }
    }
    // The single url goes first, ahead of the list, unless the list already has the same text;
    // then the list keeps its order.
    if (auto url = string_at(overview, "url");
        url && !url->empty() &&
        std::find(item.urls.begin(), item.urls.end(), *url) == item.urls.end())
      item.urls.insert(item.urls.begin(), std::string(*url));

    if (auto notes = filled_at(details, "notesPlain")) item.notes = SecretString(*notes);

    SecretString extra;
    // This runs before the login fields, so a password found here wins, and a field designated as
    // password later becomes a line in the notes.
    if (category.password_in_details) {
      if (auto password = filled_at(details, "password")) item.password = SecretString(*password);
    } else if (auto password = string_at(details, "password")) {
      push_field_line(extra, "Password", *password);
    }

    if (const auto* fields = array_at(details, "loginFields")) {
      for (const auto& field : *fields)
        login_field(field, category, item, extra);
    }
    if (const auto* sections = array_at(details, "sections")) {
      for (const auto& section : *sections)
        read_section(section, item, extra);
    }
    if (const Value* document = object_at(details, "documentAttributes"))
      attachment(item, *document);
    if (const auto* history = array_at(details, "passwordHistory"))
      counts_.history += history->size();

    // Comes after notesPlain is stored and all lines are collected, since it joins the two: the
    // original notes stay on top and the lines follow under the heading.
    append_to_notes(extra, item, "\u2014 Imported from 1Password \u2014");
    return item;
  }

  // The first filled field of each designation sets the username or password; a later one becomes
  // a line in the notes. A blank designated field is dropped and leaves the place open for the
  // next.
  static void login_field(const Value& field, const Category& category, nb_model::Item& item,
                          SecretString& extra) {
    const std::string_view value = string_at(&field, "value").value_or("");
    const auto designation = string_at(&field, "designation");
    if (category.login_rules && designation == "username" && !item.username) {
      if (!is_blank(value)) item.username = std::string(value);
      return;
    }
    if (category.login_rules && designation == "password" && !item.password) {
      if (!is_blank(value)) item.password = SecretString(value);
      return;
    }
    const std::string_view name = string_at(&field, "name").value_or("");
    push_field_line(extra, name.empty() ? "Form field" : name, value);
  }

  void read_section(const Value& section, nb_model::Item& item, SecretString& extra) {
    // The title is written as "[title]", after an empty line if text came before. It is written
    // before the fields are looked at, so it does not depend on whether they give any lines.
    if (auto title = nb_base::trim_white_space(string_at(&section, "title").value_or(""));
        !title.empty()) {
      if (!extra.empty()) extra += "\n";
      extra += "[";
      extra += title;
      extra += "]\n";
    }
    const auto* fields = array_at(&section, "fields");
    if (!fields) return;
    for (const auto& field : *fields) {
      std::string_view label = string_at(&field, "title").value_or("");
      if (label.empty()) label = string_at(&field, "id").value_or("");
      const Value* value = object_at(&field, "value");
      if (!value || value->members().empty()) continue;
      std::vector<const Value::Member*> entries;
      for (const auto& m : value->members())
        entries.push_back(&m);
      // Sorting by key makes the order of the lines independent of the member order in the JSON;
      // equal keys stay as they were.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto* a, const auto* b) { return a->key < b->key; });
      for (const auto* entry : entries) {
        const std::string_view type = entry->key;
        const Value& payload = entry->value;
        // Only the first filled one-time code becomes the item's totp. A second one goes on to
        // field_text and is kept as a line.
        if (type == "totp" && payload.is_string() && !item.totp && !is_blank(payload.text())) {
          item.totp = SecretString(nb_base::trim_white_space(payload.text()));
        } else if (type == "file") {
          attachment(item, payload);
        } else {
          const SecretString text = field_text(type, payload);
          push_field_line(extra, label, text.view());
        }
      }
    }
  }

  // Uses the item's title in the warning, so the item must have been given its title before.
  // Counts each attachment, not each item that has some.
  void attachment(const nb_model::Item& item, const Value& payload) {
    ++counts_.attachments;
    const auto name = string_at(&payload, "fileName");
    const std::string_view file = name && !name->empty() ? *name : "unnamed";
    out_.warnings.push_back("\"" + item.title + "\": attachment \"" + std::string(file) +
                            "\" was not imported (attachments are not supported yet)");
  }

  std::int64_t now_;
  const Limits& limits_;
  Parsed& out_;
  Counters counts_;
};

// Overwrites string values in place, going down through arrays and objects. The values keep their
// type and length, so the tree can still be walked during the recursion.
void wipe_strings(Value& v) noexcept {
  switch (v.type()) {
    case Value::Type::string: {
      // The value owns its text; only the view handed out is const.
      const std::string_view text = v.text();
      nb_base::wipe(const_cast<char*>(text.data()), text.size());
      break;
    }
    case Value::Type::array:
      for (auto& item : v.items())
        wipe_strings(item);
      break;
    case Value::Type::object:
      for (auto& m : v.members())
        wipe_strings(m.value);
      break;
    default:
      break;
  }
}

}  // namespace

// The overwriting has to come first: the assignment gives up the old tree, and its text could no
// longer be reached afterwards.
void wipe_value(Value& value) noexcept {
  wipe_strings(value);
  value = Value();
}

namespace {

std::expected<Value, ImportError> read_json(std::string_view json) {
  auto doc = nb_base::json::parse(json);
  if (!doc)
    return std::unexpected(ImportError::malformed("export.data: " + doc.error().to_string()));
  return std::move(*doc);
}

// The items of the document, which is wiped on every outcome.
std::expected<Parsed, ImportError> read_items(Value doc, std::uint64_t attachment_files,
                                              std::int64_t now, const Limits& limits) {
  // Declared ahead of the other locals, so it is destroyed after them, on success as on error. The
  // parsed items have their own copies and do not depend on the tree.
  struct Wiper {
    Value& v;
    ~Wiper() { wipe_value(v); }
  } wiper{doc};

  const auto* accounts = array_at(&doc, "accounts");
  if (!accounts) return std::unexpected(ImportError::malformed("export.data has no accounts"));
  // Vaults are counted over all accounts before any is read, because even the first item must know
  // whether to carry its vault's name: one vault gives no such tag, two or more do.
  std::uint64_t vaults = 0;
  for (const auto& account : *accounts) {
    if (const auto* list = array_at(&account, "vaults")) vaults += list->size();
  }

  Parsed parsed;
  Reader reader(now, limits, parsed);
  for (auto& account : *mutable_array_at(doc, "accounts")) {
    auto* list = mutable_array_at(account, "vaults");
    if (!list) continue;
    for (auto& vault : *list) {
      if (auto ok = reader.vault(vault, vaults >= 2); !ok) return std::unexpected(ok.error());
    }
  }
  reader.finish(attachment_files);
  return parsed;
}

}  // namespace

// For a document already taken out of its archive; the caller supplies the number of attachment
// files that parse() gets from read_export_data.
std::expected<Parsed, ImportError> parse_document(std::string_view json,
                                                  std::uint64_t attachment_files, std::int64_t now,
                                                  const Limits& limits) {
  auto doc = read_json(json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_items(std::move(*doc), attachment_files, now, limits);
}

std::expected<Parsed, ImportError> parse(nb_base::ByteView data, std::int64_t now,
                                         const Limits& limits) {
  auto entry = read_export_data(data, limits);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto doc = read_json({reinterpret_cast<const char*>(entry->bytes.data()), entry->bytes.size()});
  // The tree holds its own copies: the entry's bytes go (wiped) before the items are made.
  entry->bytes = nb_base::SecretBytes();
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_items(std::move(*doc), entry->attachment_files, now, limits);
}

}  // namespace nb_import::onepux
