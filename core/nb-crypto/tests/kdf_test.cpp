#include "nb_crypto/kdf.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "nb_crypto/argon2id.hpp"
#include "nb_crypto/labels.hpp"
#include "nb_proto/records_json.hpp"
#include "test_util.hpp"

namespace nb_crypto {
namespace {

using test::Bytes;
using test::hex;
using test::unhex;

// RFC 9106 section 5.3 (with secret and associated data), and the 64 MiB / 3 passes / 4 lanes
// vectors of the Debian reference CLI, through the one libargon2 call the derivation makes.
TEST(Argon2id, PublishedVectors) {
  const auto vectors = test::load_json("rfc9106_argon2.json");
  std::vector<nlohmann::json> cases;
  for (const auto& v : vectors["rfc9106_vectors"])
    if (v["type"] == "Argon2id") cases.push_back(v);
  cases.push_back(vectors["extra_vectors"][0]);
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& v : cases) {
    std::array<std::uint8_t, 32> tag{};
    ASSERT_TRUE(argon2id(tag, unhex(v["password"].get<std::string>()),
                         unhex(v["salt"].get<std::string>()), v["memory_kib"].get<std::uint32_t>(),
                         v["passes"].get<std::uint32_t>(), v["parallelism"].get<std::uint32_t>(),
                         unhex(v["secret"].get<std::string>()),
                         unhex(v["associated_data"].get<std::string>())));
    EXPECT_EQ(hex(tag), v["tag"].get<std::string>());
  }
}

}  // namespace
}  // namespace nb_crypto

// Every thread this test program starts goes through here, so a test can count the threads that
// run at once. While `hold` is set, a new thread waits a moment for more to join it, so that
// threads started without a cap pile up instead of each finishing before the next one starts.
namespace {
std::atomic<bool> counting{false};
std::atomic<int> running{0}, most_running{0}, hold{0};

struct Start {
  void* (*routine)(void*);
  void* arg;
};

void* counted(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  const int now = ++running;
  for (int m = most_running; now > m && !most_running.compare_exchange_weak(m, now);) {
  }
  // libargon2's threads end in pthread_exit, which unwinds through this guard.
  struct Leave {
    ~Leave() { --running; }
  } leave;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (running <= hold && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return start.routine(start.arg);
}
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!counting) return real(thread, attr, routine, arg);
  auto* start = new Start{routine, arg};
  const int rc = real(thread, attr, counted, start);
  if (rc != 0) delete start;
  return rc;
}

namespace nb_crypto {
namespace {

// The lane count comes from the server and is part of the result; the threads that fill the
// lanes are not, and are capped by the core count: far more lanes do not start that many threads.
TEST(Argon2id, LanesFarAboveTheCoresStartNoMoreThreadsThanCores) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto lanes = static_cast<std::uint32_t>(4 * cores + 16);
  std::array<std::uint8_t, 32> tag{};
  const Bytes password(8, 'p'), salt(16, 's');
  most_running = 0;
  hold = cores;
  counting = true;
  EXPECT_TRUE(argon2id(tag, password, salt, 8 * lanes, 1, lanes));
  counting = false;
  EXPECT_GT(most_running.load(), 1) << "the lanes ran on threads of their own";
  EXPECT_LE(most_running.load(), cores) << lanes << " lanes";
}

KdfParams params_with(std::uint32_t m_kib = 65536, std::uint32_t t = 3, std::uint32_t p = 4) {
  return KdfParams{
      "argon2id", m_kib, t, p,
      Bytes{'s', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't'}};
}

// Refused before any memory-hard work, so these cost nothing.
TEST(DeriveKeys, MinimumsEnforced) {
  struct Case {
    const char* name;
    KdfParams params;
  };
  std::vector<Case> cases = {
      {"memory", params_with(65535)},
      {"passes", params_with(65536, 2)},
      {"lanes", params_with(65536, 3, 0)},
  };
  KdfParams short_salt = params_with();
  short_salt.salt.pop_back();
  cases.push_back({"15-byte salt", short_salt});
  for (const char* alg : {"Argon2id", "argon2i", "argon2d", " argon2id", ""}) {
    KdfParams other = params_with();
    other.alg = alg;
    cases.push_back({alg, other});
  }
  const std::array<std::uint8_t, 16> secret{};
  for (const auto& c : cases) {
    auto keys = derive_keys("password", secret, nb_base::Uuid::nil(), c.params);
    ASSERT_FALSE(keys.has_value()) << c.name;
    EXPECT_EQ(keys.error(), CryptoError::WeakKdfParams) << c.name;
  }
  // The parameters a server reply carries go to the derivation as they were read.
  auto reply = nb_base::json::read<nb_proto::PreloginResponse>(
      R"({"account_id":"6f1c1f2e-4b5a-4c3d-9e8f-0a1b2c3d4e5f",)"
      R"("kdf":{"alg":"argon2id","m_kib":8,"t":1,"p":1,"salt":"c2FsdHNhbHRzYWx0c2FsdA"}})");
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  auto from_reply = derive_keys("password", secret, reply->account_id, reply->kdf);
  ASSERT_FALSE(from_reply.has_value());
  EXPECT_EQ(from_reply.error(), CryptoError::WeakKdfParams);
  // Passes the minimums, but Argon2id needs 8 KiB per lane.
  auto keys = derive_keys("password", secret, nb_base::Uuid::nil(), params_with(65536, 3, 8193));
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error(), CryptoError::Kdf);
}

TEST(DeriveKeys, DefaultParams) {
  const KdfParams a = default_params();
  const KdfParams b = default_params();
  EXPECT_EQ(a.alg, "argon2id");
  EXPECT_EQ(a.m_kib, 65536u);
  EXPECT_EQ(a.t, 3u);
  EXPECT_EQ(a.p, 4u);
  EXPECT_EQ(a.salt.size(), 16u);
  EXPECT_NE(a.salt, b.salt);
}

std::string key_hex(const std::expected<DerivedKeys, CryptoError>& keys) {
  EXPECT_TRUE(keys.has_value());
  if (!keys) return "error";
  return hex(keys->root_key) + hex(keys->unlock_key) + hex(keys->opaque_password);
}

// A handful of derivations (64 MiB each). The first is a known answer computed apart from this
// code (Python's hmac and libargon2 through ctypes): it pins the labels and the order of steps.
TEST(DeriveKeys, KnownAnswerAndInputsThatMatter) {
  std::array<std::uint8_t, 16> secret{};
  std::iota(secret.begin(), secret.end(), 0);
  const auto account = test::uuid("6f1c1f2e-4b5a-4c3d-9e8f-0a1b2c3d4e5f");
  const KdfParams params = params_with();

  const std::string reference =
      key_hex(derive_keys("correct horse battery staple", secret, account, params));
  EXPECT_EQ(reference,
            "0380d973f7e1b733f3b3015a29207e40817c658ce2f41e37184f36a74ce7e76a"
            "2abeedbbf32930bf82673fdd8e72f3944b2e8743a56e4d0812a7cedc8070f8b0"
            "f792555ae0180473a333eb9d87cb1f2503883fd0ca6aa1c9f3df598271756ce4");

  // Surrounding white space of every kind is dropped; the ligature fi folds to "fi" and the
  // precomposed e-acute to its decomposed form; inner spaces stay.
  const std::string folded =
      key_hex(derive_keys("\t\u00a0\u3000 \xef\xac\x81"
                          "\u00e9 pass\r\n\u2028",
                          secret, account, params));
  EXPECT_EQ(folded, key_hex(derive_keys("fie\u0301 pass", secret, account, params)));
  EXPECT_NE(folded, key_hex(derive_keys("fie\u0301pass", secret, account, params)));

  // The same password under another account or another Secret Key gives unrelated keys.
  const auto other_account = test::uuid("6f1c1f2e-4b5a-4c3d-9e8f-0a1b2c3d4e60");
  EXPECT_NE(reference,
            key_hex(derive_keys("correct horse battery staple", secret, other_account, params)));
  secret[15] ^= 1;
  EXPECT_NE(reference,
            key_hex(derive_keys("correct horse battery staple", secret, account, params)));
}

// What does derive: one lane, the least there is, and a password of white space only, which
// derives from the empty string (no minimum length is set here).
TEST(DeriveKeys, BoundariesThatDerive) {
  const std::array<std::uint8_t, 16> secret{};
  const auto account = test::uuid("6f1c1f2e-4b5a-4c3d-9e8f-0a1b2c3d4e5f");
  auto one_lane = derive_keys("password", secret, account, params_with(65536, 3, 1));
  ASSERT_TRUE(one_lane.has_value()) << static_cast<int>(one_lane.error());

  const std::string empty = key_hex(derive_keys("", secret, account, params_with()));
  EXPECT_EQ(key_hex(derive_keys(" \t\r\n\u00a0\u2028\u3000", secret, account, params_with())),
            empty);
}

TEST(DeriveKeys, PasswordMustBeUtf8) {
  const std::array<std::uint8_t, 16> secret{};
  auto keys = derive_keys("\xff", secret, nb_base::Uuid::nil(), params_with());
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error(), CryptoError::Malformed);
}

TEST(KdfParams, JsonForm) {
  const KdfParams params = params_with();
  const std::string text = nb_base::json::to_string(params);
  EXPECT_EQ(text,
            R"({"alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":"c2FsdHNhbHRzYWx0c2FsdA"})");
  auto back = nb_base::json::read<KdfParams>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, params);

  // Read as given: the minimums are the derivation's business, not the reader's.
  auto weak = nb_base::json::read<KdfParams>(
      R"({"salt":"","p":0,"t":1,"m_kib":8,"alg":"argon2i","extra":true})");
  ASSERT_TRUE(weak.has_value());
  EXPECT_EQ(weak->alg, "argon2i");
  EXPECT_EQ(weak->m_kib, 8u);

  const std::pair<const char*, const char*> refusals[] = {
      {R"({"alg":"argon2id","m_kib":65536,"t":3,"p":4})", "missing field `salt`"},
      {R"({"alg":"argon2id","m_kib":-1,"t":3,"p":4,"salt":""})", "invalid value"},
      {R"({"alg":"argon2id","m_kib":4294967296,"t":3,"p":4,"salt":""})", "invalid value"},
      {R"({"alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":"c2FsdA=="})", ""},
      {R"({"alg":"argon2id","alg":"argon2id","m_kib":65536,"t":3,"p":4,"salt":""})",
       "duplicate field `alg`"},
  };
  for (const auto& [input, message] : refusals) {
    auto read = nb_base::json::read<KdfParams>(input);
    ASSERT_FALSE(read.has_value()) << input;
    EXPECT_NE(read.error().message.find(message), std::string::npos) << read.error().to_string();
  }
}

TEST(Labels, DistinctPrefixedWithoutZeroBytes) {
  for (std::size_t i = 0; i < std::size(labels::kAll); ++i) {
    EXPECT_TRUE(labels::kAll[i].starts_with(labels::kPrefix)) << labels::kAll[i];
    EXPECT_EQ(labels::kAll[i].find('\0'), std::string_view::npos) << labels::kAll[i];
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(labels::kAll[i], labels::kAll[j]);
  }
}

}  // namespace
}  // namespace nb_crypto
