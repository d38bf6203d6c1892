// The manifest body's canonical bytes, its strict decoder, signatures, the envelope map, content
// hashes and the Merkle root, held to independent references: cbor2 for the CBOR bytes and
// b3sum for every BLAKE3 input.
#include "nb_engine/manifest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "nb_base/codec.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_test/test_data.hpp"

namespace nb_engine {
namespace {

using nb_base::hex_encode;
using nb_base::Uuid;
using nb_test::unhex;
using Bytes = std::vector<std::uint8_t>;

// The body of the layout, assembled by hand: every field at its offset.
constexpr std::string_view kExampleHex =
    "a7"
    "6470726576"
    "5820"
    "1111111111111111111111111111111111111111111111111111111111111111"
    "656974656d73"
    "5820"
    "2222222222222222222222222222222222222222222222222222222222222222"
    "6776657273696f6e"
    "05"
    "687661756c745f6964"
    "50"
    "303132333435363738393a3b3c3d3e3f"
    "696465766963655f6964"
    "50"
    "404142434445464748494a4b4c4d4e4f"
    "6a637265617465645f6174"
    "1a66320b98"
    "6d686561645f7265766973696f6e"
    "1878";

// Builds the struct that kExampleHex spells out, so the two must be changed together. 1714555800
// is 0x66320b98, and 120 is 0x78, which is above 23 and so takes the two-byte head 18 78. The ids
// count up from 0x30 and 0x40, so a shifted or swapped id shows in the bytes.
ManifestBody example() {
  ManifestBody b;
  b.prev.fill(0x11);
  b.items.fill(0x22);
  b.version = 5;
  for (std::uint8_t i = 0; i < 16; ++i) {
    b.vault_id.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
    b.device_id.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  }
  b.created_at = 1714555800;
  b.head_revision = 120;
  return b;
}

// Writes the bytes to a new file of the directory.
std::filesystem::path write(const nb_test::TempDir& dir, std::span<const std::uint8_t> bytes) {
  // The counter lives across calls, so several inputs written into one directory get different
  // names and none overwrites another.
  static int n = 0;
  const auto file = dir / ("in" + std::to_string(n++));
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // command is started to read the file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Standard output of a shell command, or none when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  // fread gives 0 at the end of the output, which ends the loop. Appending by count keeps zero
  // bytes and a last short chunk intact.
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A command ended by a signal has no exit code,
  // so WIFEXITED is asked first; both a signal and a nonzero code discard the output read so far.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool has_cbor2() {
  // The import prints nothing, so success shows as a present but empty string. That is why
  // has_value() is tested and not the text.
  return run("/usr/bin/python3 -c 'import cbor2' 2>/dev/null").has_value();
}
// cbor2's canonical encoding of each case line (the forms of tests/data/cbor_oracle.py), in hex.
std::vector<std::string> cbor2_canonical(const std::string& cases) {
  // The directory has to outlive the run below, since the oracle reads its cases from a file
  // inside it.
  nb_test::TempDir dir;
  const auto file =
      write(dir, std::span(reinterpret_cast<const std::uint8_t*>(cases.data()), cases.size()));
  const auto out =
      run("/usr/bin/python3 " NB_TEST_DATA_DIR "/cbor_oracle.py < '" + file.string() + "'");
  // This failure does not stop the helper: it goes on with empty text and returns no lines.
  // Callers therefore compare the line count with ASSERT_EQ before they index the result.
  EXPECT_TRUE(out.has_value());
  std::vector<std::string> lines;
  std::istringstream in(out.value_or(""));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool has_b3sum() {
  return run("b3sum --version 2>/dev/null").has_value();
}

// The hex digest b3sum gives for the bytes.
std::string b3sum(const nb_test::TempDir& dir, std::span<const std::uint8_t> bytes) {
  const auto file = write(dir, bytes);
  auto out = run("b3sum --no-names '" + file.string() + "'");
  EXPECT_TRUE(out.has_value());
  // A 32-byte digest prints as 64 hex digits; the cut drops the newline after them. A failed run
  // gives an empty string, which equals no digest.
  return out ? out->substr(0, 64) : "";
}

Bytes bytes_of(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

TEST(ManifestBody, ExampleEncodesByteForByteAndDecodesBack) {
  const auto encoded = example().encode();
  EXPECT_EQ(hex_encode(encoded), kExampleHex);
  // The map head takes 1 byte and the pairs, in order, 39, 40, 9, 26, 27, 16 and 16, together 174.
  // The keys stand shortest first, from "prev" with 4 letters to "head_revision" with 13.
  EXPECT_EQ(encoded.size(), 174u);
  EXPECT_EQ(ManifestBody::decode(encoded), example());
}

TEST(ManifestBody, IntegerHeadsTakeTheirShortestForm) {
  // The values sit on both sides of each step in head size. Up to 23 the number is held in the
  // head byte itself; above that 1, 2, 4 or 8 bytes follow it, as in 255 = 18 ff and 256 = 19 01
  // 00.
  struct Row {
    std::uint64_t value;
    std::string_view head;
  } rows[] = {
      {0, "00"},
      {23, "17"},
      {24, "1818"},
      {255, "18ff"},
      {256, "190100"},
      {65535, "19ffff"},
      {65536, "1a00010000"},
      {4294967295, "1affffffff"},
      {4294967296, "1b0000000100000000"},
      {UINT64_MAX, "1bffffffffffffffff"},
  };
  for (const auto& row : rows) {
    ManifestBody b = example();
    b.version = row.value;
    const auto encoded = b.encode();
    // The example has 174 bytes, of which the three integers take 1 + 5 + 2, leaving 166 fixed
    // bytes. With version 256 the body is 166 + 5 + 2 + 3 = 176 bytes long.
    EXPECT_EQ(encoded.size(), 166 + 5 + 2 + row.head.size() / 2)
        << row.value;  // created_at, head_revision
    // The version's head starts at offset 88: 1 byte of map head, 39 for the prev pair, 40 for the
    // items pair and 8 for the key "version".
    EXPECT_EQ(hex_encode(std::span(encoded).subspan(88, row.head.size() / 2)), row.head);
    EXPECT_EQ(ManifestBody::decode(encoded), b) << row.value;
    // The same edge values go through the other two integers. No offset is checked here, just that
    // the body comes back equal.
    b.created_at = row.value;
    b.head_revision = row.value;
    EXPECT_EQ(ManifestBody::decode(b.encode()), b) << row.value;
  }
  ManifestBody widest = example();
  // Three nine-byte integers on top of the 166 fixed bytes give 193, the largest body; three
  // one-byte integers give 169, the smallest. The fixed part does not vary because hashes, ids and
  // keys have fixed lengths.
  widest.version = widest.created_at = widest.head_revision = UINT64_MAX;
  EXPECT_EQ(widest.encode().size(), 193u);
  ManifestBody narrowest = example();
  narrowest.version = narrowest.created_at = narrowest.head_revision = 0;
  EXPECT_EQ(narrowest.encode().size(), 169u);
}

// Bytes of the example with the hex text `from` replaced once by `to`.
Bytes edited(std::string_view from, std::string_view to) {
  std::string hex(kExampleHex);
  // find works on hex digits and takes the first match, so `from` must be long enough to hit the
  // intended place first. The short "a7" works because it is the map head at the very start.
  const auto at = hex.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) hex.replace(at, from.size(), to);
  return unhex(hex);
}

TEST(ManifestBody, DecoderRefusesEverythingButTheCanonicalBytes) {
  const Bytes canonical = unhex(kExampleHex);
  // The whole created_at pair: an 11-byte key and a 5-byte value. It is added a second time for
  // the repeated key and cut out for the missing one.
  const std::string created = "6a637265617465645f61741a66320b98";
  Bytes trailing = canonical;
  trailing.push_back(0x00);
  // "prev" moved to the end: the same pairs in another order.
  std::string moved(kExampleHex.substr(2));
  // The key takes 5 bytes, the length head 2 and the hash 32, so the pair is 39 bytes or 78 hex
  // digits.
  const std::string prev_pair = moved.substr(0, (5 + 2 + 32) * 2);
  moved = "a7" + moved.substr(prev_pair.size()) + prev_pair;
  Bytes eighth = edited("a7", "a8");  // and a pair "x": 0 after the seven
  eighth.insert(eighth.end(), {0x61, 'x', 0x00});
  // The head a8 announces eight pairs and eight follow, so the count is right and the second
  // created_at is what must be refused.
  Bytes repeated = unhex("a8" + std::string(kExampleHex.substr(2)) + created);
  std::string missing(kExampleHex);
  missing.erase(missing.find(created), created.size());
  // The count drops to six along with the erased pair. Left at a7, the input would merely be
  // truncated and the missing key would not be what is tested.
  missing.replace(0, 2, "a6");
  Bytes indefinite = edited("a7", "bf");
  // The head bf opens a map without a count, which needs the break byte ff at its end to be
  // well-formed.
  indefinite.push_back(0xff);

  // Many rows are valid CBOR for the same or a similar value, and are refused for their form or
  // type. The version 5 becomes 18 05 (too long a head), c1 05 (tagged) or f9 45 00 (the float
  // 5.0). 8e is an array of 14, the seven keys and values without the map. The last rows announce
  // more data or nesting than the input holds, or exceed the 193 bytes of the widest body.
  struct Row {
    const char* what;
    Bytes input;
  } rows[] = {
      {"empty input", {}},
      {"one trailing byte", trailing},
      {"truncated", Bytes(canonical.begin(), canonical.end() - 1)},
      {"pairs in another order", unhex(moved)},
      {"version written as 0x18 0x05", edited("6776657273696f6e05", "67f85ed9dbdd599ee2eb")},
      {"created_at with an eight-byte head", edited("1a66320b98", "1b542a4c7c778aa1a7")},
      {"prev length with a two-byte head", edited("64707265765820", "6470726576590020")},
      {"text key with a one-byte length",
       edited("6a637265617465645f6174", "780a637265617465645f6174")},
      {"an eighth pair", eighth},
      {"a repeated key", repeated},
      {"a missing key", unhex(missing)},
      {"indefinite-length map", indefinite},
      {"tagged version", edited("6776657273696f6e05", "67f0cd611c9e6b2ce19e")},
      {"float version", edited("6776657273696f6e05", "6776657273696f6ef94500")},
      {"negative version", edited("6776657273696f6e05", "67863c802f9b3c191c")},
      {"vault id of 15 bytes",
       edited("50303132333435363738393a3b3c3d3e3f", "4f9a041a5a27dedd61098be9feae6db5")},
      {"device id as text",
       edited("50404142434445464748494a4b4c4d4e4f", "70c2a7f3eabd6c3716f0db15e59bbde8d9")},
      {"items of 31 bytes", edited("5820222222", "581f2222")},
      {"an array of the same", edited("a7", "8e")},
      {"a bare integer", unhex("05")},
      {"deep nesting", Bytes(150, 0x81)},
      {"longer than any body", Bytes(4000, 0x81)},
      {"a count beyond the input", unhex("9bffffffffffffffff")},
      {"a string beyond the input", unhex("5bffffffffffffffff00")},
      {"a reserved head", unhex("1c")},
  };
  for (const auto& row : rows) {
    const auto r = ManifestBody::decode(row.input);
    // The assertion stops the test here because error() may be read only when there is no value.
    ASSERT_FALSE(r.has_value()) << row.what;
    EXPECT_EQ(r.error(), ManifestError{ManifestError::Kind::NotCanonical}) << row.what;
  }
}

TEST(ManifestBody, EncoderAgreesWithCbor2) {
  if (!has_cbor2())
    GTEST_SKIP() << "python3-cbor2 is missing (scripts/install-deps.sh installs it)";
  // The fixed seed repeats the hashes and integers from run to run; the ids below still come from
  // Uuid::v4().
  std::mt19937_64 rng(12);
  std::vector<ManifestBody> bodies{example()};
  const std::uint64_t edges[] = {0,     23,    24,         255,        256,
                                 65535, 65536, 4294967295, 4294967296, UINT64_MAX};
  for (int i = 0; i < 40; ++i) {
    ManifestBody b;
    for (auto* bytes : {b.prev.data(), b.items.data()})
      for (int j = 0; j < 32; ++j)
        bytes[j] = static_cast<std::uint8_t>(rng());
    b.vault_id = Uuid::v4();
    b.device_id = Uuid::v4();
    // The first ten bodies walk through the edge values. Later ones shift a random number right by
    // 0 to 63 bits, because unshifted 64-bit numbers would nearly always need the nine-byte head.
    b.version = i < 10 ? edges[i] : rng() >> (rng() % 64);
    // The offset of three gives created_at another edge than version in the same body: with i = 0
    // the version is 0 and created_at 255.
    b.created_at = edges[(i + 3) % 10];
    b.head_revision = rng() >> (rng() % 64);
    bodies.push_back(b);
  }
  std::ostringstream cases;
  for (const auto& b : bodies) {
    // One line per body, with the byte strings in hex and the integers in decimal. The order is
    // that of the encoded map, and the oracle script reads the line by position.
    cases << "body " << hex_encode(b.prev) << ' ' << hex_encode(b.items) << ' ' << b.version << ' '
          << hex_encode(b.vault_id.bytes) << ' ' << hex_encode(b.device_id.bytes) << ' '
          << b.created_at << ' ' << b.head_revision << '\n';
  }
  const auto expected = cbor2_canonical(cases.str());
  // A failed or short oracle run has to stop here, before expected[i] is read past its end.
  ASSERT_EQ(expected.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i)
    EXPECT_EQ(hex_encode(bodies[i].encode()), expected[i]) << "version " << bodies[i].version;
}

// Makes an envelope by the sizes of its three byte strings. The filler differs per field, so bytes
// in the wrong place show up in a comparison. A size of 0 leaves n or enc empty, which drops that
// pair from the encoded map.
nb_proto::Envelope envelope(nb_proto::Alg alg, std::size_t n, std::size_t ct, std::size_t enc) {
  nb_proto::Envelope e;
  e.alg = alg;
  e.kid = Uuid::v4();
  e.n.assign(n, 0xa1);
  e.ct.assign(ct, 0xc7);
  e.enc.assign(enc, 0xe3);
  return e;
}

TEST(EnvelopeCbor, PairsAndPrefixes) {
  using nb_proto::Alg;
  const auto xc20p = envelope_cbor(envelope(Alg::Xc20p, 24, 40, 0));
  // a5 is a map of five pairs, 61 6e the key "n", and 58 18 the head of a 24-byte string.
  EXPECT_EQ(hex_encode(std::span(xc20p).first(5)), "a5616e5818");
  const auto hpke = envelope_cbor(envelope(Alg::HpkeX25519Chacha, 0, 40, 32));
  // Without a nonce the map starts at the key "v" (61 76) with the value 1. There are still five
  // pairs, since enc has taken the place of n.
  EXPECT_EQ(hex_encode(std::span(hpke).first(4)), "a5617601");
  // With n and enc both empty four pairs are left. The empty ciphertext still counts as one of
  // them, unlike an empty n or enc.
  EXPECT_EQ(envelope_cbor(envelope(Alg::Xc20p, 0, 0, 0))[0], 0xa4);
  EXPECT_EQ(envelope_cbor(envelope(Alg::Xc20p, 24, 16, 32))[0], 0xa6);
  // The ciphertext length takes the string head's longer forms.
  const auto big = envelope_cbor(envelope(Alg::Xc20p, 24, 70000, 0));
  // Skips the map head (1), the key "n" (2), its length head (2), the 24 nonce bytes and the key
  // "v" (2). The nine bytes read are the value 1, the key "ct" and a five-byte length head: 70000
  // is 0x11170.
  const std::string tail = hex_encode(std::span(big).subspan(1 + 2 + 2 + 24 + 2, 1 + 3 + 5));
  EXPECT_EQ(tail,
            "01"
            "626374"
            "5a00011170");
}

TEST(EnvelopeCbor, AgreesWithCbor2) {
  if (!has_cbor2())
    GTEST_SKIP() << "python3-cbor2 is missing (scripts/install-deps.sh installs it)";
  using nb_proto::Alg;
  // The ciphertext sizes cover the string head's forms: 0 and 23 fit in one byte, 48 and 64 take
  // two, 300 takes three and 66000 takes five.
  const std::vector<nb_proto::Envelope> envelopes = {
      envelope(Alg::Xc20p, 24, 64, 0),
      envelope(Alg::HpkeX25519Chacha, 0, 48, 32),
      envelope(Alg::Xc20p, 0, 0, 0),
      envelope(Alg::Xc20p, 24, 23, 32),
      envelope(Alg::HpkeX25519Chacha, 1, 300, 1),
      envelope(Alg::Xc20p, 24, 66000, 0),
  };
  std::string text;
  // The fields of a case line are split by spaces, so an empty byte string is written as "-" to
  // keep its place.
  auto field = [](const Bytes& b) { return b.empty() ? std::string("-") : hex_encode(b); };
  for (const auto& e : envelopes) {
    text += "envelope " + field(e.n) + " " + std::to_string(e.v) + " " + field(e.ct) + " " +
            (e.alg == Alg::Xc20p ? "xc20p" : "hpke-x25519-chacha") + " " + field(e.enc) + " " +
            hex_encode(e.kid.bytes) + "\n";
  }
  const auto expected = cbor2_canonical(text);
  ASSERT_EQ(expected.size(), envelopes.size());
  for (std::size_t i = 0; i < envelopes.size(); ++i)
    EXPECT_EQ(hex_encode(envelope_cbor(envelopes[i])), expected[i]) << envelopes[i].ct.size();
}

// The caller picks the first id byte, which fixes how records sort by id while the other bytes
// stay random. It is set after Uuid::v4(), which would otherwise overwrite it.
nb_proto::ItemRecord record(std::uint8_t first_id_byte, std::uint64_t revision) {
  nb_proto::ItemRecord r;
  r.item_id = Uuid::v4();
  r.item_id.bytes[0] = first_id_byte;
  r.revision = revision;
  r.wrapped_item_key = envelope(nb_proto::Alg::Xc20p, 24, 64, 0);
  r.payload = envelope(nb_proto::Alg::Xc20p, 24, 300, 0);
  r.updated_by = Uuid::v4();
  r.updated_at = "2026-01-01T00:00:00Z";
  return r;
}

TEST(ContentHash, BothEnvelopesOrTheEmptyArray) {
  if (!has_b3sum()) GTEST_SKIP() << "b3sum is missing (scripts/install-deps.sh installs it)";
  nb_test::TempDir dir;
  const auto r = record(1, 4);
  // 0x82 is the head of an array of two. The wrapped key's map follows first and the payload's
  // second, and this order is part of the hash.
  Bytes input{0x82};
  for (const auto& e : {*r.wrapped_item_key, *r.payload}) {
    const auto c = envelope_cbor(e);
    input.insert(input.end(), c.begin(), c.end());
  }
  EXPECT_EQ(hex_encode(content_hash(r)), b3sum(dir, input));

  // Only the envelopes count.
  auto other = r;
  other.item_id = Uuid::v4();
  other.revision = 99;
  other.deleted = true;
  other.updated_by = Uuid::v4();
  other.updated_at.clear();
  EXPECT_EQ(content_hash(other), content_hash(r));

  // One missing envelope is enough: the wrapped key is still there, yet the hash is that of 0x80,
  // the empty array.
  auto legacy = r;
  legacy.payload.reset();
  EXPECT_EQ(hex_encode(content_hash(legacy)), b3sum(dir, Bytes{0x80}));
}

ManifestEntry entry_of(const nb_proto::ItemRecord& r) {
  return {r.item_id, r.revision, content_hash(r)};
}

// Rebuilds a leaf's hash input by hand: the byte 0x00, the 16-byte id, the revision in 8 bytes and
// the content hash. Any change to this layout changes the root for the same items.
Bytes leaf_input(const ManifestEntry& e) {
  Bytes b{0x00};
  b.insert(b.end(), e.item_id.bytes.begin(), e.item_id.bytes.end());
  // The highest byte goes first. The revision 1 + 2^40 used below becomes 00 00 01 00 00 00 00 01.
  for (int i = 7; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(e.revision >> (8 * i)));
  b.insert(b.end(), e.content_hash.begin(), e.content_hash.end());
  return b;
}

// An inner node's input is 0x01 and the two child hashes, left before right. The first byte
// differs from a leaf's 0x00, so a node's input cannot be taken for a leaf's.
Bytes node_input(const std::string& left_hex, const std::string& right_hex) {
  Bytes b{0x01};
  for (const auto& h : {left_hex, right_hex}) {
    const Bytes part = unhex(h);
    b.insert(b.end(), part.begin(), part.end());
  }
  return b;
}

TEST(MerkleRoot, NoneOneAndThreeEntriesInAnyOrder) {
  if (!has_b3sum()) GTEST_SKIP() << "b3sum is missing (scripts/install-deps.sh installs it)";
  nb_test::TempDir dir;
  EXPECT_EQ(merkle_root({}), Hash{});

  const ManifestEntry a = entry_of(record(0x10, 3));
  // A revision above 32 bits would expose a leaf that is built from a shortened number.
  const ManifestEntry b = entry_of(record(0x20, 1 + (std::uint64_t{1} << 40)));
  const ManifestEntry c = entry_of(record(0x30, 7));
  const std::string leaf_a = b3sum(dir, leaf_input(a));
  const std::string leaf_b = b3sum(dir, leaf_input(b));
  const std::string leaf_c = b3sum(dir, leaf_input(c));
  // A single leaf is itself the root; no node is hashed above it.
  EXPECT_EQ(hex_encode(merkle_root({a})), leaf_a);

  const std::string ab = b3sum(dir, node_input(leaf_a, leaf_b));
  const std::string root = b3sum(dir, node_input(ab, leaf_c));  // c is carried up
  std::vector<ManifestEntry> entries = {c, a, b};
  // next_permutation returns false after the last order, so starting from the sorted one makes the
  // loop see all six orders of the three entries. Each must give the same root.
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.item_id < y.item_id; });
  do {
    EXPECT_EQ(hex_encode(merkle_root(entries)), root);
  } while (std::next_permutation(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return x.item_id < y.item_id;
  }));

  // Four entries: two full pairs, then their node.
  const ManifestEntry d = entry_of(record(0x40, 2));
  // With a fourth entry c is no longer carried up but paired with d, so the root is the node over
  // ab and cd. The entries are passed in descending id order to show again that the caller's order
  // does not matter.
  const std::string cd = b3sum(dir, node_input(leaf_c, b3sum(dir, leaf_input(d))));
  EXPECT_EQ(hex_encode(merkle_root({d, c, b, a})), b3sum(dir, node_input(ab, cd)));
}

TEST(MerkleRoot, RevisionChangesTheLeafButNotTheContentHash) {
  auto r = record(1, 5);
  auto later = r;
  later.revision = 6;
  EXPECT_EQ(content_hash(r), content_hash(later));
  // The revision is part of the leaf input, so two versions with identical envelopes still give
  // different roots.
  EXPECT_NE(merkle_root({entry_of(r)}), merkle_root({entry_of(later)}));
}

TEST(ManifestHash, IsBlake3OfTheBytes) {
  if (!has_b3sum()) GTEST_SKIP() << "b3sum is missing (scripts/install-deps.sh installs it)";
  nb_test::TempDir dir;
  const auto body = example().encode();
  // b3sum hashes the file as it is, so the match also shows that no prefix byte is added here,
  // unlike in the Merkle leaves and nodes.
  EXPECT_EQ(hex_encode(manifest_hash(body)), b3sum(dir, body));
}

TEST(Verify, ChecksSignatureShapeVaultAndVersionInOrder) {
  using Kind = ManifestError::Kind;
  const auto keyset = nb_crypto::AccountKeyset::generate(Uuid::v4());
  const auto other = nb_crypto::AccountKeyset::generate(Uuid::v4());
  const ManifestBody body = example();
  const nb_proto::Manifest good = body.sign(keyset);
  const auto& pk = keyset.signing_public();
  EXPECT_EQ(good.version, body.version);
  EXPECT_EQ(good.body, body.encode());
  EXPECT_EQ(verify(pk, good, body.vault_id), body);

  // Copies the good manifest and changes nothing but the signature's length, by cutting its end or
  // adding zero bytes.
  auto with_signature = [&](std::size_t size) {
    auto m = good;
    m.signature.resize(size);
    return m;
  };
  auto changed_version = good;
  // The signature covers the body and not this outer version, so it still verifies. The refusal
  // comes from comparing 6 with the 5 inside the body.
  changed_version.version = 6;
  ManifestBody elsewhere = body;
  elsewhere.vault_id = Uuid::v4();
  // A correctly signed map that is not canonical: version written as 0x18 0x05.
  const Bytes loose = edited("6776657273696f6e05", "67f85ed9dbdd599ee2eb");
  const auto loose_signature = keyset.sign(loose);
  // The outer version 5 equals the one in the body and the signature is made over these very
  // bytes, which leaves the longer integer head as the reason for refusal.
  const nb_proto::Manifest signed_loose{5, loose, bytes_of(loose_signature)};
  auto garbage = good;
  garbage.body = Bytes(5000, 0x81);
  const auto garbage_signature = keyset.sign(garbage.body);
  garbage.signature = bytes_of(garbage_signature);
  auto tampered = good;
  // Offset 100 is the second byte of the vault id, so the body stays canonical CBOR but names
  // another vault. The row expects BadSignature and not WrongVault, which shows that the signature
  // is checked first.
  tampered.body[100] ^= 1;

  struct Row {
    const char* what;
    nb_proto::Manifest manifest;
    std::span<const std::uint8_t> key;
    Kind kind;
  } rows[] = {
      {"63-byte signature", with_signature(63), pk, Kind::BadSignature},
      {"65-byte signature", with_signature(65), pk, Kind::BadSignature},
      {"signed by another key", good, other.signing_public(), Kind::BadSignature},
      {"a key that is no point", good, Bytes(32, 0xff), Kind::BadSignature},
      {"a body changed after signing", tampered, pk, Kind::BadSignature},
      {"another vault", elsewhere.sign(keyset), pk, Kind::WrongVault},
      {"record version differs", changed_version, pk, Kind::NotCanonical},
      {"not canonical", signed_loose, pk, Kind::NotCanonical},
      {"signed garbage", garbage, pk, Kind::NotCanonical},
  };
  for (const auto& row : rows) {
    const auto r = verify(row.key, row.manifest, body.vault_id);
    ASSERT_FALSE(r.has_value()) << row.what;
    EXPECT_EQ(r.error().kind, row.kind) << row.what;
  }
}

TEST(ManifestError, Texts) {
  using Kind = ManifestError::Kind;
  // The numbers pin the argument order: rollback takes the received version first and the last
  // seen one second.
  const std::pair<ManifestError, std::string_view> rows[] = {
      {{Kind::NotCanonical}, "manifest is not canonical CBOR or has the wrong shape"},
      {{Kind::BadSignature}, "manifest signature is invalid"},
      {{Kind::WrongVault}, "manifest belongs to another vault"},
      {ManifestError::rollback(3, 5),
       "manifest version 3 is older than the last seen 5 (rollback)"},
      {ManifestError::fork(4), "manifest version 4 differs from the one seen before (fork)"},
      {{Kind::BrokenChain}, "manifest prev hash does not chain to the last seen manifest"},
      {{Kind::MerkleMismatch}, "manifest Merkle root does not match the items the server sent"},
      {{Kind::Vanished}, "server has no manifest but one was seen before"},
  };
  for (const auto& [error, text] : rows)
    EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace nb_engine
