/*
 * Tests the encrypted export from the inside out: first the JSON document, then the sealed file
 * around it, then whole runs from passphrase to items. The layout tests use a random key directly,
 * which skips the key derivation and lets them try many changed files. The EncryptedExport tests
 * share one file that is encrypted once. The sample items and their exact JSON text form a pair
 * that must change together. The last two tests exchange files with a Python program run as a
 * child process, and are skipped where it cannot run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "nb_base/random.hpp"
#include "nb_import/export.hpp"

namespace nb_import::export_file {
namespace {

using nb_base::SecretString;
using nb_model::Item;

// ---- Fixtures ----

std::vector<Item> sample_items() {
  // The first item fills the fields, the second leaves nearly all at their defaults, so the two
  // show both forms in the document. kSampleDocument spells out the same values.
  Item bank;
  bank.id = *nb_base::Uuid::parse("0f8e6a52-3c1d-4b7a-9e2f-5a6b7c8d9e0f");
  bank.kind = nb_model::ItemKind::Login;
  bank.title = "Bank \"Nord\"";
  bank.username = "jane";
  bank.password = SecretString("pw");
  bank.urls = {"https://bank.example"};
  bank.notes = SecretString("multi\nline");
  bank.passkeys.push_back({nb_base::SecretBytes{1, 2}, SecretString("bank.example"),
                           nb_base::SecretBytes{3}, SecretString("jane"),
                           nb_base::SecretBytes{4, 5}, 7, 100});
  bank.tags = {"a"};
  bank.favorite = true;
  bank.android_apps = {"com.bank"};
  bank.sign_in_with = nb_model::SignInWith{"google", std::nullopt};
  bank.app_settings = nb_model::AppSettings{"dark", std::nullopt, {}};
  // The extra members are added out of order on purpose for the check: the document has "alpha"
  // before "zeta" and, for the item itself, "b" before "z".
  bank.app_settings->extra["zeta"] = *nb_base::json::parse("1");
  bank.app_settings->extra["alpha"] = *nb_base::json::parse("[true]");
  bank.created_at = 100;
  bank.modified_at = -5;
  bank.seq = 3;
  bank.extra["z"] = *nb_base::json::parse("null");
  // The trailing zero has to survive writing and reading, so the number's text must be kept, not
  // just its value.
  bank.extra["b"] = *nb_base::json::parse(R"({"c":1.50})");

  Item note;
  note.id = *nb_base::Uuid::parse("00000000-0000-4000-8000-000000000001");
  note.kind = nb_model::ItemKind::SecureNote;
  note.title = "N";
  return {bank, note};
}

// The exact text, member order included, that write_document gives for sample_items() at this
// time. In the second item an absent username or password is written as null, while sign_in_with
// and app_settings are left out.
constexpr std::string_view kSampleDocument =
    R"({"format":"nimbrale-export","version":1,"exported_at":1700000000,"items":[)"
    R"({"id":"0f8e6a52-3c1d-4b7a-9e2f-5a6b7c8d9e0f","kind":"login","title":"Bank \"Nord\"",)"
    R"("username":"jane","password":"pw","urls":["https://bank.example"],"totp":null,)"
    R"("notes":"multi\nline","passkeys":[{"credential_id":[1,2],"rp_id":"bank.example",)"
    R"("user_handle":[3],"user_name":"jane","private_key":[4,5],"sign_count":7,"created_at":100}],)"
    R"("tags":["a"],"favorite":true,"android_apps":["com.bank"],"sign_in_with":{"provider":"google"},)"
    R"("app_settings":{"theme":"dark","alpha":[true],"zeta":1},"created_at":100,"modified_at":-5,)"
    R"("seq":3,"b":{"c":1.50},"z":null},)"
    R"({"id":"00000000-0000-4000-8000-000000000001","kind":"secure_note","title":"N",)"
    R"("username":null,"password":null,"urls":[],"totp":null,"notes":null,"passkeys":[],"tags":[],)"
    R"("favorite":false,"android_apps":[],"created_at":0,"modified_at":0,"seq":0}]})";

// A fresh salt and nonce for each file. With a key passed in directly the salt derives nothing
// here; it is only carried in the header.
Header test_header(ExportCost cost = {}) {
  Header h;
  h.cost = cost;
  nb_base::random_bytes(h.salt);
  nb_base::random_bytes(h.nonce);
  return h;
}

// Stands in for the key that a passphrase would give, so no Argon2id run is needed.
Key test_key() {
  Key key;
  nb_base::random_bytes(key.span());
  return key;
}

// What the layout checks and the opening say about a file, under a key of the caller's.
std::expected<std::vector<Item>, ImportError> open_with(nb_base::ByteView file, const Key& key) {
  // Layout errors are reported first, with their own messages; only a file that passes goes on to
  // be decrypted.
  const auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  return open_document(file, key);
}

// Takes any result type, and gives success a text of its own, so an unexpected success shows up as
// a failed comparison instead of a read of an error that is not there.
std::string error_text(const auto& result) {
  return result ? std::string("(no error)") : result.error().to_string();
}

// ---- The document ----

TEST(ExportDocument, WriterIsExact) {
  const auto items = sample_items();
  EXPECT_EQ(write_document(items, 1700000000).view(), kSampleDocument);
  EXPECT_EQ(write_document({}, -1).view(),
            R"({"format":"nimbrale-export","version":1,"exported_at":-1,"items":[]})");
}

TEST(ExportDocument, ReaderGivesBackEveryMember) {
  const auto doc = read_document(kSampleDocument);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_EQ(doc->format, "nimbrale-export");
  EXPECT_EQ(doc->version, 1u);
  EXPECT_EQ(doc->items, sample_items());
}

TEST(ExportDocument, ReadingRules) {
  // Left without its closing brace, so that the cases can add members before they close the
  // object.
  const std::string item = R"({"id":"00000000-0000-4000-8000-000000000001","kind":"login",)"
                           R"("title":"T","created_at":1,"modified_at":2)";
  const struct {
    std::string text;
    std::optional<std::string> error;  // none: reads
  } cases[] = {
      {R"({"format":"x","version":7,"items":[],"exported_at":"not looked at","more":{}})",
       std::nullopt},
      {R"( {"items":[],"version":1,"format":"f"} )"
       "\n",
       std::nullopt},
      {R"({"format":"f","version":1,"items":[)" + item + R"(,"unknown":[1],"seq":9}]})",
       std::nullopt},
      {R"({"format":"f","items":[]})", "missing field `version`"},
      {R"({"format":"f","version":1,"format":"g","items":[]})", "duplicate field `format`"},
      {R"({"format":"f","version":-1,"items":[]})", "expected u32"},
      {R"({"format":"f","version":1,"items":[]} x)", ""},
      {R"(["f",1,[]])", "expected struct DocIn"},
      {R"({"format":"f","version":1,"items":[)" + item + R"(,"kind":"login"}]})",
       "duplicate field `kind`"},
      {R"({"format":"f","version":1,"items":[{"id":"00000000-0000-4000-8000-000000000001",)"
       R"("kind":"note","title":"T","created_at":1,"modified_at":2}]})",
       "unknown variant `note`"},
      {R"({"format":"f","version":1,"items":[{"id":"nope","kind":"login","title":"T",)"
       R"("created_at":1,"modified_at":2}]})",
       ""},
      {R"({"format":"f","version":1,"items":[{"kind":"login","title":"T","created_at":1,)"
       R"("modified_at":2}]})",
       "missing field `id`"},
      {R"({"format":"f","version":1,"items":[)" + item +
           R"(,"passkeys":[{"credential_id":"AQ","rp_id":"r","user_handle":[1],"user_name":"u",)"
           R"("private_key":[1],"sign_count":1,"created_at":1}]}]})",
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto doc = read_document(c.text);
    if (!c.error) {
      EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
      continue;
    }
    // An empty expected text is found at position 0 of any message, so those cases check only the
    // refusal and the common prefix.
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().to_string().starts_with("malformed input: export JSON: "));
    EXPECT_NE(doc.error().to_string().find(*c.error), std::string::npos) << doc.error().to_string();
  }
  // Reads the third case again, so its place in the table matters. "seq" is a known member and
  // sets the field; "unknown" is kept among the extra members.
  const auto unknown = read_document(cases[2].text);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->items.at(0).seq, 9u);
  EXPECT_EQ(unknown->items.at(0).extra.count("unknown"), 1u);
}

// ---- The layout, under a fixed key (no key derivation) ----

TEST(ExportFile, SealedDocumentOpens) {
  const Key key = test_key();
  const auto items = sample_items();
  const auto file = seal_document(items, 1700000000, test_header(), key);
  ASSERT_TRUE(file.has_value());
  // The size above the minimum is whole blocks of 256 bytes, so it tells the length of the
  // document only roughly.
  EXPECT_EQ((file->size() - kMinFileSize) % 256, 0u);
  // The file starts with four letters of magic, then one byte for the version and one for the
  // algorithm.
  EXPECT_EQ(std::string(file->begin(), file->begin() + 6), std::string("NBEX\x01\x01", 6));
  const auto opened = open_with(*file, key);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(*opened, items);

  const auto empty = seal_document({}, 0, test_header(), key);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), kMinFileSize + 256);  // 330 bytes, the shortest file written
  EXPECT_EQ(open_with(*empty, key).value(), std::vector<Item>{});
}

TEST(ExportFile, FormatAndVersionOfTheDocument) {
  const Key key = test_key();
  const struct {
    std::string document;
    std::string error;
  } cases[] = {
      {R"({"format":"nimbrale-export","version":2,"items":[]})",
       "unsupported export: nimbrale-export version 2"},
      {R"({"format":"other","version":1,"items":[]})", "unsupported export: other version 1"},
      {R"({"format":"nimbrale-export","version":1,"items":[7]})",
       "malformed input: export JSON: invalid type: integer `7`, expected struct Item"},
  };
  for (const auto& c : cases) {
    // Seals any text, unlike seal_document, which writes only documents of its own format. These
    // files decrypt correctly and are refused for what is inside.
    const auto file = seal_text(c.document, test_header(), key);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(error_text(open_with(*file, key)).starts_with(c.error))
        << error_text(open_with(*file, key));
  }
}

TEST(ExportFile, PaddingThatLies) {
  const Key key = test_key();
  const Header header = test_header();
  // Gives a file with the right header and room for one sealed block of 256 bytes, which is then
  // overwritten in place.
  auto file = seal_text("{}", header, key).value();
  // Reseal a padded buffer whose length header claims more than it holds.
  std::vector<std::uint8_t> padded(256, 0);
  // Read low byte first the length is 0x01FF, or 511, more than the 256 bytes of the buffer; read
  // the other way it would be larger still.
  padded[0] = 0xFF, padded[1] = 0x01;
  unsigned long long n = 0;
  // Uses the same key, nonce and header bytes as associated data as the opening does, so
  // authentication succeeds and the padding check is the one that must refuse.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + kHeaderSize, &n, padded.data(),
                                                       padded.size(), file.data(), kHeaderSize,
                                                       nullptr, header.nonce.data(), key.data()),
            0);
  EXPECT_EQ(error_text(open_with(file, key)), "malformed input: export padding");
}

TEST(ExportFile, ShortAndForeignFiles) {
  const auto file = seal_document(sample_items(), 0, test_header(), test_key()).value();
  // Works on a copy, so each case differs from the valid file in one byte: 3 is the last letter of
  // the magic, 4 the version and 5 the algorithm.
  auto changed = [&](std::size_t at, std::uint8_t to) {
    auto f = file;
    f[at] = to;
    return f;
  };
  const struct {
    std::vector<std::uint8_t> data;
    std::string error;
  } cases[] = {
      {std::vector<std::uint8_t>(file.begin(), file.begin() + 73),
       "malformed input: not a Nimbrale encrypted export"},
      {{}, "malformed input: not a Nimbrale encrypted export"},
      {changed(3, 'Y'), "malformed input: not a Nimbrale encrypted export"},
      {changed(4, 2), "unsupported export: export version 2 / alg 1"},
      {changed(5, 0), "unsupported export: export version 1 / alg 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(read_header(c.data)), c.error);
  // 74 bytes is the smallest size the layout allows, one more than the refused 73. read_header
  // looks at the layout alone, so it accepts this cut file although its content could not be
  // opened.
  EXPECT_TRUE(read_header(std::vector<std::uint8_t>(file.begin(), file.begin() + 74)).has_value());
}

std::vector<std::uint8_t> header_with(ExportCost cost) {
  std::vector<std::uint8_t> h{'N', 'B', 'E', 'X', 1, 1};
  // The costs follow the six fixed bytes as three 32-bit numbers, low byte first, in bytes 6 to
  // 17: 65536 becomes 0, 0, 1, 0. The rest of the file is zeros, since only the header is read.
  for (std::uint32_t v : {cost.m_kib, cost.t, cost.p})
    for (int i = 0; i < 4; ++i)
      h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  h.resize(kMinFileSize, 0);
  return h;
}

TEST(ExportFile, CostBoundsOnWritingAndReading) {
  const std::string below = "unsupported export: KDF parameters below the minimum";
  const std::string above = "unsupported export: KDF parameters above the allowed maximum";
  // The accepted ranges are 65536 to 1048576 for m_kib, 3 to 10 for t and 1 to 16 for p, both ends
  // included. The case 0/11/17 breaks both bounds and must name the minimum, so that check comes
  // first.
  const struct {
    ExportCost cost;
    std::string error;  // empty: accepted
  } cases[] = {
      {{65535, 3, 4}, below},  {{65536, 2, 4}, below},   {{65536, 3, 0}, below},
      {{0, 11, 17}, below},    {{1048577, 3, 4}, above}, {{65536, 11, 4}, above},
      {{65536, 3, 17}, above}, {{1048576, 10, 16}, ""},  {{65536, 3, 1}, ""},
      {{65536, 3, 4}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cost.m_kib << "/" << c.cost.t << "/" << c.cost.p);
    const auto checked = check_kdf_params(c.cost);
    EXPECT_EQ(checked ? std::string() : checked.error().to_string(), c.error);
    const auto read = read_header(header_with(c.cost));
    EXPECT_EQ(read ? std::string() : read.error().to_string(), c.error);
    if (read) {
      EXPECT_EQ(read->cost, c.cost);
    }
    if (!c.error.empty()) {  // refused before any key derivation
      // The passphrase is long enough, so the cost is the only reason to refuse.
      EXPECT_EQ(error_text(encrypt_with_cost({}, "long enough passphrase", 0, c.cost)), c.error);
    }
  }
}

TEST(ExportFile, PassphraseLengthCountsCharactersAfterTrimming) {
  // Nine scalar values of two bytes each, with blanks around them; refused before the key
  // derivation, so these cost nothing.
  for (std::string_view passphrase :
       {"\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4", "  123456789\u00A0\t", ""}) {
    // The first has 18 bytes, so a count of bytes would let it through; the second has 13
    // characters before trimming and 9 after.
    EXPECT_EQ(error_text(encrypt({}, passphrase, 0)),
              "export passphrase must be at least 10 characters");
  }
}

TEST(ExportFile, EveryChangedByteIsCaught) {
  const Key key = test_key();
  const auto file = seal_document(sample_items(), 0, test_header(), key).value();
  std::size_t refused_early = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    auto tampered = file;
    tampered[i] ^= 0x01;
    const auto header = read_header(tampered);
    if (!header) {  // a change the layout checks reject already
      // Bytes 0 to 17 are the magic, version, algorithm and costs, the only ones read_header
      // judges. From byte 18 on, a change must get past it and be caught when opening.
      EXPECT_LT(i, 18u) << i;
      ++refused_early;
      continue;
    }
    // This covers header bytes as well. A changed salt, or a cost still within bounds such as p
    // going from 4 to 5, has no effect on the fixed key, so it is caught only because the header
    // is authenticated along with the content.
    EXPECT_EQ(error_text(open_document(tampered, key)), "wrong passphrase or corrupted export")
        << "byte " << i;
  }
  // The magic, version and algorithm bytes, and the cost bytes whose change leaves the bounds:
  // m_kib's upper two (65536 becomes 0 or 16842752), all of t's (3 becomes 2, or over 10) and
  // p's upper three (4 becomes over 16).
  EXPECT_EQ(refused_early, 4u + 2u + 2u + 4u + 3u);
  // Without its last byte the authentication tag is incomplete, and the message is the same as for
  // a changed byte.
  auto truncated = file;
  truncated.pop_back();
  EXPECT_EQ(error_text(open_document(truncated, key)), "wrong passphrase or corrupted export");
}

// ---- With the key derivation: a few runs, each costing one Argon2id ----

// Trimmed, this passphrase has exactly 10 scalar values; in NFKD the ligature is "fi".
constexpr std::string_view kLigaturePassphrase = " \u00A0\uFB01le-cab\u00EFne\t";
// The same words with "f" and "i" as two letters and no blanks around them. It opens the file only
// if both spellings are trimmed and normalised to the same text before the key derivation.
constexpr std::string_view kPlainPassphrase = "file-cab\u00EFne";

// Encrypts once for the whole suite, because each encryption costs a key derivation. The tests
// only read the shared file, so they do not depend on their order.
class EncryptedExport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto file = encrypt(sample_items(), kLigaturePassphrase, 1700000000);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    // Held by pointer so that it can be made after the program has started and released when the
    // suite ends.
    file_ = new nb_base::Bytes(std::move(*file));
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static const nb_base::Bytes& file() { return *file_; }

 private:
  static inline nb_base::Bytes* file_ = nullptr;
};

TEST_F(EncryptedExport, OpensWithTheTrimmedNormalisedPassphrase) {
  EXPECT_EQ((file().size() - kMinFileSize) % 256, 0u);
  EXPECT_EQ(read_header(file())->cost, ExportCost{});
  const auto items = decrypt(file(), kPlainPassphrase);
  ASSERT_TRUE(items.has_value()) << items.error().to_string();
  EXPECT_EQ(*items, sample_items());  // member for member, ids, seq and extra members included
}

TEST_F(EncryptedExport, WrongPassphrase) {
  // Ten characters, as many as encrypt asks for, so the length plays no part. The message does not
  // tell a wrong passphrase from a damaged file.
  EXPECT_EQ(error_text(decrypt(file(), "file-cabin")), "wrong passphrase or corrupted export");
}

TEST_F(EncryptedExport, ImportGivesFreshIdsEveryTime) {
  // decrypt() gives the items as they were stored, while the import through parse() has to give
  // each a new id and seq 1, so that two imports of one file share no ids.
  const Format format = NimbraleEncrypted{SecretString(kPlainPassphrase)};
  const auto first = parse(file(), format, 0);
  const auto second = parse(file(), format, 0);
  ASSERT_TRUE(first && second);
  const auto stored = sample_items();
  ASSERT_EQ(first->items.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_NE(first->items[i].id, stored[i].id);
    EXPECT_NE(first->items[i].id, second->items[i].id);
    EXPECT_EQ(first->items[i].id.bytes[6] >> 4, 4);
    EXPECT_EQ(first->items[i].seq, 1u);
    // With the stored id and seq put back, one comparison covers all other members. The timestamps
    // must match too, so the import time of 0 has not replaced them.
    auto same = first->items[i];
    same.id = stored[i].id;
    same.seq = stored[i].seq;
    EXPECT_EQ(same, stored[i]);
  }
  EXPECT_TRUE(first->warnings.empty());
  EXPECT_EQ(first->attachments_skipped, 0u);
}

TEST_F(EncryptedExport, ItemLimitAppliesAfterDecrypting) {
  Limits limits;
  limits.max_items = 1;
  // The file holds two items, one over the limit, and is refused as a whole.
  const auto parsed =
      parse_with_limits(file(), NimbraleEncrypted{SecretString(kPlainPassphrase)}, 0, limits);
  EXPECT_EQ(error_text(parsed), "malformed input: more than 1 items");
}

// ---- Against an independent reader and writer ----

const char* kPython = "/usr/bin/python3";

// A directory of its own for each test, removed with its contents when the test ends, also after a
// failed ASSERT, which returns from the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer it may change and
    // not a literal.
    std::string templ = (std::filesystem::temp_directory_path() / "nb-export-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Runs the program with its arguments (no shell) and its standard output sent to `out`.
int run(std::vector<std::string> args, const std::filesystem::path& out) {
  // The child leaves through _exit, so it runs none of the parent's exit handlers and does not
  // flush its copied output buffers. Its code is 126 if the output could not be redirected and 127
  // if the program could not be started; the caller gets -1 if the child did not exit normally,
  // for example after a signal.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    setenv("PYTHONUTF8", "1", 1);
    // execv wants changeable strings and a null pointer at the end. The pointers refer to this
    // function's own copy of the arguments, which stays alive until the program is replaced. No
    // search path is used, so the first argument must be a full path.
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Finding the interpreter is not enough: it also has to import both modules, which is tried by
// running it. The access check comes first and saves the run where there is no interpreter.
bool python_peer_available() {
  TempDir dir;
  return access(kPython, X_OK) == 0 &&
         run({kPython, "-c", "import nacl.bindings, argon2.low_level"}, dir.path / "out") == 0;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& p, std::string_view data) {
  // The stream is a temporary, closed at the end of the statement, so the data is in the file
  // before a child process reads it.
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

const std::string kPeer = std::string(NB_TEST_DATA_DIR) + "/export_peer.py";

TEST_F(EncryptedExport, IndependentReaderOpensWhatWeWrite) {
  if (!python_peer_available()) GTEST_SKIP() << "python3-nacl or python3-argon2 is not installed";
  TempDir dir;
  write_all(dir.path / "export.nbex",
            {reinterpret_cast<const char*>(file().data()), file().size()});
  // The file was made with the ligature passphrase and is opened here with the plain one, so the
  // other program has to trim and normalise in the same way.
  ASSERT_EQ(run({kPython, kPeer, "decrypt", (dir.path / "export.nbex").string(),
                 std::string(kPlainPassphrase)},
                dir.path / "document.json"),
            0);
  // Compares the text byte for byte, with no JSON reading in between that could hide a difference.
  EXPECT_EQ(read_all(dir.path / "document.json"), kSampleDocument);
}

TEST(ExportPeer, WeReadWhatTheIndependentWriterWrites) {
  if (!python_peer_available()) GTEST_SKIP() << "python3-nacl or python3-argon2 is not installed";
  TempDir dir;
  // An extra top-level member and a cost other than the default.
  std::string document(kSampleDocument);
  // Position 1 is just after the opening brace, so the new member comes first. Reading has to
  // ignore it and still give the sample items.
  document.insert(1, R"("note":"written elsewhere",)");
  write_all(dir.path / "document.json", document);
  // The roles are swapped: the other program encrypts with the ligature passphrase, and decrypt()
  // below gets the plain one.
  ASSERT_EQ(run({kPython, kPeer, "encrypt", (dir.path / "document.json").string(),
                 (dir.path / "export.nbex").string(), std::string(kLigaturePassphrase), "65537",
                 "3", "2"},
                dir.path / "stdout"),
            0);
  const std::string file = read_all(dir.path / "export.nbex");
  const nb_base::ByteView bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  // decrypt() is given no cost, so it can derive the right key only from the values in the header,
  // here 65537/3/2 in place of the default.
  EXPECT_EQ(read_header(bytes)->cost, (ExportCost{65537, 3, 2}));
  const auto items = decrypt(bytes, kPlainPassphrase);
  ASSERT_TRUE(items.has_value()) << items.error().to_string();
  EXPECT_EQ(*items, sample_items());
}

}  // namespace
}  // namespace nb_import::export_file
