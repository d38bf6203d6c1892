// Writers that overlap as they do in use, with no seam to order them: one device saving an item
// over and over while it and a second device (adding passkeys to the item) sync, and two
// processes saving one item at once. Every save that succeeded is the current copy or in
// history exactly once; no edit of either device is lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

// The passwords of the item's current copy and then of its history, newest first.
std::vector<std::string> passwords(CoreImpl& core, const std::string& id) {
  std::vector<std::string> out{std::string(ok(core.get_item(id)).password.value().view())};
  for (const auto& earlier : ok(core.item_history(id)))
    out.push_back(std::string(earlier.password.value().view()));
  return out;
}

ItemDto login(std::string password, std::string id = {}) {
  ItemDto dto;
  dto.id = std::move(id);
  dto.title = "Mail";
  dto.username = "alice";  // so that added passkeys leave it as it is
  dto.password = secret(password);
  return dto;
}

struct Device {
  explicit Device(nb_test::SyncServer& server) : core(vault.open()) {
    ok(core->configure_server(server.base_url(), {}));
    ok(core->set_device_signer(signer, "device", PlatformDto::linux));
  }
  void sync() {
    const auto report = wait(iface::sync_now(core));
    ASSERT_TRUE(report) << report.error().to_string();
    pushed += report->pushed;
  }
  Vault vault{Backing::sqlite};
  std::shared_ptr<ServerSigner> signer = std::make_shared<ServerSigner>();
  std::shared_ptr<CoreImpl> core;
  std::uint32_t pushed = 0;
};

TEST(WriteStress, SavesWhileTwoDevicesSync) {
  constexpr int kSaves = 80;
  constexpr int kPasskeys = 12;
  nb_test::SyncServer server;
  const auto& prepared = PreparedAccount::get();
  Device saver(server);
  prepared.seed(saver.vault);
  saver.core = prepared.unlocked(saver.vault);
  ok(saver.core->configure_server(server.base_url(), {}));
  ok(saver.core->set_device_signer(saver.signer, "saver", PlatformDto::linux));
  ok(wait(iface::register_account(saver.core, secret(server.setup_token()), "a@b.c")));
  const std::string id = ok(saver.core->save_item(login("start")));
  saver.sync();

  Device other(server);
  const auto added = ok(wait(iface::add_device_payload(saver.core)));
  const SetupInfo info = ok(iface::parse_setup_payload(added.payload).value());
  ASSERT_EQ(ok(wait(iface::login_with_setup(other.core, info, prepared.password))),
            LoginResult::ok);
  other.sync();

  std::atomic<int> writers_left = 2;
  std::thread saving([&] {
    for (int i = 0; i < kSaves; ++i)
      ok(saver.core->save_item(login("pw-" + std::to_string(i), id)));
    --writers_left;
  });
  std::thread adding([&] {
    for (int i = 0; i < kPasskeys; ++i) {
      const Bytes handle{static_cast<std::uint8_t>(i + 1)};
      ok(other.core->create_passkey("example.com", handle, "user-" + std::to_string(i),
                                    Bytes(32, 7), id));
    }
    --writers_left;
  });
  while (writers_left > 0) {
    saver.sync();
    other.sync();
  }
  saving.join();
  adding.join();
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 8) << "the devices do not settle";
    const std::uint32_t before = saver.pushed + other.pushed;
    saver.sync();
    other.sync();
    if (saver.pushed + other.pushed == before) break;
  }

  const std::string last = "pw-" + std::to_string(kSaves - 1);
  EXPECT_EQ(ok(other.core->get_item(id)).password, secret(last));
  // Each save put the copy before it into history: the newest ten saves before the last.
  std::vector<std::string> expected;
  for (int i = kSaves - 1; i >= kSaves - 11; --i)
    expected.push_back("pw-" + std::to_string(i));
  EXPECT_EQ(passwords(*saver.core, id), expected);
  for (auto* device : {&saver, &other}) {
    std::set<std::string> users;
    for (const auto& p : ok(device->core->list_passkeys()))
      users.insert(p.user_name);
    EXPECT_EQ(users.size(), static_cast<std::size_t>(kPasskeys));
  }
}

// Forks a process that saves the item `saves` times with passwords "<name>-0", "<name>-1" and
// so on, starting when a byte arrives on `go`; it exits with 0 when every save succeeded.
pid_t saving_process(Vault& vault, const std::string& id, const std::string& name, int saves,
                     int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(2);
  auto store = nb_store::SqliteStore::open(vault.path());
  if (!store) ::_exit(3);
  auto core = CoreImpl::from_store(std::make_shared<nb_store::SqliteStore>(std::move(*store)));
  if (!core || !(*core)->unlock_with_local_key(PreparedAccount::get().luk)) ::_exit(4);
  for (int i = 0; i < saves; ++i) {
    if (!(*core)->save_item(login(name + "-" + std::to_string(i), id))) ::_exit(5);
  }
  ::_exit(0);
}

TEST(WriteStress, TwoProcessesSaveOneItem) {
  constexpr int kSaves = 5;  // ten saves in all: with the first copy, what history keeps
  Vault vault(Backing::sqlite);
  const auto& prepared = PreparedAccount::get();
  prepared.seed(vault);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id = ok(prepared.unlocked(vault)->save_item(login("start")));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t a = saving_process(vault, id, "a", kSaves, go[0]);
    const pid_t b = saving_process(vault, id, "b", kSaves, go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : {a, b}) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto found = passwords(*prepared.unlocked(vault), id);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a-0", "a-1", "a-2", "a-3", "a-4", "b-0", "b-1",
                                               "b-2", "b-3", "b-4", "start"}));
  }
}

}  // namespace
}  // namespace nb_ffi::test
