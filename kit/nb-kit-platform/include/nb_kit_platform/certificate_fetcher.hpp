// The certificates a server presents, for the user to compare and pin: a TLS handshake that
// trusts nothing, records the chain and hangs up before any request is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

namespace nb_kit_platform {

struct ServerCertificate {
  std::string subject;  // the subject's common name, or "?"
  std::vector<std::uint8_t> der;
  int position = 0;  // 0 is the server's own certificate, then its issuers as presented

  // "Server (leaf)" or "Intermediate N".
  std::string role() const;
  friend bool operator==(const ServerCertificate&, const ServerCertificate&) = default;
};

struct FetchError {
  struct Connection {
    std::string detail;
    friend bool operator==(const Connection&, const Connection&) = default;
  };
  struct NotHTTPS {
    friend bool operator==(const NotHTTPS&, const NotHTTPS&) = default;
  };
  struct NoCertificate {
    friend bool operator==(const NoCertificate&, const NoCertificate&) = default;
  };
  std::variant<Connection, NotHTTPS, NoCertificate> kind;

  static FetchError connection(std::string detail) { return {Connection{std::move(detail)}}; }
  static FetchError notHTTPS() { return {NotHTTPS{}}; }
  static FetchError noCertificate() { return {NoCertificate{}}; }
  std::string description() const;
  friend bool operator==(const FetchError&, const FetchError&) = default;
};

namespace ServerCertificateFetcher {

using Chain = std::expected<std::vector<ServerCertificate>, FetchError>;

// The chain of the https server at `url`, leaf first; the work runs on a thread of its own.
QCoro::Task<Chain> chain(std::string url,
                         std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The same on the calling thread, blocking it.
Chain fetch(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace ServerCertificateFetcher

}  // namespace nb_kit_platform
