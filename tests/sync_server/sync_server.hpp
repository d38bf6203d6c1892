// A sync server for tests: real HTTP on 127.0.0.1, the /v1/ API as the client expects it,
// state in memory. See tests/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nb_base/uuid.hpp"
#include "nb_proto/records.hpp"

namespace nb_test {

// One request as the server received it, with the status it answered.
struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query, as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int status = 0;
  std::string rejection;  // why a signed request was refused; empty when it was accepted

  bool has(const std::string& name) const { return headers.contains(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// An answer given in place of the endpoint's own.
struct ForcedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct DeviceState {
  nb_base::Uuid account_id;
  std::string name;
  bool approved = false;
  bool revoked = false;
};

// What a hostile server does to one vault in place of its duty; every switch is off until set.
struct Hostile {
  bool reverse_changes = false;                // each page of changes lists its items newest first
  std::optional<std::uint64_t> head_revision;  // every page of changes states this head revision
  std::set<nb_base::Uuid> withheld;            // items left out of every page of changes
  std::optional<std::uint64_t> changes_until;  // changes, and the head revision, stop here
  bool drip = false;  // each request for changes first raises changes_until by one
  // The next this many pages of changes say more follow; with nothing newer, the vault's newest
  // record is stored again at the next revision to fill the page (a pull without end).
  std::uint32_t endless = 0;
  bool hide_manifest = false;                  // the manifest answers 404
  std::optional<nb_proto::Manifest> manifest;  // served in place of the stored manifest
};

class SyncServer {
 public:
  SyncServer();  // listening on 127.0.0.1 at a free port when it returns
  ~SyncServer();
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // The URL that clients reach the server by and sign their requests for, when a front (an
  // HTTP/2 proxy) passes them on; base_url() until set.
  void set_public_url(std::string url);

  // The token that /v1/setup/* accepts (invitation codes are accepted too).
  std::string setup_token() const;
  // How the server admits accounts, as server-info states it: "invite" (the default: the setup
  // token and invitation codes), "open" (any token) or none (the setup token alone).
  void set_registration(std::optional<std::string> mode);

  // Requests in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path_prefix) const;
  void clear_requests();
  // Sends a recorded request again, as given (tests alter a component first); gives what the
  // server recorded for it.
  RecordedRequest replay(const RecordedRequest& request);

  // The next `times` requests with this method and path (query ignored; method "*" for any)
  // get `answer` instead of the endpoint's; times < 0: all of them.
  void force(const std::string& method, const std::string& path, ForcedAnswer answer,
             int times = 1);
  void clear_forced();
  // The next request with this method and path runs `hook` on the server's thread before it is
  // answered (by a forced answer or by its endpoint): a test can hold the request there.
  void hold(const std::string& method, const std::string& path, std::function<void()> hook);

  // What another device or an administrator would do.
  void approve_device(const nb_base::Uuid& device_id);
  void revoke_device(const nb_base::Uuid& device_id);
  std::optional<DeviceState> device(const nb_base::Uuid& device_id) const;
  void set_admin(const nb_base::Uuid& account_id, bool admin);
  void require_totp(const nb_base::Uuid& account_id, std::optional<std::string> code);
  // A ticket as an approving device would have made it; returns its text.
  std::string issue_ticket(const nb_base::Uuid& account_id,
                           std::optional<std::vector<std::uint8_t>> device_key_sha256 = {});
  std::size_t session_count() const;
  // Forgets every session, as an expiry would: signed requests then answer 401.
  void expire_sessions();
  // The rendezvous ids the server holds.
  std::vector<std::string> rendezvous() const;
  std::uint64_t item_revision(const nb_base::Uuid& vault_id, const nb_base::Uuid& item_id) const;

  // The server's clock (Unix seconds); the system clock unless set.
  void set_now(std::optional<std::int64_t> now);
  // The most items one page of changes holds (500 unless set); "more" tells of the rest.
  void set_page_size(std::size_t size);

  // Every record the vault stored, in revision order: item pushes and tamper_item.
  std::vector<nb_proto::ItemRecord> records(const nb_base::Uuid& vault_id) const;
  // Every manifest the vault accepted, oldest first.
  std::vector<nb_proto::Manifest> manifests(const nb_base::Uuid& vault_id) const;

  // --- a hostile server (tests/README.md) ---
  void set_hostile(const nb_base::Uuid& vault_id, Hostile hostile);
  // Stores the record as its item's newest copy, whatever it holds, at the vault's next
  // revision (written into the record); gives that revision.
  std::uint64_t tamper_item(const nb_base::Uuid& vault_id, nb_proto::ItemRecord record);
  // Stores `count` copies of the record under fresh item ids, each at the vault's next revision:
  // a vault full of large items without uploading each.
  void fill_vault(const nb_base::Uuid& vault_id, const nb_proto::ItemRecord& record,
                  std::size_t count);
  // Lists a vault that the account never created.
  void invent_vault(const nb_base::Uuid& account_id, const nb_proto::Vault& vault);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb_test
