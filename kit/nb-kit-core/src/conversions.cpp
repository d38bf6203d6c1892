/*
 * Translates between the core's types and the kit's: errors, enums, instants and records, through
 * toKit and toCore overloads picked by argument type. Records arrive by value and their strings
 * and lists are moved on, so passing an rvalue avoids copying them; nested kinds, platforms,
 * sign-in data and times go through the small converters. lift() in the header joins the two
 * halves, sending failures through vaultError and successes through a converter. No function here
 * keeps state, so there is no order of calls to respect.
 */
#include "conversions.hpp"

#include <limits>

namespace nb_kit_core {

namespace kit = nb_kit;
namespace core = nb_ffi;
using K = VaultError::Kind;

// Visits the core's error variant and picks the kit's error at compile time, one branch per
// alternative. Most branches carry the kind alone; Server keeps its status, and IntegrityAlarm its
// vault id and reason.
VaultError vaultError(const core::CoreError& error, InvalidText text) {
  using E = core::CoreError;
  return std::visit(
      [&]<class C>(const C& c) -> VaultError {
        // With a msg of "item id", verbatim yields "item id" and the other mode yields "invalid
        // item id". The text argument matters to this branch alone.
        if constexpr (std::is_same_v<C, E::Invalid>) {
          return VaultError::invalid(text == InvalidText::verbatim ? c.msg : "invalid " + c.msg);
        } else if constexpr (std::is_same_v<C, E::Internal>) {
          // The core's own message is dropped here, so detail put into an Internal error does not
          // reach the kit's caller.
          return VaultError::invalid("internal error");
        } else if constexpr (std::is_same_v<C, E::Network>) {
          return VaultError(K::network);
        } else if constexpr (std::is_same_v<C, E::Server>) {
          return VaultError::server(c.status);
        } else if constexpr (std::is_same_v<C, E::IntegrityAlarm>) {
          return VaultError::integrityAlarm(c.vault_id, c.reason);
        } else if constexpr (std::is_same_v<C, E::Locked>) {
          return VaultError(K::locked);
        } else if constexpr (std::is_same_v<C, E::NoAccount>) {
          return VaultError(K::noAccount);
        } else if constexpr (std::is_same_v<C, E::BadCredentials>) {
          return VaultError(K::badCredentials);
        } else if constexpr (std::is_same_v<C, E::NotFound>) {
          return VaultError(K::notFound);
        } else if constexpr (std::is_same_v<C, E::NotConfigured>) {
          return VaultError(K::notConfigured);
        } else if constexpr (std::is_same_v<C, E::NotAuthenticated>) {
          return VaultError(K::notAuthenticated);
        } else if constexpr (std::is_same_v<C, E::PendingApproval>) {
          return VaultError(K::pendingApproval);
        } else if constexpr (std::is_same_v<C, E::DeviceRevoked>) {
          return VaultError(K::deviceRevoked);
        } else {
          // The last alternative is asserted and not assumed: a new kind of CoreError stops the
          // build here until it gets a branch, where a plain else would report it as a PIN
          // mismatch.
          static_assert(std::is_same_v<C, E::PinMismatch>);
          return VaultError(K::pinMismatch);
        }
      },
      error.value());
}

// For a call that failed outside the core's declared errors. It reads the same as Internal, so
// callers cannot tell the two apart.
VaultError vaultError(const core::UnexpectedError&) {
  return VaultError::invalid("internal error");
}

// Compares in seconds before converting, because scaling a large count to the clock's finer tick
// would overflow. If Date counts 64-bit nanoseconds, kMax is 9223372036, so 10000000000 becomes
// Date::max() and does not wrap into the past.
kit::Date dateFromSeconds(std::int64_t seconds) {
  using D = kit::Date::duration;
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(D::max()).count();
  constexpr auto kMin = std::chrono::duration_cast<std::chrono::seconds>(D::min()).count();
  // kMax was truncated, so Date::max() may lie a fraction of a second beyond it;
  // secondsFromDate(Date::max()) still gives kMax back.
  if (seconds >= kMax) return kit::Date::max();
  if (seconds <= kMin) return kit::Date::min();
  return kit::Date(std::chrono::seconds(seconds));
}

std::int64_t secondsFromDate(kit::Date date) {
  // 1.9 s gives 1 and -1.9 s gives -1, so an instant before 1970 moves later. A date that came
  // from whole seconds in range survives the round trip unchanged.
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// The switch has no default, which lets a compiler warn when an enumerator is added and not
// mapped. The return after it serves a value outside the enumerators.
kit::ItemKind toKit(core::ItemKindDto kind) {
  switch (kind) {
    case core::ItemKindDto::login:
      return kit::ItemKind::login;
    case core::ItemKindDto::secure_note:
      return kit::ItemKind::secureNote;
    case core::ItemKindDto::card:
      return kit::ItemKind::card;
    case core::ItemKindDto::identity:
      return kit::ItemKind::identity;
  }
  // A kind outside the four is shown as a login; toCore falls back the same way.
  return kit::ItemKind::login;
}

core::ItemKindDto toCore(kit::ItemKind kind) {
  switch (kind) {
    case kit::ItemKind::login:
      return core::ItemKindDto::login;
    case kit::ItemKind::secureNote:
      return core::ItemKindDto::secure_note;
    case kit::ItemKind::card:
      return core::ItemKindDto::card;
    case kit::ItemKind::identity:
      return core::ItemKindDto::identity;
  }
  return core::ItemKindDto::login;
}

kit::DevicePlatform toKit(core::PlatformDto platform) {
  switch (platform) {
    case core::PlatformDto::ios:
      return kit::DevicePlatform::ios;
    case core::PlatformDto::macos:
      return kit::DevicePlatform::macos;
    case core::PlatformDto::android:
      return kit::DevicePlatform::android;
    case core::PlatformDto::windows:
      return kit::DevicePlatform::windows;
    case core::PlatformDto::linux:
      return kit::DevicePlatform::linux;
  }
  // An unmapped platform value ends up as linux, in both directions.
  return kit::DevicePlatform::linux;
}

core::PlatformDto toCore(kit::DevicePlatform platform) {
  switch (platform) {
    case kit::DevicePlatform::ios:
      return core::PlatformDto::ios;
    case kit::DevicePlatform::macos:
      return core::PlatformDto::macos;
    case kit::DevicePlatform::android:
      return core::PlatformDto::android;
    case kit::DevicePlatform::windows:
      return core::PlatformDto::windows;
    case kit::DevicePlatform::linux:
      return core::PlatformDto::linux;
  }
  return core::PlatformDto::linux;
}

// Anything but pendingApproval counts as ok, so a further LoginResult value would pass as a
// finished login unless it is handled here.
kit::LoginOutcome toKit(core::LoginResult result) {
  return result == core::LoginResult::pendingApproval ? kit::LoginOutcome::pendingApproval
                                                      : kit::LoginOutcome::ok;
}

// Takes the format by value so that the passphrase can be moved out of it. The passphrase goes
// along for nimbraleEncrypted alone; for the other two kinds it is dropped with the parameter.
core::ImportFormat toCore(kit::ImportFormat format) {
  switch (format.kind) {
    case kit::ImportFormat::Kind::nimbraleEncrypted:
      return core::ImportFormat::nimbrale_encrypted(std::move(format.passphrase));
    case kit::ImportFormat::Kind::onePux:
      return core::ImportFormat::one_pux();
    case kit::ImportFormat::Kind::csv:
      return core::ImportFormat::csv();
  }
  return core::ImportFormat::csv();
}

// Tests for addSuffix and lets everything else become skip, the choice that adds no second copy of
// an item.
core::ImportOptions toCore(kit::DuplicateHandling duplicates) {
  return {duplicates == kit::DuplicateHandling::addSuffix ? core::DuplicateHandling::addSuffix
                                                          : core::DuplicateHandling::skip};
}

namespace {

// These two overloads share their names with the public ones. Code in nb_kit_core sees both sets,
// but a toKit call written inside this unnamed namespace would find these first and hide the
// others.
std::optional<kit::SignInWith> toKit(std::optional<core::SignInWithDto> s) {
  if (!s) return std::nullopt;
  return kit::SignInWith{std::move(s->provider), std::move(s->account)};
}

std::optional<core::SignInWithDto> toCore(std::optional<kit::SignInWith> s) {
  if (!s) return std::nullopt;
  return core::SignInWithDto{std::move(s->provider), std::move(s->account)};
}

// Every 32-bit unsigned count fits: 4294967295 stays 4294967295 and cannot turn negative. Pass
// nothing wider, since the parameter would cut it down silently.
std::int64_t widened(std::uint32_t n) {
  return static_cast<std::int64_t>(n);
}

}  // namespace

// The values are positional, here and in the records below. Neighbours of the same type, such as
// title and username, would swap without a compile error, so keep to the order in which the target
// declares its fields.
kit::ItemSummary toKit(core::ItemSummary s) {
  return {std::move(s.id),   toKit(s.kind), std::move(s.title), std::move(s.username),
          std::move(s.urls), s.favorite,    s.has_totp,         std::move(s.tags)};
}

kit::ItemDetail toKit(core::ItemDto item) {
  return {std::move(item.id),
          toKit(item.kind),
          std::move(item.title),
          std::move(item.username),
          std::move(item.password),
          std::move(item.urls),
          std::move(item.totp),
          std::move(item.notes),
          item.favorite,
          std::move(item.tags),
          toKit(std::move(item.sign_in_with)),
          dateFromSeconds(item.modified_at)};
}

// Mirrors toKit(ItemDto) field for field; a field added to one must go into the other, or reading
// and saving an item would lose it. The modification time loses its fraction of a second.
core::ItemDto toCore(kit::ItemDetail item) {
  return {std::move(item.id),
          toCore(item.kind),
          std::move(item.title),
          std::move(item.username),
          std::move(item.password),
          std::move(item.urls),
          std::move(item.totp),
          std::move(item.notes),
          item.favorite,
          std::move(item.tags),
          toCore(std::move(item.signInWith)),
          secondsFromDate(item.modifiedAt)};
}

kit::TotpCode toKit(core::TotpCode code) {
  return {std::move(code.code), static_cast<std::int64_t>(code.seconds_remaining),
          static_cast<std::int64_t>(code.period)};
}

kit::ServerInfo toKit(core::ServerInfoDto info) {
  return {std::move(info.version),    widened(info.api), info.setup_open,
          std::move(info.min_client), info.multi_user,   info.open_signup};
}

kit::AccountDetails toKit(core::AccountDetails details) {
  return {std::move(details.email), details.is_admin};
}

kit::SyncReport toKit(core::SyncReport r) {
  return {widened(r.pulled),        widened(r.pushed),
          widened(r.merged),        std::move(r.restored_item_ids),
          widened(r.vaults_synced), widened(r.vaults_skipped)};
}

// created_at is handed over as it is and does not pass through dateFromSeconds, unlike the times
// of passkeys and join sessions.
kit::DeviceInfo toKit(core::DeviceDto d) {
  return {std::move(d.device_id),
          std::move(d.name),
          toKit(d.platform),
          d.approved,
          d.revoked,
          d.current,
          std::move(d.created_at),
          std::move(d.key_fingerprint)};
}

kit::SyncedTheme toKit(core::AppThemeDto theme) {
  return {std::move(theme.theme), std::move(theme.appearance)};
}

kit::PasskeySummary toKit(core::PasskeySummary p) {
  return {std::move(p.item_id),     std::move(p.credential_id), std::move(p.rp_id),
          std::move(p.user_handle), std::move(p.user_name),     dateFromSeconds(p.created_at)};
}

kit::PasskeyRegistration toKit(core::PasskeyRegistration r) {
  return {std::move(r.item_id),
          std::move(r.credential_id),
          std::move(r.cose_public_key),
          std::move(r.public_key_spki),
          std::move(r.authenticator_data),
          std::move(r.attestation_object)};
}

kit::PasskeyAssertion toKit(core::PasskeyAssertion a) {
  return {std::move(a.item_id),     std::move(a.credential_id), std::move(a.rp_id),
          std::move(a.user_handle), std::move(a.user_name),     std::move(a.authenticator_data),
          std::move(a.signature)};
}

// The counts are widened in the order total, kinds, duplicates, skipped attachments. They share
// one type, so a swapped pair would show up as wrong numbers and not as an error.
kit::ImportPreview toKit(core::ImportPreview p) {
  return {widened(p.total),
          widened(p.logins),
          widened(p.secure_notes),
          widened(p.cards),
          widened(p.identities),
          widened(p.duplicates),
          widened(p.attachments_skipped),
          std::move(p.warnings)};
}

kit::ImportReport toKit(core::ImportReport r) {
  return {widened(r.imported),           widened(r.skipped_duplicates),
          widened(r.renamed_duplicates), widened(r.attachments_skipped),
          std::move(r.warnings),         std::move(r.item_ids)};
}

// Carries the secret key and the ticket along with the address, so the result needs the same care
// as its source. toCore below is its inverse.
kit::SetupInfo toKit(core::SetupInfo s) {
  return {std::move(s.server_url), std::move(s.spki_pins), std::move(s.account_id),
          std::move(s.secret_key), std::move(s.ticket)};
}

core::SetupInfo toCore(kit::SetupInfo s) {
  return {std::move(s.serverURL), std::move(s.spkiPins), std::move(s.accountID),
          std::move(s.secretKey), std::move(s.ticket)};
}

// An expiry beyond what Date can hold becomes Date::max() through the clamp, so it still compares
// as later than now.
kit::AddDevicePayload toKit(core::AddDevicePayload p) {
  return {std::move(p.payload), std::move(p.ticket_id), dateFromSeconds(p.expires_at)};
}

kit::JoinSession toKit(core::JoinSession s) {
  return {std::move(s.qr), dateFromSeconds(s.expires_at)};
}

// Unwraps the optional by hand because the optional overload above is for sign-in data. Without a
// setup in the core's progress, the kit's setup stays empty and the code is still delivered.
kit::JoinProgress toKit(core::JoinProgress p) {
  std::optional<kit::SetupInfo> setup;
  if (p.setup) setup = toKit(std::move(*p.setup));
  return {std::move(p.code), std::move(setup)};
}

kit::JoinConfirm toKit(core::JoinConfirm c) {
  return {std::move(c.code), std::move(c.device_name), toKit(c.platform),
          std::move(c.key_fingerprint)};
}

}  // namespace nb_kit_core
