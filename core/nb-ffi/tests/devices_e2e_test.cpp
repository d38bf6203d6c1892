// Cores on SQLite vault files meeting on one test server: an account registered on the first,
// further devices enrolled by setup code (ticket and approval) and by join link, all syncing to
// the same items, and a device removed by another.
#include <gtest/gtest.h>

#include <set>

#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

struct Node {
  explicit Node(nb_test::SyncServer& server) {
    core = vault.open();
    ok(core->configure_server(server.base_url(), {}));
    ok(core->set_device_signer(signer, "node", PlatformDto::linux));
  }
  std::set<std::string> titles() {
    std::set<std::string> out;
    for (const auto& item : ok(core->list_items()))
      out.insert(item.title);
    return out;
  }
  Vault vault{Backing::sqlite};
  std::shared_ptr<ServerSigner> signer = std::make_shared<ServerSigner>();
  std::shared_ptr<CoreImpl> core;
};

TEST(TwoCores, EnrolSyncAndRemove) {
  nb_test::SyncServer server;
  const SecretString password("a long master password");
  Node first(server);
  ok(first.core->create_account(password));
  ok(wait(iface::register_account(first.core, SecretString(server.setup_token()), "a@b.c")));
  ok(first.core->save_item(titled("from the first")));
  ok(wait(iface::sync_now(first.core)));

  // By a setup code with a ticket: admitted at once.
  Node second(server);
  const auto added = ok(wait(iface::add_device_payload(first.core)));
  const SetupInfo info = ok(iface::parse_setup_payload(added.payload).value());
  EXPECT_EQ(ok(wait(iface::login_with_setup(second.core, info, password))), LoginResult::ok);
  ok(wait(iface::sync_now(second.core)));
  ok(second.core->save_item(titled("from the second")));
  ok(wait(iface::sync_now(second.core)));

  // By the printed code without a ticket: approved by the first device.
  Node third(server);
  const SetupInfo kit =
      ok(iface::parse_setup_payload(ok(first.core->setup_payload_for_kit())).value());
  EXPECT_EQ(ok(wait(iface::login_with_setup(third.core, kit, password))),
            LoginResult::pendingApproval);
  const auto devices = ok(wait(iface::list_devices(first.core)));
  const auto waiting =
      std::find_if(devices.begin(), devices.end(), [](const DeviceDto& d) { return !d.approved; });
  ASSERT_NE(waiting, devices.end());
  EXPECT_EQ(waiting->device_id, third.signer->id().to_string());
  ok(wait(iface::approve_device(first.core, waiting->device_id)));
  EXPECT_EQ(ok(wait(iface::login_with_setup(third.core, kit, password))), LoginResult::ok);

  // By a join link, both sides showing one code.
  Node fourth(server);
  const JoinSession session = ok(wait(iface::join_start(fourth.core, server.base_url())));
  const JoinConfirm confirm = ok(wait(iface::join_approve(first.core, session.qr)));
  EXPECT_EQ(ok(wait(iface::join_poll(fourth.core))).code, confirm.code);
  ok(wait(iface::join_send(first.core)));
  const JoinProgress joined = ok(wait(iface::join_poll(fourth.core)));
  ASSERT_TRUE(joined.setup.has_value());
  EXPECT_EQ(ok(wait(iface::login_with_setup(fourth.core, *joined.setup, password))),
            LoginResult::ok);

  for (Node* node : {&first, &second, &third, &fourth}) {
    ok(wait(iface::sync_now(node->core)));
    EXPECT_EQ(node->titles(), (std::set<std::string>{"from the first", "from the second"}));
  }
  EXPECT_EQ(ok(wait(iface::list_devices(first.core))).size(), 4u);

  // Removed by the first, the second learns it at its next call.
  const Uuid removed = second.signer->id();
  ok(wait(iface::revoke_device(first.core, removed.to_string())));
  EXPECT_EQ(fails(wait(iface::sync_now(second.core))), "this device was removed from your account");
  EXPECT_NE(second.core->device_id(), removed);
  EXPECT_FALSE(second.core->is_logged_in());
  EXPECT_EQ(second.titles(), (std::set<std::string>{"from the first", "from the second"}));
}

// The registration gate: the setup token, an invitation of the administrator, or none.
TEST(TwoCores, RegistrationGate) {
  nb_test::SyncServer server;
  const SecretString password("a long master password");
  Node admin(server);
  ok(admin.core->create_account(password));
  ok(wait(iface::register_account(admin.core, SecretString(server.setup_token()), {})));
  const InviteCode invite = ok(wait(iface::admin_create_invite(admin.core, {}, 1u)));

  Node guest(server);
  ok(guest.core->create_account(password));
  EXPECT_EQ(fails(wait(iface::register_account(guest.core, SecretString("guess"), {}))),
            "server error 403: bad_setup_token: setup token not accepted");
  server.set_registration(std::nullopt);
  EXPECT_FALSE(ok(wait(iface::server_info(guest.core))).multi_user);
  EXPECT_EQ(fails(wait(iface::register_account(guest.core, invite.code, {}))),
            "server error 403: bad_setup_token: setup token not accepted");
  server.set_registration("invite");
  ok(wait(iface::register_account(guest.core, invite.code, "guest@example.org")));
  EXPECT_EQ(ok(wait(iface::account_details(guest.core))),
            (AccountDetails{std::string("guest@example.org"), false}));
}

}  // namespace
}  // namespace nb_ffi::test
