/*
 * Shows the one screen that fits the model's state and swaps it when that state changes. The
 * constructor builds the first screen, and from then on the model's changed signal drives
 * refresh(), which compares the wanted screen with screen_ and replaces current_ when they differ.
 * The same refresh feeds the model's error message to the alert.
 */
#include "nb_screens/root_view.hpp"

#include <QVBoxLayout>

#include "nb_design/form.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_screens/unlock_view.hpp"

namespace nb_screens {

using namespace nb_design;

// The order of the tests is the priority: a storage error hides everything else, and without an
// account the lock state doesn't matter. No error, no account and locked gives onboarding, not
// unlock.
RootScreen chooseRootScreen(bool storageError, bool hasAccount, bool isLocked) {
  if (storageError) return RootScreen::storageError;
  if (!hasAccount) return RootScreen::onboarding;
  if (isLocked) return RootScreen::unlock;
  return RootScreen::vault;
}

RootView::RootView(ScreenContext context, Builders builders, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), builders_(std::move(builders)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Dismissing the alert must clear the message in the model, because refresh() passes that
  // message on each time.
  alert_ =
      new MessageAlert(this, [model = context_.model] { model->setErrorMessage(std::nullopt); });
  connect(context_.model, &ScreenModel::changed, this, &RootView::refresh);
  if (builders_.attachSyncAlerts) builders_.attachSyncAlerts(this);
  screen_ = chooseRootScreen(context_.model->storageError().has_value(),
                             context_.model->hasAccount(), context_.model->isLocked());
  current_ = build(screen_);
  layout_->addWidget(current_);
  refresh();
}

QWidget* RootView::build(RootScreen screen) {
  switch (screen) {
    case RootScreen::storageError:
      return new EmptyState("externaldrive.badge.exclamationmark", tr("Vault unavailable"),
                            QString::fromStdString(context_.model->storageError().value_or("")));
    case RootScreen::onboarding:
      return new OnboardingView(context_);
    case RootScreen::unlock:
      return new UnlockView(context_);
    case RootScreen::vault:
      if (builders_.vault) return builders_.vault();
      return new QWidget;
  }
  return new QWidget;
}

void RootView::refresh() {
  const auto* model = context_.model;
  const RootScreen screen =
      chooseRootScreen(model->storageError().has_value(), model->hasAccount(), model->isLocked());
  if (screen != screen_) {
    // Each screen starts with its initial state: a new lock shows empty fields.
    screen_ = screen;
    QWidget* old = current_;
    current_ = build(screen);
    delete layout_->replaceWidget(old, current_);  // the old item is ours
    old->hide();
    // Deleted later, not here: if the change was raised from a handler of the old screen, that
    // handler can still finish.
    old->deleteLater();
    current_->show();
  } else if (screen == RootScreen::storageError) {
    // The cast holds because screen_ already was storageError, and build() makes an EmptyState for
    // it. The text is set anew as the error may have changed.
    static_cast<EmptyState*>(current_)->set(
        "externaldrive.badge.exclamationmark", tr("Vault unavailable"),
        QString::fromStdString(model->storageError().value_or("")));
  }
  const auto message = model->errorMessage();
  alert_->show(message ? std::optional(QString::fromStdString(*message)) : std::nullopt);
}

}  // namespace nb_screens
