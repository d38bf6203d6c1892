// Saves: a login offered by the browser is written only once the user accepts it, unless the
// vault already holds exactly that login.
#include <algorithm>

#include "broker.hpp"
#include "nb_base/url.hpp"
#include "nb_base/uuid.hpp"
#include "nb_model/item.hpp"

namespace nb_bridge {
namespace {

// Counted from the moment the save is queued.
constexpr std::chrono::seconds kSaveLifetime{600};
constexpr std::size_t kMaxSaves = 8;

ItemDto new_login(const std::string& origin, const std::string& username,
                  std::optional<SecretString> password, std::optional<SignIn> sign_in) {
  ItemDto item;
  item.kind = ItemKindDto::login;
  item.title = save_title(origin);
  // An empty user name is left unset, which existing_login treats as equal to empty text, so the
  // login is found again later.
  if (!username.empty()) item.username = username;
  item.password = std::move(password);
  item.urls = {origin};
  if (sign_in) item.sign_in_with = SignInWithDto{sign_in->provider, sign_in->account};
  return item;
}

}  // namespace

std::string save_title(std::string_view origin) {
  const auto url = nb_base::Url::parse(origin);
  if (!url || !url->host() || url->host()->text.empty()) return std::string(origin);
  std::string_view host = url->host()->text;
  while (host.starts_with("www."))
    host.remove_prefix(4);
  return std::string(host);
}

// The first item with this user name decides: if it cannot be read the result is nothing, without
// trying later ones. A failed lookup, as with no match, also gives nothing.
std::optional<ItemDto> Broker::existing_login(std::string_view origin, std::string_view username) {
  const auto items = core_->items_for_url(origin);
  if (!items) return std::nullopt;
  for (const auto& s : *items) {
    if (s.username.value_or("") != username) continue;
    auto item = core_->get_item(s.id);
    if (!item) return std::nullopt;
    return std::move(*item);
  }
  return std::nullopt;
}

BrowserSaveRequest Broker::save_request_of(const PendingSave& save) {
  // The update flag starts false and is worked out for password saves only; a sign-in save shows
  // its provider's name instead.
  BrowserSaveRequest out{save.id, save.origin, save.username, false, std::nullopt};
  if (save.sign_in)
    out.provider = std::string(nb_model::provider_name(save.sign_in->provider));
  else
    out.update = existing_login(save.origin, save.username).has_value();
  return out;
}

Value Broker::handle_save(const std::string& origin, std::string username, SecretString password) {
  const auto existing = existing_login(origin, username);
  // The same password for the same user name needs no prompt. A different password is queued, and
  // the user is asked about an update.
  if (existing && existing->password && *existing->password == password)
    return object_of({{"type", text("saved")}});
  return queue_save({nb_base::Uuid::v4().to_string(), origin, std::move(username),
                     std::move(password), std::nullopt, clock_.monotonic()});
}

Value Broker::handle_save_sign_in(const std::string& origin, SignIn sign_in) {
  if (const auto items = core_->items_for_url(origin)) {
    const auto it = std::find_if(items->begin(), items->end(), [&](const ItemSummary& s) {
      // Without an account, any item with this provider counts as already saved; with one, the
      // accounts must be equal as well.
      return s.sign_in_with && s.sign_in_with->provider == sign_in.provider &&
             (!sign_in.account || s.sign_in_with->account == sign_in.account);
    });
    if (it != items->end() && core_->get_item(it->id)) return object_of({{"type", text("saved")}});
  }
  std::string username = sign_in.account.value_or("");
  return queue_save({nb_base::Uuid::v4().to_string(), origin, std::move(username), SecretString(),
                     std::move(sign_in), clock_.monotonic()});
}

Value Broker::queue_save(PendingSave save) {
  // Built first, because the save is moved away below and because this asks the core, which should
  // not happen under saves_mutex_.
  const BrowserSaveRequest record = save_request_of(save);
  {
    std::lock_guard lock(saves_mutex_);
    // A newer offer for the same origin and user name replaces the older, so the user is asked
    // about the latest password. Offers for other user names stay.
    std::erase_if(saves_, [&](const PendingSave& p) {
      return older_than(p.created, kSaveLifetime) ||
             (p.origin == save.origin && p.username == save.username);
    });
    // The front is the oldest; a ninth save pushes it out.
    if (saves_.size() >= kMaxSaves) saves_.erase(saves_.begin());
    saves_.push_back(std::move(save));
  }
  ui_->save_requested(record);
  return object_of({{"type", text("save_prompted")}});
}

std::vector<BrowserSaveRequest> Broker::pending_saves() {
  std::vector<PendingSave> copies;
  {
    std::lock_guard lock(saves_mutex_);
    std::erase_if(saves_,
                  [&](const PendingSave& p) { return older_than(p.created, kSaveLifetime); });
    // Copied without the passwords, which the list does not need, so that the core can be asked
    // about each save after the mutex is released.
    for (const auto& p : saves_)
      copies.push_back({p.id, p.origin, p.username, SecretString(), p.sign_in, p.created});
  }
  std::vector<BrowserSaveRequest> out;
  out.reserve(copies.size());
  for (const auto& c : copies)
    out.push_back(save_request_of(c));
  return out;
}

Answer<std::optional<std::string>> Broker::resolve_save(std::string_view id, bool accept) {
  PendingSave save;
  {
    std::lock_guard lock(saves_mutex_);
    const auto it = std::find_if(saves_.begin(), saves_.end(),
                                 [&](const PendingSave& p) { return p.id == id; });
    if (it == saves_.end()) return std::unexpected("This save request expired.");
    // Tested before the save leaves the queue, so it can still be accepted after unlocking.
    // Declining works while locked.
    if (accept && core_->is_locked()) return std::unexpected("Unlock Nimbrale to save.");
    // Taken out under the lock, so a second answer with the same id finds nothing and cannot write
    // the login twice.
    save = std::move(*it);
    saves_.erase(it);
  }
  if (!accept) return std::nullopt;

  std::optional<ItemDto> item;
  if (!save.sign_in) {
    // Looked up again, as the vault may have changed since the prompt. An existing login keeps its
    // other fields and gets just the new password.
    item = existing_login(save.origin, save.username);
    if (item)
      item->password = std::move(save.password);
    else
      item = new_login(save.origin, save.username, std::move(save.password), std::nullopt);
  } else {
    const auto items = core_->items_for_url(save.origin);
    if (!items) return std::unexpected(items.error().to_string());
    const ItemSummary* candidate = nullptr;
    // An item whose user name is the account is preferred. Failing that, the origin's sole item is
    // used, provided it has no sign-in yet; with two or more items none is guessed.
    if (save.sign_in->account) {
      for (const auto& s : *items) {
        if (s.username == save.sign_in->account) {
          candidate = &s;
          break;
        }
      }
    }
    if (candidate == nullptr && items->size() == 1 && !items->front().sign_in_with)
      candidate = &items->front();
    if (candidate != nullptr) {
      if (auto found = core_->get_item(candidate->id)) {
        item = std::move(*found);
        // The item's password and other fields stay; only the sign-in is set.
        item->sign_in_with = SignInWithDto{save.sign_in->provider, save.sign_in->account};
      }
    }
    // Also reached when the chosen item could not be read.
    if (!item) item = new_login(save.origin, save.username, std::nullopt, save.sign_in);
  }
  auto saved = core_->save_item(std::move(*item));
  if (!saved) return std::unexpected(saved.error().to_string());
  return std::optional<std::string>(std::move(*saved));
}

}  // namespace nb_bridge
