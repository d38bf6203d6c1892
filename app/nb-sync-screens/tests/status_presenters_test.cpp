// What the status views, the server fields and the pin sheet show, as tables.
#include <gtest/gtest.h>

#include "nb_sync_screens/pin_fetch.hpp"
#include "nb_sync_screens/server_fields.hpp"
#include "nb_sync_screens/sync_status.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {
namespace {

using namespace std::chrono_literals;
using nb_kit::VaultError;
using Kind = StatusLook::Kind;
using Pill = nb_design::StatusPill::Kind;

const nb_kit::Date kNow = nb_kit::Date(std::chrono::hours(24 * 20000));

// The unit is the largest that fits at least once, and the rest is dropped: 125 seconds are 2
// minutes, 65 days 2 months, 800 days 2 years. A negative age lies in the future, so -120 seconds
// reads "in 2 minutes". One day gets the locale's own word where it has one, "yesterday" or
// "gestern".
TEST(Texts, RelativeDatesTakeTheLargestWholeUnitWithNamesWhereTheLocaleHasThem) {
  const struct {
    std::chrono::seconds ago;
    const char* text;
  } cases[] = {
      {0s, "now"},
      {30s, "30 seconds ago"},
      {59s, "59 seconds ago"},
      {60s, "1 minute ago"},
      {125s, "2 minutes ago"},
      {3h, "3 hours ago"},
      {24h, "yesterday"},
      {72h, "3 days ago"},
      {24h * 14, "2 weeks ago"},
      {24h * 65, "2 months ago"},
      {24h * 800, "2 years ago"},
      {-120s, "in 2 minutes"},
  };
  for (const auto& c : cases) {
    // Subtracting a negative age moves the date past kNow.
    EXPECT_EQ(relativeDate(kNow - c.ago, kNow, "en_US").toStdString(), c.text) << c.ago.count();
  }
  EXPECT_EQ(relativeDate(kNow - 24h, kNow, "de_DE").toStdString(), "gestern");
}

TEST(Texts, HostsAndCounts) {
  // The host comes back in lower case and in its ASCII form, without port or path. An address
  // without a scheme, without a host or with a space inside gives nullopt, not an empty string.
  const struct {
    const char* url;
    std::optional<QString> host;
  } cases[] = {
      {"https://vault.example.org/sync", QString("vault.example.org")},
      {"HTTPS://Host.Example", QString("host.example")},
      {"https://bücher.example", QString("xn--bcher-kva.example")},
      {"http://127.0.0.1:8443", QString("127.0.0.1")},
      {"https://", std::nullopt},
      {"vault.example.org", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.org", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hostOf(c.url), c.host) << c.url;
  EXPECT_EQ(counted(1, "item"), "1 item");
  // Zero takes the plural; the singular is for exactly one.
  EXPECT_EQ(counted(0, "item"), "0 items");
  EXPECT_EQ(counted(40, "item"), "40 items");
  // "Dec 14, 2026" is 12 characters long. The time after it is cut off because it varies with the
  // local zone.
  EXPECT_EQ(dateAndTime(nb_kit::Date(std::chrono::seconds(1797206400 + 43200)), "en_US").left(12),
            QString("Dec 14, 2026"));
}

// Puts loggedIn last so that it can default to true, although it comes first in SyncStatus.
SyncStatus status(bool syncing, bool alarm, std::optional<std::string> error,
                  std::optional<VaultError> paused, std::optional<nb_kit::Date> synced,
                  bool loggedIn = true) {
  return {loggedIn, syncing, alarm, std::move(error), std::move(paused), synced};
}

// The first match decides: syncing, alarm, error, then date. On an error the row shows the text
// itself, while the footer looks at what paused the sync: notAuthenticated asks for a new sign-in,
// and a revoked device or no pause reads "Offline".
TEST(SyncStatusPresenter, RowAndFooterChooseBySyncingAlarmErrorThenDate) {
  const VaultError notAuth(VaultError::Kind::notAuthenticated);
  const VaultError revoked(VaultError::Kind::deviceRevoked);
  const auto earlier = kNow - 120s;
  const StatusLook syncing{Kind::progress, Pill::ok, "Syncing…", {}};
  const StatusLook stopped{Kind::pill, Pill::bad, "Sync stopped", {}};
  const StatusLook offline{Kind::pill, Pill::off, "Offline", "Pull to retry"};
  // Built with the function under test, so the check after the loop compares it with a literal
  // text as well.
  const StatusLook synced{Kind::pill, Pill::ok, "Synced", relativeDate(earlier, kNow)};
  const struct {
    SyncStatus status;
    StatusLook row;
    // nullopt means that no footer is shown, while a default StatusLook is a footer with nothing
    // in it.
    std::optional<StatusLook> footer;
  } cases[] = {
      // A sync running beats an alarm.
      {status(true, true, "down", notAuth, earlier), syncing, syncing},
      {status(false, true, "down", notAuth, earlier), stopped, stopped},
      // An error beats the date; the footer never shows its text.
      {status(false, false, "The server could not be reached.", std::nullopt, earlier),
       {Kind::error, Pill::bad, "The server could not be reached.", {}},
       offline},
      {status(false, false, "x", revoked, std::nullopt),
       {Kind::error, Pill::bad, "x", {}},
       offline},
      {status(false, false, "x", notAuth, std::nullopt),
       {Kind::error, Pill::bad, "x", {}},
       StatusLook{Kind::pill, Pill::wait, "Sign in again", "Sign in again in Settings to sync"}},
      // Signed in, never synced: the row says so, the footer is an empty bar.
      {status(false, false, std::nullopt, std::nullopt, std::nullopt),
       {Kind::pill, Pill::off, "Not synced yet", {}},
       StatusLook{}},
      {status(false, false, std::nullopt, std::nullopt, earlier), synced, synced},
      // Signed out: no footer at all.
      {status(false, false, std::nullopt, std::nullopt, earlier, false), synced, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeStatusRow(c.status, kNow), c.row) << c.row.text.toStdString();
    EXPECT_EQ(describeStatusFooter(c.status, kNow), c.footer) << c.row.text.toStdString();
  }
  EXPECT_EQ(synced.detail, "2 minutes ago");
}

TEST(ServerFieldsPresenter, BothRulesReadTheTextAsTyped) {
  const struct {
    const char* url;
    const char* primary;
    const char* backup;
    ServerFieldsLook look;
  } cases[] = {
      {"", "", "", {false, false}},
      {"HTTPS://host", "", "", {true, true}},
      {"https://", "", "", {true, false}},
      {" https://host", "", "", {false, false}},
      {"http://127.0.0.1", "", "", {false, false}},
      {"http://127.0.0.1", "", "pin", {true, false}},
      {"http://127.0.0.1", "pin", "", {true, false}},
      {"https://vault.example.org:8443/", "", "", {true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeServerFields(c.url, c.primary, c.backup), c.look) << c.url;
  }
}

// The position doubles as the single byte of certificate data, which lets the pin stub below tell
// the certificates apart.
nb_kit_platform::ServerCertificate certificate(int position, std::string subject) {
  return {std::move(subject), nb_kit::Bytes{static_cast<std::uint8_t>(position)}, position};
}

TEST(PinFetchPresenter, AllPinsOrOnlyTheFirstError) {
  using nb_kit_platform::FetchError;
  // Stands in for the real pin calculation: byte 1 fails, and another byte n gives "pin" and n.
  // The error text reaches the user with a capital and a full stop, as "Not a certificate."
  const auto pin = [](const nb_kit::Bytes& der) -> nb_kit::Result<std::string> {
    if (der.at(0) == 1) return std::unexpected(VaultError::invalid("not a certificate"));
    return "pin" + std::to_string(der.at(0));
  };
  // Names the result type of a successful fetch, so that pinRows() gets the same kind of argument
  // here as in the failed fetch below.
  const auto chain = [](std::vector<nb_kit_platform::ServerCertificate> c) {
    return nb_kit_platform::ServerCertificateFetcher::Chain(std::move(c));
  };
  EXPECT_EQ(pinRows(chain({certificate(0, "vault.example.org")}), pin),
            (std::vector<PinRow>{{"Server (leaf)", "vault.example.org", "pin0"}}));
  // The certificate at index 1 has position 2 and is titled "Intermediate 2", so the number comes
  // from the position and not from the place in the list.
  EXPECT_EQ(pinRows(chain({certificate(0, "a"), certificate(2, "?")}), pin)->at(1),
            (PinRow{"Intermediate 2", "?", "pin2"}));
  // The second certificate's pin fails: no row, only its text.
  EXPECT_EQ(pinRows(chain({certificate(0, "a"), certificate(1, "b"), certificate(2, "c")}), pin),
            std::unexpected(std::string("Not a certificate.")));
  EXPECT_EQ(pinRows(std::unexpected(FetchError::notHTTPS()), pin),
            std::unexpected(std::string("Pins only apply to https:// servers.")));

  const std::vector<PinRow> rows{{"Server (leaf)", "leaf", "p0"}, {"Intermediate 1", "ca", "p1"}};
  EXPECT_EQ(describePinFetch("https://vault.example.org", std::nullopt, {}),
            (PinFetchLook{std::nullopt, "Connecting to vault.example.org…", {}}));
  // No host can be read from this address, so the word "server" takes its place.
  EXPECT_EQ(describePinFetch("https://", std::nullopt, {}).progress, "Connecting to server…");
  // An error replaces the progress line; the two are not shown together.
  EXPECT_EQ(describePinFetch("https://h", "boom", {}), (PinFetchLook{"boom", std::nullopt, {}}));
  // Once there are rows, a header joins a row's title and subject; the pin is not part of it.
  EXPECT_EQ(describePinFetch("https://h", std::nullopt, rows).headers,
            (std::vector<QString>{"Server (leaf): leaf", "Intermediate 1: ca"}));
}

}  // namespace
}  // namespace nb_sync_screens
