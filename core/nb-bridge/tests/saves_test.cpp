// Saves: the two inner requests, the pending-save queue and its limits, and what accepting
// writes.
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_bridge::test {
namespace {

class SavesTest : public BrokerTest {
 protected:
  Json save(std::string origin, Json username, Json password) {
    Json r = {{"type", "save"}, {"origin", std::move(origin)}};
    if (!username.is_null()) r["username"] = std::move(username);
    if (!password.is_null()) r["password"] = std::move(password);
    return inner(r);
  }
  Json sign_in(std::string origin, Json provider, Json account = nullptr) {
    Json r = {{"type", "save_sign_in"}, {"origin", std::move(origin)}, {"provider", provider}};
    if (!account.is_null()) r["account"] = std::move(account);
    return inner(r);
  }
  std::optional<std::string> resolve(const std::string& id, bool accept) {
    auto r = broker->resolve_save(id, accept);
    if (!r) {
      ADD_FAILURE() << r.error();
      return std::nullopt;
    }
    return *r;
  }
  static Json prompted() { return {{"type", "save_prompted"}}; }
  static Json saved() { return {{"type", "saved"}}; }
  static Json bad() { return {{"code", "bad_request"}, {"type", "error"}}; }
};

TEST_F(SavesTest, TheRequestsMembers) {
  const std::string o = "https://site.example.com";
  const std::string e_acute = "\xc3\xa9";
  std::string long_password;
  for (int i = 0; i < 4096; ++i)
    long_password += e_acute;
  const struct {
    Json username;
    Json password;
    Json reply;
  } cases[] = {
      {"alice", nullptr, bad()},
      {"alice", "", bad()},
      {"alice", 5, bad()},
      {"alice", std::string(4097, 'p'), bad()},
      {"alice", long_password, prompted()},  // 4,096 characters of two bytes each
      {std::string(513, 'u'), "pw", bad()},
      {std::string(512, 'u'), "pw", prompted()},
      {nullptr, "pw", prompted()},
      {7, "pw2", prompted()},  // not text: the empty user name
  };
  for (const auto& c : cases)
    EXPECT_EQ(save(o, c.username, c.password), c.reply) << c.username << " " << c.password;
  // The last two share origin and (empty) user name: one pending, the newer.
  const auto pending = broker->pending_saves();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending.back().username, "");

  const struct {
    Json provider;
    Json reply;
    std::optional<std::string> stored;
  } providers[] = {
      {"Google", prompted(), "google"},
      {"git hub", bad(), std::nullopt},
      {"git.hub", bad(), std::nullopt},
      {"", bad(), std::nullopt},
      {nullptr, bad(), std::nullopt},
      {std::string(40, 'a'), prompted(), std::string(32, 'a')},
      {"my-idp-2", prompted(), "my-idp-2"},
  };
  for (const auto& c : providers) {
    const Json reply = sign_in("https://p.example.com", c.provider, "acct");
    EXPECT_EQ(reply, c.reply) << c.provider;
    if (!c.stored) continue;
    // The record names the provider by its display name, which for an unknown id is the id.
    EXPECT_EQ(ui->saves.back().provider, *c.stored == "google" ? "Google" : *c.stored);
    EXPECT_FALSE(ui->saves.back().update);
  }
}

TEST_F(SavesTest, AnExistingLoginIsSavedOrUpdated) {
  const std::string id = add_login("Site", "https://site.example.com", "alice", "old-password");
  EXPECT_EQ(save("https://site.example.com", "alice", "old-password"), saved());
  EXPECT_TRUE(ui->saves.empty());

  EXPECT_EQ(save("https://site.example.com", "alice", "new-password"), prompted());
  ASSERT_EQ(ui->saves.size(), 1u);
  const BrowserSaveRequest& request = ui->saves[0];
  EXPECT_EQ(request, (BrowserSaveRequest{request.id, "https://site.example.com", "alice", true,
                                         std::nullopt}));
  EXPECT_EQ(broker->pending_saves(), std::vector{request});
  core->lock();
  EXPECT_FALSE(broker->pending_saves()[0].update);  // as far as a locked vault can tell
  EXPECT_EQ(broker->resolve_save(request.id, true).error(), "Unlock Nimbrale to save.");
  ok(core->unlock_with_local_key(prepared.luk));

  EXPECT_EQ(resolve(request.id, true), std::optional<std::string>(id));
  EXPECT_EQ(ok(core->get_item(id)).password, SecretString("new-password"));
  EXPECT_EQ(broker->resolve_save(request.id, true).error(), "This save request expired.");
}

TEST_F(SavesTest, TheQueueKeepsEightForTenMinutes) {
  for (int i = 0; i < 9; ++i)
    save("https://s" + std::to_string(i) + ".example.com", "u", "pw");
  auto pending = broker->pending_saves();
  ASSERT_EQ(pending.size(), 8u);
  EXPECT_EQ(pending.front().origin, "https://s1.example.com");  // the oldest went

  clock.advance(std::chrono::seconds(599));
  save("https://late.example.com", "u", "pw");
  EXPECT_EQ(broker->pending_saves().size(), 8u);  // the ninth pushed out s1
  clock.advance(std::chrono::seconds(1));
  pending = broker->pending_saves();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].origin, "https://late.example.com");

  EXPECT_EQ(resolve(pending[0].id, false), std::optional<std::string>());
  EXPECT_EQ(broker->resolve_save(pending[0].id, false).error(), "This save request expired.");
  EXPECT_TRUE(ok(core->list_items()).empty());
}

TEST_F(SavesTest, AcceptingANewLogin) {
  save("https://www.www.shop.example.com", "carol", "pw-carol");
  const auto id = broker->resolve_save(broker->pending_saves().at(0).id, true);
  ASSERT_TRUE(id && *id);
  const ItemDto item = ok(core->get_item(**id));
  EXPECT_EQ(item.kind, ItemKindDto::login);
  EXPECT_EQ(item.title, "shop.example.com");
  EXPECT_EQ(item.username, "carol");
  EXPECT_EQ(item.password, SecretString("pw-carol"));
  EXPECT_EQ(item.urls, std::vector<std::string>{"https://www.www.shop.example.com"});
  EXPECT_FALSE(item.sign_in_with || item.totp || item.notes || item.favorite);

  EXPECT_EQ(bridge::save_title("https://[::1]:8443"), "[::1]");
  EXPECT_EQ(bridge::save_title("not a url"), "not a url");
}

TEST_F(SavesTest, SignInSaves) {
  ItemDto google;
  google.title = "With Google";
  google.urls = {"https://app.example.com"};
  google.sign_in_with = SignInWithDto{"google", "me@example.com"};
  ok(core->save_item(google));
  EXPECT_EQ(sign_in("https://app.example.com", "Google", "me@example.com"), saved());
  EXPECT_EQ(sign_in("https://app.example.com", "google"), saved());  // any account
  // Read as an item keeps it: white space around either is no part of it, so the login held is
  // found rather than offered again as a new one.
  EXPECT_EQ(sign_in("https://app.example.com", "google", " me@example.com\t"), saved());
  EXPECT_EQ(sign_in("https://app.example.com", " Google ", "me@example.com"), saved());
  EXPECT_TRUE(ui->saves.empty());
  EXPECT_EQ(sign_in("https://app.example.com", "github", "me@example.com"), prompted());
  EXPECT_TRUE(ui->saves.back().provider == "GitHub" && !ui->saves.back().update);

  // Accepting with an account that is a matching login's user name changes only its sign-in.
  const std::string plain = add_login("Plain", "https://app.example.com", "me@example.com", "pw");
  ASSERT_EQ(resolve(ui->saves.back().id, true), std::optional<std::string>(plain));
  const ItemDto changed = ok(core->get_item(plain));
  EXPECT_EQ(changed.sign_in_with, (SignInWithDto{"github", "me@example.com"}));
  EXPECT_EQ(changed.password, SecretString("pw"));
  EXPECT_EQ(changed.title, "Plain");

  // Without an account, the one login of an origin without a provider takes it.
  const std::string only = add_login("Only", "https://solo.example.org", "x", "pw");
  sign_in("https://solo.example.org", "apple");
  EXPECT_EQ(resolve(ui->saves.back().id, true), std::optional<std::string>(only));
  EXPECT_EQ(ok(core->get_item(only)).sign_in_with, (SignInWithDto{"apple", std::nullopt}));

  // Otherwise a new login without a password.
  sign_in("https://new.example.net", "x", "handle");
  const auto made = broker->resolve_save(ui->saves.back().id, true);
  const ItemDto item = ok(core->get_item(made.value().value()));
  EXPECT_EQ(item.username, "handle");
  EXPECT_FALSE(item.password);
  EXPECT_EQ(item.sign_in_with, (SignInWithDto{"x", "handle"}));
}

TEST_F(SavesTest, APendingPasswordIsWipedWhenItGoes) {
  // Requests built in wiping storage, so that only the bridge's own copies can be found.
  const auto save_secret = [&](std::string_view origin, std::string_view password) {
    SecretString text(R"({"type":"save","username":"u","origin":")");
    text.append(origin).append(R"(","password":")").append(password).append("\"}");
    const auto reply = broker->handle_request(nb_base::json::parse(text.view()).value());
    EXPECT_EQ(reply.find("type")->text(), "save_prompted");
  };
  // Replaced, declined, accepted and pushed out: each copy of the password is wiped when freed.
  nb_test::FreedWithMarker freed("pw-MARKER-");
  save_secret("https://a.example.com", "pw-MARKER-1");
  save_secret("https://a.example.com", "pw-MARKER-2");  // replaces the first
  broker->resolve_save(broker->pending_saves().at(0).id, false);
  save_secret("https://a.example.com", "pw-MARKER-3");
  ASSERT_TRUE(broker->resolve_save(broker->pending_saves().at(0).id, true).has_value());
  for (int i = 0; i < 9; ++i)
    save_secret("https://b" + std::to_string(i) + ".example.com", "pw-MARKER-4");
  EXPECT_EQ(freed.count(), 0);
}

}  // namespace
}  // namespace nb_bridge::test
