// The sync, devices and import/export screens in their states.
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_sync_screens/pin_fetch.hpp"
#include "nb_sync_screens/server_fields.hpp"
#include "nb_sync_screens/sync_status.hpp"
#include "shots.hpp"

namespace nimbrale_shots {
namespace {

using namespace nb_design;
using namespace nb_sync_screens;
using nb_kit_platform::ServerCertificate;
using nb_kit_platform::ServerCertificateFetcher::Chain;
using Pill = StatusPill::Kind;

std::shared_ptr<nb_kit::VaultService> memoryVault() {
  static auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
      true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  return vault;
}

// Every case of the status row and of the footer, one under the other.
QWidget* statusCases() {
  auto* form = new FormView;
  const std::vector<std::pair<QString, StatusLook>> cases = {
      {"Syncing", {StatusLook::Kind::progress, Pill::ok, "Syncing…", {}}},
      {"Alarm", {StatusLook::Kind::pill, Pill::bad, "Sync stopped", {}}},
      {"Error",
       {StatusLook::Kind::error,
        Pill::bad,
        "The server returned an error (503). The server could not be reached.",
        {}}},
      {"Never", {StatusLook::Kind::pill, Pill::off, "Not synced yet", {}}},
      {"Synced", {StatusLook::Kind::pill, Pill::ok, "Synced", "2 minutes ago"}},
      {"Sign in",
       {StatusLook::Kind::pill, Pill::wait, "Sign in again", "Sign in again in Settings to sync"}},
      {"Offline", {StatusLook::Kind::pill, Pill::off, "Offline", "Pull to retry"}},
  };
  auto* rows = form->addSection("Status row");
  for (const auto& [name, look] : cases) {
    if (name == "Sign in" || name == "Offline") continue;
    auto* value = new StatusContent(false);
    value->setLook(look);
    rows->addLabeledRow("Status", value);
  }
  auto* footers = form->addSection("Footer");
  footers->setPlain(true);
  for (const auto& [name, look] : cases) {
    if (name == "Error" || name == "Never") continue;
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::AlternateBase);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    auto* content = new StatusContent(true);
    content->setLook(look);
    layout->addStretch(1);
    layout->addWidget(content);
    layout->addStretch(1);
    footers->addRow(bar);
  }
  return form;
}

QWidget* serverFields(const char* url, const char* primary, const char* backup) {
  auto* form = new FormView;
  auto* fields = new ServerFields(memoryVault(), form);
  fields->addSections(form);
  fields->setURL(url);
  fields->setPrimaryPin(primary);
  fields->setBackupPin(backup);
  return form;
}

// The pin sheet's content, drawn as a page: its loaded rows, its error or its progress.
QWidget* pinSheet(std::optional<Chain> chain) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without a chain the fetch waits until the page goes.
  PinFetchView::Fetch fetch = [chain, host](std::string) -> QCoro::Task<Chain> {
    if (!chain) co_await qCoro(host, &QObject::destroyed);
    co_return chain.value_or(Chain{});
  };
  auto* sheet = new PinFetchView(
      nullptr, "https://vault.example.org", memoryVault(), [](const QString&, bool) {}, fetch);
  sheet->setParent(host, Qt::Widget);
  layout->addWidget(sheet);
  return host;
}

}  // namespace

void addSyncShots(std::vector<Shot>& shots) {
  shots.push_back({"sync-status", {560, 700}, statusCases});
  shots.push_back({"server-fields-empty", {600, 360}, [] { return serverFields("", "", ""); }});
  shots.push_back({"server-fields-https", {600, 640}, [] {
                     return serverFields("https://vault.example.org",
                                         "q6Rv0XqWn2iBp0k1cXH3sFw9mC0Ay8zQ1X2d3E4f5G8=", "");
                   }});
  shots.push_back({"server-fields-http-backup", {600, 640}, [] {
                     return serverFields("http://127.0.0.1:8443", "", "backup-pin");
                   }});
  const Chain two(std::vector<ServerCertificate>{{"vault.example.org", {1, 2, 3}, 0},
                                                 {"Example Intermediate CA", {4, 5, 6}, 1}});
  shots.push_back({"pin-sheet-rows", {560, 560}, [two] { return pinSheet(two); }});
  shots.push_back({"pin-sheet-connecting", {560, 300}, [] { return pinSheet(std::nullopt); }});
  shots.push_back({"pin-sheet-error", {560, 300}, [] {
                     return pinSheet(Chain(std::unexpected(
                         nb_kit_platform::FetchError::connection("Connection refused"))));
                   }});
}

}  // namespace nimbrale_shots
