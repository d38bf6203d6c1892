// Secrets that pass through the readers and the export file leave no copy in freed memory, on
// success and on failure: every block is searched for a marker just before it is freed (and
// wiped), those that libzip and zlib free themselves included.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nb_base/random.hpp"
#include "nb_import/export.hpp"
#include "nb_import/readers.hpp"
#include "nb_test/freed_blocks.hpp"
#include "nb_test/zip_builder.hpp"

namespace {

constexpr std::string_view kMarker = "Zq7-correct-horse-battery-staple-Zq7";

int g_blocks_with_marker = 0;

void observe(const unsigned char* block, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(block), size);
  if (bytes.find(kMarker) != std::string_view::npos) ++g_blocks_with_marker;
}

}  // namespace

namespace nb_import {
namespace {

// Counts the freed blocks that held the marker while it is alive.
struct FreedBlocks {
  FreedBlocks() {
    g_blocks_with_marker = 0;
    nb_test::set_free_observer(&observe);
  }
  ~FreedBlocks() { nb_test::set_free_observer(nullptr); }
  int with_marker() const { return g_blocks_with_marker; }
};

nb_base::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Long enough that every buffer holding it lives on the heap and grows while holding it.
std::string marked(std::string_view prefix = "") {
  std::string s(prefix);
  for (int i = 0; i < 4; ++i)
    s += kMarker;
  return s;
}

TEST(Wiping, DetectorSeesPlainCopies) {
  const std::string secret = marked();
  {
    FreedBlocks blocks;
    { std::string copy = secret; }
    EXPECT_EQ(blocks.with_marker(), 1);
  }
  FreedBlocks blocks;
  void* p = std::malloc(secret.size());
  std::memcpy(p, secret.data(), secret.size());
  asm volatile("" : : "g"(p) : "memory");  // the copy is not a dead store before free
  std::free(p);
  EXPECT_EQ(blocks.with_marker(), 1);
}

TEST(Wiping, CsvRowsAndFailures) {
  const std::string m = marked();
  const std::string good = "title,password,notes,totp,extra\nBank," + m + "," + m + "," + m +
                           ",\"" + m + "\n" + m + "\"\n";
  const std::string bad = "title,password\nBank," + m + "\nOther,\"" + m;
  FreedBlocks blocks;
  {
    auto parsed = csv::parse(bytes(good), 0, Limits{});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->items.at(0).password, nb_base::SecretString(m));
  }
  EXPECT_FALSE(csv::parse(bytes(bad), 0, Limits{}).has_value());
  EXPECT_EQ(blocks.with_marker(), 0);
}

TEST(Wiping, OnePuxEntryDocumentAndItems) {
  const std::string m = marked();
  const std::string item = R"({"categoryUuid":"001","details":{"notesPlain":")" + m +
                           R"(","loginFields":[{"designation":"password","value":")" + m +
                           R"("},{"name":"pin","value":")" + m +
                           R"("}],"sections":[{"fields":[{"title":"a","value":{"concealed":")" + m +
                           R"(","totp":")" + m + R"("}},{"title":"b","value":{"x":[")" + m +
                           R"("]}},{"title":"c","value":{"address":{"street":")" + m +
                           R"("}}}]}]}})";
  const std::string good = R"({"accounts":[{"vaults":[{"items":[)" + item + "]}]}]}";
  const std::string bad = R"({"accounts":[{"vaults":[{"items":[)" + item + ",7]}]}]}";
  // Longer than zlib's window, with the secrets at the end, which the window holds when zlib
  // frees it.
  const std::string padded = std::string(100'000, ' ') + good;
  const auto deflated = nb_test::zip::Builder().add("export.data", padded).build();
  // libzip copies the archive's last 64 KiB into a buffer of its own while it opens it, and frees
  // that unwiped; the filler keeps the stored document out of that copy.
  const auto stored = nb_test::zip::Builder()
                          .add("export.data", bad, false)
                          .add("filler", std::string(70'000, 'f'), false)
                          .build();
  FreedBlocks blocks;
  {
    auto parsed = onepux::parse(deflated, 0, Limits{});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->items.at(0).password, nb_base::SecretString(m));
  }
  EXPECT_FALSE(onepux::parse(stored, 0, Limits{}).has_value());
  Limits small;
  small.max_entry_bytes = padded.size() - 10;
  EXPECT_FALSE(onepux::parse(deflated, 0, small).has_value());  // a partly read entry
  EXPECT_EQ(blocks.with_marker(), 0);
}

// libzip copies the archive's last 64 KiB into a buffer of its own while it opens it, and frees
// that itself: a document stored near the end is in the copy, which the wall wipes.
TEST(Wiping, LibzipCopyOfTheArchiveEnd) {
  const std::string m = marked();
  const std::string doc =
      R"({"accounts":[{"vaults":[{"items":[{"details":{"notesPlain":")" + m + R"("}}]}]}]})";
  const auto stored = nb_test::zip::Builder().add("export.data", doc, false).build();
  nb_test::FreedBlockRecorder freed;
  {
    auto parsed = onepux::parse(stored, 0, Limits{});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->items.at(0).notes, nb_base::SecretString(m));
  }
  freed.stop();
  if (nb_test::kOwnMalloc)
    EXPECT_GE(freed.count(m, nb_test::FreedBy{"libzip"}), 1);
  else
    EXPECT_GE(freed.count(m), 1);
  EXPECT_EQ(freed.left_unwiped(), 0);
}

TEST(Wiping, FormatPassphrase) {
  const std::string m = marked();
  FreedBlocks blocks;
  {
    Format format = NimbraleEncrypted{nb_base::SecretString(m)};
    Format copy = format;
    // wipe() clears the storage at once, before the format is dropped.
    const char* storage = std::get<NimbraleEncrypted>(copy).passphrase.data();
    wipe(copy);
    EXPECT_TRUE(std::get<NimbraleEncrypted>(copy).passphrase.empty());
    EXPECT_TRUE(std::all_of(storage, storage + m.size(), [](char c) { return c == 0; }));
  }
  EXPECT_EQ(blocks.with_marker(), 0);
}

nb_model::Item secret_item(const std::string& m) {
  auto item = nb_model::Item::create("Bank", 0);
  item.password = nb_base::SecretString(m);
  item.notes = nb_base::SecretString(m);
  item.totp = nb_base::SecretString(m);
  item.passkeys.push_back({nb_base::SecretBytes(m.begin(), m.end()), nb_base::SecretString("rp"),
                           nb_base::SecretBytes{1}, nb_base::SecretString("u"),
                           nb_base::SecretBytes(m.begin(), m.end()), 0, 0});
  return item;
}

TEST(Wiping, ExportDocumentOnEveryPath) {
  const std::string m = marked();
  export_file::Key key;
  nb_base::random_bytes(key.span());
  export_file::Header header;
  // A document that opens, then fails to read.
  const std::string doc =
      R"({"format":"nimbrale-export","version":-1,"items":[{"password":")" + m + R"("}]})";
  FreedBlocks blocks;
  {
    const std::vector<nb_model::Item> items{secret_item(m), secret_item(m)};
    const auto file = export_file::seal_document(items, 0, header, key);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(export_file::open_document(*file, key).value(), items);
    EXPECT_FALSE(export_file::open_document(export_file::seal_text(doc, header, key).value(), key));
    EXPECT_FALSE(export_file::read_document(doc).has_value());
  }
  EXPECT_EQ(blocks.with_marker(), 0);
}

TEST(Wiping, ExportFileAndPassphrase) {
  const std::string m = marked();
  const std::string passphrase = marked("\uFB01 ");  // normalised into a copy of its own
  FreedBlocks blocks;
  {
    const std::vector<nb_model::Item> items{secret_item(m)};
    const auto file = export_file::encrypt(items, passphrase, 0);
    ASSERT_TRUE(file.has_value());
    auto parsed = parse(*file, NimbraleEncrypted{nb_base::SecretString(passphrase)}, 0);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->items.at(0).notes, nb_base::SecretString(m));
  }
  EXPECT_EQ(blocks.with_marker(), 0);
}

}  // namespace
}  // namespace nb_import
