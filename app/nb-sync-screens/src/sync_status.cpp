/*
 * Shows the state of syncing in two places: a row in the settings and a footer bar. Both take a
 * SyncStatus snapshot from the controller, turn it into a StatusLook with a describe function and
 * hand that to a StatusContent, which draws it. followSyncStatus() repeats this on each change of
 * the six watched values. The describe functions get the time as an argument, so their result
 * depends on their inputs alone.
 */
#include "nb_sync_screens/sync_status.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "nb_design/environment.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

using nb_design::Role;
using Pill = nb_design::StatusPill::Kind;

// Filled by position, so the order must match the members of SyncStatus.
SyncStatus SyncStatus::of(const nb_kit_flows::SyncController& sync) {
  return {sync.isLoggedIn(), sync.isSyncing(), sync.integrityAlarm().has_value(),
          sync.lastError(),  sync.pausedBy(),  sync.lastSyncedAt()};
}

// The order of the checks is the priority. A running sync covers an older error, and an alarm
// covers the last error, so with both set the row reads "Sync stopped". Unlike the footer, the row
// shows the full error text.
StatusLook describeStatusRow(const SyncStatus& s, nb_kit::Date now) {
  if (s.isSyncing) return {StatusLook::Kind::progress, Pill::ok, "Syncing…", {}};
  if (s.integrityAlarm) return {StatusLook::Kind::pill, Pill::bad, "Sync stopped", {}};
  if (s.lastError) {
    return {StatusLook::Kind::error, Pill::bad, QString::fromStdString(*s.lastError), {}};
  }
  if (!s.lastSyncedAt) return {StatusLook::Kind::pill, Pill::off, "Not synced yet", {}};
  return {StatusLook::Kind::pill, Pill::ok, "Synced", relativeDate(*s.lastSyncedAt, now)};
}

// No value means the bar is hidden, which happens only when signed out. The checks follow the
// order of the row, but the narrow bar replaces the error text with a short pill.
std::optional<StatusLook> describeStatusFooter(const SyncStatus& s, nb_kit::Date now) {
  if (!s.isLoggedIn) return std::nullopt;
  if (s.isSyncing) return StatusLook{StatusLook::Kind::progress, Pill::ok, "Syncing…", {}};
  if (s.integrityAlarm) return StatusLook{StatusLook::Kind::pill, Pill::bad, "Sync stopped", {}};
  if (s.lastError) {
    // The reason for the pause counts only together with an error. An error with notAuthenticated
    // asks for a new sign-in; an error with another reason, or none, reads "Offline".
    if (s.pausedBy && s.pausedBy->is(nb_kit::VaultError::Kind::notAuthenticated)) {
      return StatusLook{StatusLook::Kind::pill, Pill::wait, "Sign in again",
                        "Sign in again in Settings to sync"};
    }
    return StatusLook{StatusLook::Kind::pill, Pill::off, "Offline", "Pull to retry"};
  }
  if (s.lastSyncedAt) {
    return StatusLook{StatusLook::Kind::pill, Pill::ok, "Synced",
                      relativeDate(*s.lastSyncedAt, now)};
  }
  // Signed in but never synced: the bar stays, with the default look.
  return StatusLook{};
}

// All four parts exist from the start and setLook() only switches them. The compact form, used by
// the footer, has a smaller spinner and a footnote font.
StatusContent::StatusContent(bool compact, QWidget* parent)
    : QWidget(parent),
      compact_(compact),
      spinner_(new nb_design::Spinner(compact ? 12 : 16, this)),
      pill_(new nb_design::StatusPill(Pill::ok, {}, this)),
      symbol_(new nb_design::SymbolLabel("exclamationmark.octagon", 16, Role::Danger, this)),
      text_(compact ? new nb_design::Text({}, nb_design::NBFont::footnote, Role::Text2, this)
                    : new nb_design::Text({}, Role::Text, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(spinner_, 0, Qt::AlignVCenter);
  layout->addWidget(pill_, 0, Qt::AlignVCenter);
  layout->addWidget(symbol_, 0, Qt::AlignVCenter);
  layout->addWidget(text_, 1, Qt::AlignVCenter);
  setLook({});
}

// With a pill, the text goes into the pill and the detail beside it; otherwise the text itself
// stands beside the spinner or symbol. For a sync five minutes ago the pill reads "Synced", the
// label holds the relative date, and the spoken name joins the two with a comma.
void StatusContent::setLook(const StatusLook& look) {
  look_ = look;
  using Kind = StatusLook::Kind;
  spinner_->setVisible(look.kind == Kind::progress);
  pill_->setVisible(look.kind == Kind::pill);
  symbol_->setVisible(look.kind == Kind::error);
  if (look.kind == Kind::pill) pill_->set(look.pill, look.text);
  const QString shown = look.kind == Kind::pill ? look.detail : look.text;
  text_->setText(shown);
  // The label is hidden when empty, so it takes no room in the layout.
  text_->setVisible(!shown.isEmpty());
  // An error of several lines wraps and keeps to the trailing edge.
  text_->setWordWrap(look.kind == Kind::error);
  text_->setAlignment(look.kind == Kind::error ? Qt::AlignRight | Qt::AlignVCenter
                                               : Qt::AlignLeft | Qt::AlignVCenter);
  // The compact form keeps the colour it was built with, even for an error.
  if (!compact_)
    text_->setRole(look.kind == Kind::error  ? Role::Danger
                   : look.kind == Kind::pill ? Role::Text2
                                             : Role::Text);
  QStringList spoken;
  if (look.kind == Kind::pill) spoken << look.text;
  if (!shown.isEmpty()) spoken << shown;
  setAccessibleName(spoken.join(", "));
}

void followSyncStatus(nb_kit_flows::SyncController& sync, QObject* receiver,
                      std::function<void()> refresh) {
  using C = nb_kit_flows::SyncController;
  // The receiver is the context of each connection, so they end when it is destroyed. That lets
  // callers pass lambdas that capture the receiver.
  for (auto signal : {&C::isSyncingChanged, &C::isLoggedInChanged, &C::integrityAlarmChanged,
                      &C::lastErrorChanged, &C::pausedByChanged, &C::lastSyncedAtChanged}) {
    QObject::connect(&sync, signal, receiver, refresh);
  }
}

SyncStatusRow::SyncStatusRow(nb_kit_flows::SyncController& sync, QWidget* parent)
    : StatusContent(false, parent), sync_(sync) {
  followSyncStatus(sync, this, [this] { refresh(); });
  // The signals report only changes, so the first look is set by hand.
  refresh();
}

void SyncStatusRow::refresh() {
  setLook(describeStatusRow(SyncStatus::of(sync_), nb_design::env().now()));
}

SyncStatusFooter::SyncStatusFooter(nb_kit_flows::SyncController& sync, QWidget* parent)
    : QWidget(parent), sync_(sync), content_(new StatusContent(true, this)) {
  setObjectName("syncFooter");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->addStretch(1);
  layout->addWidget(content_);
  layout->addStretch(1);
  // An empty bar keeps its height.
  setMinimumHeight(30);
  followSyncStatus(sync, this, [this] { refresh(); });
  refresh();
}

// The content is updated even when the bar hides, so neither an old text nor an old spoken name is
// left behind.
void SyncStatusFooter::refresh() {
  const auto look = describeStatusFooter(SyncStatus::of(sync_), nb_design::env().now());
  // A bar without a parent yet must not become a window of its own.
  if (!look) {
    hide();
  } else if (parentWidget()) {
    show();
  }
  content_->setLook(look.value_or(StatusLook{}));
  setAccessibleName(content_->accessibleName());
}

void SyncStatusFooter::paintEvent(QPaintEvent*) {
  // The bar's material: the raised surface with a hairline along its top.
  QPainter painter(this);
  const auto colors = nb_design::Colors::of(this);
  painter.fillRect(rect(), colors(Role::Surface2));
  // Painted after the fill, which would otherwise cover the line.
  painter.fillRect(QRect(0, 0, width(), 1), colors(Role::Border));
}

}  // namespace nb_sync_screens
