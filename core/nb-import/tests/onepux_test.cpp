/*
 * Feeds the .1pux reader archives built in memory and checks the items, warnings and error texts
 * that come back. The tests enter at three depths: onepux::parse takes a whole archive,
 * read_export_data only unpacks "export.data", and parse_document gets JSON without an archive.
 * The archive tests damage the ZIP or misstate its sizes and counts, often around one small valid
 * export padded with blanks, which JSON allows after the closing brace.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "expect_items.hpp"
#include "nb_import/readers.hpp"
#include "nb_test/test_data.hpp"
#include "nb_test/zip_builder.hpp"

namespace nb_import {
namespace {

using nb_test::zip::Builder;
using nb_test::zip::Entry;

// The fixed import time. TimesAndFavourites expects it wherever an item gives no usable time.
constexpr std::int64_t kNow = 1700000000;

// EXPECT and not ASSERT, since ASSERT can only be used in functions that return void. With a
// missing file the test is marked as failed and goes on with an empty string.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Success gets a text of its own, as error() must not be called on a result that holds a value. A
// refusal that fails to happen then shows up as a plain text mismatch.
std::string error_text(const auto& result) {
  return result ? std::string("(no error)") : result.error().to_string();
}

// One login in one vault.
constexpr std::string_view kSmallExport =
    R"({"accounts":[{"vaults":[{"attrs":{"name":"Only"},"items":[)"
    R"({"categoryUuid":"001","overview":{"title":"Mail"},"details":{"loginFields":[)"
    R"({"designation":"password","value":"pw"}]}}]}]}]})";

std::expected<Parsed, ImportError> parse_archive(const nb_test::zip::Bytes& zip,
                                                 const Limits& limits = Limits{}) {
  return onepux::parse(zip, kNow, limits);
}

TEST(OnePux, RealShapedExport) {
  const auto zip = Builder()
                       .add("export.index", "{}")
                       .add("export.attributes", R"({"version":3})")
                       .add("export.data", read_file("onepux/export.data.json"))
                       .add("files/a.pdf", "%PDF-1.4")
                       .add("files/b/", "", false)
                       .build();
  const auto parsed = parse_archive(zip);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  const auto expected = nb_test::load_json("onepux/expected.json");
  import_test::expect_items(parsed->items, expected.at("items"));
  EXPECT_EQ(parsed->warnings, expected.at("warnings").get<std::vector<std::string>>());
  // Attachments named in the document win over the count of files in the archive.
  EXPECT_EQ(parsed->attachments_skipped, 2u);
}

TEST(OnePux, FilesInTheArchiveWithoutAttachmentsInTheDocument) {
  const auto zip = Builder()
                       .add("export.data", std::string(kSmallExport))
                       .add("files/a.pdf", "%PDF-1.4")
                       .add("files/b/", "", false)
                       .add("other/c.txt", "c")
                       .build();
  const auto parsed = parse_archive(zip);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  // Only "files/a.pdf" counts: "files/b/" is a folder, and "other/c.txt" lies outside "files/".
  EXPECT_EQ(parsed->attachments_skipped, 1u);
  EXPECT_EQ(parsed->warnings,
            std::vector<std::string>{
                "1 file(s) in the archive were not imported (attachments are not supported yet)"});
  ASSERT_EQ(parsed->items.size(), 1u);
  EXPECT_TRUE(parsed->items[0].tags.empty());  // a single vault tags nothing
  EXPECT_EQ(parsed->items[0].password, nb_base::SecretString("pw"));
}

// ---- The archive ----

TEST(OnePuxArchive, StoredDeflatedZip64AndCp437Names) {
  const std::string data(kSmallExport);
  const struct {
    std::string name;
    nb_test::zip::Bytes zip;
  } cases[] = {
      {"stored", Builder().add("export.data", data, false).build()},
      {"deflated", Builder().add("export.data", data, true).build()},
      {"zip64", Builder(true).add("files/x", "x").add("export.data", data).build()},
      // 0x82 is e-acute in code page 437 and not UTF-8; the flag for UTF-8 names is clear.
      {"cp437", Builder()
                    .add(Entry("files/caf\x82.txt", "x").without_utf8_flag())
                    .add(Entry("export.data", data).without_utf8_flag())
                    .build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = onepux::read_export_data(c.zip, Limits{});
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), data);
    // The zip64 and cp437 archives each hold one entry under "files/". The count for cp437 shows
    // that a name that is not UTF-8 neither stops the reader nor drops the entry.
    EXPECT_EQ(read->attachment_files, c.name == "zip64" || c.name == "cp437" ? 1u : 0u);
  }
}

TEST(OnePuxArchive, EntriesOfEveryLengthAroundTheUnpackingChunks) {
  // The unpacker writes 256 KiB at a time from 64 KiB of input at a time. "{}" and 262,148
  // blanks: zlib has taken the last input byte when the first 256 KiB are full, and still holds
  // bytes back.
  const struct {
    // 256 KiB is 262,144 bytes, so the sizes lie one below, at and one above the first chunk, then
    // at two and four whole chunks. The bytes are not judged as a document here, so "{}" will do
    // as a start.
    std::string_view start;
    std::size_t size;
  } cases[] = {{kSmallExport, 262143}, {kSmallExport, 262144},  {kSmallExport, 262145},
               {kSmallExport, 524288}, {kSmallExport, 1048576}, {"{}", 262148}};
  for (const auto& [start, size] : cases) {
    std::string data(start);
    data.resize(size, ' ');
    const auto read = onepux::read_export_data(Builder().add("export.data", data).build(), {});
    ASSERT_TRUE(read.has_value()) << size << ": " << read.error().to_string();
    EXPECT_EQ(read->bytes.size(), size);
  }
}

TEST(OnePuxArchive, Refusals) {
  const std::string data(kSmallExport);
  // The true checksum of the unpacked data. Flipping its lowest bit gives the two CRC rows a wrong
  // one, whatever the data is.
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  auto broken = nb_test::zip::raw_deflate(data);
  broken[0] = 0xFF;  // a reserved block type
  auto cut = nb_test::zip::raw_deflate(data);
  cut.resize(cut.size() / 2);
  auto truncated_archive = Builder().add("export.data", data).build();
  // Ten bytes fewer leave the 22-byte end record at the tail incomplete.
  truncated_archive.resize(truncated_archive.size() - 10);
  // A ZIP64 locator and an end record, 42 bytes in all, the locator pointing 1 GiB away.
  nb_test::zip::Bytes locator_only(42, 0);
  // The locator takes 20 bytes and the end record 22, hence the starts 0 and 20. The last two
  // signature bytes are 6, 7 for the locator and 5, 6 for the end record, so sig - 1 and sig give
  // both.
  for (auto [at, sig] : {std::pair{0, 7}, std::pair{20, 6}}) {
    locator_only[at] = 'P', locator_only[at + 1] = 'K';
    locator_only[at + 2] = static_cast<std::uint8_t>(sig - 1), locator_only[at + 3] = sig;
  }
  // The locator's offset field begins at byte 8 and is stored low byte first, so 0x40 in its
  // fourth byte means 0x40000000, which is 1 GiB.
  locator_only[8 + 3] = 0x40;
  const struct {
    std::string name;
    nb_test::zip::Bytes zip;
    std::string error;  // a prefix of the text
  } cases[] = {
      {"not a zip", nb_test::zip::Bytes{'h', 'e', 'l', 'l', 'o'},
       "malformed input: not a .1pux archive: "},
      {"empty", {}, "malformed input: not a .1pux archive: Not a zip archive"},
      {"cut short", truncated_archive, "malformed input: not a .1pux archive: "},
      {"ZIP64 locator in a short input", locator_only, "malformed input: not a .1pux archive: "},
      {"no export.data", Builder().add("export.index", "{}").build(),
       "malformed input: export.data is missing"},
      {"only in a folder", Builder().add("x/export.data", data).build(),
       "malformed input: export.data is missing"},
      {"damaged DEFLATE", Builder().add(Entry("export.data", data).storing(broken)).build(),
       "malformed input: export.data: invalid block type"},
      {"DEFLATE cut short", Builder().add(Entry("export.data", data).storing(cut)).build(),
       "malformed input: export.data: "},
      {"CRC mismatch, deflated",
       Builder().add(Entry("export.data", data).with_crc(crc ^ 1)).build(),
       "malformed input: export.data: CRC error"},
      {"CRC mismatch, stored",
       Builder().add(Entry("export.data", data, false).with_crc(crc ^ 1)).build(),
       "malformed input: export.data: CRC error"},
      {"declared size too small",
       Builder().add(Entry("export.data", data).declaring(data.size() - 1)).build(),
       "malformed input: export.data: "},
      {"declared size too large",
       Builder().add(Entry("export.data", data).declaring(data.size() + 1)).build(),
       "malformed input: export.data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_archive(c.zip);
    EXPECT_TRUE(error_text(parsed).starts_with(c.error)) << error_text(parsed);
  }
}

TEST(OnePuxArchive, EntryLimit) {
  auto archive = [](std::size_t entries) {
    Builder b;
    b.add("export.data", std::string(kSmallExport));
    // Starts at 1 because "export.data" is the first entry: 10,000 entries leave 9,999 files, the
    // count checked below.
    for (std::size_t i = 1; i < entries; ++i)
      b.add("files/" + std::to_string(i), "", false);
    return b.build();
  };
  const auto at = parse_archive(archive(10'000));
  ASSERT_TRUE(at.has_value()) << at.error().to_string();
  EXPECT_EQ(at->attachments_skipped, 9'999u);
  EXPECT_EQ(error_text(parse_archive(archive(10'001))), "archive has more than 10000 entries");
}

TEST(OnePuxArchive, EntryCountIsJudgedBeforeTheDirectoryIsRead) {
  // The end record claims one entry too many and the directory holds none: the count refuses the
  // archive before the directory is looked at.
  auto zip = Builder().build();
  // In the 22-byte end record, bytes 8 and 9 hold the entries on this disk and bytes 10 and 11 the
  // total, low byte first: 0x12, 0x27 reads as 0x2712, which is 10002.
  zip[zip.size() - 22 + 8] = 0x12, zip[zip.size() - 22 + 9] = 0x27;  // 10002 on this disk
  zip[zip.size() - 22 + 10] = 0x12, zip[zip.size() - 22 + 11] = 0x27;
  EXPECT_EQ(error_text(parse_archive(zip)), "archive has more than 10000 entries");
}

TEST(OnePuxArchive, EntrySizeLimit) {
  Limits limits;
  limits.max_entry_bytes = 1000;
  // A document of exactly the limit, padded with blanks.
  std::string exact(kSmallExport);
  exact.resize(1000, ' ');
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    EXPECT_TRUE(parse_archive(Builder().add("export.data", exact, deflate).build(), limits));
    const auto over =
        parse_archive(Builder().add("export.data", exact + " ", deflate).build(), limits);
    EXPECT_EQ(error_text(over), "input is larger than the 1000-byte limit");
    // A size that lies low does not let more through.
    const auto lying = parse_archive(
        Builder().add(Entry("export.data", exact + " ", deflate).declaring(10)).build(), limits);
    // With 1,001 real bytes and 10 declared, the limit has to be held against the bytes that come
    // out, not against the directory alone.
    EXPECT_EQ(error_text(lying), "input is larger than the 1000-byte limit");
  }
  // A declared size over the limit is refused before anything is unpacked.
  const auto declared = parse_archive(
      Builder().add(Entry("export.data", "x").declaring(1001).storing({0xFF})).build(), limits);
  // 0xFF is no valid DEFLATE stream, so unpacking it would end in an error about damaged data. The
  // limit text shows that the declared 1,001 was enough to refuse the entry.
  EXPECT_EQ(error_text(declared), "input is larger than the 1000-byte limit");
}

TEST(OnePuxArchive, DecompressionBombStopsAtTheDefaultLimit) {
  // 65 MiB of blanks after a valid document, declared as 100 bytes: unpacking stops one byte past
  // 64 MiB.
  std::string bomb(kSmallExport);
  // 65 MiB is 68,157,440 bytes against the limit of 67,108,864, so the data is exactly 1 MiB too
  // long.
  bomb.resize(65 << 20, ' ');
  const auto zip = Builder().add(Entry("export.data", bomb).declaring(100)).build();
  bomb = {};
  // Under 200,000 bytes here unpack to more than 340 times as much, so the size of the archive
  // gives no hint of what it holds.
  EXPECT_LT(zip.size(), 200'000u);
  EXPECT_EQ(error_text(parse_archive(zip)), "input is larger than the 67108864-byte limit");
}

// ---- The document ----

std::expected<Parsed, ImportError> parse_doc(std::string_view json, const Limits& limits = {}) {
  return onepux::parse_document(json, 0, kNow, limits);
}

TEST(OnePuxDocument, Refusals) {
  // The last three rows fail while the JSON itself is read: text after the end, empty input, and a
  // byte 0xFF that is not UTF-8. The rows before them are valid JSON with a shape the reader
  // refuses.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{}", "malformed input: export.data has no accounts"},
      {R"({"accounts":{}})", "malformed input: export.data has no accounts"},
      {"[]", "malformed input: export.data has no accounts"},
      {R"({"accounts":[{"vaults":[{"items":[1]}]}]})", "malformed input: item is not an object"},
      {R"({"accounts":[]} x)", "malformed input: export.data: "},
      {"", "malformed input: export.data: "},
      {"{\"accounts\":[],\"s\":\"\xFF\"}", "malformed input: export.data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_TRUE(error_text(parse_doc(c.json)).starts_with(c.error))
        << error_text(parse_doc(c.json));
  }
  // A wrong shape is not always refused. An "items" that is no array and an account without vaults
  // simply add nothing, while an element of "items" that is no object is an error, as above.
  const auto empty = parse_doc(R"({"accounts":[{"vaults":[{"items":"none"}]},{}]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty() && empty->warnings.empty());
}

TEST(OnePuxDocument, NestingLimit) {
  // With levels = 128 the object holds 127 nested arrays, the deepest document accepted. One array
  // more is refused as a JSON error.
  auto nested = [](int levels) {  // the top object is one level
    return R"({"accounts":[],"deep":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_doc(nested(128)).has_value());
  EXPECT_TRUE(error_text(parse_doc(nested(129))).starts_with("malformed input: export.data: "));
}

// The limit is held against the items kept so far, at each element and before the element is
// judged. With a limit of 2, item, deleted, item passes, as the third element finds one item kept.
// After item, item the third element finds two and is refused, though a deleted one would add
// nothing, and "7" gets the limit text and not "item is not an object".
TEST(OnePuxDocument, ItemLimitCountsEveryElement) {
  Limits limits;
  limits.max_items = 2;
  const std::string item = R"({"overview":{"title":"t"}})";
  const std::string deleted = R"({"state":"deleted"})";
  auto doc = [](std::vector<std::string> items) {
    std::string json = R"({"accounts":[{"vaults":[{"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
      json += (i ? "," : "") + items[i];
    return json + "]}]}]}";
  };
  const auto at = parse_doc(doc({item, deleted, item}), limits);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->items.size(), 2u);
  EXPECT_EQ(error_text(parse_doc(doc({item, item, deleted}), limits)),
            "malformed input: more than 2 items");
  EXPECT_EQ(error_text(parse_doc(doc({item, item, "7"}), limits)),
            "malformed input: more than 2 items");
}

TEST(OnePuxDocument, TimesAndFavourites) {
  // A missing time, or one that is no signed 64-bit whole number, such as 1.5 or
  // 9223372036854775808 (2^63), becomes the import time. Negative times are kept. A modified time
  // before the created one is raised to it: 100 and 50 give 100 for both, and an updatedAt of 50
  // without createdAt gives kNow for both. A favIndex of 2 marks a favourite, while 1.0 does not.
  const struct {
    std::string members;
    std::int64_t created, modified;
    bool favorite;
  } cases[] = {
      {R"("createdAt":100,"updatedAt":50)", 100, 100, false},
      {R"("createdAt":100)", 100, kNow, false},
      {R"("updatedAt":50)", kNow, kNow, false},
      {R"("createdAt":1.5,"updatedAt":9223372036854775808,"favIndex":2)", kNow, kNow, true},
      {R"("createdAt":-7,"updatedAt":-3,"favIndex":1.0)", -7, -3, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_doc(R"({"accounts":[{"vaults":[{"items":[{)" + c.members + "}]}]}]}");
    ASSERT_TRUE(parsed.has_value()) << c.members;
    const auto& it = parsed->items.at(0);
    EXPECT_EQ(it.created_at, c.created) << c.members;
    EXPECT_EQ(it.modified_at, c.modified) << c.members;
    EXPECT_EQ(it.favorite, c.favorite) << c.members;
  }
}

TEST(OnePuxDocument, UrlOfTheOverviewGoesFirstUnlessListed) {
  const auto parsed = parse_doc(
      R"({"accounts":[{"vaults":[{"items":[)"
      R"({"overview":{"url":"https://b","urls":[{"url":"https://a"},{"url":"https://b"}]}},)"
      R"({"overview":{"url":"https://c","urls":[{"url":"https://a"}]}},)"
      R"({"overview":{"url":"","urls":[{"url":" https://a "}]}}]}]}]})");
  ASSERT_TRUE(parsed.has_value());
  // The overview's URL is in the list already, so the list keeps its order.
  EXPECT_EQ(parsed->items[0].urls, (std::vector<std::string>{"https://a", "https://b"}));
  EXPECT_EQ(parsed->items[1].urls, (std::vector<std::string>{"https://c", "https://a"}));
  // An empty overview URL adds nothing, and blanks around a listed URL are kept.
  EXPECT_EQ(parsed->items[2].urls, (std::vector<std::string>{" https://a "}));
}

}  // namespace
}  // namespace nb_import
