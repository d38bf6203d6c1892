/*
 * Registers the native messaging host with browsers by writing a JSON manifest into each one's
 * directory under the user's home. installNativeHosts goes through the table of browsers, builds
 * and writes one manifest for each and returns the names of those that now have it. Nothing is
 * written unless the host program is an executable file and the home is known.
 */
#include "nb_app/native_hosts.hpp"

#include "nb_design/qstring.hpp"
#include "nb_ipc/socket_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace nb_app {

namespace fs = std::filesystem;

namespace {

// A row holds the shown name, the directory below the home, the manifest directory inside it and
// whether the Firefox form applies. Flatpak builds keep their own directories, so a browser
// installed both ways has two rows.
constexpr SupportedBrowser kBrowsers[] = {
    {"Chrome", ".config/google-chrome", "NativeMessagingHosts", false},
    {"Chromium", ".config/chromium", "NativeMessagingHosts", false},
    {"Edge", ".config/microsoft-edge", "NativeMessagingHosts", false},
    {"Brave", ".config/BraveSoftware/Brave-Browser", "NativeMessagingHosts", false},
    {"Vivaldi", ".config/vivaldi", "NativeMessagingHosts", false},
    {"Firefox", ".mozilla", "native-messaging-hosts", true},
    {"Chrome (Flatpak)", ".var/app/com.google.Chrome/config/google-chrome", "NativeMessagingHosts",
     false},
    {"Chromium (Flatpak)", ".var/app/org.chromium.Chromium/config/chromium", "NativeMessagingHosts",
     false},
    {"Edge (Flatpak)", ".var/app/com.microsoft.Edge/config/microsoft-edge", "NativeMessagingHosts",
     false},
    {"Brave (Flatpak)", ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser",
     "NativeMessagingHosts", false},
    {"Vivaldi (Flatpak)", ".var/app/com.vivaldi.Vivaldi/config/vivaldi", "NativeMessagingHosts",
     false},
    {"Firefox (Flatpak)", ".var/app/org.mozilla.firefox/.mozilla", "native-messaging-hosts", true},
};

bool isExecutableFile(const fs::path& path) {
  struct stat st {};
  // The regular file test is needed because X_OK also succeeds for a directory that may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::span<const SupportedBrowser> supportedBrowsers() {
  return kBrowsers;
}

NativeHostSettings NativeHostSettings::current() {
  NativeHostSettings s;
  s.hostPath = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "nimbrale-nmh";
  // The user database's, not $HOME, as the host reads it.
  if (auto home = nb_ipc::home_dir()) s.home = fs::path(*home);
  s.chromiumExtensionIds = {NB_CHROMIUM_EXTENSION_ID_1, NB_CHROMIUM_EXTENSION_ID_2};
  s.firefoxExtensionId = NB_FIREFOX_EXTENSION_ID;
  return s;
}

QByteArray hostManifest(const NativeHostSettings& settings, bool firefox) {
  QJsonObject manifest{
      {"name", nb_design::qstring(kNativeHostName)},
      {"description", "Nimbrale"},
      {"path", QString::fromStdString(settings.hostPath.string())},
      {"type", "stdio"},
  };
  if (firefox) {
    manifest["allowed_extensions"] =
        QJsonArray{QString::fromStdString(settings.firefoxExtensionId)};
  } else {
    QJsonArray origins;
    for (const auto& id : settings.chromiumExtensionIds) {
      origins.append(QString::fromStdString("chrome-extension://" + id + "/"));
    }
    manifest["allowed_origins"] = origins;
  }
  // QJsonObject keeps its members sorted by key and writes "/" unescaped.
  return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

std::optional<std::string> installManifest(const SupportedBrowser& browser,
                                           const NativeHostSettings& settings) {
  if (!settings.home) return std::nullopt;
  const fs::path dir = *settings.home / browser.directory / browser.hosts;
  // No intermediate directories: a browser that was never run here gets nothing.
  if (::mkdir(dir.c_str(), 0755) != 0) {
    std::error_code ec;
    // mkdir can fail with another error although the directory is there, so its existence is
    // checked before giving up.
    if (errno != EEXIST && !fs::exists(dir, ec)) return std::nullopt;
  }
  const QByteArray bytes = hostManifest(settings, browser.firefox);
  const QString file = QString::fromStdString((dir / kNativeHostName).string()) + ".json";
  // A file with the same bytes counts as installed and is not written again, so repeated starts
  // leave it untouched.
  if (QFile existing(file); existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) {
    return std::string(browser.name);
  }
  // QSaveFile writes a temporary file and renames it on commit, so a browser finds either the old
  // manifest or the whole new one, and a failed write keeps the old one.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return std::nullopt;
  }
  return std::string(browser.name);
}

std::vector<std::string> installNativeHosts(const NativeHostSettings& settings) {
  std::vector<std::string> installed;
  if (!isExecutableFile(settings.hostPath) || !settings.home) return installed;
  for (const auto& browser : supportedBrowsers()) {
    // A browser that fails is left out of the result and does not stop the others.
    if (auto name = installManifest(browser, settings)) installed.push_back(std::move(*name));
  }
  return installed;
}

}  // namespace nb_app
