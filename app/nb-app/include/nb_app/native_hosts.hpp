// The native-messaging host manifests that let browsers start nimbrale-nmh: one per supported
// browser installed for this user, naming the host program and the product's extensions.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

namespace nb_app {

// The host name the extensions connect to; the manifest file is this name plus ".json".
inline constexpr std::string_view kNativeHostName = "org.nimbrale.nmh";

struct SupportedBrowser {
  std::string_view name;       // shown to the user
  std::string_view directory;  // the browser's own directory, below the home directory
  std::string_view hosts;      // the manifest directory inside it
  bool firefox = false;        // names extensions by add-on id, not by origin
};

// The browsers in the order they are listed: the distributions' packages, then the Flatpaks.
std::span<const SupportedBrowser> supportedBrowsers();

struct NativeHostSettings {
  std::filesystem::path hostPath;
  std::optional<std::filesystem::path> home;
  std::array<std::string, 2> chromiumExtensionIds;
  std::string firefoxExtensionId;

  // The host beside the running program, the real user's home from the user database (not
  // $HOME) and the extension ids the build names.
  static NativeHostSettings current();
};

// The manifest document for the host at `hostPath`: pretty-printed, keys sorted, slashes plain;
// the same bytes on every run.
QByteArray hostManifest(const NativeHostSettings& settings, bool firefox);

// Writes the browser's manifest under `home` unless the same bytes are already there; the
// browser's name when a current manifest is in place. A browser whose own directory is missing
// gets no directory and no file.
std::optional<std::string> installManifest(const SupportedBrowser& browser,
                                           const NativeHostSettings& settings);

// The names of the browsers that now have a current manifest, in table order; nothing when the
// host program is not an executable file or the home directory is unknown.
std::vector<std::string> installNativeHosts(const NativeHostSettings& settings);

}  // namespace nb_app
