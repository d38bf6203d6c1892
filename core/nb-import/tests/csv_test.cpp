/*
 * Checks the CSV import at two levels: csv::read_records, which splits text into records, and
 * csv::parse, which turns a whole file into items and warnings or an error. The export tests find
 * a file and its expectations under one shared name and compare them through expect_items. The
 * other tests write their input inline. Small helpers turn text into bytes, records into plain
 * tables and a number into a file with that many rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expect_items.hpp"
#include "nb_import/readers.hpp"
#include "nb_test/test_data.hpp"

namespace nb_import {
namespace {

constexpr std::int64_t kNow = 1700000000;

// Only a view: the text must live until the call that reads it returns. A temporary string in the
// same call expression does.
nb_base::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps the line ends as they are in the file, which matters to a reader that treats
// CR, LF and CRLF itself. EXPECT is used because ASSERT cannot return from a function with a
// result.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(NB_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Table = std::vector<std::vector<std::string>>;

// Copies each cell into a string, so the table can be compared after the walk over the records has
// ended.
Table table_of(const csv::Records& records) {
  Table t;
  records.for_each([&](csv::Records::Cells& cells) {
    auto& row = t.emplace_back();
    for (std::string_view cell; cells.next(cell);)
      row.emplace_back(cell);
  });
  return t;
}

// ---- Exports of browsers and password managers ----

class CsvExport : public testing::TestWithParam<std::string> {};

// The parameter names both the .csv file and its entry in expected.json, so a new layout needs the
// two and a value in the list below. An entry without "warnings" expects none.
TEST_P(CsvExport, GivesTheExpectedItems) {
  const auto expected = nb_test::load_json("csv/expected.json").at(GetParam());
  const std::string file = read_file("csv/" + GetParam() + ".csv");
  const auto parsed = csv::parse(bytes(file), kNow, Limits{});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  import_test::expect_items(parsed->items, expected.at("items"));
  EXPECT_EQ(parsed->warnings, expected.value("warnings", std::vector<std::string>{}));
  EXPECT_EQ(parsed->attachments_skipped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CsvExport,
                         testing::Values("chrome", "firefox", "safari", "bitwarden", "lastpass",
                                         "keepassxc", "spreadsheet"));

// ---- Splitting into records ----

TEST(CsvRecords, StateMachine) {
  // Each expected table holds only the records that remain: one whose cells are all blank, quoted
  // or not, is dropped, so the text of two quotes alone gives an empty table.
  const struct {
    std::string_view text;
    Table records;
  } cases[] = {
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a\r\nb\rc\n", {{"a"}, {"b"}, {"c"}}},
      {"x\r", {{"x"}}},
      {"\"a\"\"b\",c", {{"a\"b", "c"}}},
      {"\"a\"\"\"", {{"a\""}}},
      {" \"a\",b", {{" \"a\"", "b"}}},  // a quote after a blank is an ordinary character
      {"a\"b\",c", {{"a\"b\"", "c"}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},  // text after the closing quote joins the cell
      {"\"a,b\r\nc\nd\",e", {{"a,b\r\nc\nd", "e"}}},
      {"\"abc\"", {{"abc"}}},  // a closing quote as the last character
      {"\"a\"\r\n\"b\"", {{"a"}, {"b"}}},
      {"a,,\"\",b", {{"a", "", "", "b"}}},
      {"a,b,", {{"a", "b", ""}}},           // a trailing comma gives one more, empty cell
      {"\n\n  ,  \n,,\n\"\"\nx", {{"x"}}},  // blank records vanish
      {"\xC3\xA9,\"\xC3\xBC\"", {{"\xC3\xA9", "\xC3\xBC"}}},
      {"", {}},
      {"\"\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto records = csv::read_records(c.text);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(table_of(*records), c.records);
    // size() is checked apart from the walk, so a count that still included dropped records would
    // show.
    EXPECT_EQ(records->size(), c.records.size());
  }
}

TEST(CsvRecords, LongCellsKeepTheirBytes) {
  // Lengths around the varint boundaries of the record table.
  for (std::size_t n : {63u, 64u, 127u, 128u, 8191u, 8192u, 70000u}) {
    const std::string cell(n, 'q');
    // The same cell appears in three settings: ended by a comma, enclosed in quotes, and ended by
    // the end of the text.
    const auto records = csv::read_records(cell + ",\"" + cell + "\"\n" + cell);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(table_of(*records), (Table{{cell, cell}, {cell}})) << n;
  }
}

TEST(CsvRecords, UnterminatedQuoteIsRefused) {
  // The quote stays open in four ways: in the first cell, in a later cell with a line end inside,
  // after a doubled quote that stands for one character and closes nothing, and as the only
  // character.
  for (std::string_view text : {"\"abc", "a,\"b\n", "a\n\"b\"\"", "\""}) {
    const auto records = csv::read_records(text);
    ASSERT_FALSE(records.has_value()) << text;
    EXPECT_EQ(records.error().to_string(), "malformed input: CSV has an unterminated quoted field");
  }
}

// ---- Whole files ----

TEST(CsvParse, Refusals) {
  // The length is given because the text contains NUL bytes, at which a plain literal would end: 2
  // bytes of byte order mark and 5 letters of 2 bytes make 12.
  const std::string utf16("\xFF\xFEt\0i\0t\0l\0e\0", 12);
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {utf16, "malformed input: CSV is not UTF-8"},
      {"title,password\nab\xC3", "malformed input: CSV is not UTF-8"},
      {"", "malformed input: CSV is empty"},
      {"\xEF\xBB\xBF", "malformed input: CSV is empty"},
      {"\n \r\n,,\n", "malformed input: CSV is empty"},
      {"title,url\nx,y",
       "unsupported export: CSV header must name a title or url column and a "
       "username, password or notes column"},
      {"username,password\nx,y",
       "unsupported export: CSV header must name a title or url "
       "column and a username, password or notes column"},
      {"title,\"a\nb", "malformed input: CSV has an unterminated quoted field"},
  };
  // The whole message is compared, so a change of wording in the reader has to be made here as
  // well.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto parsed = csv::parse(bytes(c.text), kNow, Limits{});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), c.message);
  }
}

TEST(CsvParse, ByteOrderMarkAndHeaderAlone) {
  const std::string plain = "url,notes\nhttps://www.Example.com/x,hi\n";
  const auto without = csv::parse(bytes(plain), kNow, Limits{});
  // The same file with and without the three-byte mark has to give the same notes; the title comes
  // from the url, as there is no title column.
  const auto with = csv::parse(bytes("\xEF\xBB\xBF" + plain), kNow, Limits{});
  ASSERT_TRUE(without && with);
  ASSERT_EQ(with->items.size(), 1u);
  EXPECT_EQ(with->items[0].title, "www.example.com");  // the host, www. kept
  EXPECT_EQ(with->items[0].notes, without->items[0].notes);

  const auto header_only = csv::parse(bytes("Title,Password\n"), kNow, Limits{});
  ASSERT_TRUE(header_only.has_value());
  EXPECT_TRUE(header_only->items.empty());
  EXPECT_TRUE(header_only->warnings.empty());
}

TEST(CsvParse, HeaderWordsAreLettersAndDigitsInAnyCase) {
  // Case, blanks, "_" and "-" in a header make no difference. "Extra Info" matches no known
  // column, so its cell goes to the notes under the header's own spelling.
  const std::string text =
      "Name, Login URI, Login_Username, LOGIN-PASSWORD, Extra Info, ONE-TIME password\n"
      "Forge,https://forge.example,ann,pw,kept,otpauth://totp/x?secret=AA\n";
  const auto parsed = csv::parse(bytes(text), kNow, Limits{});
  ASSERT_TRUE(parsed.has_value());
  const auto& item = parsed->items.at(0);
  EXPECT_EQ(item.title, "Forge");
  EXPECT_EQ(item.urls, std::vector<std::string>{"https://forge.example"});
  EXPECT_EQ(item.username, "ann");
  EXPECT_EQ(item.password, nb_base::SecretString("pw"));
  EXPECT_EQ(item.totp, nb_base::SecretString("otpauth://totp/x?secret=AA"));
  EXPECT_EQ(item.notes, nb_base::SecretString("\u2014 Imported fields \u2014\nExtra Info: kept"));
}

TEST(CsvParse, ExtraCellsAndUntitledRows) {
  // Four rows give three items: the row of commas is blank and vanishes, while the last row has
  // one filled cell and stays. Cells beyond the header are labelled by position, counted from 1,
  // so "z" is in column 4.
  const auto parsed = csv::parse(bytes("title,notes\na,b,\nc,d,e\n,,,\n,,,z\n"), kNow, Limits{});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->items.size(), 3u);
  EXPECT_EQ(parsed->items[0].notes, nb_base::SecretString("b"));  // a blank third cell adds nothing
  EXPECT_EQ(parsed->items[1].notes,
            nb_base::SecretString("d\n\n\u2014 Imported fields \u2014\nColumn 3: e"));
  EXPECT_EQ(parsed->items[2].title, "Untitled");
  EXPECT_EQ(parsed->items[2].notes,
            nb_base::SecretString("\u2014 Imported fields \u2014\nColumn 4: z"));
}

TEST(CsvParse, ArchivedTagIsAddedEvenWhenPresent) {
  // "x" counts as yes and "no" does not, so one row is archived. It already has the tag and gets
  // it again, yet the warning counts it once.
  const auto parsed =
      csv::parse(bytes("title,password,tags,archived\na,p,Archived,x\nb,p,,no\n"), kNow, Limits{});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->items[0].tags, (std::vector<std::string>{"Archived", "Archived"}));
  EXPECT_TRUE(parsed->items[1].tags.empty());
  EXPECT_EQ(parsed->warnings,
            std::vector<std::string>{"1 archived item(s) were imported with the tag \"Archived\""});
}

TEST(CsvParse, Truthiness) {
  // Blanks around the word are trimmed, a no-break space included, but the rest must match as a
  // whole: "yes please" is not yes.
  for (std::string_view yes : {"Yes", " TRUE ", "x", "1", "y", "\u00A0true\t"})
    EXPECT_TRUE(csv::is_truthy(yes)) << yes;
  for (std::string_view no : {"no", "2", "on", "", "yes please", "t"})
    EXPECT_FALSE(csv::is_truthy(no)) << no;
}

// ---- The row limit ----

std::string rows(std::size_t n) {
  // The header line comes on top of the n rows, which are numbered from 0, so the last title is
  // "t" followed by n - 1.
  std::string text = "title,password\n";
  for (std::size_t i = 0; i < n; ++i)
    text += "t" + std::to_string(i) + ",p\n";
  return text;
}

TEST(CsvParse, RowLimitAtTheBoundary) {
  Limits limits;
  limits.max_items = 5;
  // The limit is inclusive and leaves out the header: 5 rows pass. With 6 the file is refused as a
  // whole, not cut to the first 5.
  const auto at = csv::parse(bytes(rows(5)), kNow, limits);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->items.size(), 5u);
  const auto over = csv::parse(bytes(rows(6)), kNow, limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "malformed input: more than 5 items");
}

TEST(CsvParse, DefaultRowLimit) {
  // Pins the default of Limits at 100000; the last title shows that the final row was read too.
  const auto at = csv::parse(bytes(rows(100'000)), kNow, Limits{});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->items.size(), 100'000u);
  EXPECT_EQ(at->items.back().title, "t99999");
  const auto over = csv::parse(bytes(rows(100'001)), kNow, Limits{});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "malformed input: more than 100000 items");
}

}  // namespace
}  // namespace nb_import
