/*
 * Checks URL parsing, percent-encoding and the form codec against fixed tables, a JSON file of
 * cases and a live Node process. The tables name one input and its exact serialisation or error
 * message, so a change in any parser state shows up as a string difference. The last test
 * generates inputs, hands them to Node through a temporary file, and compares the two results
 * index by index; mismatches pass only when known_difference recognises them. Parse results are
 * std::expected values, so success is asserted before the components of a table entry are read.
 */
#include "nb_base/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "nb_test/test_data.hpp"
#include "url_encode_sets.hpp"

namespace nb_base {
namespace {

using nlohmann::json;

using nb_test::load_json;

// The accessors of the URL API of browsers, rebuilt from the record.
std::string search_of(const Url& url) {
  auto q = url.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const Url& url) {
  auto f = url.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}
// A URL without a host, such as a mailto one, gives "" just as an empty host does.
std::string hostname_of(const Url& url) {
  return url.host() ? url.host()->text : "";
}
std::string port_of(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : "";
}

TEST(UrlParser, WebPlatformTestCases) {
  const json data = load_json("whatwg_url_http_cases.json");
  // Pins the number of cases, so that a shortened data file cannot pass by testing less.
  ASSERT_EQ(data["cases"].size(), 60u);
  for (const json& c : data["cases"]) {
    const std::string input = c["input"];
    SCOPED_TRACE(c["category"].get<std::string>() + ": " + input);
    std::expected<Url, UrlError> url;
    // A null base means the input is parsed alone. Otherwise the base itself has to parse first,
    // since it is dereferenced in the call that follows.
    if (c["base"].is_null()) {
      url = Url::parse(input);
    } else {
      auto base = Url::parse(c["base"].get<std::string>());
      ASSERT_TRUE(base.has_value());
      url = Url::parse(input, *base);
    }
    // Cases without a "failure" key are expected to succeed. The href() streamed below is
    // evaluated only when the expectation fails, which is when url does hold a value.
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), c["href"]);
    // The browser API counts the colon as part of the protocol, while scheme() leaves it out.
    EXPECT_EQ(std::string(url->scheme()) + ":", c["protocol"]);
    EXPECT_EQ(url->username(), c["username"]);
    EXPECT_EQ(url->password(), c["password"]);
    EXPECT_EQ(hostname_of(*url), c["hostname"]);
    EXPECT_EQ(port_of(*url), c["port"]);
    EXPECT_EQ(url->path(), c["pathname"]);
    EXPECT_EQ(search_of(*url), c["search"]);
    EXPECT_EQ(hash_of(*url), c["hash"]);
  }
}

TEST(UrlParser, FailuresCarryTheirMessage) {
  // Some of these fail a step later than they seem to. "%C2%AD" decodes to a soft hyphen, which
  // the domain mapping removes, so the host ends up empty. "a%25b" decodes to "a%b", and "%" is
  // forbidden in a domain. "1.2.3.4.5" ends in a number and so must be an IPv4 address, but has
  // five parts. Port 65536 is one above the largest 16-bit value.
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"example.org", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"http://user@/x", "empty host"},
      {"https://:443", "empty host"},
      {"https://%C2%AD/", "empty host"},
      {"https://h:65536", "invalid port number"},
      {"https://h:8a", "invalid port number"},
      {"https://1.2.3.256", "invalid IPv4 address"},
      {"https://1.2.3.4.5", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"https://[::1.2.3]", "invalid IPv6 address"},
      {"https://a b", "invalid domain character"},
      {"https://a%25b", "invalid domain character"},
      {"foo://a<b", "invalid domain character"},
      {"https://xn--a.com", "invalid international domain name"},
      {"https://a\xE2\x80\x8D"
       "b.com",
       "invalid international domain name"},  // ZWJ
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " -> " << url->href();
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
  // An opaque path has no segments to resolve against, so this base parses well but refuses "y".
  // Only a reference that starts with "#" can be applied to it.
  auto opaque = Url::parse("mailto:x@example.org");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(Url::parse("y", *opaque).error().message, "relative URL with a cannot-be-a-base base");
}

TEST(UrlParser, HostKindsAndValues) {
  const struct {
    const char* input;
    HostKind kind;
    const char* text;
  } cases[] = {
      {"https://Example.COM./", HostKind::domain, "example.com."},
      {"https://m\xC3\xBCnchen.de", HostKind::domain, "xn--mnchen-3ya.de"},
      {"http://127.1", HostKind::ipv4, "127.0.0.1"},
      {"http://0x7f000001", HostKind::ipv4, "127.0.0.1"},
      {"http://[::1]:8443", HostKind::ipv6, "[::1]"},
      {"http://[::ffff:127.0.0.1]", HostKind::ipv6, "[::ffff:7f00:1]"},
      {"http://[1:0:0:2:0:0:0:3]", HostKind::ipv6, "[1:0:0:2::3]"},
      {"nimbrale://setup/v1?s=x", HostKind::opaque, "setup"},
      {"foo://%41b/", HostKind::opaque, "%41b"},
      {"foo:///x", HostKind::empty, ""},
      {"file:///etc/hosts", HostKind::empty, ""},
      {"file://localhost/etc", HostKind::empty, ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    ASSERT_TRUE(url->host().has_value()) << c.input;
    EXPECT_EQ(url->host()->kind, c.kind) << c.input;
    EXPECT_EQ(url->host()->text, c.text) << c.input;
  }
  // The address is one integer with the first byte highest: 127 shifted left by 24, plus 1, is
  // 0x7F000001. The IPv6 value is eight 16-bit groups in written order, so loopback has its 1 in
  // the last.
  EXPECT_EQ(Url::parse("http://127.0.0.1")->host()->ipv4, 0x7F000001u);
  const std::array<std::uint16_t, 8> loopback{0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Url::parse("http://[::1]")->host()->ipv6, loopback);
  EXPECT_FALSE(Url::parse("mailto:a@b")->host().has_value());
  EXPECT_TRUE(Url::parse("mailto:a@b")->has_opaque_path());
}

TEST(UrlParser, ComponentsOfServerUrlsAndCodes) {
  // Surrounding white space is stripped, the host is lowercased and the default port dropped. In
  // the path the two leading empty segments survive, "." vanishes and ".." removes "b", so
  // "///a/./b/../c" becomes "///a/c".
  auto url = Url::parse("  https://u:p@Vault.Example.org:443///a/./b/../c?x=1#top \n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://u:p@vault.example.org///a/c?x=1#top");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");

  // Unlike search_of and hash_of, the record keeps "present but empty" apart from "absent", and
  // href() needs that to write a lone "?" or "#" back.
  auto empty_query = Url::parse("https://example.org/?");
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->fragment(), std::nullopt);
  EXPECT_EQ(Url::parse("https://example.org/#")->fragment(), "");
  EXPECT_EQ(Url::parse("https://example.org:8443")->port(), 8443);

  // This scheme is not one of the standard's special ones, so "totp" is an opaque host and the
  // label is the path. The "%40" stays encoded: the parser does not decode path escapes, so a
  // reader of the label has to.
  auto otp = Url::parse("otpauth://totp/Acme:alice%40example.org?secret=JBSWY3DP&issuer=Acme");
  ASSERT_TRUE(otp.has_value());
  EXPECT_EQ(otp->scheme(), "otpauth");
  EXPECT_EQ(otp->host()->text, "totp");
  EXPECT_EQ(otp->path(), "/Acme:alice%40example.org");
  EXPECT_EQ(otp->query(), "secret=JBSWY3DP&issuer=Acme");

  // A non-special path keeps a leading empty segment apart from the authority.
  auto dotted = Url::parse("web+x:/.//p");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(dotted->path(), "//p");
  EXPECT_EQ(dotted->href(), "web+x:/.//p");
}

TEST(UrlParser, RelativeReferences) {
  auto base = Url::parse("https://u@example.org/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  // An empty reference keeps the path and query of the base but drops its fragment. "//other/x"
  // replaces the whole authority, so the username goes too. A backslash counts as a slash because
  // https is special. "http:x" names a scheme other than that of the base, so it is parsed as an
  // absolute URL with "x" as the host.
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"d", "https://u@example.org/a/b/d"},
      {"../d", "https://u@example.org/a/d"},
      {"/d", "https://u@example.org/d"},
      {"//other/x", "https://other/x"},
      {"?z", "https://u@example.org/a/b/c?z"},
      {"#g", "https://u@example.org/a/b/c?q#g"},
      {"", "https://u@example.org/a/b/c?q"},
      {"\\d", "https://u@example.org/d"},
      {"http:x", "http://x/"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input, *base);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  // A drive letter acts as the root of a file path. ".." removes "f" and "dir" but stops at "C:",
  // and "/x" keeps the drive of the base. "c|" is rewritten to "c:" without changing the letter's
  // case.
  auto file = Url::parse("file:///C:/dir/f");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(Url::parse("..", *file)->href(), "file:///C:/");
  EXPECT_EQ(Url::parse("/x", *file)->href(), "file:///C:/x");
  EXPECT_EQ(Url::parse("file:c|/y")->href(), "file:///c:/y");
}

// Each percent-encode set as the standard lists it: every C0 control, every byte above "~", and
// these ASCII code points. Every byte is checked, so each boundary of each set is.
TEST(PercentEncodeSets, EveryByteAgainstTheStandardsLists) {
  // The strings list only code points from space to "~"; the two range tests in the loop cover the
  // rest. "^", for one, is in the path list but not in the query list.
  const struct {
    EncodeSet set;
    std::string_view ascii;
  } sets[] = {
      {EncodeSet::c0_control, ""},
      {EncodeSet::fragment, " \"<>`"},
      {EncodeSet::query, " \"#<>"},
      {EncodeSet::special_query, " \"#'<>"},
      {EncodeSet::path, " \"#<>?^`{}"},
      {EncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::form, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& [set, ascii] : sets) {
    // The counter is wider than a byte because an unsigned char would wrap from 255 to 0 and never
    // end the loop. The cast to char below is reached only for 0x20 to 0x7E, where it keeps the
    // value.
    for (unsigned c = 0; c < 256; ++c) {
      const bool expected =
          c < 0x20 || c > 0x7E || ascii.find(static_cast<char>(c)) != std::string_view::npos;
      EXPECT_EQ(in_encode_set(static_cast<unsigned char>(c), set), expected)
          << "set " << static_cast<int>(set) << ", byte 0x" << std::hex << c;
    }
  }
}

// The same sets where the parser applies them, at the code points where neighbouring sets part.
TEST(PercentEncodeSets, AppliedByTheParser) {
  // "%" is in none of the sets used here, so existing escapes are not encoded twice and a stray
  // "%", as in "u%", passes through. The control bytes sit inside the inputs because those at
  // either end would be stripped before parsing.
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      // C0 control: opaque paths and opaque hosts.
      {"mailto:a\x1F~\x7F\"`^{", "mailto:a%1F~%7F\"`^{"},
      {"foo://a\x01~\x7F\"`{}", "foo://a%01~%7F\"`{}"},
      // Fragment: the C0 set plus space " < > `.
      {"https://h/#\x1F \"<>`~#'^{}|", "https://h/#%1F%20%22%3C%3E%60~#'^{}|"},
      // Query: space " # < >, but not ` (unlike the fragment) nor ' outside special URLs.
      {"foo://h/?\x1F \"<>`'^{}|~", "foo://h/?%1F%20%22%3C%3E`'^{}|~"},
      {"https://h/?\x1F \"<>`'^{}|~", "https://h/?%1F%20%22%3C%3E`%27^{}|~"},
      // Path: the query set plus ? ^ ` { }, in special and non-special URLs alike.
      {"https://h/\x7F \"<>^`{}|[]'~", "https://h/%7F%20%22%3C%3E%5E%60%7B%7D|[]'~"},
      {"foo://h/a^b`c{d}e|f", "foo://h/a%5Eb%60c%7Bd%7De|f"},
      {"foo:/a^b", "foo:/a%5Eb"},
      // Userinfo: the path set plus / : ; = @ [ \ ] ^ |, but not $ & + , ! ' ( ) ~.
      {"https://a^b|c;d=e[f]g$h&i+j,k!l'm(n)o~p:q^r@h/",
       "https://a%5Eb%7Cc%3Bd%3De%5Bf%5Dg$h&i+j,k!l'm(n)o~p:q%5Er@h/"},
      {"foo://u%:p`@h", "foo://u%:p%60@h"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  // The component and form sets part at ! ' ( ) ~; only the form set is used by the codec.
  EXPECT_EQ(form_encode("$%&+,!'()~^|"), "%24%25%26%2B%2C%21%27%28%29%7E%5E%7C");
}

TEST(FormCodec, DecodesLikeTheStandard) {
  // Empty pieces between "&" are skipped, while "c" without "=" gives an empty value and "=v" an
  // empty name. Each piece splits at its first "=", so "eq=x=y" has the value "x=y". "%zz" and the
  // cut-off "%4" stay as written, and the byte from "%FF", being invalid UTF-8, becomes U+FFFD.
  // Repeated names are kept, in order.
  const auto pairs = form_decode("a=1&&b=&c&=v&sp=a+b%20c&pct=%41%zz%4&bad=%FF&eq=x=y&a=2");
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"},
                                                                     {"b", ""},
                                                                     {"c", ""},
                                                                     {"", "v"},
                                                                     {"sp", "a b c"},
                                                                     {"pct", "A%zz%4"},
                                                                     {"bad", "\xEF\xBF\xBD"},
                                                                     {"eq", "x=y"},
                                                                     {"a", "2"}};
  // Stops the test on a size mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].name, expected[i].first);
    EXPECT_EQ(pairs[i].value.view(), expected[i].second);
  }
  EXPECT_TRUE(form_decode("").empty());
  EXPECT_TRUE(form_decode("&&").empty());
}

TEST(FormCodec, EncodesAndRoundTrips) {
  EXPECT_EQ(form_encode("https://sync.example.org:8443/base"),
            "https%3A%2F%2Fsync.example.org%3A8443%2Fbase");
  // A space becomes "+" and only "*", "-", "." and "_" survive among the punctuation. Encoding
  // works on bytes, so é gives two escapes.
  EXPECT_EQ(form_encode("a b*-._~!'()\xC3\xA9"), "a+b*-._%7E%21%27%28%29%C3%A9");
  std::vector<FormPair> pairs;
  pairs.push_back({"s", SecretString("https://h/x y")});
  // The name holds both separators and the value both escape characters. Left unencoded they would
  // split the pair or be decoded as something else; encoded they come back unchanged from
  // form_decode below.
  pairs.push_back({"k&=", SecretString("+%")});
  const SecretString text = form_serialize(pairs);
  EXPECT_EQ(text.view(), "s=https%3A%2F%2Fh%2Fx+y&k%26%3D=%2B%25");
  const auto back = form_decode(text.view());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "k&=");
  EXPECT_EQ(back[1].value.view(), "+%");
}

// Differential test against the WHATWG URL implementation built into Node.

std::string utf8(const std::u32string& text) {
  // Encodes each code point by its size: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  // Surrogates and values above U+10FFFF are not checked for, so callers must not pass any. The
  // result has to be valid UTF-8, since dumping the JSON list throws on anything else.
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Without a base the input is parsed alone; with one it is resolved against it. The JSON sent to
// Node keeps the two apart as a plain string and a two-element array.
struct DiffInput {
  std::string input;
  std::optional<std::string> base;
};

// Inputs built from pieces that exercise each state of the parser, then mutated one code point at
// a time with characters the parser treats specially.
std::vector<DiffInput> generated_inputs() {
  // Pieces are UTF-32 so that an edit inserts, removes or replaces a whole code point and cannot
  // cut a UTF-8 sequence in half.
  const std::vector<std::u32string> schemes = {
      U"http://",    U"https://",    U"HTTPS://", U"ws://",     U"wss://", U"ftp://", U"file://",
      U"file:",      U"http:",       U"https:/",  U"http:\\\\", U"foo://", U"foo:",   U"foo:/",
      U"otpauth://", U"nimbrale://", U"mailto:",  U"data:",     U"",       U"//",     U"1http://"};
  // Repeated empty entries weight the draw: three of these nine add no userinfo. The port, query
  // and fragment lists do the same.
  const std::vector<std::u32string> userinfo = {
      U"", U"", U"", U"user@", U"u:p@", U"a@b@", U":@", U"%41:b c@", U"\u00e9:\U0001F4A9@"};
  const std::vector<std::u32string> hosts = {U"example.com",
                                             U"EXAMPLE.com",
                                             U"xn--fa-hia.example",
                                             U"fa\u00df.de",
                                             U"m\u00fcnchen.de",
                                             U"127.0.0.1",
                                             U"0x7f.1",
                                             U"1.2.3",
                                             U"4294967296",
                                             U"0300.0250.1",
                                             U"[::1]",
                                             U"[1:2::3]",
                                             U"[::ffff:1.2.3.4]",
                                             U"[::1",
                                             U"[1::2::3]",
                                             U"a b",
                                             U"a%20b",
                                             U"ex%41mple.com",
                                             U"",
                                             U"localhost",
                                             U"a..b",
                                             U"_srv.example",
                                             U"a*b",
                                             U"a^b",
                                             U"\u4f8b\u3048.\u30c6\u30b9\u30c8",
                                             U"\uff27\uff4f.com",
                                             U"xn--",
                                             U"a.xn--b",
                                             U"1.2.3.4.",
                                             U"09.1",
                                             U"foo.09",
                                             U"%zz",
                                             U"\u0661.com",
                                             U"C:",
                                             U"c|"};
  const std::vector<std::u32string> ports = {U"",    U"",     U"",     U":",      U":0",
                                             U":80", U":443", U":21",  U":65535", U":65536",
                                             U":8a", U":+1",  U":0080"};
  const std::vector<std::u32string> paths = {
      U"",     U"/",    U"/a/b",    U"/a/../b",    U"/./a",   U"/%2e%2E/x",
      U"//x",  U"/a b", U"/\u00e4", U"/{}|^`\"<>", U"\\a\\b", U"/C:/x",
      U"/c|/", U"/a/.", U"/..",     U"/a/%2e",     U" x y "};
  const std::vector<std::u32string> queries = {U"",          U"",        U"?",  U"?a=b",
                                               U"?a b'\"<>", U"?\u00e9", U"?#", U"?%zz"};
  const std::vector<std::u32string> fragments = {U"",        U"",        U"#", U"#f",
                                                 U"#a b`<>", U"#\u00e9", U"#%"};
  // Tab and newline are removed by the parser wherever they stand, and U+3002 is mapped to "." in
  // domains, so one edit can join or split parts of a URL.
  const std::u32string specials = U":/\\?#@[]%. \t\nAz09-+_\u00e9\u3002\U0001F600\x7f\x01";

  // The fixed seed makes the inputs repeat from run to run. Another standard library may draw
  // others, since the results of uniform_int_distribution are not specified exactly.
  std::mt19937 rng(20261221);
  // Returns a reference into the list, which must not be empty: size() - 1 would wrap around.
  auto pick = [&](const auto& v) -> const std::u32string& {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  // Every base must parse, because the comparison dereferences its result without a check.
  const std::vector<std::string> bases = {"https://u:p@example.org:8443/a/b/c?q#f",
                                          "file:///C:/dir/f",
                                          "file://host/a/b",
                                          "foo://h/a/b?q",
                                          "foo:/a/b",
                                          "mailto:x@y"};
  std::vector<DiffInput> out;
  for (int i = 0; i < 500; ++i) {
    std::u32string s = pick(schemes) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
                       pick(queries) + pick(fragments);
    // Odd indexes get one to three edits; even ones stay as assembled.
    if (i % 2 == 1 && !s.empty()) {
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size, so an insertion can append. Erasing and replacing skip
        // that position, as no code point is there.
        const std::size_t at = rng() % (s.size() + 1);
        const char32_t c = specials[rng() % specials.size()];
        switch (rng() % 3) {
          case 0:
            s.insert(at, 1, c);
            break;
          case 1:
            if (at < s.size()) s.erase(at, 1);
            break;
          default:
            if (at < s.size()) s[at] = c;
            break;
        }
      }
    }
    // Of the 500 inputs, indexes 0 to 399 are parsed alone and the last 100 against a base.
    if (i < 400) {
      out.push_back({utf8(s), std::nullopt});
    } else {
      // A relative reference: the path, query and fragment pieces, against a base.
      std::u32string rel = pick(paths) + pick(queries) + pick(fragments);
      // A scheme in front tests when a reference stops being relative. Dropping the first code
      // point turns "/a/b" into the path-relative "a/b"; at an index divisible by 12, such as 408,
      // it cuts into the scheme instead.
      if (i % 3 == 0) rel = pick(schemes) + rel;
      if (i % 4 == 0 && rel.size() > 1) rel.erase(0, 1);
      out.push_back({utf8(rel), bases[rng() % bases.size()]});
    }
  }
  return out;
}

// Where Node 20 (its URL parser of 2023) and this parser part, and why this one stands.
const char* known_difference(const DiffInput& in, const std::optional<std::string>& ours,
                             const std::optional<std::string>& node) {
  const std::string& input = in.input;
  if (ours && node) {
    // The standard now writes a space that ends an opaque path before "?" or "#" as "%20", so
    // that the serialisation reparses to the same URL; Node writes the space.
    for (std::size_t at = ours->find("%20"); at != std::string::npos;
         at = ours->find("%20", at + 1)) {
      // Turns back one "%20" at a time: "foo:x%20?q" gives "foo:x ?q" at offset 5. Other escaped
      // spaces stay, so a result that differs in several places is not excused.
      if (ours->substr(0, at) + " " + ours->substr(at + 3) == *node) {
        return "opaque path: space before query or fragment";
      }
    }
    // "/.." in a non-special URL leaves the path with one empty segment ("/"); Node 20 drops it.
    for (std::size_t at = ours->find('/'); at != std::string::npos; at = ours->find('/', at + 1)) {
      const bool ends_path =
          at + 1 == ours->size() || (*ours)[at + 1] == '?' || (*ours)[at + 1] == '#';
      if (ends_path && ours->substr(0, at) + ours->substr(at + 1) == *node) {
        return "non-special path: empty segment after \"..\"";
      }
    }
  }
  // The standard now percent-encodes "^" in paths; Node 20 leaves it.
  if (ours && node) {
    // All carets are turned back together. The input must contain a literal "^", since one already
    // written as "%5E" is no difference.
    std::string caret = *ours;
    for (std::size_t at = caret.find("%5E"); at != std::string::npos; at = caret.find("%5E", at))
      caret.replace(at, 3, "^");
    if (caret == *node && input.find('^') != std::string::npos)
      return "path: \"^\" percent-encoded";
  }
  // UTS #46 with CheckBidi refuses a label that starts with an Arabic-Indic digit (RFC 5893 rule
  // 1); Node 20's IDNA accepts it.
  if (!ours && node && input.find("\xD9\xA1") != std::string::npos) {
    return "IDNA: bidi rule for a label of Arabic-Indic digits";
  }
  // Only a fragment can be resolved against a base with an opaque path; Node 20 resolves more.
  if (!ours && node && in.base && Url::parse(*in.base)->has_opaque_path() &&
      !input.starts_with('#')) {
    return "relative reference against an opaque-path base";
  }
  return nullptr;
}

TEST(UrlParser, AgreesWithNode) {
  // A non-zero status from the shell covers a missing program as well as a broken one.
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed: the differential test against Node's URL is skipped";
  }
  const std::vector<DiffInput> inputs = generated_inputs();
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("nb_url_diff_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "inputs.json";
  {
    json list = json::array();
    for (const DiffInput& d : inputs) {
      list.push_back(d.base ? json::array({d.input, *d.base}) : json(d.input));
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Node opens it.
    std::ofstream(in_path) << list.dump();
  }
  const std::string command =
      "node " + std::string(NB_TEST_DATA_DIR) + "/url_node.js " + in_path.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  // Reads until end of file before pclose waits for the process, so Node can finish writing even
  // when its output is larger than the pipe buffer.
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
    output.append(chunk, n);
  // A failed ASSERT returns at once, so the inputs stay on disk when Node exits with an error.
  ASSERT_EQ(::pclose(pipe), 0);
  std::filesystem::remove_all(dir);
  const json results = json::parse(output);
  // Results carry no key of their own and are matched to the inputs by position alone.
  ASSERT_EQ(results.size(), inputs.size());

  std::size_t parsed = 0;
  std::map<std::string, int> known;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::optional<std::string> node;
    if (!results[i].is_null()) node = results[i].get<std::string>();
    std::optional<std::string> ours;
    const std::expected<Url, UrlError> url =
        inputs[i].base ? Url::parse(inputs[i].input, *Url::parse(*inputs[i].base))
                       : Url::parse(inputs[i].input);
    if (url) ours = url->href();
    if (ours) ++parsed;
    // Two failures are both nullopt and compare equal, so refusing the same input counts as
    // agreement. Error messages are not compared.
    if (ours == node) continue;
    if (const char* reason = known_difference(inputs[i], ours, node)) {
      ++known[reason];
      continue;
    }
    ADD_FAILURE() << "input " << json(inputs[i].input).dump() << " base "
                  << inputs[i].base.value_or("none") << "\n  ours: " << ours.value_or("failure")
                  << "\n  node: " << node.value_or("failure");
  }
  // Prints the tally even when the test passes, so a growing number of excused inputs can be seen.
  for (const auto& [reason, count] : known) {
    std::printf("known difference with Node 20 (%d inputs): %s\n", count, reason.c_str());
  }
  // The generator must reach both outcomes in quantity to mean anything.
  EXPECT_GT(parsed, inputs.size() / 4);
  // With 500 inputs the bounds are 125 and 375 + 100 = 475, both excluded.
  EXPECT_LT(parsed, inputs.size() * 3 / 4 + inputs.size() / 5);
}

}  // namespace
}  // namespace nb_base
