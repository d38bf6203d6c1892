/*
 * Checks that an item turns into one exact JSON text and back without loss, and that bad text is
 * refused with a fitting message. Two builders carry most of the cases: one makes the text a
 * reader is given, the other the text the writer must then produce, and they agree on their
 * default values so that a case states only what differs. A seeded generator supplies varied items
 * for the round trip and for comparing the short listing reader with the whole reader. The later
 * tests cover integer limits, provider names, the derived settings id, and the wiping of secrets
 * from memory.
 */
#include "nb_model/item.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_test/damage.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_model {
namespace {

namespace json = nb_base::json;

// Shared by both text builders, so that a text read from one can be compared with the other. Being
// a constant, it also keeps the expected texts literal.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Copies the text while the result of to_json is still alive; a view of that temporary would
// dangle once the statement ends. The copy is an ordinary string, which is why the test on freed
// blocks calls to_json itself.
std::string written(const Item& item) {
  return std::string(item.to_json().view());
}

// The writer's text of an item read from `base` members, with the given members replaced and
// members inserted where the writer puts them.
std::string canonical(const std::map<std::string, std::string>& set = {},
                      const std::string& after_seq = "") {
  // A list of pairs rather than a map, because the order is part of what is tested. The values are
  // raw JSON, so a text brings its own quotes, and an empty value stands for a member the writer
  // leaves out altogether, unlike one it writes as null.
  const std::vector<std::pair<std::string, std::string>> order = {
      {"id", "\"" + std::string(kId) + "\""},
      {"kind", "\"login\""},
      {"title", "\"T\""},
      {"username", "null"},
      {"password", "null"},
      {"urls", "[]"},
      {"totp", "null"},
      {"notes", "null"},
      {"passkeys", "[]"},
      {"tags", "[]"},
      {"favorite", "false"},
      {"android_apps", "[]"},
      {"sign_in_with", ""},
      {"app_settings", ""},
      {"created_at", "1"},
      {"modified_at", "2"},
      {"seq", "0"},
  };
  std::string out = "{";
  for (const auto& [name, value] : order) {
    // Only names in the list above are looked up, so a misspelt name in `set` has no effect.
    // Unknown members go in through `after_seq`.
    auto it = set.find(name);
    const std::string v = it == set.end() ? value : it->second;
    if (v.empty()) continue;
    // A length of 1 means that only the opening brace is there, so the first member gets no comma
    // even if members before it were skipped.
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":" + v;
  }
  // `after_seq` is appended as it is and must begin with its own comma, as in ",\"q\":[2]".
  return out + after_seq + "}";
}

// The required members and whatever else a case adds.
std::string input(const std::string& members) {
  // These five values equal the defaults in canonical(), so input("") must be read and written
  // back as canonical().
  std::string out = "{\"id\":\"" + std::string(kId) +
                    "\",\"kind\":\"login\",\"title\":\"T\",\"created_at\":1,\"modified_at\":2";
  // The extra members come without a leading comma. Naming one of the five again makes a
  // duplicate, which is how the case with a second title is built.
  if (!members.empty()) out += "," + members;
  return out + "}";
}

TEST(Item, NewItemIsWrittenExactly) {
  const Item item = Item::create("GitHub", 1000);
  const std::string id = item.id.to_string();
  // Index 14 is the first character of the third group (8 digits, a dash, 4 digits, a dash come
  // before it), where a UUID holds its version; 4 means a random one.
  EXPECT_EQ(id[14], '4');
  // A new item has seq 1 and the same time for creation and change. Absent texts are written as
  // null, while sign_in_with and app_settings do not appear at all.
  EXPECT_EQ(written(item), "{\"id\":\"" + id +
                               "\",\"kind\":\"login\",\"title\":\"GitHub\",\"username\":null,"
                               "\"password\":null,\"urls\":[],\"totp\":null,\"notes\":null,"
                               "\"passkeys\":[],\"tags\":[],\"favorite\":false,\"android_apps\":[],"
                               "\"created_at\":1000,\"modified_at\":1000,\"seq\":1}");
  // The same title and time must still give another id, so the id cannot be derived from the
  // arguments.
  EXPECT_NE(Item::create("GitHub", 1000).id, item.id);
}

TEST(Item, FullItemIsWrittenExactly) {
  // Each member gets a value unlike its default, so that one dropped or swapped by the writer or
  // the reader shows up in the comparison.
  Item item;
  item.id = *nb_base::Uuid::parse(kId);
  item.kind = ItemKind::SecureNote;
  item.title = "Grüße \"q\"\n";
  item.username = "u";
  item.password = nb_base::SecretString("p\\w");
  item.urls = {"https://a.example", "b.example"};
  item.totp = nb_base::SecretString("JBFHX9CSUMMI2IFV");
  item.notes = nb_base::SecretString("n");
  Passkey pk;
  pk.credential_id = {1, 2, 255};
  pk.rp_id = nb_base::SecretString("a.example");
  pk.user_handle = {0};
  pk.user_name = nb_base::SecretString("me");
  pk.private_key = {48, 129};
  // The largest 32-bit value; a signed 32-bit type on the way would turn it into -1.
  pk.sign_count = 4294967295u;
  pk.created_at = -5;
  item.passkeys.push_back(pk);
  item.tags = {"work"};
  item.favorite = true;
  item.android_apps = {"com.example.app"};
  item.sign_in_with = SignInWith{"github", "octo"};
  // The missing appearance is left out of the text, and the unknown member z follows theme inside
  // the same object.
  item.app_settings = AppSettings{"ocean", std::nullopt, {{"z", json::Value::boolean(true)}}};
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal before the minus sign applies.
  item.created_at = -9223372036854775807 - 1;
  item.modified_at = 9223372036854775807;
  item.seq = 18446744073709551615u;
  // Unknown numbers must keep their spelling: 1.50 may not become 1.5, and the 30 digits of the
  // next value would be rounded by a double.
  item.extra["a_new"] = *json::parse("[1.50,{\"k\":null}]");
  item.extra["zz"] = *json::parse("123456789012345678901234567890");
  const std::string expected =
      "{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"kind\":\"secure_note\","
      "\"title\":\"Grüße \\\"q\\\"\\n\",\"username\":\"u\",\"password\":\"p\\\\w\","
      "\"urls\":[\"https://a.example\",\"b.example\"],\"totp\":\"JBFHX9CSUMMI2IFV\","
      "\"notes\":\"n\",\"passkeys\":[{\"credential_id\":[1,2,255],\"rp_id\":\"a.example\","
      "\"user_handle\":[0],\"user_name\":\"me\",\"private_key\":[48,129],"
      "\"sign_count\":4294967295,\"created_at\":-5}],\"tags\":[\"work\"],\"favorite\":true,"
      "\"android_apps\":[\"com.example.app\"],\"sign_in_with\":{\"provider\":\"github\","
      "\"account\":\"octo\"},\"app_settings\":{\"theme\":\"ocean\",\"z\":true},"
      "\"created_at\":-9223372036854775808,\"modified_at\":9223372036854775807,"
      "\"seq\":18446744073709551615,\"a_new\":[1.50,{\"k\":null}],"
      "\"zz\":123456789012345678901234567890}";
  EXPECT_EQ(written(item), expected);
  // The way back is checked from the literal text rather than from the writer's output, so a
  // mistake the writer and reader share cannot cancel itself out.
  auto back = Item::from_json(expected);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, item);
}

// Items with every kind of member and text, the same series for each seed.
class RandomItems {
 public:
  explicit RandomItems(std::uint64_t seed) : rng(seed) {}

  Item next() {
    // Takes the remainder directly instead of using a standard distribution, whose results differ
    // between library implementations. `n` must not be 0.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> texts = {
        "",         "a",      "Grüße",   "tab\there", "quote\"back\\slash",
        "\x01\x1f", "日本語", "emoji 🔑", "</script>"};
    // Values that a conversion to a machine number would alter: 18446744073709551616 is one above
    // the largest unsigned 64-bit integer, 1e-400 becomes zero as a double, and -0 loses its sign
    // as an integer. They pass only if the number is kept as text.
    const std::vector<std::string> numbers = {"0",
                                              "-0",
                                              "1.5",
                                              "-2.25E-8",
                                              "123456789012345678901234567890",
                                              "-99999999999999999999",
                                              "18446744073709551616",
                                              "3.141592653589793238462643383279",
                                              "1e-400",
                                              "0.1"};
    auto text = [&] { return texts[pick(texts.size())]; };
    auto maybe = [&] { return pick(2) == 0; };
    // A lambda cannot call itself by name, so it receives itself as `self` and hands that on to
    // the nested calls.
    auto value = [&](int depth, auto&& self) -> json::Value {
      // At depths 0 to 2 all six forms can be drawn; from depth 3 only the four scalar ones, so
      // the recursion ends after at most three nested containers.
      switch (pick(depth > 2 ? 4 : 6)) {
        case 0:
          return json::Value{};
        case 1:
          return json::Value::boolean(maybe());
        case 2:
          return json::parse(numbers[pick(numbers.size())]).value();
        case 3:
          return json::Value::string(text());
        case 4: {
          json::Value::Array items;
          for (std::size_t i = pick(4); i > 0; --i)
            items.push_back(self(depth + 1, self));
          return json::Value::array(std::move(items));
        }
        default: {
          json::Value::Object members;
          // Up to three members draw their names from m0, m1 and m2, so one object can hold the
          // same name twice, and the round trip covers that as well.
          for (std::size_t i = pick(4); i > 0; --i)
            members.push_back({"m" + std::to_string(pick(3)), self(depth + 1, self), {}});
          return json::Value::object(std::move(members));
        }
      }
    };
    auto bytes = [&] {
      nb_base::SecretBytes b(pick(40));
      for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
      return b;
    };
    Item item = Item::create(text(), static_cast<std::int64_t>(rng()));
    // Relies on the four kinds being numbered from 0 to 3; a new kind is not generated until this
    // bound is raised.
    item.kind = static_cast<ItemKind>(pick(4));
    if (maybe()) item.username = text();
    if (maybe()) item.password = nb_base::SecretString(text());
    if (maybe()) item.totp = nb_base::SecretString(text());
    if (maybe()) item.notes = nb_base::SecretString(text());
    for (std::size_t i = pick(3); i > 0; --i)
      item.urls.push_back(text());
    for (std::size_t i = pick(3); i > 0; --i)
      item.tags.push_back(text());
    for (std::size_t i = pick(2); i > 0; --i)
      item.android_apps.push_back(text());
    for (std::size_t i = pick(3); i > 0; --i) {
      Passkey p;
      p.credential_id = bytes();
      p.rp_id = nb_base::SecretString(text());
      p.user_handle = bytes();
      p.user_name = nb_base::SecretString(text());
      p.private_key = bytes();
      p.sign_count = static_cast<std::uint32_t>(rng());
      p.created_at = static_cast<std::int64_t>(rng());
      item.passkeys.push_back(std::move(p));
    }
    item.favorite = maybe();
    if (maybe())
      item.sign_in_with = SignInWith{text(), maybe() ? std::optional(text()) : std::nullopt};
    // With no member drawn the settings are still present but empty. They are written as {} and
    // must be read back as present, not as absent.
    if (maybe()) {
      AppSettings s;
      if (maybe()) s.theme = text();
      if (maybe()) s.appearance = text();
      // These names never equal theme or appearance. A number drawn twice replaces the earlier
      // value, so there may be fewer members than turns.
      for (std::size_t i = pick(3); i > 0; --i)
        s.extra["s" + std::to_string(pick(5))] = value(0, value);
      item.app_settings = std::move(s);
    }
    item.modified_at = static_cast<std::int64_t>(rng());
    item.seq = rng();
    // No known member of an item begins with x, so the prefix keeps even an empty or odd text from
    // colliding with one.
    for (std::size_t i = pick(4); i > 0; --i)
      item.extra["x" + text() + std::to_string(pick(9))] = value(0, value);

    return item;
  }

 private:
  // Each draw advances this state, so adding, removing or moving a draw in next() changes all the
  // values that follow for a given seed.
  std::mt19937_64 rng;
};

// Random items, unknown members with numbers no 64-bit type holds, must survive write, read,
// write unchanged.
TEST(Item, RoundTripOverGeneratedItems) {
  RandomItems items(20261221);
  for (int round = 0; round < 300; ++round) {
    const Item item = items.next();
    const std::string first = written(item);
    auto read = Item::from_json(first);
    ASSERT_TRUE(read.has_value()) << first << "\n" << read.error().to_string();
    // Equality shows that no value was lost; the comparison of texts after it also catches a
    // change of spelling or order that equality might not notice.
    EXPECT_EQ(*read, item) << first;

    EXPECT_EQ(written(*read), first);
  }
}

TEST(Item, ReaderCases) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // the written text, or "error: " and a part of the message
  };
  // Just the member, without braces or commas, for the cases that build a whole object because
  // they leave out or alter a required member.
  const std::string uuid_members = "\"id\":\"" + std::string(kId) + "\"";
  // Where a text has several faults, the expected message fixes which is reported: with kind and
  // title both missing, it is kind. In unknown members the white space goes but the numbers stay
  // as written, so [1, 2 ,3] becomes [1,2,3] while -0.50 remains -0.50. A repeated known member is
  // an error even if the first was null, whereas of a repeated unknown one the later value stands.
  const Case cases[] = {
      {"writer order", canonical(), canonical()},
      {"reverse order",
       "{\"seq\":3,\"modified_at\":2,\"created_at\":1,\"android_apps\":[\"x\"],\"favorite\":true,"
       "\"tags\":[\"t\"],\"passkeys\":[],\"notes\":\"n\",\"totp\":null,\"urls\":[\"u\"],"
       "\"password\":\"p\",\"username\":\"n\",\"title\":\"T\",\"kind\":\"card\"," +
           uuid_members + "}",
       canonical({{"kind", "\"card\""},
                  {"username", "\"n\""},
                  {"password", "\"p\""},
                  {"urls", "[\"u\"]"},
                  {"notes", "\"n\""},
                  {"tags", "[\"t\"]"},
                  {"favorite", "true"},
                  {"android_apps", "[\"x\"]"},
                  {"seq", "3"}})},
      {"defaults for absent members", input(""), canonical()},
      {"null optional texts", input("\"username\":null,\"password\":null,\"totp\":null"),
       canonical()},
      {"white space around", " \n" + input("") + " \t", canonical()},
      {"sign_in_with null", input("\"sign_in_with\":null"), canonical()},
      {"app_settings null", input("\"app_settings\":null"), canonical()},
      {"urls null", input("\"urls\":null"), "error: invalid type: null"},
      {"favorite null", input("\"favorite\":null"), "error: invalid type: null"},
      {"title only null",
       "{" + uuid_members +
           ",\"kind\":\"login\",\"title\":null,\"created_at\":1,\"modified_at\":2}",
       "error: invalid type: null, expected a string"},
      {"missing id", "{\"kind\":\"login\",\"title\":\"T\",\"created_at\":1,\"modified_at\":2}",
       "error: missing field `id`"},
      {"missing kind and title", "{" + uuid_members + ",\"created_at\":1,\"modified_at\":2}",
       "error: missing field `kind`"},
      {"missing modified_at",
       "{" + uuid_members + ",\"kind\":\"login\",\"title\":\"T\",\"created_at\":1}",
       "error: missing field `modified_at`"},
      {"kind capitalised",
       "{" + uuid_members +
           ",\"kind\":\"Login\",\"title\":\"T\",\"created_at\":1,\"modified_at\":2}",
       "error: unknown variant `Login`, expected `login`, `secure_note`, `card`, `identity`"},
      // Only the protocol's enumerations read the object form of a word.
      {"kind in the object form",
       "{" + uuid_members +
           ",\"kind\":{\"card\":null},\"title\":\"T\",\"created_at\":1,\"modified_at\":2}",
       "error: expected variant identifier"},
      {"kind a number",
       "{" + uuid_members + ",\"kind\":1,\"title\":\"T\",\"created_at\":1,\"modified_at\":2}",
       "error: expected variant identifier"},
      {"id not a uuid",
       "{\"id\":\"nope\",\"kind\":\"login\",\"title\":\"T\",\"created_at\":1,\"modified_at\":2}",
       "error: "},
      {"negative seq", input("\"seq\":-1"), "error: "},
      {"fractional seq", input("\"seq\":1.0"), "error: "},
      {"seq with exponent", input("\"seq\":1e2"), "error: "},
      {"seq above u64", input("\"seq\":18446744073709551616"), "error: "},
      {"duplicate title", input("\"title\":\"U\""), "error: duplicate field `title`"},
      {"duplicate after null", input("\"username\":null,\"username\":\"x\""),
       "error: duplicate field `username`"},
      {"duplicate unknown: later wins", input("\"q\":1,\"q\":[2]"), canonical({}, ",\"q\":[2]")},
      {"unknown members sorted after seq", input("\"zeta\":{\"l\":[1, 2 ,3]},\"alpha\":-0.50"),
       canonical({}, ",\"alpha\":-0.50,\"zeta\":{\"l\":[1,2,3]}")},
      {"unknown names in byte order", input("\"\u00e9\":1,\"z\":2,\"Z\":3"),
       canonical({}, ",\"Z\":3,\"z\":2,\"\u00e9\":1")},
      {"case-sensitive names are unknown", input("\"Title\":\"x\""),
       canonical({}, ",\"Title\":\"x\"")},
      {"passkey object",
       input("\"passkeys\":[{\"created_at\":9,\"sign_count\":1,\"private_key\":[3],"
             "\"user_name\":\"u\",\"user_handle\":[2],\"rp_id\":\"r\",\"credential_id\":[1],"
             "\"unknown\":true}]"),
       canonical({{"passkeys",
                   "[{\"credential_id\":[1],\"rp_id\":\"r\",\"user_handle\":[2],"
                   "\"user_name\":\"u\",\"private_key\":[3],\"sign_count\":1,"
                   "\"created_at\":9}]"}})},
      {"passkey array form", input("\"passkeys\":[[[1],\"r\",[2],\"u\",[3],1,9]]"),
       canonical({{"passkeys",
                   "[{\"credential_id\":[1],\"rp_id\":\"r\",\"user_handle\":[2],"
                   "\"user_name\":\"u\",\"private_key\":[3],\"sign_count\":1,"
                   "\"created_at\":9}]"}})},
      {"passkey array too short", input("\"passkeys\":[[[1],\"r\",[2],\"u\",[3],1]]"),
       "error: invalid length 6, expected struct Passkey with 7 elements"},
      {"passkey credential id as string",
       input("\"passkeys\":[{\"credential_id\":\"AQ\",\"rp_id\":\"r\",\"user_handle\":[2],"
             "\"user_name\":\"u\",\"private_key\":[3],\"sign_count\":1,\"created_at\":9}]"),
       "error: invalid type"},
      {"passkey byte above 255", input("\"passkeys\":[[[256],\"r\",[2],\"u\",[3],1,9]]"),
       "error: invalid value"},
      {"passkey sign count above u32",
       input("\"passkeys\":[[[1],\"r\",[2],\"u\",[3],4294967296,9]]"), "error: invalid value"},
      {"passkey missing member",
       input("\"passkeys\":[{\"credential_id\":[1],\"user_handle\":[2],\"user_name\":\"u\","
             "\"private_key\":[3],\"sign_count\":1}]"),
       "error: missing field `rp_id`"},
      {"passkey duplicate member", input("\"passkeys\":[{\"rp_id\":\"a\",\"rp_id\":\"b\"}]"),
       "error: duplicate field `rp_id`"},
      {"passkey not a record", input("\"passkeys\":[7]"),
       "error: invalid type: integer `7`, expected struct Passkey"},
      {"sign-in with unknown member", input("\"sign_in_with\":{\"provider\":\"x\",\"extra\":1}"),
       canonical({{"sign_in_with", "{\"provider\":\"x\"}"}})},
      {"sign-in account null", input("\"sign_in_with\":{\"account\":null,\"provider\":\"x\"}"),
       canonical({{"sign_in_with", "{\"provider\":\"x\"}"}})},
      {"sign-in array of one", input("\"sign_in_with\":[\"apple\"]"),
       canonical({{"sign_in_with", "{\"provider\":\"apple\"}"}})},
      {"sign-in array of two", input("\"sign_in_with\":[\"apple\",\"me\"]"),
       canonical({{"sign_in_with", "{\"provider\":\"apple\",\"account\":\"me\"}"}})},
      {"sign-in without provider", input("\"sign_in_with\":{\"account\":\"me\"}"),
       "error: missing field `provider`"},
      {"settings keep unknown members after theme",
       input("\"app_settings\":{\"new\":[1e5],\"theme\":\"dark-blue\"}"),
       canonical({{"app_settings", "{\"theme\":\"dark-blue\",\"new\":[1e5]}"}})},
      {"settings with only an unknown member", input("\"app_settings\":{\"x\":null}"),
       canonical({{"app_settings", "{\"x\":null}"}})},
      {"settings null members", input("\"app_settings\":{\"theme\":null,\"appearance\":null}"),
       canonical({{"app_settings", "{}"}})},
      {"settings as array", input("\"app_settings\":[\"a\",\"b\"]"),
       "error: invalid type: sequence, expected struct AppSettings"},
      {"item as array", "[\"" + std::string(kId) + "\",\"login\",\"T\"]",
       "error: invalid type: sequence, expected struct Item"},
      {"not an object", "\"item\"", "error: expected struct Item"},
      {"trailing text", input("") + " x", "error: "},
      {"two objects", input("") + input(""), "error: "},
      {"empty text", "", "error: "},
      {"truncated", input("").substr(0, 40), "error: "},
  };
  for (const auto& c : cases) {
    auto item = Item::from_json(c.text);
    if (c.expected.starts_with("error: ")) {
      // The streamed text is evaluated only when the assertion fails, that is, when there is an
      // item to write.
      ASSERT_FALSE(item.has_value()) << c.name << ": read " << written(*item);
      // Skips the 7 characters of "error: ". A case with nothing after them searches for the empty
      // text, which is found in any message, so it asks only for a failure.
      EXPECT_NE(item.error().to_string().find(c.expected.substr(7)), std::string::npos)
          << c.name << ": " << item.error().to_string();
      // Whatever the cause, the message must also give a position, including for empty text and
      // for members found missing at the end of an object.
      EXPECT_NE(item.error().to_string().find(" at line "), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(item.has_value()) << c.name << ": " << item.error().to_string();
      if (!c.expected.empty()) {
        EXPECT_EQ(written(*item), c.expected) << c.name;
      }
    }
  }
}

// The listing reader gives exactly what the whole reader gives, value or error, over written
// items and texts damaged from them byte by byte; and it takes its own way for the written form.
TEST(ItemListing, IsTheWholeReadersListing) {
  RandomItems items(20270101);
  std::mt19937_64 rng(7);
  // The length of 13 is needed because the third byte is a NUL, at which a plain literal would
  // end. The first part holds the quote, the backslash, control characters and pieces of UTF-8
  // sequences; the second holds JSON punctuation, digits and the letters of its words.
  const std::string bytes = std::string("\"\\\0\x01\x1f\x7f\x80\xbf\xc3\xe2\xed\xf4\xff", 13) +
                            ",:[]{}0123456789-+.eEntfaulrs xX/\n\tu";
  // The reference result: read everything, then reduce it to a listing. The error is passed on
  // untouched so that its message can be compared too.
  auto expected = [](std::string_view text) -> std::expected<ItemListing, json::Error> {
    auto item = Item::from_json(text);
    if (!item) return std::unexpected(item.error());
    return ItemListing::of(std::move(*item));
  };
  // Compares the public reader with the reference in both outcomes. An assertion that fails in
  // here leaves only this lambda, and the loop goes on with the next text.
  auto same = [&](const std::string& text) {
    const auto want = expected(text);
    const auto got = ItemListing::from_json(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want)
      EXPECT_EQ(*got, *want) << text;
    else
      EXPECT_EQ(got.error().to_string(), want.error().to_string()) << text;
    // The fast reader may decline a text by returning nothing, which is no failure. If it does
    // answer, the whole reader must accept the text and agree on the value; accepting damaged text
    // that the whole reader refuses would fail here.
    if (const auto fast = ItemListing::read_written(text)) {
      ASSERT_TRUE(want.has_value()) << text;
      EXPECT_EQ(*fast, *want) << text;
    }
  };
  int fast = 0;
  for (int round = 0; round < 400; ++round) {
    Item item = items.next();
    if (round % 2 == 0) {  // the form of nearly every stored item
      item.app_settings.reset();
      item.extra.clear();
    }
    const std::string text = written(item);
    same(text);
    // Only undamaged texts are counted. Without this count the test would still pass if the fast
    // reader declined everything.
    if (ItemListing::read_written(text)) ++fast;
    // With 400 rounds this makes 24,000 damaged texts, each derived afresh from the undamaged one,
    // so damage does not pile up.
    for (int m = 0; m < 60; ++m)
      same(nb_test::damaged(text, bytes, rng));
  }
  // Half the items have neither settings nor unknown members; those of them with no escaped text
  // among the members a listing keeps (about a fifth) read the fast way.
  EXPECT_GT(fast, 15);

  // The password and notes need escapes, but a listing does not keep them, so they must not force
  // the slow way. The user name, address and tags have none; the Japanese tag shows that
  // multi-byte text alone is no obstacle.
  Item plain = Item::create("Bank", 1);
  plain.username = "me";
  plain.password = nb_base::SecretString("a \"quoted\"\n\tpassword\\");
  plain.notes = nb_base::SecretString("Grüße\r\n/");
  // An empty secret is still present, so the listing must report a totp.
  plain.totp = nb_base::SecretString("");
  plain.urls = {"https://bank.example"};
  plain.tags = {"work", "日本語"};
  plain.favorite = true;
  plain.sign_in_with = SignInWith{"google", "me@example.com"};
  plain.passkeys.push_back(Passkey{nb_base::SecretBytes{0, 255}, nb_base::SecretString("r"),
                                   nb_base::SecretBytes{}, nb_base::SecretString("u"),
                                   nb_base::SecretBytes{10}, 4294967295u, -5});
  const auto fast_plain = ItemListing::read_written(written(plain));
  ASSERT_TRUE(fast_plain.has_value()) << written(plain);
  // Hands over a copy, since `plain` is written once more below.
  EXPECT_EQ(*fast_plain, ItemListing::of(Item(plain)));
  EXPECT_TRUE(fast_plain->has_totp);
  same(written(plain));
}

TEST(Item, IntegerRanges) {
  // Inserts the number as raw text, so that values beyond 64 bits and a quoted number can be
  // tried.
  auto read_created = [](const std::string& lexeme) {
    return Item::from_json("{\"id\":\"" + std::string(kId) +
                           "\",\"kind\":\"login\",\"title\":\"T\",\"created_at\":" + lexeme +
                           ",\"modified_at\":2}");
  };
  EXPECT_EQ(read_created("-9223372036854775808")->created_at, INT64_MIN);
  EXPECT_EQ(read_created("9223372036854775807")->created_at, INT64_MAX);
  // One step past either limit must be refused, not wrapped or clamped.
  EXPECT_FALSE(read_created("9223372036854775808").has_value());
  EXPECT_FALSE(read_created("-9223372036854775809").has_value());
  // A whole value is not enough: the fraction makes it a non-integer for the reader.
  EXPECT_FALSE(read_created("1.0").has_value());
  EXPECT_FALSE(read_created("\"1\"").has_value());
  EXPECT_EQ(Item::from_json(input("\"seq\":18446744073709551615"))->seq, UINT64_MAX);
}

TEST(Item, ProviderNames) {
  ASSERT_EQ(sign_in_providers.size(), 11u);
  EXPECT_EQ(sign_in_providers.front().id, "google");
  EXPECT_EQ(sign_in_providers.back().name, "Discord");
  // An id that is not listed comes back unchanged. The lookup is exact: "GitHub" is returned as
  // itself and not found as github, and the space in "gitlab " is neither trimmed nor ignored.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"github", "GitHub"},   {"x", "X"}, {"linkedin", "LinkedIn"}, {"GitHub", "GitHub"},
      {"gitlab ", "gitlab "}, {"", ""},   {"mastodon", "mastodon"},
  };
  for (const auto& [id, name] : cases)
    EXPECT_EQ(provider_name(id), name) << id;
}

TEST(Item, AppSettingsId) {
  // Fixed for every installation: a change here orphans every vault's settings item.
  EXPECT_EQ(
      app_settings_id(*nb_base::Uuid::parse("6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8")).to_string(),
      "861b59fe-3a85-4225-9442-a506bff01620");
  EXPECT_EQ(app_settings_id(nb_base::Uuid::nil()).to_string(),
            "a90f452b-6b97-45df-8ec3-a2f4c9512d4d");
  // The id must depend on the vault id alone, so that two calls agree, and still have the form of
  // a random UUID.
  for (int i = 0; i < 200; ++i) {
    const auto vault = nb_base::Uuid::v4();
    const std::string id = app_settings_id(vault).to_string();
    EXPECT_EQ(id, app_settings_id(vault).to_string());
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group, whose top two bits are 10 in a standard UUID; that leaves
    // the digits 8, 9, a and b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  }
}

TEST(Item, PasskeyWipe) {
  Passkey p;
  p.credential_id.assign(16, 0xAA);
  p.rp_id = nb_base::SecretString("example.com");
  p.user_handle.assign(8, 0xBB);
  p.user_name = nb_base::SecretString("someone");
  p.private_key.assign(138, 0xCC);
  p.sign_count = 3;
  p.created_at = 4;
  // Taken before the wipe, because the emptied members no longer give access to their old content
  // by index.
  const std::uint8_t* key = p.private_key.data();
  const char* rp = p.rp_id.data();
  p.wipe();
  EXPECT_TRUE(p.credential_id.empty() && p.rp_id.empty() && p.user_handle.empty() &&
              p.user_name.empty() && p.private_key.empty());
  EXPECT_EQ(p.sign_count, 0u);
  EXPECT_EQ(p.created_at, 0);
  // The buffers are kept for reuse, and hold zeros.
  ASSERT_EQ(p.private_key.data(), key);
  // These bytes now lie beyond the size of the member. They can be looked at only because the
  // assertion before showed that the same buffer is still held; 138 is the length assigned above.
  for (std::size_t i = 0; i < 138; ++i)
    ASSERT_EQ(key[i], 0) << i;
  ASSERT_EQ(p.rp_id.data(), rp);
  // 11 is the length of "example.com".
  for (std::size_t i = 0; i < 11; ++i)
    ASSERT_EQ(rp[i], 0) << i;
}

// Sealing an item, opening it and reading it leave none of its secrets in any block freed on
// the way, by any route, before the wipe; and every block comes out of its wipe empty.
TEST(Item, SealOpenAndReadLeaveNoCopy) {
  // Both markers are distinctive enough that a match in a freed block can only be a copy of the
  // secret.
  constexpr std::string_view kPassword = "Zq7-correct-horse-battery-staple-Zq7";
  constexpr std::string_view kNote = "Zq7-the-safe-code-is-4711-Zq7";
  Item item = Item::create("Bank", 1000);
  item.password = nb_base::SecretString(kPassword);
  // The line break has to be escaped in the JSON, and the 2000 further characters make the text
  // long, so that a buffer left behind while the text grows would be noticed.
  item.notes = nb_base::SecretString(std::string(kNote) + "\n" + std::string(2000, 'n'));
  item.totp = nb_base::SecretString("JBFEC8MJAOFC0RFKBD9MH1YJ2");
  const auto id = nb_base::Uuid::v4();
  const auto vault_key = nb_crypto::SymKey::generate();

  nb_test::FreedBlockRecorder sealing;
  // The lambda ends the life of the plaintext JSON before recording stops, so its block is among
  // those examined. `item` itself stays alive and is not.
  const auto sealed = [&] {
    const auto text = item.to_json();
    return nb_crypto::seal_item(id, id, item.id, vault_key, text.bytes());
  }();
  sealing.stop();
  ASSERT_TRUE(sealed.has_value());

  nb_test::FreedBlockRecorder opening;
  {
    // The inner block serves the same end: the plaintext and the item read from it must be freed
    // before stop() is called.
    const auto plaintext = nb_crypto::open_item(id, id, item.id, vault_key, *sealed);
    ASSERT_TRUE(plaintext.has_value());
    const auto back = Item::from_json(nb_base::ByteView(*plaintext));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, item);
  }
  opening.stop();

  for (const auto* r : {&sealing, &opening}) {
    // Without a single recorded block the zero counts below would prove nothing.
    EXPECT_GT(r->freed(), 0);
    EXPECT_EQ(r->count(kPassword), 0);
    EXPECT_EQ(r->count(kNote), 0);
    // Searches for the first 16 characters only, so a copy cut short after them is found too.
    EXPECT_EQ(r->count("JBFHX9CSUMMI2IFV"), 0);
    EXPECT_EQ(r->left_unwiped(), 0);
  }
}

}  // namespace
}  // namespace nb_model
