// The settings that sync between devices, kept in one ordinary item of the primary vault.
#include <algorithm>

#include "items.hpp"

namespace nb_ffi {
namespace {

// This title and the notes below are used only when set_app_theme builds a new item; an existing
// item keeps the texts it has.
constexpr std::string_view kSettingsTitle = "Nimbrale settings";
constexpr std::string_view kSettingsNotes =
    "Nimbrale keeps the settings that sync between your devices here, such as your colour theme. "
    "Newer versions of the app hide this note. Deleting it only resets those settings.";

// Checks the form only, 1 to 32 characters from a-z, 0-9 and '-', not whether such a theme exists:
// "nord-2" passes, "Nord" fails at its capital.
bool valid_theme(std::string_view theme) {
  return !theme.empty() && theme.size() <= 32 &&
         std::all_of(theme.begin(), theme.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// Both are empty when there is no primary vault or no row for the item yet.
struct Settings {
  std::optional<nb_store::LocalItem> row;
  std::optional<nb_model::Item> item;  // the opened live copy
};

// A missing vault or row gives empty settings, not an error. The id is derived from the account id
// alone, so reader and writer meet at the same item.
CoreResult<Settings> read_settings(const CoreImpl& core, const Snapshot& snapshot) {
  Settings s;
  if (snapshot.account.primary_vault.is_nil()) return s;
  const auto id = nb_model::app_settings_id(snapshot.account.account_id);
  auto row = core.store()->get(snapshot.account.primary_vault, id);
  if (!row) return std::unexpected(CoreError::from(row.error()));
  if (!*row) return s;
  auto item = core.open_item(snapshot, *snapshot.vault_key, (*row)->current);
  if (!item) return std::unexpected(std::move(item.error()));
  s.row = std::move(*row);
  s.item = std::move(*item);
  return s;
}

}  // namespace

CoreResult<AppThemeDto> CoreImpl::app_theme() const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto settings = read_settings(*this, *snapshot);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!settings->item || !settings->item->app_settings) return AppThemeDto{};
  const auto& app = *settings->item->app_settings;
  return AppThemeDto{app.theme, app.appearance};
}

// The two values replace the stored pair together: passing nullopt for one clears it rather than
// leaving it as it was.
CoreResult<void> CoreImpl::set_app_theme(std::optional<std::string> theme,
                                         std::optional<std::string> appearance) {
  if (theme && !valid_theme(*theme)) return std::unexpected(CoreError::invalid("theme"));
  if (appearance && *appearance != "dark" && *appearance != "light" && *appearance != "system")
    return std::unexpected(CoreError::invalid("appearance"));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (auto r = check_writable(*snapshot); !r) return r;
  // Read and written in one batch, so that no other write of the item comes between.
  return store_->batch([&]() -> CoreResult<void> {
    auto settings = read_settings(*this, *snapshot);
    if (!settings) return std::unexpected(std::move(settings.error()));

    const nb_model::AppSettings* in_force =
        settings->item && settings->item->app_settings ? &*settings->item->app_settings : nullptr;
    // These are copies, because in_force points into settings->item, which is moved from below.
    const auto current_theme = in_force ? in_force->theme : std::nullopt;
    const auto current_appearance = in_force ? in_force->appearance : std::nullopt;
    // An unchanged pair writes nothing, so no needless change is left to sync. The row is
    // required: with no row, even two empty values go on to create the item.
    if (settings->row && current_theme == theme && current_appearance == appearance) return {};

    nb_model::Item item;
    // Reusing the opened item keeps its title, notes and other fields as they are.
    if (settings->item) {
      item = std::move(*settings->item);
    } else {
      const std::int64_t now = this->now();
      item.id = nb_model::app_settings_id(snapshot->account.account_id);
      item.kind = nb_model::ItemKind::SecureNote;
      item.title = std::string(kSettingsTitle);
      item.notes = SecretString(kSettingsNotes);
      item.created_at = now;
      item.modified_at = now;
      item.seq = 1;
    }
    // Starting from the settings already there preserves whatever they hold besides theme and
    // appearance.
    nb_model::AppSettings app = item.app_settings.value_or(nb_model::AppSettings{});
    app.theme = std::move(theme);
    app.appearance = std::move(appearance);
    item.app_settings = std::move(app);
    std::optional<nb_store::LocalItem> row;
    // A deleted row is withheld, so store_item is called as for an item that has no row.
    if (settings->row && !settings->row->current.deleted) row = std::move(settings->row);
    return store_item(*snapshot, *snapshot->vault_key, std::move(item), row);
  });
}

}  // namespace nb_ffi
