/*
 * Builds the sync part of the settings and the row that shows this device's key. Rows for every
 * account state are created once in the constructor, and refresh() then only shows, hides, enables
 * and fills them from describeSyncSection(). Signals of the app model and the sync controller
 * trigger refresh(), while the status row and the key row follow their own signals. Buttons push
 * further views, open sheets or start coroutines on the model. Each time the section appears it
 * also asks the model for fresh server info, under a stop token that ends when it is hidden or
 * destroyed.
 */
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "frame.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_sync_screens/account_screens.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_sync_screens/sync_section.hpp"

namespace nb_sync_screens {

using nb_design::NBButton;
using nb_design::NBFont;
using nb_design::Role;
using nb_design::Text;
using Trigger = nb_kit_flows::SyncController::Trigger;

// ---- the device key row ----

DeviceKeyRow::DeviceKeyRow(nb_app::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The key and the error each get a container of their own, so refresh() can switch a whole block
  // with one setVisible().
  key_ = new QWidget(this);
  auto* column = new QVBoxLayout(key_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->addWidget(new Text("This device's key", Role::Text, key_));
  line->addStretch(1);
  value_ = new Text({}, Role::Text2, key_);
  line->addWidget(value_);
  column->addLayout(line);
  warning_ = (new Text({}, NBFont::footnote, Role::Warning, key_))->wrapping();
  column->addWidget(warning_);
  fingerprint_ = new nb_design::SelectableText(key_);
  fingerprint_->setStyle(NBFont::monoSmall);
  fingerprint_->setObjectName("deviceKeyFingerprint");
  column->addWidget(fingerprint_);
  layout->addWidget(key_);
  error_ = new QWidget(this);
  auto* errorLine = new QHBoxLayout(error_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->addWidget(new nb_design::SymbolLabel("exclamationmark.triangle", 16, Role::Danger));
  errorText_ = (new Text({}, Role::Danger, error_))->wrapping();
  errorLine->addWidget(errorText_, 1);
  layout->addWidget(error_);
  connect(&model_, &nb_app::AppModel::deviceKeyChanged, this, [this] { refresh(); });
  connect(&model_, &nb_app::AppModel::deviceKeyErrorChanged, this, [this] { refresh(); });
  refresh();
}

// Shows the key block, the error block or neither, as describeDeviceKey() decides. Texts of the
// parts not in use are emptied, so no old value stays behind in a hidden label.
void DeviceKeyRow::refresh() {
  look_ = describeDeviceKey(model_.deviceKey().get(), model_.deviceKeyError());
  key_->setVisible(look_.kind == DeviceKeyLook::Kind::key);
  error_->setVisible(look_.kind == DeviceKeyLook::Kind::error);
  value_->setText(look_.value);
  warning_->setText(look_.warning.value_or(QString()));
  warning_->setVisible(look_.warning.has_value());
  fingerprint_->setText(look_.fingerprint, Role::Text2);
  errorText_->setText(look_.kind == DeviceKeyLook::Kind::error ? look_.value : QString());
  // Joins the parts into one name for screen readers. With neither key nor error the name is
  // empty, because errorText_ was emptied just above; this line therefore has to follow the
  // setText() call.
  setAccessibleName(look_.kind == DeviceKeyLook::Kind::key
                        ? "This device's key, " + look_.value + ", " + look_.fingerprint
                        : errorText_->text());
}

// ---- the section ----

SyncSettingsSection::SyncSettingsSection(nb_app::AppModel& model, Screens screens, Push push,
                                         QWidget* parent)
    : QWidget(parent), model_(model), screens_(std::move(screens)), push_(std::move(push)) {
  // Everything below is built once. The groups a), b) and c) share one form section, and refresh()
  // picks the rows that are visible.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(22);
  alarm_ = new nb_design::FormSection({}, this);
  layout->addWidget(alarm_);
  alarm_->setPlain(true);
  // Sits inside the banner through the actions widget. refresh() fills it with the time and reason
  // of the alarm.
  alarmText_ = (new Text({}, NBFont::footnote, Role::Text2))->wrapping();
  auto* actions = new QWidget;
  actions->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* actionsLayout = new QVBoxLayout(actions);
  actionsLayout->setContentsMargins(0, 0, 0, 0);
  actionsLayout->addWidget(alarmText_);
  alarm_->addRow(
      nb_design::identified(new nb_design::NBBanner(nb_design::NBBanner::Kind::bad, kAlarmTitle,
                                                    QString(kAlarmMessage), actions),
                            "integrityBanner", kAlarmTitle));

  section_ = new nb_design::FormSection("Sync", this);
  layout->addWidget(section_);
  section_->setFooter(
      "Your vault is encrypted on this device before it is uploaded. The server only ever stores "
      "ciphertext.");
  // The value of this row stays empty until the refresh() at the end of the constructor.
  server_ = nb_design::identified(new detail::NavRow({}, "Server"), "serverSettings", "Server");
  section_->addRow(server_);
  connect(server_, &QAbstractButton::clicked, this,
          [this] { push_(new ServerSettingsView(model_, screens_)); });

  // a) signed in
  signedInAsValue_ = new Text({}, Role::Text2);
  signedInAs_ = section_->addLabeledRow("Signed in as", signedInAsValue_);
  adminNote_ = section_->addRow((new Text(kAdminNote, NBFont::subhead, Role::Text2))->wrapping());
  status_ = nb_design::identified(
      section_->addLabeledRow("Status", new SyncStatusRow(model_.sync())), "syncStatus", "Status");
  syncNow_ = nb_design::identified(new NBButton("Sync now", NBButton::Kind::quiet, false),
                                   "syncNow", "Sync now");
  syncNow_->setSymbol("arrow.triangle.2.circlepath");
  section_->addRow(syncNow_);
  // The model goes in as a parameter because a coroutine copies its parameters into its own frame.
  // A capture would live in the lambda object, which is gone at the end of this statement, while
  // the sync may still be suspended.
  connect(syncNow_, &QAbstractButton::clicked, this, [this] {
    // The result shows through the status row.
    (void)[](QPointer<nb_app::AppModel> owner)->Task<void> {
      if (owner) co_await owner->sync().sync(Trigger::manual);
    }
    (&model_);
  });
  signInAgain_ = nb_design::identified(new NBButton("Sign in again…", NBButton::Kind::quiet, false),
                                       "signInAgain", "Sign in again…");
  section_->addRow(signInAgain_);
  connect(signInAgain_, &QAbstractButton::clicked, this, &SyncSettingsSection::openSignIn);
  devices_ = nb_design::identified(new detail::NavRow({}, "Devices"), "devices", "Devices");
  section_->addRow(devices_);
  connect(devices_, &QAbstractButton::clicked, this, [this] {
    auto* view = new DevicesView(devicesContext(model_, screens_));
    // The view gets the current lock state at once, since the signal reports only later changes.
    // With the view as context object, the connection ends when the view is destroyed.
    view->setLocked(model_.isLocked());
    connect(&model_, &nb_app::AppModel::isLockedChanged, view,
            [view, this] { view->setLocked(model_.isLocked()); });
    push_(view);
  });
  signOutButton_ =
      nb_design::identified(new NBButton("Sign out of server", NBButton::Kind::danger, false),
                            "signOutServer", "Sign out of server");
  section_->addRow(signOutButton_);
  connect(signOutButton_, &QAbstractButton::clicked, this, &SyncSettingsSection::confirmSignOut);

  // b) the server takes its first account
  registerOnly_ =
      nb_design::identified(new detail::NavRow({}, "Register this vault with the server"),
                            "registerServer", "Register this vault with the server");
  section_->addRow(registerOnly_);

  // c) signed out
  auto* removed = new QWidget;
  auto* removedLine = new QHBoxLayout(removed);
  removedLine->setContentsMargins(0, 0, 0, 0);
  removedLine->addWidget(new nb_design::SymbolLabel("exclamationmark.shield", 16, Role::Danger));
  // The text comes from the error type itself, so this row and the deviceRevoked error use the
  // same words.
  const QString removedText = QString::fromStdString(
      nb_kit::VaultError(nb_kit::VaultError::Kind::deviceRevoked).errorDescription());
  removedLine->addWidget((new Text(removedText, Role::Danger))->wrapping(), 1);
  deviceRemoved_ = section_->addRow(nb_design::identified(removed, "deviceRemoved", removedText));
  signInButton_ =
      nb_design::identified(new NBButton("Sign in to server…", NBButton::Kind::quiet, false),
                            "signInServer", "Sign in to server…");
  section_->addRow(signInButton_);
  connect(signInButton_, &QAbstractButton::clicked, this, &SyncSettingsSection::openSignIn);
  invite_ = nb_design::identified(new detail::NavRow({}, "Register as a new account (invite)"),
                                  "registerInvite", "Register as a new account (invite)");
  section_->addRow(invite_);
  // Both rows lead to the same registration view. They differ in when they are shown: one for a
  // server whose setup is open, the other beside the sign-in button.
  for (auto* row : {registerOnly_, invite_}) {
    connect(row, &QAbstractButton::clicked, this,
            [this] { push_(new RegisterServerView(model_)); });
  }

  deviceKey_ = new DeviceKeyRow(model_);
  section_->addRow(deviceKey_);

  using M = nb_app::AppModel;
  // These signals, with the controller's below, cover the inputs of describeSyncSection(). A new
  // input there needs its signal added here, or the section shows an old state until something
  // else changes.
  for (auto signal : {&M::isLockedChanged, &M::serverURLChanged, &M::serverInfoChanged,
                      &M::accountDetailsChanged}) {
    connect(&model_, signal, this, &SyncSettingsSection::refresh);
  }
  using C = nb_kit_flows::SyncController;
  for (auto signal : {&C::isLoggedInChanged, &C::isSyncingChanged, &C::integrityAlarmChanged,
                      &C::pausedByChanged}) {
    connect(&model_.sync(), signal, this, &SyncSettingsSection::refresh);
  }
  refresh();
}

// Tells a server info request that is still running to stop, as no hide event is certain to come
// first.
SyncSettingsSection::~SyncSettingsSection() {
  appearance_.request_stop();
}

void SyncSettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A stop request cannot be taken back, so each appearance needs a new stop_source. After show,
  // hide and show again, the old source would hand out a token that is already stopped. The
  // request before the replacement ends the work of an earlier appearance that is still under way.
  appearance_.request_stop();
  appearance_ = std::stop_source();
  (void)[](QPointer<nb_app::AppModel> owner, std::stop_token stop)->Task<void> {
    // The model is checked once, before the call. The token moves along with the request, so
    // hideEvent() can stop it without knowing the task.
    if (owner) co_await owner->refreshServerInfo(std::move(stop));
  }
  (&model_, appearance_.get_token());
}

void SyncSettingsSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // What this appearance asked is of no use once the section is off screen.
  appearance_.request_stop();
}

void SyncSettingsSection::refresh() {
  // The lines below use the row pointers without checks, so nothing may run before the section
  // exists.
  if (!section_) return;
  const auto& sync = model_.sync();
  // The state is filled by position, so the order here must match the members of SyncSectionState.
  // sync and the account have several bool values in a row, and swapping two of them would still
  // compile.
  look_ = describeSyncSection({model_.isLocked(), model_.serverURL(), model_.serverInfo(),
                               model_.accountDetails(), sync.isLoggedIn(), sync.isSyncing(),
                               sync.integrityAlarm().has_value(), sync.pausedBy()});
  // The banner depends on the alarm alone, not on the group, so it also shows while signed out or
  // without a server address.
  alarm_->setVisible(sync.integrityAlarm().has_value());
  if (sync.integrityAlarm()) alarmText_->setText(integrityAlarmText(*sync.integrityAlarm()));
  server_->setValue(look_.serverValue);
  using Group = SyncSectionLook::Group;
  // A row of this group needs the flag and, where it has one, its own condition. Switching groups
  // thus hides all the others without a separate reset.
  const bool a = look_.group == Group::signedIn;
  signedInAs_->setVisible(a && look_.signedInAs.has_value());
  signedInAsValue_->setText(look_.signedInAs.value_or(QString()));
  adminNote_->setVisible(a && look_.adminNote);
  status_->setVisible(a);
  syncNow_->setVisible(a);
  // Enabled states are set for hidden rows as well, so a row is right from the moment it appears.
  syncNow_->setEnabled(look_.syncNowEnabled);
  signInAgain_->setVisible(a && look_.signInAgain);
  devices_->setVisible(a);
  signOutButton_->setVisible(a);
  registerOnly_->setVisible(look_.group == Group::registerOnly);
  registerOnly_->setEnabled(look_.actionsEnabled);
  // The sign-in button is there for the whole group, while the removed-device note and the invite
  // row depend on the reason for the pause and on the server info.
  const bool c = look_.group == Group::signIn;
  deviceRemoved_->setVisible(c && look_.deviceRemoved);
  signInButton_->setVisible(c);
  signInButton_->setEnabled(look_.actionsEnabled);
  invite_->setVisible(c && look_.inviteRow);
  invite_->setEnabled(look_.actionsEnabled);
}

void SyncSettingsSection::openSignIn() {
  // A second click while the sheet is open does nothing. The sheet goes over the whole window
  // rather than this section.
  if (signIn_) return;
  auto* sheet = new SignInAgainView(section_->window(), model_, screens_.screenContext);
  signIn_ = sheet;
  sheet->open();
}

void SyncSettingsSection::confirmSignOut() {
  // Keeps a second question from opening over the first.
  if (signOut_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, "Sign out of the server?",
                              "Sign out of the server?", QMessageBox::NoButton, section_->window());
  box->setInformativeText(
      "The vault stays on this device but stops syncing until you sign in again with your master "
      "password.");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Blocks only the window it belongs to; open() returns at once, so the answer arrives through
  // buttonClicked.
  box->setWindowModality(Qt::WindowModal);
  auto* out = box->addButton("Sign out", QMessageBox::DestructiveRole);
  out->setObjectName("confirmSignOut");
  box->addButton("Cancel", QMessageBox::RejectRole)->setObjectName("cancelSignOut");
  // Only the destructive button signs out. Escape counts as Cancel, the button with the reject
  // role, and ends at the comparison. The captured button belongs to the box that sends the
  // signal, so it is alive here.
  connect(box, &QMessageBox::buttonClicked, this, [this, out](auto* clicked) {
    if (clicked != out) return;
    (void)[](QPointer<nb_app::AppModel> owner)->Task<void> {
      // The box may be gone while this is suspended, so the coroutine holds nothing but the model
      // pointer.
      if (owner) co_await owner->signOutOfServer();
    }
    (&model_);
  });
  signOut_ = box;
  box->open();
}

}  // namespace nb_sync_screens
