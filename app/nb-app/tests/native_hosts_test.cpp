// The manifests on a private home directory with a host program of its own.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "nb_app/native_hosts.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_app {
namespace {

namespace fs = std::filesystem;

class NativeHosts : public testing::Test {
 protected:
  // The members are built before this body runs, so the temporary directory and the settings exist
  // by now. Each test starts with an empty home and an executable host, and adds the browsers it
  // needs.
  NativeHosts() {
    fs::create_directories(home());
    makeHost(dir / "bin/nimbrale-nmh");
  }
  fs::path home() const { return dir / "home"; }
  // Besides writing the script, this points the settings at it, so the next install uses the new
  // path. Called again on the same path, it replaces the content and the permissions.
  void makeHost(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
    settings.hostPath = path;
  }
  // A browser counts as installed when its own directory exists under the home; no program is
  // needed.
  void browserDir(const std::string& relative) { fs::create_directories(home() / relative); }
  // The directory for hosts is a parameter because its name differs: NativeMessagingHosts for the
  // Chromium family, native-messaging-hosts for Firefox.
  fs::path manifest(const std::string& browserDir, const std::string& hosts) const {
    return home() / browserDir / hosts / "org.nimbrale.nmh.json";
  }
  // A file that does not open fails the test without ending it, and the result is then an empty
  // object.
  QJsonObject read(const fs::path& path) const {
    QFile f(QString::fromStdString(path.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  std::vector<std::string> install() { return installNativeHosts(settings); }

  // Must stay declared before the settings, whose initializer builds the home path from it.
  nb_test::TempDir dir;
  // The host path starts empty and is filled by makeHost in the constructor.
  NativeHostSettings settings{
      {},
      dir.path() / "home",
      {"aaaabbbbccccddddeeeeffffgggghhhh", "iiiijjjjkkkkllllmmmmnnnnoooopppp"},
      "browser@nimbrale.org"};
};

// The four entries counted under the home are .config, google-chrome, NativeMessagingHosts and the
// manifest, so a leftover temporary file would fail the test as well.
TEST_F(NativeHosts, OnlyAnInstalledBrowserGetsAManifest) {
  browserDir(".config/google-chrome");
  EXPECT_EQ(install(), std::vector<std::string>{"Chrome"});
  EXPECT_TRUE(fs::exists(manifest(".config/google-chrome", "NativeMessagingHosts")));
  // Nothing was made for the browsers that are not there.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home()), {}), 4);
  EXPECT_FALSE(fs::exists(home() / ".mozilla"));
  EXPECT_FALSE(fs::exists(home() / ".config/chromium"));
}

TEST_F(NativeHosts, TheManifestsNameTheHostAndTheExtensions) {
  browserDir(".config/chromium");
  browserDir(".mozilla");
  ASSERT_EQ(install(), (std::vector<std::string>{"Chromium", "Firefox"}));

  const QJsonObject chromium = read(manifest(".config/chromium", "NativeMessagingHosts"));
  EXPECT_EQ(chromium["name"].toString(), "org.nimbrale.nmh");
  EXPECT_EQ(chromium["description"].toString(), "Nimbrale");
  EXPECT_EQ(chromium["type"].toString(), "stdio");
  EXPECT_EQ(chromium["path"].toString().toStdString(), settings.hostPath.string());
  // Each extension id becomes an origin with a scheme in front and a slash at the end, in the
  // order of the settings.
  EXPECT_EQ(chromium["allowed_origins"].toArray(),
            (QJsonArray{"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/",
                        "chrome-extension://iiiijjjjkkkkllllmmmmnnnnoooopppp/"}));
  EXPECT_FALSE(chromium.contains("allowed_extensions"));

  const QJsonObject firefox = read(manifest(".mozilla", "native-messaging-hosts"));
  EXPECT_EQ(firefox["allowed_extensions"].toArray(), QJsonArray{"browser@nimbrale.org"});
  EXPECT_FALSE(firefox.contains("allowed_origins"));
}

TEST_F(NativeHosts, TheDocumentIsSortedIndentedAndKeepsItsSlashes) {
  // This path need not exist: hostManifest only composes the text, and true asks for Firefox's
  // form.
  settings.hostPath = "/opt/nimbrale/bin/nimbrale-nmh";
  // Compared as text, since parsing would hide the order of the keys, the indentation, escaped
  // slashes and the final newline.
  EXPECT_EQ(hostManifest(settings, true).toStdString(),
            "{\n"
            "    \"allowed_extensions\": [\n"
            "        \"browser@nimbrale.org\"\n"
            "    ],\n"
            "    \"description\": \"Nimbrale\",\n"
            "    \"name\": \"org.nimbrale.nmh\",\n"
            "    \"path\": \"/opt/nimbrale/bin/nimbrale-nmh\",\n"
            "    \"type\": \"stdio\"\n"
            "}\n");
}

TEST_F(NativeHosts, AnUnchangedManifestIsNotWrittenAgainAMovedHostRewritesEvery) {
  browserDir(".config/vivaldi");
  browserDir(".var/app/org.mozilla.firefox/.mozilla");
  const auto first = install();
  EXPECT_EQ(first, (std::vector<std::string>{"Vivaldi", "Firefox (Flatpak)"}));
  const fs::path vivaldi = manifest(".config/vivaldi", "NativeMessagingHosts");
  const fs::path flatpak =
      manifest(".var/app/org.mozilla.firefox/.mozilla", "native-messaging-hosts");
  // A full day back, so that any rewrite shows in the time even where the file system keeps coarse
  // times.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(vivaldi, old);
  fs::last_write_time(flatpak, old);

  // The browsers are still reported although nothing was written: the list names those with a
  // manifest in place, not those just changed.
  EXPECT_EQ(install(), first);
  EXPECT_EQ(fs::last_write_time(vivaldi), old);
  EXPECT_EQ(fs::last_write_time(flatpak), old);

  // The new path changes the content of both manifests, so both must be written again.
  makeHost(dir / "moved/nimbrale-nmh");
  EXPECT_EQ(install(), first);
  EXPECT_NE(fs::last_write_time(vivaldi), old);
  EXPECT_NE(fs::last_write_time(flatpak), old);
  EXPECT_EQ(read(vivaldi)["path"].toString().toStdString(), settings.hostPath.string());
}

TEST_F(NativeHosts, WithoutAnExecutableHostOrAHomeNothingIsTouched) {
  browserDir(".config/google-chrome");
  // The same file again without its execute bit; it exists and can be read, which is not enough.
  makeHost(dir / "bin/nimbrale-nmh", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(install().empty());
  settings.hostPath = dir / "missing/nimbrale-nmh";
  EXPECT_TRUE(install().empty());
  settings.hostPath = dir / "bin";  // a directory is no program
  EXPECT_TRUE(install().empty());
  // A good host again, so that only the missing home can explain the empty result that follows.
  makeHost(dir / "bin2/nimbrale-nmh");
  settings.home.reset();
  EXPECT_TRUE(install().empty());
  // home() is built from the temporary directory, so it still works after the setting was reset.
  EXPECT_FALSE(fs::exists(home() / ".config/google-chrome/NativeMessagingHosts"));
}

TEST_F(NativeHosts, ABrowserWhoseManifestCannotBeWrittenIsLeftOut) {
  browserDir(".config/google-chrome");
  browserDir(".config/microsoft-edge");
  browserDir(".config/BraveSoftware/Brave-Browser");
  // Something that is no file stands where Edge's manifest goes.
  fs::create_directories(manifest(".config/microsoft-edge", "NativeMessagingHosts"));
  // Brave's host directory exists already: it is used as it is.
  browserDir(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts");
  // Edge is missing from the list, and its failure does not keep the other two from getting
  // theirs.
  EXPECT_EQ(install(), (std::vector<std::string>{"Chrome", "Brave"}));
}

}  // namespace
}  // namespace nb_app
