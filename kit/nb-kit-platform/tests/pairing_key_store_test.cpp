// The bridge's pairing keys in the keyring: on the scripted keyring, and under the real bridge
// on a real gnome-keyring (the ctest entry nb_kit_platform.gnome_keyring).
#include "nb_kit_platform/pairing_key_store.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "nb_ffi/vault_core.hpp"
#include "nb_ipc/socket_dir.hpp"
#include "nb_test/browser_extension.hpp"
#include "nb_test/quiet_bridge_ui.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_kit_platform {
namespace {

using Op = MemoryKeyring::Operation;

// Fills the key with one repeated byte, so that a loaded key can be compared with SecretBytes(32,
// fill) and keys of different pairings can't be mistaken for each other.
std::array<std::uint8_t, 32> key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k;
  k.fill(fill);
  return k;
}

TEST(KeyringPairingKeyStore, KeepsOneKeyPerPairing) {
  auto keyring = std::make_shared<MemoryKeyring>();
  KeyringPairingKeyStore store("org.nimbrale.browser-pairing", std::nullopt, keyring);
  ASSERT_TRUE(store.save("p1", key(1)));
  ASSERT_TRUE(store.save("p2", key(2)));
  // A second save under p1 replaces the first: the keyring still counts two items, and p1 reads
  // back as bytes of 3.
  ASSERT_TRUE(store.save("p1", key(3)));
  EXPECT_EQ(keyring->items(), 2u);
  EXPECT_EQ(store.load("p1").value(), nb_base::SecretBytes(32, 3));
  EXPECT_EQ(store.load("p3").value(), std::nullopt);
  ASSERT_TRUE(store.remove("p1"));
  ASSERT_TRUE(store.remove("p1"));  // a missing key is no error
  EXPECT_EQ(store.load("p1").value(), std::nullopt);
  // The failure is set up just before the call that is to meet it. save() passes the keyring's
  // status on as a number inside the error text.
  keyring->failNext(Op::replace, status::authFailed);
  EXPECT_EQ(store.save("p4", key(4)).error(),
            nb_bridge::CoreError::internal("the keyring refused it (-25293)"));
  // A failed read is an error with no value at all, unlike the unknown p3 above, which loads
  // successfully as an empty optional.
  keyring->failNext(Op::read, status::notAvailable);
  EXPECT_FALSE(store.load("p2"));
  keyring->failNext(Op::remove, status::authFailed);
  EXPECT_FALSE(store.remove("p2"));
}

// Watches a directory for the removal of one file.
class Removal {
 public:
  // The watch starts in the constructor, so the directory must exist by then, and the object must
  // be built before anything can remove the file.
  Removal(const std::filesystem::path& dir, std::string name)
      : fd_(::inotify_init1(IN_CLOEXEC)), file_(dir / name) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_DELETE);
  }
  ~Removal() { ::close(fd_); }
  // True once the file is gone; false when nothing removed it within ten seconds.
  bool wait() {
    std::array<char, 4096> events;
    // The watch reports the deletion of any file in the directory, so an event only wakes the loop
    // and exists() decides. A removal before the first poll is caught by exists(), and one between
    // the check and the poll leaves an event waiting.
    while (std::filesystem::exists(file_)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1 || ::read(fd_, events.data(), events.size()) <= 0)
        return false;
    }
    return true;
  }

 private:
  int fd_;
  std::filesystem::path file_;
};

// The first bridge pairs with the extension and is dropped; the key is then looked for in the
// keyring and in the pairings file. A second bridge on the same core, file and key store must
// accept the same extension without pairing again, and revoking must delete the key.
TEST(PairingKeysOnGnomeKeyring, APairingOutlivesTheBridgeWithItsKeyInTheKeyringOnly) {
  if (!std::getenv("NB_TEST_KEYRING")) GTEST_SKIP() << "needs gnome-keyring";
  using namespace nb_test::extension;
  // Declared first so that the directory is removed last, after the clients and bridges that use
  // it.
  nb_test::TempDir dir;
  const auto ipc = dir.path() / "ipc";
  const auto pairings = dir.path() / "browser-pairings.json";
  auto core = nb_ffi::VaultCore::new_in_memory();
  ASSERT_TRUE(core->create_account(nb_base::SecretString("correct horse battery")));
  const auto keyring = Keyring::secretService();
  // The service name is the test's own, which keeps its items apart from those of other services
  // in the keyring.
  auto keys = std::make_shared<KeyringPairingKeyStore>("org.nimbrale.test.browser-pairing",
                                                       std::nullopt, keyring);
  auto ui = std::make_shared<nb_test::QuietBridgeUi>();

  Extension ext;
  std::filesystem::create_directory(ipc);
  // Built after the directory exists and before the first bridge starts, so the removal of its
  // socket can't be missed.
  Removal socketRemoved(ipc, std::string(nb_ipc::kSocketName));
  {
    // The inner block ends this bridge and its client, while ext lives on outside with the pairing
    // id and key that the second session needs.
    auto bridge = nb_bridge::BrowserBridge::start(core, ipc.string(), pairings.string(), ui, keys);
    ASSERT_TRUE(bridge) << bridge.error().to_string();
    Client client(ipc);
    ext.started(client.ask_json(ext.pair_init()));
    // Approves the pairing as the user would; the session is opened only after this.
    ASSERT_TRUE((*bridge)->resolve_pairing(ext.pairing_id, true));
    const Json opened = client.ask_json(ext.open());
    ASSERT_EQ(opened.value("t", ""), "opened") << opened;
  }
  // Read straight from the keyring, not through the store, and compared with the extension's own
  // copy of the key.
  const auto stored =
      keyring->read(genericPasswordQuery("org.nimbrale.test.browser-pairing", ext.pairing_id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 32u);
  EXPECT_TRUE(std::equal(stored->begin(), stored->end(), ext.pairing_key.begin()));
  std::ifstream file(pairings);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  // Finding the id shows that the file was read and holds this pairing, so the missing key below
  // isn't just the result of an empty text.
  EXPECT_NE(text.find(ext.pairing_id), std::string::npos);
  EXPECT_EQ(text.find(nb_base::base64_encode(ext.pairing_key)), std::string::npos);

  // A new bridge, as after a restart: the extension opens a session with the kept key. The old
  // bridge's thread lets go of its socket in its own time.
  ASSERT_TRUE(socketRemoved.wait());
  auto again = nb_bridge::BrowserBridge::start(core, ipc.string(), pairings.string(), ui, keys);
  ASSERT_TRUE(again) << again.error().to_string();
  Client client(ipc);
  // No pair_init() this time: only a key kept from the first bridge can open the session.
  const Json reopened = client.ask_json(ext.open());
  EXPECT_EQ(reopened.value("t", ""), "opened") << reopened;
  ASSERT_TRUE((*again)->revoke_pairing(ext.pairing_id));
  EXPECT_EQ(
      keyring->find(genericPasswordQuery("org.nimbrale.test.browser-pairing", ext.pairing_id)),
      status::itemNotFound);
}

}  // namespace
}  // namespace nb_kit_platform
