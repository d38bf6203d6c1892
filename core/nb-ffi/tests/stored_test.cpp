// The JSON forms of the stored "account" and "server" records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core_fixture.hpp"

namespace nb_ffi::test {
namespace {

// Fixes the stored text of the account and server records, then checks how the vault file itself
// is created. Records are written and compared with literal JSON, read back and compared as
// values, and then damaged one detail at a time to see that the reader refuses them. The account
// reader also takes an array form, which must give the same record as the object form. The last
// tests open real files in a temporary directory to check which paths are accepted and which
// permissions result.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Only the first match is replaced. If the pattern is not in the text, find returns npos and
  // replace throws std::out_of_range, so an outdated pattern stops the test and cannot leave valid
  // text behind.
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(StoredRecordTest, TheAccountWriterEmitsEveryMemberInOrder) {
  AccountRecord record;
  record.account_id = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
  record.kdf = {"argon2id", 65536, 3, 4, std::vector<std::uint8_t>(16, 7)};
  record.wrapped_keyset.kid = record.account_id;
  record.wrapped_keyset.n.assign(24, 1);
  record.wrapped_keyset.ct.assign(3, 2);
  record.enc_pk.assign(32, 0);
  // Bytes of 0xff tell the alphabets apart: base64url writes _ where standard base64 has /. 32
  // bytes take 43 characters without padding, and the last one, 8, holds the remaining four bits.
  record.sig_pk.assign(32, 0xff);
  const std::string json = write_account(record);
  const std::string key32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The whole text is compared, so member order is fixed and absent optional records are written
  // as null, not left out.
  EXPECT_EQ(json,
            R"({"account_id":"00112233-4455-6677-8899-aabbccddeeff","kdf":{"alg":"argon2id",)"
            R"("m_kib":65536,"t":3,"p":4,"salt":"BwcHBwcHBwcHBwcHBwcHBw"},"wrapped_keyset":{"v":1,)"
            R"("alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeeff",)"
            R"("n":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB","ct":"AgIC"},"enc_pk":")" +
                key32 +
                R"(","sig_pk":"__________________________________________8",)"
                R"("primary_vault":"00000000-0000-0000-0000-000000000000","local_unlock":null,)"
                R"("secret_key":null})");
  EXPECT_EQ(read_account(json).value(), record);

  // A local unlock record may lack its login secret; that too is written as null and must be read
  // back as absent.
  record.local_unlock = nb_proto::LocalUnlockRecord{record.wrapped_keyset, std::nullopt};
  const std::string with_local = write_account(record);
  EXPECT_NE(with_local.find(R"("local_unlock":{"keyset":{)"), std::string::npos);
  EXPECT_NE(with_local.find(R"("auth_input":null})"), std::string::npos);
  EXPECT_EQ(read_account(with_local).value(), record);

  // Refused: padding, a key of the wrong size, a repeated member, trailing text.
  const std::string refused[] = {
      replaced(json, key32, key32 + "="),
      replaced(json, key32, key32.substr(0, 40)),
      replaced(json, R"("secret_key":null)", R"("secret_key":null,"kdf":null)"),
      json + " x",
  };
  // Each text is one change away from the accepted one. The shortened key, for example, has 40
  // characters and so decodes to 30 bytes, not 32.
  for (const auto& text : refused)
    EXPECT_FALSE(read_account(text).has_value()) << text;
  // Index 2 is the text with the repeated member, so the order of the array matters here. The
  // error has to name that member.
  EXPECT_NE(read_account(refused[2]).error().message.find("kdf"), std::string::npos);
}

// The array form: the members in their order, the last two optional (an array may end before
// them, or hold null); any other value there must read as its record.
TEST(StoredRecordTest, TheAccountRecordReadsItsArrayForm) {
  const std::string id = R"("00112233-4455-6677-8899-aabbccddeeff")";
  const std::string envelope =
      R"({"v":1,"alg":"xc20p","kid":)" + id + R"(,"n":"AQEBAQEBAQEBAQEBAQEBAQEBAQEB","ct":"AgIC"})";
  // Holds the six required members with the bracket left open, so that each case can add its own
  // ending.
  const std::string six =
      "[" + id +
      R"(,{"alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":"BwcHBwcHBwcHBwcHBwcHBw"},)" +
      envelope + R"(,"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)" +
      R"("__________________________________________8","00000000-0000-0000-0000-000000000000")";
  // The object form without its two optional members is accepted, and it serves as the reference
  // for the arrays.
  const auto object = read_account(
      R"({"account_id":)" + id +
      R"(,"kdf":{"alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":"BwcHBwcHBwcHBwcHBwcHBw"},)" +
      R"("wrapped_keyset":)" + envelope +
      R"(,"enc_pk":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)" +
      R"("sig_pk":"__________________________________________8",)" +
      R"("primary_vault":"00000000-0000-0000-0000-000000000000"})");
  ASSERT_TRUE(object.has_value()) << object.error().message;
  // The three endings give arrays of six, seven and eight elements that must all read as the same
  // record.
  for (const std::string& tail :
       {std::string("]"), std::string(",null]"), std::string(",null,null]")}) {
    const auto read = read_account(six + tail);
    ASSERT_TRUE(read.has_value()) << tail << ": " << read.error().message;
    EXPECT_EQ(*read, *object) << tail;
  }
  // The seventh element is the local unlock record, here without auth_input, and the eighth is the
  // wrapped Secret Key.
  const auto full = read_account(six + R"(,{"keyset":)" + envelope + "}," + envelope + "]");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  ASSERT_TRUE(full->local_unlock && full->secret_key);
  EXPECT_EQ(full->local_unlock->keyset, object->wrapped_keyset);
  EXPECT_EQ(*full->secret_key, object->wrapped_keyset);
  // Written back, it takes the object form.
  EXPECT_TRUE(write_account(*full).starts_with(R"({"account_id":)"));
  // A number or an empty array in an optional place is refused, not taken as absent, and an array
  // that ends among the required members is refused too.
  for (const std::string& bad : {six + ",7]", six + ",null,[]]", "[" + id + "]"})
    EXPECT_FALSE(read_account(bad).has_value()) << bad;
}

TEST(StoredRecordTest, TheServerRecord) {
  const ServerRecord record{"https://h.example/", {"a", "b"}};
  EXPECT_EQ(write_server(record), R"({"url":"https://h.example/","pins":["a","b"]})");
  // Reading does not depend on member order, but both members are required: a record without pins
  // is refused even though an empty list is fine.
  EXPECT_EQ(read_server(R"({"pins":[],"url":"u"})").value(), (ServerRecord{"u", {}}));
  const auto missing = read_server(R"({"url":"u"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("pins"), std::string::npos);
}

TEST(StoredRecordTest, APathWithANulIsRefused) {
  nb_test::TempDir dir;
  // The NUL is added as a one-character string because a literal would end there. The path
  // therefore has three parts, of which a C function would see only the first.
  const std::string path = (dir / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(err(CoreImpl::open(path)), CoreError::internal("file name contains a NUL character"));
  // If the path went unchecked, SQLite would stop at the NUL and create a file named "a".
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(StoredRecordTest, TheVaultFileAndItsDirectoryAreOwnerOnly) {
  nb_test::TempDir dir;
  const auto file = dir / "nimbrale" / "Vault" / "vault.sqlite";
  // Opening creates the two missing directories, and creating the account puts data into the file.
  // The core is a temporary, so it is gone before the permissions are read.
  ok(ok(CoreImpl::open(file.string()))->create_account(secret("a long master password")));
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. Only the directory that directly
  // holds the vault is checked.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace nb_ffi::test
