/*
 * Checks the text protocol of the AutoFill program in both directions. readRequest turns a JSON
 * request into a typed value or an error string, and the line functions turn a result into one
 * JSON object. The tests share no state. Binary fields travel as base64url without padding, and
 * expected answers are compared as exact text, so key order and spacing count.
 */
#include "nb_autofill/request_json.hpp"

#include <gtest/gtest.h>

namespace nb_autofill {
namespace {

// Reads one request of each shape: a credential list, a passkey registration and a password. Each
// result is asserted before it is dereferenced, since a refused request holds an error and no
// value.
TEST(RequestJson, ReadsWhatEachEntryCarries) {
  const auto list = readRequest(
      R"({"entry":"prepareCredentialListWithPasskeys",
          "serviceIdentifiers":[{"identifier":"https://github.com/login","type":"url"},
                                {"identifier":"github.com","type":"domain"}],
          "requestParameters":{"relyingPartyIdentifier":"github.com",
                               "clientDataHash":"AAEC","allowedCredentials":["CQk"]}})");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->entry, Entry::prepareCredentialListWithPasskeys);
  EXPECT_EQ(
      list->serviceIdentifiers,
      (std::vector<ServiceIdentifier>{{"https://github.com/login", ServiceIdentifier::Type::url},
                                      {"github.com", ServiceIdentifier::Type::domain}}));
  // Four characters carry three bytes, so "AAEC" is 0, 1, 2; the three characters of "CQk" carry
  // two bytes, 9 and 9, with no "=" after them.
  EXPECT_EQ(list->requestParameters->clientDataHash, (Bytes{0, 1, 2}));
  EXPECT_EQ(list->requestParameters->allowedCredentials, (std::vector<Bytes>{{9, 9}}));

  const auto registration = readRequest(
      R"({"entry":"prepareInterfaceForPasskeyRegistration",
          "request":{"type":2,"identity":{"kind":"passkey","relyingPartyIdentifier":"example.com",
                     "userName":"ann","credentialID":"","userHandle":"AQID"},
                     "clientDataHash":"AAEC","supportedAlgorithms":[-7,-257],
                     "excludedCredentials":["CQk"]}})");
  ASSERT_TRUE(registration) << registration.error();
  const auto& r = *registration->request;
  EXPECT_EQ(r.type, RequestType::passkeyRegistration);
  const auto& who = std::get<PasskeyIdentity>(r.credentialIdentity);
  EXPECT_EQ(who.userHandle, (Bytes{1, 2, 3}));
  // The JSON has no recordIdentifier for this identity; that reads as an empty string and is not
  // an error.
  EXPECT_TRUE(who.recordIdentifier.empty());
  EXPECT_EQ(r.passkey->supportedAlgorithms, (std::vector<std::int64_t>{-7, -257}));
  EXPECT_EQ(r.passkey->excludedCredentials, (std::vector<Bytes>{{9, 9}}));

  const auto password = readRequest(
      R"({"entry":"provideCredentialWithoutUserInteraction",
          "request":{"type":0,"identity":{"kind":"password","user":"octocat","recordIdentifier":"id1",
                     "serviceIdentifier":{"identifier":"github.com","type":"domain"}}}})");
  ASSERT_TRUE(password) << password.error();
  // A password request has no passkey part, so the optional must stay empty instead of holding
  // default values.
  EXPECT_FALSE(password->request->passkey.has_value());
  EXPECT_EQ(std::get<PasswordIdentity>(password->request->credentialIdentity).recordIdentifier,
            "id1");
}

// An error starts with the path to the faulty field, with an index inside arrays, as in
// "serviceIdentifiers[0].type". Several inputs lack later fields too, so the table also fixes
// which problem is named first: with type 1.5 the missing identity goes unmentioned. The oversized
// input is spaces, not JSON, and must still be refused for its size.
TEST(RequestJson, RefusalsSayWhereTheProblemIs) {
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "the request is not JSON"},
      {"[]", "request: expected a JSON object"},
      {"{}", "entry: missing"},
      {R"({"entry":7})", "entry: expected a string"},
      {R"({"entry":"openVault"})", "entry: not an entry point of this program"},
      {R"({"entry":"prepareCredentialList"})", "serviceIdentifiers: missing"},
      {R"({"entry":"prepareCredentialList","serviceIdentifiers":[{"identifier":"a","type":"host"}]})",
       "serviceIdentifiers[0].type: expected \"domain\" or \"url\""},
      {R"({"entry":"prepareCredentialListWithPasskeys","serviceIdentifiers":[]})",
       "requestParameters: missing"},
      {R"({"entry":"prepareInterfaceToProvideCredential","request":{"type":1.5}})",
       "request.type: expected an integer"},
      {R"({"entry":"prepareInterfaceToProvideCredential","request":{"type":0,"identity":{"kind":"card"}}})",
       "request.identity.kind: expected \"password\", \"oneTimeCode\" or \"passkey\""},
      {R"({"entry":"prepareInterfaceToProvideCredential","request":{"type":1,"identity":{"kind":"passkey","relyingPartyIdentifier":"a","userName":"b","credentialID":"A=","userHandle":""}}})",
       "request.identity.credentialID: not base64url without padding"},
      {R"({"entry":"prepareInterfaceForPasskeyRegistration","request":{"type":2,"clientDataHash":"","supportedAlgorithms":["-7"],"identity":{"kind":"passkey","relyingPartyIdentifier":"a","userName":"b","credentialID":"","userHandle":""}}})",
       "request.supportedAlgorithms[0]: expected an integer"},
      {std::string(kMaxRequestSize + 1, ' '), "the request is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    const auto read = readRequest(c.input);
    // Stops here on a request that was accepted, because error() may not be read then. The input
    // is cut to 80 characters, as the last one is over 1 MiB.
    ASSERT_FALSE(read) << c.input.substr(0, 80);
    // Compares the beginning only, so a message may go on with further detail after the expected
    // text.
    EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << c.input.substr(0, 80);
  }
}

// The quote in the password must come out escaped, or it would end the JSON string early. The byte
// 0xff becomes "_w", which shows the URL alphabet: ordinary base64 would write "/w".
TEST(RequestJson, AnswerLines) {
  EXPECT_EQ(answerLine(PasswordCredential{"ann", SecretString("p\"w")}).view(),
            R"({"complete":"password","user":"ann","password":"p\"w"})");
  EXPECT_EQ(answerLine(OneTimeCodeCredential{SecretString("123456")}).view(),
            R"({"complete":"oneTimeCode","code":"123456"})");
  EXPECT_EQ(answerLine(PasskeyRegistrationCredential{"example.com", {0, 1, 2}, {9, 9}, {0xff}}),
            R"({"complete":"registration","relyingParty":"example.com","clientDataHash":"AAEC",)"
            R"("credentialID":"CQk","attestationObject":"_w"})");
  EXPECT_EQ(configurationLine(), R"({"complete":"configuration"})");
  EXPECT_EQ(cancelLine(102), R"({"cancel":102})");
}

}  // namespace
}  // namespace nb_autofill
