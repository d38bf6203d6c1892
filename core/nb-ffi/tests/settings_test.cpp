// The synced theme settings and the core's free functions.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nb_ffi/functions.hpp"

namespace nb_ffi::test {
namespace {

// Checks the theme settings that sync as an ordinary vault item, and then the library's free
// functions, which need no core. The item's id is derived from the account id, so a test can find
// the item without listing it. Theme tests write through the core and then look from several
// sides: the getter, the item as a user would open it, its history and the raw row. They move the
// clock by hand, so a write that should not happen shows in the row. The function tests use fixed
// inputs and compare exact results or error texts.
class SettingsTest : public UnlockedTest {
 protected:
  std::string settings_id() const {
    return nb_model::app_settings_id(prepared.record.account_id).to_string();
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, SettingsTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(SettingsTest, TheFirstThemeMakesTheSettingsItem) {
  // Reading the theme before anything is stored gives the default value and no error.
  EXPECT_EQ(ok(core->app_theme()), AppThemeDto{});
  ok(core->set_app_theme("ocean", "dark"));
  EXPECT_EQ(ok(core->app_theme()), (AppThemeDto{"ocean", "dark"}));
  // The list leaves the settings item out, yet it can still be fetched by its id.
  EXPECT_TRUE(ok(core->list_items()).empty());
  const ItemDto item = ok(core->get_item(settings_id()));
  EXPECT_EQ(item.kind, ItemKindDto::secure_note);
  EXPECT_EQ(item.title, "Nimbrale settings");
  ASSERT_TRUE(item.notes.has_value());
  EXPECT_EQ(item.notes->view(),
            "Nimbrale keeps the settings that sync between your devices here, such as your colour "
            "theme. Newer versions of the app hide this note. Deleting it only resets those "
            "settings.");
  // The length is checked as well, so an edit made to both copies of the text still has to be
  // noticed here.
  EXPECT_EQ(item.notes->size(), 173u);
  EXPECT_EQ(item.modified_at, clock);

  // The same values again write nothing.
  const auto before = row(settings_id());
  // With the clock moved on, an unnecessary write would give the row a new time and fail the
  // comparison.
  clock += 10;
  ok(core->set_app_theme("ocean", "dark"));
  EXPECT_EQ(row(settings_id()), before);
  EXPECT_TRUE(ok(core->item_history(settings_id())).empty());

  // An absent appearance clears the stored "dark"; it does not mean "leave as it is". This is a
  // real change, so the previous version goes into the history.
  ok(core->set_app_theme("my-theme-2", std::nullopt));
  EXPECT_EQ(ok(core->app_theme()), (AppThemeDto{"my-theme-2", std::nullopt}));
  EXPECT_EQ(ok(core->item_history(settings_id())).size(), 1u);
}

TEST_P(SettingsTest, BothAbsentStillMakesTheItemOnce) {
  // Even with nothing to set, the first call creates the item. The second finds equal values and
  // must leave the row untouched.
  ok(core->set_app_theme(std::nullopt, std::nullopt));
  const auto made = row(settings_id());
  ASSERT_TRUE(made.has_value());
  ok(core->set_app_theme(std::nullopt, std::nullopt));
  EXPECT_EQ(row(settings_id()), made);
}

TEST_P(SettingsTest, RefusedValuesComeBeforeTheLockCheck) {
  // The vault is locked on purpose: a bad value must still be reported as invalid, while a good
  // one gets as far as the Locked error.
  core->lock();
  // The cases are an upper-case letter, an empty name, 33 characters (one too many) and a space.
  for (const std::string& theme :
       std::vector<std::string>{"Ocean", "", std::string(33, 'a'), "ocean blue"})
    EXPECT_EQ(err(core->set_app_theme(theme, std::nullopt)), CoreError::invalid("theme")) << theme;
  EXPECT_EQ(err(core->set_app_theme(std::nullopt, "Dark")), CoreError::invalid("appearance"));
  EXPECT_EQ(err(core->set_app_theme("ocean", std::nullopt)), CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->app_theme()), CoreError(CoreError::Locked{}));
  ok(core->unlock_with_local_key(prepared.luk));
  // A name of 32 characters is the longest accepted. It need not be one of the built-in themes,
  // since only its form is checked.
  ok(core->set_app_theme(std::string(32, 'a'), "system"));
}

TEST_P(SettingsTest, OtherSettingsSurviveAndDeletionResets) {
  ok(core->set_app_theme("rose", "light"));
  auto item = stored_item(settings_id());
  // A setting that the theme code does not know is kept under extra. It is stored directly, and
  // changing the theme must then carry it over, not write a new item from the theme alone.
  item.app_settings->extra["font_size"] = nb_base::json::parse("14").value();
  const auto snapshot = ok(core->unlocked_snapshot());
  ok(core->store_item(snapshot, *snapshot.vault_key, item, row(settings_id())));
  ok(core->set_app_theme("amber", "light"));
  const auto changed = stored_item(settings_id());
  EXPECT_EQ(changed.app_settings->theme, "amber");
  EXPECT_EQ(changed.app_settings->extra, item.app_settings->extra);

  // Deleted after a sync: a pending deletion stays until the next one.
  auto synced = row(settings_id()).value();
  // Giving the row a revision and storing it as clean makes it look synced, so the deletion below
  // stays pending and the row does not simply disappear.
  synced.current.revision = 4;
  ASSERT_TRUE(vault.store().put_clean(primary(), synced.current));
  ok(core->delete_item(settings_id()));
  // A pending deletion already counts as no settings.
  EXPECT_EQ(ok(core->app_theme()), AppThemeDto{});
  clock += 50;
  ok(core->set_app_theme("amber", "light"));
  const auto again = stored_item(settings_id());
  // The settings come back as a new item: the creation time is the moved clock, and the extra
  // setting of the deleted one does not return.
  EXPECT_EQ(again.created_at, clock);
  EXPECT_TRUE(again.app_settings->extra.empty());
  EXPECT_EQ(ok(core->app_theme()), (AppThemeDto{"amber", "light"}));
}

TEST(FunctionsTest, FixedTables) {
  EXPECT_EQ(app_themes(), (std::vector<std::string>{"spruce", "ocean", "violet", "rose", "crimson",
                                                    "amber", "graphite"}));
  EXPECT_EQ(core_version(), "1.0.0");
  const auto providers = sign_in_providers();
  ASSERT_EQ(providers.size(), 11u);
  EXPECT_EQ(providers.front(), (SignInProvider{"google", "Google"}));
  EXPECT_EQ(providers.back(), (SignInProvider{"discord", "Discord"}));
  EXPECT_EQ(sign_in_provider_name("github"), "GitHub");
  // The lookup goes from id to display name. Text that is not a known id, a display name included,
  // comes back unchanged and without an error.
  EXPECT_EQ(sign_in_provider_name("GitHub"), "GitHub");
  EXPECT_EQ(sign_in_provider_name("mastodon"), "mastodon");
  EXPECT_EQ(sign_in_provider_name(""), "");
  EXPECT_EQ(nimbrale_aaguid(), nimbrale_aaguid());
  EXPECT_EQ(nimbrale_aaguid(), nb_model::aaguid().to_string());
  EXPECT_EQ(nimbrale_aaguid().size(), 36u);
}

TEST(FunctionsTest, GeneratedPasswords) {
  // Lengths outside the range are moved to its ends and not refused: 4 becomes 8 and 500 becomes
  // 128.
  EXPECT_EQ(generate_password(4, false).size(), 8u);
  EXPECT_EQ(generate_password(500, true).size(), 128u);
  const SecretString plain = generate_password(64, false);
  // Without symbols only letters and digits may appear, and none of the five that are easily
  // confused with one another.
  for (char c : plain.view()) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_EQ(std::string_view("0O1lI").find(c), std::string_view::npos) << c;
  }
}

TEST(FunctionsTest, MatchLevels) {
  // The levels fall step by step: the path does not matter for exact, a different scheme leaves
  // host, a different subdomain leaves domain, and another domain gives none.
  EXPECT_EQ(match_url("https://a.example.com", "https://a.example.com/x"), MatchLevelDto::exact);
  EXPECT_EQ(match_url("http://a.example.com", "https://a.example.com"), MatchLevelDto::host);
  EXPECT_EQ(match_url("https://b.example.com", "https://a.example.com"), MatchLevelDto::domain);
  EXPECT_EQ(match_url("https://example.org", "https://a.example.com"), MatchLevelDto::none);
}

TEST(FunctionsTest, TotpCodes) {
  // The remaining time is the period less the time modulo the period: 59 mod 30 is 29, which
  // leaves 1 second.
  const auto at59 = totp_code("JBFHX9CSUMMI2IFV", 59).value();
  EXPECT_EQ(at59.seconds_remaining, 1u);
  EXPECT_EQ(at59.period, 30u);
  EXPECT_EQ(at59.code.size(), 6u);
  // At a boundary the new code has its full period: 60 mod 30 is 0, so 30 seconds remain and not
  // 0.
  EXPECT_EQ(totp_code("JBFHX9CSUMMI2IFV", 60).value().seconds_remaining, 30u);
  // The period in the URI replaces the default of 30: 61 mod 60 is 1, which leaves 59.
  EXPECT_EQ(
      totp_code("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=60", 61).value().seconds_remaining,
      59u);
  EXPECT_EQ(totp_code("not a secret!", 0).error(),
            CoreError::invalid("invalid TOTP secret or URI"));
}

TEST(FunctionsTest, SetupCodesAndPins) {
  SetupInfo info{"https://sync.example.com/",
                 {},
                 Uuid::v4().to_string(),
                 nb_crypto::SecretKey::generate().to_display(),
                 std::nullopt};
  // Going through the code and back changes one thing only: the server URL loses its trailing
  // slash.
  const auto code = encode_setup_payload(info).value();
  const SetupInfo back = parse_setup_payload(code.view()).value();
  EXPECT_EQ(back.server_url, "https://sync.example.com");
  EXPECT_EQ(back.account_id, info.account_id);
  EXPECT_EQ(back.secret_key, info.secret_key);
  EXPECT_EQ(back.ticket, std::nullopt);
  // The account id is checked when encoding, so a malformed one never becomes a setup code.
  info.account_id = "nope";
  EXPECT_EQ(encode_setup_payload(info).error(), CoreError::invalid("id must be a UUID"));
  const auto bad = parse_setup_payload("nimbrale://setup/v1?a=zz");
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.error().is<CoreError::Invalid>());
  // Only the prefix is compared, because the rest comes from the reader that found the fault. The
  // prefix tells the user which input was wrong.
  EXPECT_TRUE(bad.error().get_if<CoreError::Invalid>()->msg.starts_with("setup code: "));
  // Three bytes cannot form a certificate. Like the setup code, this must come back as invalid
  // input under a prefix of its own.
  const auto no_cert = spki_pin_for_certificate(Bytes{1, 2, 3});
  ASSERT_FALSE(no_cert.has_value());
  ASSERT_TRUE(no_cert.error().is<CoreError::Invalid>());
  EXPECT_TRUE(no_cert.error().get_if<CoreError::Invalid>()->msg.starts_with("certificate: "));
}

}  // namespace
}  // namespace nb_ffi::test
