/*
 * Exercises OPAQUE registration and login from both the client and the server side. The two
 * replays feed published test vectors, with fixed blinds, nonces and seeds, and compare the
 * resulting messages as hex; the other tests let the library draw its own randomness. A login has
 * one order: login_start yields KE1, generate_ke2 answers with KE2, the client's finish yields KE3
 * and a session key, and the server's finish checks KE3 and yields the same key. Registered runs a
 * registration up front, so the login tests begin with a valid record and then alter a message or
 * the password.
 */
#include "nb_sync/opaque.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace {

using nb_base::Bytes;
using namespace nb_sync;
using nb_test::hex;
using nb_test::hex_of;
using nb_test::secret;

// Builds the settings shared by registration and login from one vector. The identities are
// optional in the JSON and keep their defaults when absent; the contains checks are needed because
// operator[] on a const json must not be given a missing key.
opaque::Config config_of(const nlohmann::json& v) {
  opaque::Config config;
  config.context = hex(v["configuration"]["Context"]);
  if (v["inputs"].contains("client_identity"))
    config.client_identity = hex(v["inputs"]["client_identity"]);
  if (v["inputs"].contains("server_identity"))
    config.server_identity = hex(v["inputs"]["server_identity"]);
  return config;
}

// RFC 9807 Appendix C.1.1 and C.1.2: both halves of registration and login, byte for byte.
TEST(Opaque, ReplaysRfc9807RealVectors) {
  auto doc = nb_test::load_json("rfc9807_opaque_3dh_ristretto255_sha512.json");
  int replayed = 0;
  for (const auto& v : doc["vectors"]) {
    // Fake vectors carry no client run to replay, so they are left to the next test.
    if (v["fake"].get<bool>()) continue;
    SCOPED_TRACE(v["source"].get<std::string>());
    const auto& in = v["inputs"];
    const auto& out = v["outputs"];
    auto config = config_of(v);
    auto password = hex(in["password"]);
    auto credential_id = hex(in["credential_identifier"]);
    auto seed = hex(in["oprf_seed"]);
    // The fixed-extent span is built from a bare pointer and count, which checks nothing, so the
    // vector's seed has to decode to at least 64 bytes.
    auto keys = opaque::server_keys(std::span<const std::uint8_t, 64>(seed.data(), 64),
                                    secret<32>(in["server_private_key"]));
    EXPECT_EQ(hex_of(keys.key_pair.public_key), in["server_public_key"]);

    // Passing the blind explicitly makes the request reproducible; the shorter calls further down
    // omit it and get a random one.
    auto registration =
        opaque::registration_start(password, config, secret<32>(in["blind_registration"]));
    ASSERT_TRUE(registration);
    EXPECT_EQ(hex_of(registration->request), out["registration_request"]);
    auto response =
        opaque::create_registration_response(keys, registration->request, credential_id);
    ASSERT_TRUE(response);
    EXPECT_EQ(hex_of(*response), out["registration_response"]);
    // finish is called on an rvalue, so the request has to be read from the start object before
    // this point. The same holds for ke1 and ke2 during login.
    auto upload =
        std::move(*registration).finish(password, *response, secret<32>(in["envelope_nonce"]));
    ASSERT_TRUE(upload);
    EXPECT_EQ(hex_of(*upload), out["registration_upload"]);

    auto login = opaque::login_start(password, config,
                                     {secret<32>(in["blind_login"]), secret<32>(in["client_nonce"]),
                                      secret<32>(in["client_keyshare_seed"])});
    ASSERT_TRUE(login);
    EXPECT_EQ(hex_of(login->ke1), out["KE1"]);
    // The server works from the upload the client has just produced, not from the vector's copy,
    // so the registration result feeds the login.
    auto server =
        opaque::generate_ke2(keys, *upload, credential_id, login->ke1, config,
                             {secret<32>(in["masking_nonce"]), secret<32>(in["server_nonce"]),
                              secret<32>(in["server_keyshare_seed"])});
    ASSERT_TRUE(server);
    EXPECT_EQ(hex_of(server->ke2), out["KE2"]);
    auto completion = std::move(*login).finish(password, server->ke2);
    ASSERT_TRUE(completion);
    EXPECT_EQ(hex_of(completion->ke3), out["KE3"]);
    EXPECT_EQ(hex_of(completion->session_key), out["session_key"]);
    // The server gives out its session key only in return for KE3, and both sides are compared
    // with the same expected value.
    auto server_key = std::move(*server).finish(completion->ke3);
    ASSERT_TRUE(server_key);
    EXPECT_EQ(hex_of(*server_key), out["session_key"]);
    ++replayed;
  }
  // Guards against a vacuous pass: if the JSON lost its vectors or marked them fake, the loop
  // would compare nothing and still succeed.
  EXPECT_EQ(replayed, 2);
}

// RFC 9807 Appendix C.2.1: the server's answer for an unknown client, from a fake record.
TEST(Opaque, ReplaysRfc9807FakeVector) {
  auto doc = nb_test::load_json("rfc9807_opaque_3dh_ristretto255_sha512.json");
  // The fake vector is picked by position, so the assertion below stops the test if the order in
  // the JSON changes.
  const auto& v = doc["vectors"][2];
  ASSERT_TRUE(v["fake"].get<bool>());
  const auto& in = v["inputs"];
  auto seed = hex(in["oprf_seed"]);
  auto keys = opaque::server_keys(std::span<const std::uint8_t, 64>(seed.data(), 64),
                                  secret<32>(in["server_private_key"]));
  // The record is laid out as an upload would be: client public key, then masking key, then the
  // envelope. resize supplies the last part by padding with zeros up to the upload size.
  Bytes record = hex(in["client_public_key"]);
  auto masking_key = hex(in["masking_key"]);
  record.insert(record.end(), masking_key.begin(), masking_key.end());
  record.resize(opaque::kRegistrationUploadSize, 0);  // the fake envelope is all zeros
  // KE1 comes straight from the vector because no client login is run here, which is also why the
  // test ends at KE2.
  auto server = opaque::generate_ke2(
      keys, record, hex(in["credential_identifier"]), hex(in["KE1"]), config_of(v),
      {secret<32>(in["masking_nonce"]), secret<32>(in["server_nonce"]),
       secret<32>(in["server_keyshare_seed"])});
  ASSERT_TRUE(server);
  EXPECT_EQ(hex_of(server->ke2), v["outputs"]["KE2"]);
}

}  // namespace

namespace {

// A server holding one account registered with `password`, under the system's configuration.
struct Registered {
  opaque::ServerKeys keys = opaque::generate_server_keys();
  Bytes credential_id{'a', 'c', 'c', 't'};
  opaque::RegistrationUpload record{};

  // Runs a whole registration against this object's own keys and credential id. value() throws if
  // the last step fails, so no test goes on with the zeroed record.
  explicit Registered(const Bytes& password) {
    auto start = opaque::registration_start(password);
    auto response = opaque::create_registration_response(keys, start->request, credential_id);
    record = std::move(*start).finish(password, *response).value();
  }
  // Returns just the message and drops the server's login state, so a test that needs the server's
  // finish must call generate_ke2 itself.
  opaque::Ke2 ke2_for(const opaque::Ke1& ke1) const {
    return opaque::generate_ke2(keys, record, credential_id, ke1).value().ke2;
  }
};

// Parentheses matter here: they give 32 bytes of 0x42, whereas braces would give a two-byte list.
// A later test changes index 31, the last byte.
const Bytes kPassword(32, 0x42);

// Requires the Auth kind, the fixed OPAQUE prefix and the given detail together, so an error of
// another kind with similar wording does not pass.
bool is_auth(const SyncError& e, std::string_view needle) {
  auto text = e.to_string();
  return e.is<SyncError::Auth>() && text.starts_with("authentication failed: OPAQUE: ") &&
         text.find(needle) != std::string::npos;
}

TEST(Opaque, RegistersAndLogsInWithTheSystemConfiguration) {
  Registered server(kPassword);
  auto login = opaque::login_start(kPassword);
  ASSERT_TRUE(login);
  auto on_server =
      opaque::generate_ke2(server.keys, server.record, server.credential_id, login->ke1);
  ASSERT_TRUE(on_server);
  auto done = std::move(*login).finish(kPassword, on_server->ke2);
  ASSERT_TRUE(done);
  auto server_key = std::move(*on_server).finish(done->ke3);
  ASSERT_TRUE(server_key);
  EXPECT_EQ(hex_of(*server_key), hex_of(done->session_key));
}

// A wrong password and a KE2 altered in transit must end in the same message, so the caller cannot
// tell from it which one happened.
TEST(Opaque, WrongPasswordOrTamperedAnswerIsBadCredentials) {
  Registered server(kPassword);
  struct Case {
    const char* name;
    Bytes password;
    // Since 0 is taken as "none", byte 0 of KE2 cannot be chosen in this table.
    std::size_t flip;  // byte of KE2 to flip; 0 means none
  };
  Bytes wrong = kPassword;
  wrong[31] ^= 1;
  // The offsets follow the layout of the 320-byte KE2: evaluated element 0-31, masking nonce
  // 32-63, masked response 64-191, server nonce 192-223, server key share 224-255, MAC 256-319. So
  // 100, 200 and 300 each fall inside the named field.
  const Case cases[] = {
      {"wrong password", wrong, 0},
      {"masked response", kPassword, 100},
      {"server MAC", kPassword, 300},
      {"server nonce", kPassword, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same password goes to start and finish, so in the first case the client is consistent
    // with itself and differs only from the registered record.
    auto login = opaque::login_start(c.password);
    auto ke2 = server.ke2_for(login->ke1);
    if (c.flip) ke2[c.flip] ^= 0x01;
    auto done = std::move(*login).finish(c.password, ke2);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "wrong master password or Secret Key");
  }

  // A KE3 computed under a wrong password is refused by the server too.
  auto login = opaque::login_start(kPassword);
  auto on_server =
      opaque::generate_ke2(server.keys, server.record, server.credential_id, login->ke1);
  // The message sent is a zero-filled KE3, not one computed by a client; the server's finish must
  // answer with BadCredentials and give no session key.
  opaque::Ke3 forged{};
  EXPECT_TRUE(std::move(*on_server).finish(forged).error().is<SyncError::BadCredentials>());
}

// Structural faults in KE2 are reported as Auth errors with a specific detail, unlike the single
// credentials message of the test above. Each block starts a new login because finish uses it up.
TEST(Opaque, RefusesMalformedKe2BeforeAnyKe3) {
  Registered server(kPassword);
  auto fresh = [&] { return opaque::login_start(kPassword).value(); };
  // Copies the fixed-size KE2 into a growable buffer, so that the cases can shorten or extend it.
  auto valid = [&](const opaque::LoginStart& l) {
    auto k = server.ke2_for(l.ke1);
    return Bytes(k.begin(), k.end());
  };
  {
    auto l = fresh();
    Bytes ke2 = valid(l);
    ke2.pop_back();
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "credential response: expected 320 bytes, got 319")) << e.to_string();
  }
  {
    auto l = fresh();
    Bytes ke2 = valid(l);
    ke2.push_back(0);
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "credential response: expected 320 bytes, got 321")) << e.to_string();
  }
  {
    // The evaluated element is read before the upper length bound is checked.
    auto l = fresh();
    Bytes ke2 = valid(l);
    // Two faults at once: an all-zero element, which encodes the identity, and a 321st byte. The
    // expected text names the element, which pins down the order of the checks.
    std::fill_n(ke2.begin(), 32, 0);
    ke2.push_back(0);
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "OPRF element cannot be read")) << e.to_string();
  }
  {
    auto l = fresh();
    Bytes ke2 = valid(l);
    // 32 bytes of 0xff are not a canonical ristretto255 encoding, so decoding fails although the
    // length is right.
    std::fill_n(ke2.begin(), 32, 0xff);
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "OPRF element cannot be read")) << e.to_string();
  }
  {
    auto l = fresh();
    Bytes ke2 = valid(l);
    // Offset 224 is the server key share: 32 + 32 + 128 + 32 bytes come before it. An identity
    // there gets a different message from one in the OPRF element.
    std::fill_n(ke2.begin() + 224, 32, 0);
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "invalid group element")) << e.to_string();
  }
  {
    auto l = fresh();
    Bytes ke2 = valid(l);
    // KE1 begins with the client's blinded element, which is a well-formed group element, so
    // decoding alone would accept it; the comparison with the client's own value has to refuse it.
    std::copy_n(l.ke1.begin(), 32, ke2.begin());  // the blinded element sent back
    auto e = std::move(l).finish(kPassword, ke2).error();
    EXPECT_TRUE(is_auth(e, "reflected value")) << e.to_string();
  }
}

TEST(Opaque, RefusesMalformedRegistrationResponses) {
  auto keys = opaque::generate_server_keys();
  auto valid = [&](const opaque::RegistrationStart& s) {
    auto r = opaque::create_registration_response(keys, s.request, Bytes{1}).value();
    return Bytes(r.begin(), r.end());
  };
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; their auto parameter
    // is deduced from this signature. The request is passed for the reflection case.
    void (*mutate)(Bytes& response, const opaque::RegistrationRequest& request);
    const char* needle;
  };
  // A registration response is 64 bytes: the evaluated element in 0-31 and the server's public key
  // in 32-63. That is why the identity key is written at offset 32 and the other two element cases
  // at the start.
  const Case cases[] = {
      {"63 bytes", [](Bytes& r, const auto&) { r.pop_back(); },
       "registration response: expected 64 bytes, got 63"},
      {"65 bytes", [](Bytes& r, const auto&) { r.push_back(0); },
       "registration response: expected 64 bytes, got 65"},
      {"identity server key", [](Bytes& r, const auto&) { std::fill_n(r.begin() + 32, 32, 0); },
       "invalid group element"},
      {"unreadable element", [](Bytes& r, const auto&) { std::fill_n(r.begin(), 32, 0xff); },
       "OPRF element cannot be read"},
      {"reflected", [](Bytes& r, const auto& q) { std::copy(q.begin(), q.end(), r.begin()); },
       "reflected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = opaque::registration_start(kPassword).value();
    // Both the response and the mutation read start.request, so they must come before the move
    // into finish.
    Bytes response = valid(start);
    c.mutate(response, start.request);
    auto e = std::move(start).finish(kPassword, response).error();
    EXPECT_TRUE(is_auth(e, c.needle)) << e.to_string();
  }
}

// With the same password on both sides, a difference can come only from the randomness drawn in
// each call. A repeated blind would let an observer link two registrations of one password.
TEST(Opaque, FreshRandomnessForEveryExchange) {
  EXPECT_NE(opaque::login_start(kPassword)->ke1, opaque::login_start(kPassword)->ke1);
  EXPECT_NE(opaque::registration_start(kPassword)->request,
            opaque::registration_start(kPassword)->request);
}

}  // namespace
