// The core's errors and records in the kit's terms: every error case both ways, counters beyond
// 2^31, fractional and far instants, fields the kit does not carry.
#include <gtest/gtest.h>

#include "conversions.hpp"

namespace nb_kit_core {
namespace {

using nb_base::SecretString;
using nb_ffi::CoreError;
using K = VaultError::Kind;
using namespace std::chrono_literals;

// Each core error is converted under both text modes. The modes differ only for invalid: "bad id"
// becomes "invalid bad id" when prefixed and stays "bad id" when verbatim, and an empty message
// still gets the prefix with its trailing space. The text of an internal error and of a server
// error is dropped; the server's status is kept.
TEST(CoreConversion, CoreErrors) {
  const struct {
    CoreError core;
    VaultError prefixed;
    VaultError verbatim;
  } rows[] = {
      {CoreError::Locked{}, VaultError(K::locked), VaultError(K::locked)},
      {CoreError::NoAccount{}, VaultError(K::noAccount), VaultError(K::noAccount)},
      {CoreError::BadCredentials{}, VaultError(K::badCredentials), VaultError(K::badCredentials)},
      {CoreError::invalid("bad id"), VaultError::invalid("invalid bad id"),
       VaultError::invalid("bad id")},
      {CoreError::invalid(""), VaultError::invalid("invalid "), VaultError::invalid("")},
      {CoreError::NotFound{}, VaultError(K::notFound), VaultError(K::notFound)},
      {CoreError::internal("disk I/O error"), VaultError::invalid("internal error"),
       VaultError::invalid("internal error")},
      {CoreError::NotConfigured{}, VaultError(K::notConfigured), VaultError(K::notConfigured)},
      {CoreError::NotAuthenticated{}, VaultError(K::notAuthenticated),
       VaultError(K::notAuthenticated)},
      {CoreError::PendingApproval{}, VaultError(K::pendingApproval),
       VaultError(K::pendingApproval)},
      {CoreError::DeviceRevoked{}, VaultError(K::deviceRevoked), VaultError(K::deviceRevoked)},
      {CoreError::Network{"timed out"}, VaultError(K::network), VaultError(K::network)},
      {CoreError::PinMismatch{}, VaultError(K::pinMismatch), VaultError(K::pinMismatch)},
      {CoreError::Server{503, "down: maintenance"}, VaultError::server(503),
       VaultError::server(503)},
      {CoreError::Server{429, "slow down"}, VaultError::server(429), VaultError::server(429)},
      {CoreError::IntegrityAlarm{"0b5e…", "rollback"},
       VaultError::integrityAlarm("0b5e…", "rollback"),
       VaultError::integrityAlarm("0b5e…", "rollback")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(vaultError(row.core, InvalidText::prefixed), row.prefixed) << row.core.to_string();
    EXPECT_EQ(vaultError(row.core, InvalidText::verbatim), row.verbatim) << row.core.to_string();
  }
  // This overload takes no text mode: whatever the failed call reported, a panic or an abandoned
  // call, the kit sees the same "internal error".
  EXPECT_EQ(vaultError(nb_ffi::UnexpectedError{"Unknown panic!"}),
            VaultError::invalid("internal error"));
  EXPECT_EQ(vaultError(nb_ffi::UnexpectedError{std::string(nb_ffi::kAbandoned)}),
            VaultError::invalid("internal error"));
}

TEST(CoreConversion, OutcomesLift) {
  using nb_ffi::Outcome;
  // lift folds two layers into one Result. The three cases are a plain value, a failure of the
  // call itself (outer layer) and an error returned by the core (inner layer).
  EXPECT_EQ(lift(Outcome<int>(7), InvalidText::prefixed), Result<int>(7));
  EXPECT_EQ(lift(Outcome<int>(std::unexpected(nb_ffi::UnexpectedError{"x"})), InvalidText::prefixed)
                .error(),
            VaultError::invalid("internal error"));
  // The text mode reaches the inner error: with prefixed the message would be "invalid m".
  EXPECT_EQ(
      lift(Outcome<void>(std::expected<void, CoreError>(std::unexpected(CoreError::invalid("m")))),
           InvalidText::verbatim)
          .error(),
      VaultError::invalid("m"));
}

TEST(CoreConversion, CountersAreZeroExtended) {
  // The values have the top bit of 32 set. Passed through a signed 32-bit integer, 0x80000000
  // would arrive as -2147483648 and 0xFFFFFFFF as -1.
  nb_ffi::SyncReport report{0x80000000u, 0xFFFFFFFFu, 3, {"a"}, 0x90000000u, 1};
  const auto kit = toKit(report);
  EXPECT_EQ(kit.pulled, 2147483648);
  EXPECT_EQ(kit.pushed, 4294967295);
  EXPECT_EQ(kit.vaultsSynced, 2415919104);
  EXPECT_EQ(kit.restoredItemIDs, std::vector<std::string>{"a"});

  // Only the first and the seventh counter are above 2^31; the small distinct values between them
  // would expose a swapped field.
  nb_ffi::ImportPreview preview{0xFFFFFFFFu, 1, 2, 3, 4, 5, 0x80000001u, {"w"}};
  EXPECT_EQ(toKit(preview).total, 4294967295);
  EXPECT_EQ(toKit(preview).attachmentsSkipped, 2147483649);
  nb_ffi::ServerInfoDto info{"1.0", 0xFFFFFFFFu, true, "0.1", false, true};
  EXPECT_EQ(toKit(info).api, 4294967295);

  // 2^40 - 1 does not fit in 32 bits, so a conversion that narrows the seconds on the way would
  // fail here.
  nb_ffi::TotpCode code{SecretString("123456"), 0xFFFFFFFFFFull, 30};
  EXPECT_EQ(toKit(code).secondsRemaining, 0xFFFFFFFFFF);
}

TEST(CoreConversion, Instants) {
  // Whole seconds in, whole seconds out; a fraction is cut toward zero.
  EXPECT_EQ(secondsFromDate(dateFromSeconds(1700000000)), 1700000000);
  EXPECT_EQ(secondsFromDate(nb_kit::Date(1700000000s + 999ms)), 1700000000);
  // The cut is toward zero and not downward: -1.5 s gives -1, where rounding down would give -2.
  EXPECT_EQ(secondsFromDate(nb_kit::Date(-1500ms)), -1);
  EXPECT_EQ(dateFromSeconds(-2), nb_kit::Date(-2s));
  // Beyond what an instant holds: the nearest one it holds, not a wrapped one.
  EXPECT_EQ(dateFromSeconds(std::numeric_limits<std::int64_t>::max()), nb_kit::Date::max());
  // An instant counts in units finer than a second, so these second counts would overflow when
  // scaled; the range has to be checked before the multiplication.
  EXPECT_EQ(dateFromSeconds(std::numeric_limits<std::int64_t>::min()), nb_kit::Date::min());

  nb_kit::ItemDetail item;
  // The fraction is lost on the way to the core, so an item with a part of a second in its date
  // does not come back equal.
  item.modifiedAt = nb_kit::Date(1700000000s + 750ms);
  EXPECT_EQ(toCore(item).modified_at, 1700000000);
}

TEST(CoreConversion, Items) {
  nb_ffi::ItemSummary summary;
  summary.id = "id";
  summary.kind = nb_ffi::ItemKindDto::secure_note;
  summary.title = "t";
  summary.has_totp = true;
  summary.tags = {"x"};
  // Set although the kit's summary has no field for it: the comparison below shows that the
  // conversion drops it and leaves the other fields as they were.
  summary.sign_in_with = nb_ffi::SignInWithDto{"github", "dev"};
  const nb_kit::ItemSummary kit = toKit(summary);
  EXPECT_EQ(kit,
            (nb_kit::ItemSummary{
                "id", nb_kit::ItemKind::secureNote, "t", std::nullopt, {}, false, true, {"x"}}));

  nb_ffi::ItemDto dto;
  dto.id = "id";
  dto.kind = nb_ffi::ItemKindDto::identity;
  dto.password = SecretString("pw");
  dto.notes = SecretString("n");
  dto.sign_in_with = nb_ffi::SignInWithDto{"google", std::nullopt};
  // A whole second, so that the way back can reproduce the record exactly.
  dto.modified_at = 1234;
  const nb_kit::ItemDetail detail = toKit(dto);
  EXPECT_EQ(detail.kind, nb_kit::ItemKind::identity);
  EXPECT_EQ(detail.signInWith, (nb_kit::SignInWith{"google", std::nullopt}));
  EXPECT_EQ(detail.modifiedAt, nb_kit::Date(1234s));
  EXPECT_EQ(toCore(detail), dto);  // and back, field for field

  // Starts from the kit's lists, so a kind or platform added there is checked without a change
  // here. Two values mapped to the same core value would fail, since one of them could not come
  // back as itself.
  for (const auto k : nb_kit::kAllItemKinds)
    EXPECT_EQ(toKit(toCore(k)), k);
  for (const auto p : nb_kit::kAllDevicePlatforms)
    EXPECT_EQ(toKit(toCore(p)), p);
}

TEST(CoreConversion, Onboarding) {
  nb_ffi::SetupInfo setup{
      "https://s", {"sha256/x"}, "acc", SecretString("N1-..."), SecretString("ticket")};
  const nb_kit::SetupInfo kit = toKit(setup);
  EXPECT_EQ(kit.serverURL, "https://s");
  EXPECT_EQ(kit.ticket, SecretString("ticket"));
  // The way back matters as much as the way in, since the same record is converted in both
  // directions.
  const nb_ffi::SetupInfo back = toCore(kit);
  EXPECT_EQ(back.account_id, "acc");
  EXPECT_EQ(back.secret_key, setup.secret_key);

  // The two fields are optional independently: a code without a setup stays that way, and a setup
  // without a code is converted as a nested record.
  EXPECT_EQ(toKit(nb_ffi::JoinProgress{"123 456", std::nullopt}),
            (nb_kit::JoinProgress{"123 456", std::nullopt}));
  EXPECT_EQ(toKit(nb_ffi::JoinProgress{std::nullopt, setup}).setup, kit);

  // The passphrase travels inside the format, so the conversion must carry it along with the kind.
  const auto format = toCore(nb_kit::ImportFormat::nimbraleEncrypted(SecretString("pass")));
  EXPECT_EQ(format.kind, nb_ffi::ImportFormat::Kind::nimbraleEncrypted);
  EXPECT_EQ(format.passphrase, SecretString("pass"));
  EXPECT_EQ(toCore(nb_kit::ImportFormat::onePux()).kind, nb_ffi::ImportFormat::Kind::onePux);
  // The core takes a record here and not the bare enum, so the value is read from its `duplicates`
  // field.
  EXPECT_EQ(toCore(nb_kit::DuplicateHandling::addSuffix).duplicates,
            nb_ffi::DuplicateHandling::addSuffix);
  // Waiting for approval is an outcome of a login here, separate from the error of the same name
  // in the table above.
  EXPECT_EQ(toKit(nb_ffi::LoginResult::pendingApproval), nb_kit::LoginOutcome::pendingApproval);
}

}  // namespace
}  // namespace nb_kit_core
