/*
 * Supplies the model records with equality, hashes, text forms and tag handling. A record's
 * fields() overload lists its members once, and both operator== and std::hash walk that list, so
 * records that compare equal also hash alike. Strings and secrets in the list go through
 * composed(), which makes two spellings of the same accented text count as one. Tags follow
 * another rule: they are matched by ICU case folding and sorted by a collator. The functions keep
 * no state between calls; the provider table is built at compile time.
 */
#include "nb_kit/model.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>
#include <unordered_set>

#include "nb_base/unicode.hpp"
#include "nb_model/item.hpp"

namespace nb_kit {
namespace {

// ASCII text is already in NFC, so composed() can return early without ICU. The cast matters where
// char is signed: byte 0xC3 would be negative there and pass as below 0x80. Empty text counts as
// ASCII.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The instance belongs to ICU and must not be deleted, hence a reference.
const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) std::abort();  // ICU's data is part of the program
  return *n;
}

// The NFC form, or nothing when the text is already in it (or is not UTF-8).
std::optional<std::string> composed(std::string_view text) {
  // Validity is checked before the conversion because fromUTF8 turns ill-formed bytes into U+FFFD,
  // which would make "\xff" and "\xfe" equal.
  if (isAscii(text) || !nb_base::is_valid_utf8(text)) return std::nullopt;
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (nfc().isNormalized(unicode, status) && U_SUCCESS(status)) return std::nullopt;
  // ICU calls do nothing when handed a failed status, so a failure of isNormalized must be cleared
  // before normalize can run.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc().normalize(unicode, status);
  // A failed normalization looks the same to callers as text already composed, so they fall back
  // to its bytes.
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// Does not check validity: ill-formed bytes come out as U+FFFD instead of causing an error.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
}

// Folds case beyond ASCII, so "É" equals "é". The texts are not normalized first, unlike in
// canonicallyEqual().
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

// ---- field-wise equality and hashing under canonical equivalence ----

bool same(const std::string& a, const std::string& b) {
  // The string overloads have to stand before the templates below. For std::string, a template
  // finds later functions only through namespace std, so an overload declared further down would
  // be missed.
  return canonicallyEqual(a, b);
}
bool same(const SecretString& a, const SecretString& b) {
  return canonicallyEqual(a, b);
}
template <class T>
bool same(const T& a, const T& b) {
  // Takes whatever has no closer overload, such as numbers, enums and dates. A SignInWith compared
  // here uses its own operator== and so keeps canonical equivalence.
  return a == b;
}
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both are empty or both hold a value at this point, so testing one is enough.
  return !a || same(*a, *b);
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  // The size check also keeps b[i] in range in the loop. Order counts: the same tags in another
  // order are not equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
// Pairs the two tuples by index and stops at the first pair that differs. An empty field list
// would compare equal.
template <class... T>
bool sameFields(const std::tuple<const T&...>& a, const std::tuple<const T&...>& b) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (same(std::get<I>(a), std::get<I>(b)) && ...);
  }
  (std::index_sequence_for<T...>{});
}

// Folds one hash into the seed. The seed's own shifted bits take part, so the order of the calls
// affects the result, and the constant makes even a zero hash change a zero seed.
void mix(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2);
}
std::size_t hashOf(const std::string& s) {
  return canonicalHash(s);
}
std::size_t hashOf(const SecretString& s) {
  return canonicalHash(s);
}
std::size_t hashOf(bool v) {
  return std::hash<bool>{}(v);
}
std::size_t hashOf(std::int64_t v) {
  return std::hash<std::int64_t>{}(v);
}
std::size_t hashOf(ItemKind v) {
  return std::hash<int>{}(static_cast<int>(v));
}
// The offset gives a platform a different hash from the item kind with the same number.
std::size_t hashOf(DevicePlatform v) {
  return std::hash<int>{}(static_cast<int>(v)) + 17;
}
std::size_t hashOf(Date v) {
  return std::hash<Date::rep>{}(v.time_since_epoch().count());
}
// Uses the specialisation defined at the end of the file, which comes back to hashFields() with
// the fields of the SignInWith.
std::size_t hashOf(const SignInWith& v) {
  return std::hash<SignInWith>{}(v);
}
template <class T>
std::size_t hashOf(const std::optional<T>& v) {
  // An empty optional gives 0, while a held value whose own hash is 0 gives 0 * 31 + 1 = 1, so the
  // two stay apart.
  return v ? hashOf(*v) * 31 + 1 : 0;
}
template <class T>
std::size_t hashOf(const std::vector<T>& v) {
  // Starting from the size separates an empty vector from one whose elements hash to little, and
  // mixing in order matches the positional comparison in same().
  std::size_t seed = v.size();
  for (const auto& e : v)
    mix(seed, hashOf(e));
  return seed;
}
template <class... T>
std::size_t hashFields(const std::tuple<const T&...>& t) {
  std::size_t seed = 0;
  // The comma fold runs left to right, so fields are mixed in the order fields() lists them.
  std::apply([&](const auto&... f) { (mix(seed, hashOf(f)), ...); }, t);
  return seed;
}

// The fields() overloads return references, so no string or secret is copied, and the tuple must
// not outlive the record. A member added to a record has to be added here too, or both == and the
// hash will ignore it.
auto fields(const SignInWith& v) {
  return std::tie(v.provider, v.account);
}
auto fields(const ItemSummary& v) {
  return std::tie(v.id, v.kind, v.title, v.username, v.urls, v.favorite, v.hasTotp, v.tags);
}
auto fields(const ItemDetail& v) {
  return std::tie(v.id, v.kind, v.title, v.username, v.password, v.urls, v.totp, v.notes,
                  v.favorite, v.tags, v.signInWith, v.modifiedAt);
}
auto fields(const AccountDetails& v) {
  return std::tie(v.email, v.isAdmin);
}
auto fields(const ServerConfiguration& v) {
  return std::tie(v.url, v.pins);
}
auto fields(const SyncedTheme& v) {
  return std::tie(v.theme, v.appearance);
}
auto fields(const TotpCode& v) {
  return std::tie(v.code, v.secondsRemaining, v.period);
}
auto fields(const ServerInfo& v) {
  return std::tie(v.version, v.api, v.setupOpen, v.minClient, v.multiUser, v.openSignup);
}
auto fields(const SyncReport& v) {
  return std::tie(v.pulled, v.pushed, v.merged, v.restoredItemIDs, v.vaultsSynced, v.vaultsSkipped);
}
auto fields(const DeviceInfo& v) {
  return std::tie(v.id, v.name, v.platform, v.approved, v.revoked, v.current, v.createdAt,
                  v.keyFingerprint);
}

// The core's list, so that the kit names the same providers in the same order.
constexpr auto kProviders = [] {
  // The size is taken from the core's list, so a provider added there appears here at the next
  // build.
  std::array<SignInWith::Provider, nb_model::sign_in_providers.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {nb_model::sign_in_providers[i].id, nb_model::sign_in_providers[i].name};
  return out;
}();

}  // namespace

// Compares bytes first, then NFC forms: "Cafe" plus U+0301 composes to "Café" and equals the
// one-character spelling. Case still counts, and text that is not UTF-8 is compared by its bytes.
bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ca = composed(a);
  const auto cb = composed(b);
  if (!ca && !cb) return false;  // both already composed (or not text) and different
  // Only a text that changed has a composed copy; the other is used as it came. The views point
  // into ca and cb, which live until the return.
  return std::string_view(ca ? *ca : a) == std::string_view(cb ? *cb : b);
}

// Hashes the form canonicallyEqual() compares, as unordered containers need: texts equal there
// must give the same hash here.
std::size_t canonicalHash(std::string_view text) {
  const auto c = composed(text);
  return std::hash<std::string_view>{}(c ? std::string_view(*c) : text);
}

#define NB_KIT_EQUALITY(Type)                     \
  bool operator==(const Type& a, const Type& b) { \
    return sameFields(fields(a), fields(b));      \
  }
NB_KIT_EQUALITY(SignInWith)
NB_KIT_EQUALITY(ItemSummary)
NB_KIT_EQUALITY(ItemDetail)
NB_KIT_EQUALITY(AccountDetails)
NB_KIT_EQUALITY(ServerConfiguration)
NB_KIT_EQUALITY(SyncedTheme)
NB_KIT_EQUALITY(TotpCode)
NB_KIT_EQUALITY(ServerInfo)
NB_KIT_EQUALITY(SyncReport)
NB_KIT_EQUALITY(DeviceInfo)
#undef NB_KIT_EQUALITY

// ---- enumerations ----

std::string_view rawValue(ItemKind kind) {
  // Without a default label, compilers can warn when a new enumerator has no case.
  switch (kind) {
    case ItemKind::login:
      return "login";
    case ItemKind::secureNote:
      return "secureNote";
    case ItemKind::card:
      return "card";
    case ItemKind::identity:
      return "identity";
  }
  // Reached by a value that no case names.
  return "login";
}

// Searches by rawValue(), so the spellings are written in one place only. The match is exact:
// "Login" gives nothing. A kind left out of kAllItemKinds could not be read back.
std::optional<ItemKind> itemKind(std::string_view raw) {
  for (const ItemKind k : kAllItemKinds)
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

std::string_view rawValue(DevicePlatform platform) {
  switch (platform) {
    case DevicePlatform::ios:
      return "ios";
    case DevicePlatform::macos:
      return "macos";
    case DevicePlatform::android:
      return "android";
    case DevicePlatform::windows:
      return "windows";
    case DevicePlatform::linux:
      return "linux";
  }
  return "linux";
}

// The inverse of rawValue(), as for item kinds; it does not accept label() texts such as "macOS".
std::optional<DevicePlatform> devicePlatform(std::string_view raw) {
  for (const DevicePlatform p : kAllDevicePlatforms)
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

// Text for display. The raw values are a separate set, and devicePlatform() reads only those.
std::string_view label(DevicePlatform platform) {
  switch (platform) {
    case DevicePlatform::ios:
      return "iOS";
    case DevicePlatform::macos:
      return "macOS";
    case DevicePlatform::android:
      return "Android";
    case DevicePlatform::windows:
      return "Windows";
    case DevicePlatform::linux:
      return "Linux";
  }
  return "Linux";
}

// ---- records ----

std::span<const SignInWith::Provider> SignInWith::providers() {
  // The span points at static data and stays valid for the whole run.
  return kProviders;
}

std::string SignInWith::providerName() const {
  // Ids match exactly, so "github" gives "GitHub" while "GITHUB" or an id not in the table is
  // shown as it stands.
  for (const auto& p : kProviders)
    if (p.id == provider) return std::string(p.name);
  return provider;
}

std::string SignInWith::display() const {
  std::string out = providerName();
  // Tests presence, not content: an account that is present but empty still adds the separator.
  if (account) out += " \u00b7 " + *account;
  return out;
}

ItemSummary ItemDetail::summary() const {
  // The members are set by position and must follow the declaration order of ItemSummary; favorite
  // and hasTotp are both truth values, so swapping them would compile. Of the TOTP secret only its
  // presence is passed on, and the password and notes stay behind.
  return {id, kind, title, username, urls, favorite, totp.has_value(), tags};
}

// ---- tags ----

std::vector<std::string> Tags::parse(std::string_view text) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  // The bound includes text.size() so that a last empty piece gets its pass. For "a," the starts
  // are 0 and 2, then 3 ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = nb_base::trim_white_space(text.substr(start, end - start));
    start = end + 1;
    // Runs after the trim and only once, so "# #work" loses its first mark, then its space, and
    // stays "#work".
    while (!piece.empty() && piece.front() == '#')
      piece.remove_prefix(1);
    // The words of what remains, joined by one space.
    std::string tag;
    const auto u = unicode(piece);
    icu::UnicodeString word;
    // Ends the current word. An empty word adds nothing, so a run of white space yields a single
    // space and none at either end.
    auto flush = [&] {
      if (word.isEmpty()) return;
      if (!tag.empty()) tag += ' ';
      word.toUTF8String(tag);
      word.remove();
    };
    // Steps by code point, since a character outside the BMP takes two UTF-16 units and must not
    // be split.
    for (int32_t i = 0; i < u.length();) {
      const UChar32 c = u.char32At(i);
      if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
        flush();
      } else {
        word.append(c);
      }
      i = u.moveIndex32(i, 1);
    }
    flush();
    if (tag.empty()) continue;
    // The first spelling wins: "work" after "Work" is dropped.
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const std::string& k) { return equalIgnoringCase(k, tag); });
    if (!seen) kept.push_back(std::move(tag));
  }
  return kept;
}

// The space after the comma is for the reader; parse() trims it again. A tag that itself holds a
// comma would read back as two.
std::string Tags::format(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// Collects each tag once across the items, keeping the spelling met first, then sorts by the
// locale's rules.
std::vector<std::string> Tags::all(const std::vector<ItemSummary>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    for (const auto& tag : item.tags) {
      auto lower = nb_base::to_lower(tag);
      // If lowering gives no result, the tag itself serves as the key.
      if (seen.insert(lower ? *lower : tag).second) out.push_back(tag);
    }
  }
  // The user's locale; the C locale ("en_US_POSIX" to ICU, which orders by code point) sorts
  // as the root locale does.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  // Without a collator the tags are still returned, in the order they were first met.
  if (U_FAILURE(status) || !collator) return out;
  collator->setStrength(icu::Collator::SECONDARY);  // ignore case, keep accents
  // Compares runs of digits as numbers, so "tag2" comes before "tag10".
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Stable, so tags the collator holds equal keep their order of first appearance.
  std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    UErrorCode s = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(a.data(), a.size()),
                                 icu::StringPiece(b.data(), b.size()), s) == UCOL_LESS;
  });
  return out;
}

// Matches a whole tag, ignoring case: "WORK" finds "work", but "wor" does not.
bool Tags::has(const ItemSummary& item, std::string_view tag) {
  return std::any_of(item.tags.begin(), item.tags.end(),
                     [&](const std::string& t) { return equalIgnoringCase(t, tag); });
}

}  // namespace nb_kit

// The operators are noexcept, so an exception while composing a string, such as failed allocation,
// ends the program.
#define NB_KIT_HASH(Type)                                                                 \
  std::size_t std::hash<nb_kit::Type>::operator()(const nb_kit::Type& v) const noexcept { \
    return nb_kit::hashFieldsOf(v);                                                       \
  }

namespace nb_kit {
// Lets the macro, expanded outside nb_kit, reach the helpers in the unnamed namespace. It must be
// defined before the expansions below.
template <class T>
std::size_t hashFieldsOf(const T& v) {
  return hashFields(fields(v));
}
}  // namespace nb_kit

// AccountDetails and ServerConfiguration are given == above but no hash in this list.
NB_KIT_HASH(SignInWith)
NB_KIT_HASH(ItemSummary)
NB_KIT_HASH(ItemDetail)
NB_KIT_HASH(SyncedTheme)
NB_KIT_HASH(TotpCode)
NB_KIT_HASH(ServerInfo)
NB_KIT_HASH(SyncReport)
NB_KIT_HASH(DeviceInfo)
#undef NB_KIT_HASH
