// The test server's state and the pieces its handlers share. Private to the fixture.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/uuid.hpp"
#include "nb_proto/records_json.hpp"
#include "nb_sync/opaque.hpp"
#include "sync_server.hpp"

namespace nb_test {

using json = nlohmann::ordered_json;
using nb_base::Bytes;
using nb_base::Uuid;

struct Account {
  Uuid id;
  json email;  // text or null
  json kdf;
  json enc_pk, sig_pk, wrapped_keyset;
  nb_sync::opaque::RegistrationUpload record{};
  bool is_admin = false;
  std::optional<std::string> totp;
};

struct Device {
  Uuid id;
  Uuid account;
  std::string name;
  std::string platform;
  Bytes p256_pk;
  bool approved = false;
  json revoked_at;  // text or null
  std::string created_at;

  json enroll() const;  // the DeviceEnroll form
};

struct Session {
  Uuid account;
  Uuid device;
};

struct PendingLogin {
  Uuid account;
  json device;  // the DeviceEnroll of the request
  std::shared_ptr<nb_sync::opaque::ServerLogin> state;
};

struct Ticket {
  Uuid id;
  Uuid account;
  std::string text;
  std::int64_t expires_at = 0;
  std::optional<Bytes> device_key_sha256;
};

struct Invite {
  Uuid id;
  std::string code;
  json email;
  std::int64_t expires_at = 0;
};

struct Rendezvous {
  std::string id;
  std::string read_token;
  json device;  // the joining device's DeviceEnroll
  std::int64_t expires_at = 0;
  std::string state = "waiting";
  json sender_pub;  // text or null
  json bundle;      // Envelope or null
};

struct Vault {
  Uuid id;
  Uuid account;
  std::uint64_t head_revision = 0;
  json sealed_key, meta;
  std::map<Uuid, json> items;   // the latest ItemRecord of each item
  std::vector<json> records;    // every ItemRecord stored, in revision order
  json manifest;                // null until published
  std::vector<json> manifests;  // every one accepted, oldest first
  Hostile hostile;
};

// The caller of a signed request, once its session and signature are verified.
struct Caller {
  Uuid account;
  Uuid device;
};

// A refusal that a handler throws; the dispatcher writes it as an ApiError body.
struct ApiFailure {
  int status;
  std::string code;
  std::string message;
};

struct SyncServer::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  nb_sync::opaque::ServerKeys opaque_keys = nb_sync::opaque::generate_server_keys();
  std::string setup_token = "test-setup-token";
  std::optional<std::string> registration = "invite";  // what server-info states
  std::map<Uuid, Account> accounts;
  std::map<Uuid, Device> devices;
  std::map<std::string, Session> sessions;
  std::map<std::string, PendingLogin> logins;
  std::map<Uuid, Ticket> tickets;
  std::map<Uuid, Invite> invites;
  std::map<std::string, Rendezvous> rendezvous;
  std::map<Uuid, Vault> vaults;
  std::set<std::string> seen_nonces;
  std::vector<RecordedRequest> recorded;
  struct Forced {
    std::string method, path;
    ForcedAnswer answer;
    int times;
  };
  std::vector<Forced> forced;
  struct Hold {
    std::string method, path;
    std::function<void()> hook;
  };
  std::vector<Hold> holds;
  std::optional<std::int64_t> fixed_now;
  std::size_t page_size = 500;

  std::int64_t now() const;
  std::string public_url;  // what clients sign for; empty: base_url()
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
  Account& account_of(const Caller& caller);
  Vault& vault_of(const Caller& caller, const std::string& id_text);
};

// --- shared helpers (handlers.cpp) ---

std::string random_token(std::size_t bytes);
std::string rfc3339(std::int64_t unix_seconds);
Uuid uuid_of(const json& value);
Bytes bytes_of(const json& value);  // unpadded base64url text
json body_of(const httplib::Request& req);
// A protocol record as the handlers keep it, and back.
template <class T>
json json_of(const T& record) {
  return json::parse(nb_base::json::to_string(record));
}
template <class T>
T record_of(const json& value) {
  return nb_base::json::read<T>(value.dump()).value();
}

// Registers every endpoint's handler on the server.
void install_routes(SyncServer::Impl& impl);

// --- request signatures (signature_check.cpp) ---

// Verifies the Content-Digest and the RFC 9421 signature of a request against the device's
// P-256 key; gives the reason for a refusal.
std::optional<std::string> check_signature(SyncServer::Impl& impl, const httplib::Request& req,
                                           const Device& device);

}  // namespace nb_test
