/*
 * Prepares the saving of a new passkey: it looks for logins the passkey could be added to, keeps
 * the user's choice and hands it to the save callback. load() has to finish before save() does
 * anything, because it sets the ready flag. setTarget() may change the choice in between, and
 * describe() turns state and request into what the screen shows.
 */
#include "nb_autofill/registration.hpp"

#include <QPointer>

namespace nb_autofill {

std::string_view refusalName(RegistrationRefusal refusal) {
  switch (refusal) {
    case RegistrationRefusal::unsupportedAlgorithm:
      return "unsupportedAlgorithm";
    case RegistrationRefusal::alreadyRegistered:
      return "alreadyRegistered";
    case RegistrationRefusal::invalidRequest:
      return "invalidRequest";
  }
  // Reached only by a value outside the enumerators.
  return "invalidRequest";
}

PasskeyRegistrationView::PasskeyRegistrationView(
    std::shared_ptr<nb_kit::VaultService> vault, PasskeyRegistrationRequest request,
    std::function<void()> onCancel, std::function<void(RegistrationRefusal)> onRefuse,
    std::function<nb_kit::Task<void>(std::optional<std::string>)> onSave, QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      request_(std::move(request)),
      onCancel_(std::move(onCancel)),
      onRefuse_(std::move(onRefuse)),
      onSave_(std::move(onSave)) {}

nb_kit::Task<void> PasskeyRegistrationView::load() {
  const QPointer<PasskeyRegistrationView> self(this);
  const auto vault = vault_;
  const auto request = request_;
  if (!request.excludedCredentials.empty()) {
    // A failed lookup lets the registration go on.
    auto found = co_await vault->passkeysForRP(request.rpID, request.excludedCredentials);
    if (!self) co_return;
    std::vector<nb_kit::PasskeySummary> existing;
    if (found) existing = std::move(*found);
    const auto refusal = nb_kit_platform::PasskeyRules::checkRegistration(
        request.rpID, request.userHandle, request.clientDataHash, request.supportedAlgorithms,
        existing);
    if (refusal) {
      // Leaving here skips the ready flag, so a refused request cannot be saved afterwards.
      if (onRefuse_) onRefuse_(*refusal);
      co_return;
    }
  }
  auto items = co_await vault->itemsForURL("https://" + request.rpID);
  if (!self) co_return;
  std::vector<nb_kit::ItemSummary> candidates;
  // A failed lookup leaves the list empty; the view still becomes ready and offers no choice of
  // login.
  if (items) {
    for (auto& item : *items) {
      if (item.kind != nb_kit::ItemKind::login) continue;
      // For the user name "ana", logins with no name, an empty name or "ana" qualify, while "bob"
      // is dropped.
      if (!item.username || item.username->empty() ||
          nb_kit::canonicallyEqual(*item.username, request.userName)) {
        candidates.push_back(std::move(item));
      }
    }
  }
  state_.candidates = std::move(candidates);
  state_.ready = true;
  Q_EMIT changed();
}

// No value stands for the automatic choice.
void PasskeyRegistrationView::setTarget(std::optional<std::string> itemID) {
  state_.target = std::move(itemID);
  Q_EMIT changed();
}

nb_kit::Task<void> PasskeyRegistrationView::save() {
  // Nothing here resets saving, so once a save has begun, further calls return at once.
  if (!state_.ready || state_.saving) co_return;
  state_.saving = true;
  Q_EMIT changed();
  // What follows belongs to the controller, whatever becomes of the screen.
  const auto onSave = onSave_;
  // Copied like the callback, so nothing of the view is read after the wait.
  const auto target = state_.target;
  if (onSave) co_await onSave(target);
}

RegistrationDescription describe(const PasskeyRegistrationView::State& state,
                                 const PasskeyRegistrationRequest& request) {
  RegistrationDescription d;
  d.fields = {{"Website", request.rpID}, {"Account", request.userName}};
  // Without candidates saveIn stays unset, and the view hides the whole choice.
  if (!state.candidates.empty()) {
    std::vector<RegistrationDescription::Choice> choices;
    choices.push_back(
        {std::nullopt, "Automatically (a new login unless this account already has one)"});
    for (const auto& item : state.candidates) {
      choices.push_back({item.id, item.title + " \u2014 " + item.username.value_or("")});
    }
    d.saveIn = std::move(choices);
  }
  d.selected = state.target;
  d.saveEnabled = state.ready && !state.saving;
  d.saveBusy = state.saving;
  return d;
}

}  // namespace nb_autofill
