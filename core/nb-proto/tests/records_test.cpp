/*
 * Pins the JSON form of the protocol records and of LocalUnlockRecord by three routes: write, read
 * and write again; exact written texts; and a table of inputs to read, each with its expected
 * result. Small builder functions supply nested values such as envelopes and devices, and the
 * string constants hold the same values as text. The table matters most for members that may be
 * absent, because objects and arrays treat them differently. The final tests look at the values
 * read, error positions and the optional local unlock record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nb_proto/records_json.hpp"
#include "nb_proto/stored.hpp"

namespace nb_proto {
namespace {

namespace json = nb_base::json;
using nb_base::SecretString;
using nb_base::Uuid;

const Uuid kId = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
const Uuid kOther = Uuid::parse("f0e1d2c3-b4a5-4697-8899-aabbccddeeff").value();
// The text constants further down are built from this one at start-up. Initialisation follows the
// order of definition within a file, so it has to stay above them.
const std::string kIdText = "00112233-4455-6677-8899-aabbccddeeff";

// 24 bytes of value 1 encode to 32 characters with no leftover bits, which keeps the n in kSymText
// easy to check by eye: "AQEB" repeated.
Envelope sym() {
  return Envelope{1, Alg::Xc20p, kId, Bytes(24, 1), Bytes{1, 2, 3}, {}};
}
// Uses the other key id and fills enc in place of n, so a mix-up between two envelope members of
// one record is noticed.
Envelope hpke() {
  return Envelope{1, Alg::HpkeX25519Chacha, kOther, {}, Bytes{9}, Bytes(32, 2)};
}
const std::string kSymText = R"({"v":1,"alg":"xc20p","kid":")" + kIdText +
                             R"(","n":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB","ct":"AQID"})";

KdfParams kdf() {
  return KdfParams{"argon2id", 65536, 3, 4, Bytes(16, 7)};
}
// The name holds a quote, a non-ASCII letter and a line feed, so each record that nests a device
// also tests string escaping.
DeviceEnroll device() {
  return DeviceEnroll{kOther, "Laptop \"ü\"\n", Platform::Linux, Bytes(65, 4)};
}
// The revision is the largest 64-bit unsigned value, which a reader going through a double or a
// signed integer would not bring back unchanged.
ItemRecord item() {
  return ItemRecord{kId,    18446744073709551615u, false, sym(), hpke(),
                    kOther, "2026-12-21T14:00:00Z"};
}

// Write, read back, write again: the same record and the same text.
template <class T>
void expect_identity(const T& record) {
  // The value comparison finds a member that is lost or misread; the second text comparison finds
  // one that reads back equal but is written differently. The ASSERT ends only this call, so the
  // other records are still tested.
  const std::string text = json::to_string(record);
  const auto back = json::read<T>(text);
  ASSERT_TRUE(back.has_value()) << json::Record<T>::name << ": " << back.error().to_string();
  EXPECT_EQ(*back, record) << text;
  EXPECT_EQ(json::to_string(*back), text);
}

// Where a record has optional members it mostly appears twice, with them set and with them none.
// Integers are taken at their extremes, such as INT64_MIN and INT64_MAX for expires_at.
TEST(Records, WriteReadWriteIdentity) {
  expect_identity(kdf());
  expect_identity(item());
  // An item without envelopes, with revision 0 and an empty updated_at: empty text has to stay
  // distinct from none.
  expect_identity(ItemRecord{kOther, 0, true, std::nullopt, std::nullopt, kId, ""});
  // The second item is a default-made record, so the list mixes full and empty elements.
  expect_identity(Changes{{item(), ItemRecord{}}, 12, true});
  expect_identity(
      DeviceInfo{kId, "Phone", Platform::Ios, Bytes(65, 4), true, "yesterday", "then", true});
  expect_identity(DeviceInfo{kId, "", Platform::Android, {}, false, std::nullopt, "", false});
  expect_identity(TicketCreated{kId, SecretString("tkt"), -5});
  expect_identity(InviteCreated{kId, SecretString("INV-1"), INT64_MAX});
  expect_identity(JoinCreated{"rv-1", SecretString("read"), INT64_MIN});
  expect_identity(JoinPoll{JoinState::Sealed, Bytes(32, 3), hpke(), 9});
  // Here sender_pub and bundle are none; the case before has both set.
  expect_identity(JoinPoll{JoinState::Waiting, std::nullopt, std::nullopt, 9});
  expect_identity(device());
  expect_identity(JoinHelloResponse{device(), 1});
  expect_identity(ApiError{"device_revoked", "gone"});
  expect_identity(ServerInfo{"1.2.3", 1, true, false, "0.1", Registration::Invite});
  expect_identity(ServerInfo{"1.2.3", 1, false, true, "0.1", std::nullopt});
  // The bytes 0 and 255 show that binary data is carried whole, without ending at a zero byte.
  expect_identity(RegistrationStartResponse{Bytes{0, 255}});
  expect_identity(PreloginResponse{kId, kdf()});
  expect_identity(LoginStartResponse{"login", Bytes(96, 5), kdf()});
  expect_identity(LoginFinishResponse{LoginStatus::Ok, SecretString("sess"), "2027-01-01"});
  expect_identity(LoginFinishResponse{LoginStatus::PendingApproval, std::nullopt, std::nullopt});
  expect_identity(AccountInfo{kId, kdf(), Bytes(32, 1), Bytes(32, 2), sym(), "a@b.c", true});
  expect_identity(AccountInfo{kId, kdf(), Bytes(32, 1), Bytes(32, 2), sym(), std::nullopt, false});
  expect_identity(Vault{kId, 3, hpke(), sym()});
  expect_identity(Manifest{7, Bytes{0xa1, 0x01}, Bytes(64, 9)});
  expect_identity(SetupStartRequest{SecretString("st"), std::nullopt, kId, Bytes{1}});
  expect_identity(SetupFinishRequest{SecretString("st"), "e@x", kId, kdf(), Bytes{1}, Bytes{2},
                                     Bytes{3}, sym(), device()});
  expect_identity(LoginStartRequest{kId, Bytes{1, 2}, device()});
  expect_identity(LoginFinishRequest{"l", Bytes{3}, SecretString("123456"), SecretString("t")});
  expect_identity(JoinStartRequest{device()});
  expect_identity(JoinHelloRequest{Bytes(32, 8)});
  expect_identity(JoinBundleRequest{hpke()});
  expect_identity(TicketCreateRequest{Bytes(32, 6)});
  expect_identity(InviteCreateRequest{"x@y", 30});
  expect_identity(EmailChangeRequest{"new@example.org"});
  expect_identity(ItemPutRequest{sym(), hpke()});
  expect_identity(LocalUnlockRecord{sym(), hpke()});
  expect_identity(LocalUnlockRecord{sym(), std::nullopt});
}

TEST(Records, WrittenTextsAreExact) {
  const struct {
    std::string got, want;
  } cases[] = {
      {json::to_string(kdf()),
       R"({"alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":"BwcHBwcHBwcHBwcHBwcHBw"})"},
      {json::to_string(ItemRecord{kId, 2, true, std::nullopt, std::nullopt, kId, "now"}),
       R"({"item_id":")" + kIdText +
           R"(","revision":2,"deleted":true,"wrapped_item_key":null,)"
           R"("payload":null,"updated_by":")" +
           kIdText + R"(","updated_at":"now"})"},
      {json::to_string(SetupStartRequest{SecretString("st"), std::nullopt, kId, Bytes{1, 2}}),
       R"({"setup_token":"st","email":null,"account_id":")" + kIdText +
           R"(","registration_request":"AQI"})"},
      {json::to_string(LoginFinishRequest{"l", Bytes{1, 2}, std::nullopt, std::nullopt}),
       R"({"login_id":"l","ke3":"AQI"})"},
      {json::to_string(LoginFinishRequest{"l", Bytes{}, std::nullopt, SecretString("tk")}),
       R"({"login_id":"l","ke3":"","ticket":"tk"})"},
      {json::to_string(TicketCreateRequest{}), "{}"},
      {json::to_string(InviteCreateRequest{}), "{}"},
      {json::to_string(InviteCreateRequest{std::nullopt, 7}), R"({"days":7})"},
      {json::to_string(DeviceEnroll{kId, "A\"\\\x01", Platform::Macos, Bytes{0xfb, 0xff}}),
       R"({"device_id":")" + kIdText +
           R"(","name":"A\"\\\u0001","platform":"macos","p256_pk":"-_8"})"},
      {json::to_string(LocalUnlockRecord{sym(), std::nullopt}),
       R"({"keyset":)" + kSymText + R"(,"auth_input":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);

  // write_optional_envelope puts out the key itself, so it is called between begin_object and
  // end_object with no key written before. None gives an explicit null, and the comma before the
  // second member comes from the writer.
  json::Writer w;
  w.begin_object();
  write_optional_envelope(w, "secret_key", std::nullopt);
  write_optional_envelope(w, "other", sym());
  w.end_object();
  EXPECT_EQ(w.view(), R"({"secret_key":null,"other":)" + kSymText + "}");
}

// The error message of reading `text` as T, or "" when it reads.
template <class T>
std::function<std::string(const std::string&)> reader() {
  // Turning the result into a plain string gives readers of different types one signature, which
  // is what lets a single table hold them all. A message that was itself empty would look like
  // success, so the failing cases below also demand some text.
  return [](const std::string& text) {
    const auto r = json::read<T>(text);
    return r ? std::string() : r.error().message;
  };
}

// The two members that close an item. Cases that use it are about revision, deleted or the
// envelopes, and do not fail for want of these.
const std::string kItemTail = R"("updated_by":")" + kIdText + R"(","updated_at":"t")";
// Builds an item object around the members given, which come without outer commas or braces. The
// head and tail are valid, so an error must come from the middle part.
std::string item_with(const std::string& members) {
  return R"({"item_id":")" + kIdText + R"(",)" + members + "," + kItemTail + "}";
}
// Taken from the writer, not typed out; its exact text is checked in WrittenTextsAreExact.
const std::string kKdfText = json::to_string(kdf());
// All members of ServerInfo except registration, without braces, so a case can close the object at
// once or add a registration first.
const std::string kServer = R"("version":"1","api":1,"single_tenant":false,"setup_open":true,)"
                            R"("min_client":"0.1")";

// Two kinds of expectation: no value means the text must read, while a value, even an empty one,
// means it must fail.
const std::optional<std::string> kReads;
// An empty prefix fits any message, so this asks for a failure without fixing its wording.
const std::optional<std::string> kFails = "";

// The reader cases of the records, with the quoted texts where the message is fixed.
TEST(Records, ReaderCases) {
  // Revision is held to unsigned 64 bits: 18446744073709551615 reads and one more fails, as do
  // negative and fractional numbers. Items without envelopes read in object form, but an array cut
  // after deleted does not.
  const auto item_r = reader<ItemRecord>();
  // Registration words are checked against a fixed list, though not its presence: "closed" is
  // refused and a missing member is not. The object form {"invite":null} is taken as the word
  // itself.
  const auto server_r = reader<ServerInfo>();
  // Used for the boundary of the defaulted tail: an array of five elements reads, one of four does
  // not.
  const auto account_r = reader<AccountInfo>();
  // The first five array elements of an AccountInfo without the brackets: id, kdf, two keys and
  // the wrapped keyset. "AQ" and "Ag" are the single bytes 1 and 2.
  const std::string account_head =
      R"(")" + kIdText + R"(",)" + kKdfText + R"(,"AQ","Ag",)" + kSymText;
  // Array lengths follow one rule. A missing element is forgiven only if its member is defaulted;
  // being optional is not enough, so ["ok"] fails for LoginFinishResponse although an object with
  // status alone reads. The number reported is the index of the first missing member that is not
  // defaulted: 3 for a JoinPoll of one element, since expires_at follows two defaulted ones.
  // Nested errors keep the inner message, as with the short item in Changes, which names
  // ItemRecord.
  const struct {
    // Printed when a case fails, as the texts alone are long and much alike.
    std::string what;
    std::function<std::string(const std::string&)> read;
    // Base64url must use its own alphabet and no padding, so both "ab+/" and "AQ==" are refused.
    // Enum words are case-sensitive: "Linux" is unknown. In KdfParams, p stops at 32 bits, so
    // 4294967296 is an invalid value.
    std::string text;
    // Matching the start only allows a case to leave out the end of a message, such as the list of
    // variants after "expected ".
    std::optional<std::string> want;  // none: reads; otherwise the message starts with it
  } cases[] = {
      {"tombstone with nulls", item_r,
       item_with(R"("revision":1,"deleted":true,"wrapped_item_key":null,"payload":null)"), kReads},
      {"tombstone without envelopes", item_r, item_with(R"("revision":1,"deleted":true)"), kReads},
      {"unknown member skipped", item_r,
       item_with(R"("revision":1,"deleted":false,"extra":{"a":[1,null]})"), kReads},
      {"largest revision", item_r, item_with(R"("revision":18446744073709551615,"deleted":false)"),
       kReads},
      {"negative revision", item_r, item_with(R"("revision":-1,"deleted":false)"), "invalid value"},
      {"fractional revision", item_r, item_with(R"("revision":1.5,"deleted":false)"), "invalid "},
      {"revision too large", item_r,
       item_with(R"("revision":18446744073709551616,"deleted":false)"), "invalid"},
      {"wrong type", item_r, item_with(R"("revision":1,"deleted":"yes")"), "invalid type"},
      {"duplicate", item_r, item_with(R"("revision":1,"deleted":false,"deleted":false)"),
       "duplicate field `deleted`"},
      {"missing updated_at", item_r,
       R"({"item_id":")" + kIdText + R"(","revision":1,"deleted":false,"updated_by":")" + kIdText +
           R"("})",
       "missing field `updated_at`"},
      {"missing item_id first", item_r, "{}", "missing field `item_id`"},
      {"not an object", item_r, R"("item")",
       "invalid type: string \"item\", expected struct ItemRecord"},
      {"bad uuid", item_r, R"({"item_id":"0011"})", "UUID parsing failed: "},
      {"array form", item_r, R"([")" + kIdText + R"(",1,false,null,null,")" + kIdText + R"(","t"])",
       kReads},
      {"array cut at a none member", item_r, R"([")" + kIdText + R"(",1,false])",
       "invalid length 3, expected struct ItemRecord with 7 elements"},
      {"array too long", item_r,
       R"([")" + kIdText + R"(",1,false,null,null,")" + kIdText + R"(","t",0])",
       "invalid length 8"},
      {"second value after", item_r, item_with(R"("revision":1,"deleted":false)") + " {}", kFails},
      {"cut-off item inside Changes", reader<Changes>(),
       R"({"items":[[")" + kIdText + R"(",1]],"head_revision":1,"more":false})",
       "invalid length 2, expected struct ItemRecord with 7 elements"},
      {"no registration", server_r, "{" + kServer + "}", kReads},
      {"registration word", server_r, "{" + kServer + R"(,"registration":"open"})", kReads},
      {"registration object form", server_r, "{" + kServer + R"(,"registration":{"invite":null}})",
       kReads},
      {"unknown registration", server_r, "{" + kServer + R"(,"registration":"closed"})",
       "unknown variant `closed`, expected "},
      {"array form without registration", server_r, R"(["1",1,false,true,"0.1"])", kReads},
      {"array form cut early", server_r, R"(["1",1])",
       "invalid length 2, expected struct ServerInfo with 6 elements"},
      {"account without email and is_admin", account_r,
       R"({"account_id":")" + kIdText + R"(","kdf":)" + kKdfText +
           R"(,"enc_pk":"AQ","sig_pk":"Ag","wrapped_keyset":)" + kSymText + "}",
       kReads},
      {"account array form of 5", account_r, "[" + account_head + "]", kReads},
      {"account array form of 4", account_r,
       R"([")" + kIdText + R"(",)" + kKdfText + R"(,"AQ","Ag"])",
       "invalid length 4, expected struct AccountInfo with 7 elements"},
      {"kdf missing salt", reader<PreloginResponse>(),
       R"({"account_id":")" + kIdText + R"(","kdf":{"alg":"argon2id","m_kib":1,"t":1,"p":1}})",
       "missing field `salt`"},
      {"kdf lanes beyond u32", reader<KdfParams>(),
       R"({"alg":"a","m_kib":1,"t":1,"p":4294967296,"salt":""})", "invalid value"},
      {"kdf array form short", reader<KdfParams>(), R"(["argon2id",65536,3,4])",
       "invalid length 4, expected struct KdfParams with 5 elements"},
      {"join poll waiting", reader<JoinPoll>(), R"({"state":"waiting","expires_at":5})", kReads},
      {"join poll array cut", reader<JoinPoll>(), R"(["hello"])",
       "invalid length 3, expected struct JoinPoll with 4 elements"},
      {"login pending without session", reader<LoginFinishResponse>(),
       R"({"status":"pending_approval"})", kReads},
      {"login without status", reader<LoginFinishResponse>(), R"({"session":"s"})",
       "missing field `status`"},
      {"login array form needs none members", reader<LoginFinishResponse>(), R"(["ok"])",
       "invalid length 1, expected struct LoginFinishResponse with 3 elements"},
      {"platform case-sensitive", reader<DeviceEnroll>(),
       R"({"device_id":")" + kIdText + R"(","name":"n","platform":"Linux","p256_pk":""})",
       "unknown variant `Linux`, expected "},
      {"bad base64url", reader<JoinHelloRequest>(), R"({"sender_pub":"ab+/"})", kFails},
      {"padded base64url", reader<JoinHelloRequest>(), R"({"sender_pub":"AQ=="})", kFails},
      {"one-member length text", reader<RegistrationStartResponse>(), "[]",
       "invalid length 0, expected struct RegistrationStartResponse with 1 element"},
      {"device info name", reader<DeviceInfo>(), "7",
       "invalid type: integer `7`, expected struct DeviceInfo"},
      {"vault list", reader<std::vector<Vault>>(),
       R"([{"vault_id":")" + kIdText + R"(","head_revision":0,"sealed_key":)" + kSymText +
           R"(,"meta":)" + kSymText + "}]",
       kReads},
      {"vault list not an array", reader<std::vector<Vault>>(), "{}", "invalid type"},
      {"local unlock without auth_input", reader<LocalUnlockRecord>(),
       R"({"keyset":)" + kSymText + "}", kReads},
      {"local unlock auth_input null", reader<LocalUnlockRecord>(),
       R"({"keyset":)" + kSymText + R"(,"auth_input":null})", kReads},
      {"local unlock without keyset", reader<LocalUnlockRecord>(), R"({"auth_input":null})",
       "missing field `keyset`"},
      {"local unlock empty array", reader<LocalUnlockRecord>(), "[]",
       "invalid length 0, expected struct LocalUnlockRecord with 2 elements"},
      {"local unlock array of one", reader<LocalUnlockRecord>(), "[" + kSymText + "]", kReads},
      {"local unlock bad envelope", reader<LocalUnlockRecord>(), R"({"keyset":{"v":1}})",
       "missing field `alg`"},
  };
  for (const auto& c : cases) {
    // One string carries both outcomes: empty for a text that was read, otherwise the error
    // message.
    const std::string got = c.read(c.text);
    // Tests whether an expectation is present, not whether it is empty, so kFails goes to the
    // failing branch.
    if (!c.want) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      // Needed because each string starts with the empty prefix: without this check a kFails case
      // would pass even if the text had been read.
      EXPECT_NE(got, "") << c.what << " must fail";
      EXPECT_TRUE(got.starts_with(*c.want)) << c.what << ": " << got;
    }
  }
}

// The table above only tells reading from failing; here the values given to absent members are
// checked, and the place reported with an error.
TEST(Records, ReadValuesAndPositions) {
  // The members come in reverse order, which an object allows. value() ends the test with an
  // exception if the read fails.
  const auto poll = json::read<JoinPoll>(R"({"expires_at":5,"state":"waiting"})").value();
  EXPECT_EQ(poll, (JoinPoll{JoinState::Waiting, std::nullopt, std::nullopt, 5}));
  // email is null and is_admin is absent: the one reads as none, the other takes its default,
  // false.
  const auto account = json::read<AccountInfo>(
      R"({"account_id":")" + kIdText + R"(","kdf":)" + kKdfText +
      R"(,"enc_pk":"AQ","sig_pk":"Ag","wrapped_keyset":)" + kSymText + R"(,"email":null})");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->email, std::nullopt);
  EXPECT_FALSE(account->is_admin);
  const auto tomb = json::read<ItemRecord>(item_with(R"("revision":1,"deleted":true)")).value();
  // Absent envelopes must come back as none and not as empty envelopes, since callers can tell an
  // item without content by this.
  EXPECT_FALSE(tomb.wrapped_item_key || tomb.payload);

  // The line feed puts the wrong value on the second line, so the position shows that lines are
  // counted. The message has to come first and the position after it; the column is left open.
  const auto err = json::read<ApiError>("{\n  \"code\": 1}");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().to_string().find("invalid type"), 0u);
  EXPECT_NE(err.error().to_string().find(" at line 2 column"), std::string::npos);
}

// read_local_unlock works on a parsed value, not on text, as the record is a member of something
// larger. Three outcomes are kept apart: null is success holding none, an object gives a record,
// and anything of another type is an error.
TEST(Records, LocalUnlockMember) {
  const auto none = read_local_unlock(json::parse("null").value());
  // The outer result says that reading worked; the inner optional, checked next, says that no
  // record is there.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  // auth_input is absent here and must equal a record built with none.
  const auto some = read_local_unlock(json::parse(R"({"keyset":)" + kSymText + "}").value());
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, (LocalUnlockRecord{sym(), std::nullopt}));
  const auto bad = read_local_unlock(json::parse("true").value());
  ASSERT_FALSE(bad.has_value());
  // The message names the record itself and not an optional of it, so wrapping the type leaves the
  // error text as it is.
  EXPECT_EQ(bad.error().message, "invalid type: boolean `true`, expected struct LocalUnlockRecord");
}

}  // namespace
}  // namespace nb_proto
