// What a list shows of an item. Nearly every stored item text is our own writer's, so that form
// is recognised and read member by member without building a tree, the secret members only
// stepped over. Any other text (another version's, a damaged or a hostile one) goes to the whole
// reader, which alone decides what it holds and words its errors.
#include <charconv>
#include <cstring>
#include <limits>

#include "nb_base/unicode.hpp"
#include "nb_model/item.hpp"

namespace nb_model {
namespace {

constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Non-zero when a byte of the word is below n (n at most 0x80); never zero when one is.
constexpr std::uint64_t byte_below(std::uint64_t word, std::uint8_t n) {
  return (word - kOnes * n) & ~word & kHighs;
}

// Non-zero when a byte of the word is b; never zero when one is.
constexpr std::uint64_t byte_is(std::uint64_t word, char b) {
  return byte_below(word ^ (kOnes * static_cast<std::uint8_t>(b)), 1);
}

// A cursor over a text in the written form. Each step consumes what it expects and says so, or
// says no and the whole reading is given up.
class Written {
 public:
  explicit Written(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }

  bool take(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
        std::memcmp(p_, literal.data(), literal.size()) != 0)
      return false;
    p_ += literal.size();
    return true;
  }

  // A string, its contents into *out when given; such a string must hold no escape (decoding
  // them is the whole reader's work). A string only stepped over may hold the short escapes.
  bool string(std::string* out) {
    if (!take("\"")) return false;
    const char* start = p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if (byte_is(word, '"') | byte_is(word, '\\') | byte_below(word, 0x20)) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        if (out || end_ - p_ < 2 || std::strchr("\"\\/bfnrt", p_[1]) == nullptr || p_[1] == '\0')
          return false;
        p_ += 2;
      } else if (c < 0x20) {
        return false;
      } else {
        ++p_;
      }
    }
    const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!nb_base::is_valid_utf8(raw)) return false;
    if (out) out->assign(raw);
    return true;
  }

  // null, or a string; `present` tells which.
  bool string_or_null(std::string* out, bool& present) {
    present = !take("null");
    return !present || string(out);
  }

  bool optional_string(std::optional<std::string>& out) {
    bool present = false;
    std::string s;
    if (!string_or_null(&s, present)) return false;
    if (present) out = std::move(s);
    return true;
  }

  bool skipped_optional_string(bool& present) { return string_or_null(nullptr, present); }

  // An array of strings, kept in *out when given.
  bool strings(std::vector<std::string>* out) {
    if (!take("[")) return false;
    if (take("]")) return true;
    do {
      if (!string(out ? &out->emplace_back() : nullptr)) return false;
    } while (take(","));
    return take("]");
  }

  // An integer without a fraction or an exponent within the member's range: at most `max`, or
  // for a negative one at most `max` + 1 in magnitude. "-0" is not the writer's.
  bool integer(bool negative, std::uint64_t max) {
    if (negative && take("-")) {
      if (p_ == end_ || *p_ == '0') return false;
      ++max;
    }
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
      ++p_;
    if (p_ == start || (*start == '0' && p_ - start > 1)) return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(start, p_, value);
    return error == std::errc{} && end == p_ && value <= max;
  }

  bool bytes() {
    if (!take("[")) return false;
    if (take("]")) return true;
    do {
      if (!integer(false, 255)) return false;
    } while (take(","));
    return take("]");
  }

  bool passkeys() {
    if (!take("[")) return false;
    if (take("]")) return true;
    do {
      if (!(take(R"({"credential_id":)") && bytes() && take(R"(,"rp_id":)") && string(nullptr) &&
            take(R"(,"user_handle":)") && bytes() && take(R"(,"user_name":)") && string(nullptr) &&
            take(R"(,"private_key":)") && bytes() && take(R"(,"sign_count":)") &&
            integer(false, kU32) && take(R"(,"created_at":)") && integer(true, kI64) && take("}")))
        return false;
    } while (take(","));
    return take("]");
  }

 private:
  const char* p_;
  const char* end_;
};

std::optional<ItemKind> kind_of(std::string_view word) {
  const auto& words = nb_base::json::Words<ItemKind>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<ItemKind>(i);
  }
  return std::nullopt;
}

}  // namespace

ItemListing ItemListing::of(Item&& item) {
  return ItemListing{item.id,
                     item.kind,
                     std::move(item.title),
                     std::move(item.username),
                     std::move(item.urls),
                     item.favorite,
                     item.totp.has_value(),
                     std::move(item.tags),
                     std::move(item.sign_in_with),
                     item.app_settings.has_value()};
}

std::optional<ItemListing> ItemListing::read_written(std::string_view text) {
  Written in(text);
  ItemListing l;
  std::string word;
  bool present = false;
  if (!in.take(R"({"id":)") || !in.string(&word)) return std::nullopt;
  const auto id = nb_base::Uuid::parse(word);
  if (!id) return std::nullopt;
  l.id = *id;
  if (!in.take(R"(,"kind":)") || !in.string(&word)) return std::nullopt;
  const auto kind = kind_of(word);
  if (!kind) return std::nullopt;
  l.kind = *kind;
  if (!(in.take(R"(,"title":)") && in.string(&l.title) && in.take(R"(,"username":)") &&
        in.optional_string(l.username) && in.take(R"(,"password":)") &&
        in.skipped_optional_string(present) && in.take(R"(,"urls":)") && in.strings(&l.urls) &&
        in.take(R"(,"totp":)") && in.skipped_optional_string(l.has_totp) &&
        in.take(R"(,"notes":)") && in.skipped_optional_string(present) &&
        in.take(R"(,"passkeys":)") && in.passkeys() && in.take(R"(,"tags":)") &&
        in.strings(&l.tags) && in.take(R"(,"favorite":)")))
    return std::nullopt;
  if (in.take("true"))
    l.favorite = true;
  else if (!in.take("false"))
    return std::nullopt;
  if (!in.take(R"(,"android_apps":)") || !in.strings(nullptr)) return std::nullopt;
  if (in.take(R"(,"sign_in_with":{"provider":)")) {
    auto& s = l.sign_in_with.emplace();
    if (!in.string(&s.provider)) return std::nullopt;
    if (in.take(R"(,"account":)") && !in.string(&s.account.emplace())) return std::nullopt;
    if (!in.take("}")) return std::nullopt;
  }
  if (!(in.take(R"(,"created_at":)") && in.integer(true, kI64) && in.take(R"(,"modified_at":)") &&
        in.integer(true, kI64) && in.take(R"(,"seq":)") && in.integer(false, kU64) &&
        in.take("}") && in.at_end()))
    return std::nullopt;
  return l;
}

std::expected<ItemListing, nb_base::json::Error> ItemListing::from_json(std::string_view text) {
  if (auto written = read_written(text)) return std::move(*written);
  auto item = Item::from_json(text);
  if (!item) return std::unexpected(std::move(item.error()));
  return of(std::move(*item));
}

}  // namespace nb_model
