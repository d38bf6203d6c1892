/*
 * Builds the settings page and the window around it on top of a SettingsSource, whose callbacks
 * and stored defaults hold the real state. Controls write through the source, and refresh() reads
 * it back into them; the theme and appearance pickers get their values in the constructor. The
 * switches for theme sync and biometric unlock undo their own click and wait for that read.
 * Signing out and deleting the account each open a window-modal dialog, and signing out asks a
 * second time if the first attempt reports a problem.
 */
#include "nb_vault/settings_window.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"

namespace nb_vault {

using nb_design::qstring;

using nb_design::NBButton;
using nb_design::Role;

namespace {

constexpr const char* kAppearanceKey = "appearance";
constexpr const char* kColorThemeKey = "colorTheme";
constexpr const char* kThemeSyncKey = "colorTheme.sync";

// Takes the task over and drops it, so the caller neither waits nor gets a result. What the page
// shows afterwards comes from the source.
void detach(nb_kit::Task<void> task) {
  (void)task;
}

// Returns the box without buttons and unopened: the caller adds them and calls open(). The box
// deletes itself on closing, so a plain pointer to it is no good after that. Plain text matters
// because the message can carry a problem text from elsewhere, which must appear literally.
QMessageBox* question(QWidget* parent, const char* id, const QString& title,
                      const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
  box->setObjectName(QString::fromLatin1(id));
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(message);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

SettingsView::SettingsView(SettingsSource source, QWidget* parent)
    : nb_design::NavPage(QStringLiteral("Settings"), parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView(this, 460);
  layout->addWidget(form);

  // Appearance.
  auto* look = form->addSection(QStringLiteral("Appearance"));
  look->setFooter(
      QStringLiteral("With this on, your theme is saved in your encrypted vault and "
                     "follows you to every device where it's on too."));
  // A stored name that matches no theme falls back to spruce.
  const auto stored = source_.sharedDefaults->string(kColorThemeKey);
  swatches_ = new ThemeSwatches(
      nb_design::colorTheme(stored.value_or("")).value_or(nb_design::NBColorTheme::spruce),
      [this](nb_design::NBColorTheme t) { chooseTheme(t); }, this);
  look->addRow(swatches_);
  appearance_ = nb_design::identified(
      new nb_design::Segmented(
          {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}, this),
      "appearance", QStringLiteral("Light or dark"));
  // Both a missing entry and an unknown name end up as the system appearance.
  const auto appearance =
      nb_design::appearance(source_.standardDefaults->string(kAppearanceKey).value_or("system"));
  appearance_->setSelected(static_cast<int>(appearance.value_or(nb_design::NBAppearance::system)));
  // Connected after the stored value is set, so loading it can't count as the user's choice.
  connect(appearance_, &nb_design::Segmented::selectedChanged, this,
          [this](int index) { chooseAppearance(index); });
  look->addLabeledRow(QStringLiteral("Light or dark"), appearance_);
  syncTheme_ = nb_design::identified(
      new nb_design::Switch(QStringLiteral("Same theme on all my devices"), this), "syncTheme",
      QStringLiteral("Same theme on all my devices"));
  connect(syncTheme_, &QAbstractButton::clicked, this, [this](bool on) {
    // The model stores the flag; the switch shows what is stored.
    syncTheme_->setChecked(!on);
    if (source_.setThemeSync) detach(source_.setThemeSync(on));
  });
  look->addRow(syncTheme_);

  // Security.
  security_ = form->addSection(QStringLiteral("Security"));
  autoLock_ =
      nb_design::identified(new QComboBox(this), "autoLock", QStringLiteral("Auto-lock after"));
  for (const auto t : nb_kit_flows::AutoLockPolicy::allCases)
    autoLock_->addItem(qstring(nb_kit_flows::AutoLockPolicy::label(t)), static_cast<int>(t));
  // activated comes only from the user's picks, not from setCurrentIndex(), so refresh() can set
  // the box without writing the policy back.
  connect(autoLock_, &QComboBox::activated, this, [this](int index) {
    // Starts from the current policy and changes one field, which leaves the others, such as
    // lockOnBackground, as they are.
    auto policy = source_.policy();
    policy.idleTimeout_ =
        static_cast<nb_kit_flows::AutoLockPolicy::IdleTimeout>(autoLock_->itemData(index).toInt());
    source_.setPolicy(policy);
  });
  security_->addLabeledRow(QStringLiteral("Auto-lock after"), autoLock_);
  // The label is too long for one line beside the switch at this width: it wraps.
  const QString sleepLabel = QStringLiteral("Lock when the computer sleeps or the screen locks");
  lockOnSleep_ = nb_design::identified(new nb_design::Switch({}, this), "lockOnSleep", sleepLabel);
  connect(lockOnSleep_, &QAbstractButton::clicked, this, [this](bool on) {
    auto policy = source_.policy();
    policy.lockOnBackground = on;
    source_.setPolicy(policy);
  });
  auto* sleepRow = new QWidget(this);
  auto* sleepLayout = new QHBoxLayout(sleepRow);
  sleepLayout->setContentsMargins(0, 0, 0, 0);
  sleepLayout->setSpacing(12);
  auto* sleepText = new nb_design::Text(sleepLabel, Role::Text, sleepRow);
  sleepText->setWordWrap(true);
  sleepLayout->addWidget(sleepText, 1);
  sleepLayout->addWidget(lockOnSleep_);
  security_->addRow(sleepRow);
  biometric_ = nb_design::identified(new nb_design::Switch({}, this), "biometricUnlock");
  // As the switch keeps showing the old state, a change that doesn't go through needs no undoing
  // here.
  connect(biometric_, &QAbstractButton::clicked, this, [this](bool on) {
    biometric_->setChecked(!on);  // the model's state comes back through refresh()
    if (source_.setBiometricUnlock) detach(source_.setBiometricUnlock(on));
  });
  security_->addRow(biometric_);
  recheck_ = nb_design::identified(new QComboBox(this), "recheckInterval",
                                   QStringLiteral("Ask for master password"));
  for (const auto i : nb_kit::PasswordRecheck::kAllIntervals)
    recheck_->addItem(QString::fromStdString(nb_kit::PasswordRecheck::label(i)),
                      static_cast<int>(i));
  connect(recheck_, &QComboBox::activated, this, [this](int index) {
    // The interval travels as item data, so the order of the entries carries no meaning.
    source_.setRecheckInterval(
        static_cast<nb_kit::PasswordRecheck::Interval>(recheck_->itemData(index).toInt()));
  });
  // The whole row is kept, so refresh() can hide the label together with the box.
  recheckRow_ = security_->addLabeledRow(QStringLiteral("Ask for master password"), recheck_);

  // The sections of other screens.
  const SettingsPush push = [this](nb_design::NavPage* page) {
    // Looks for the stack at the time of the push: during construction there is none yet, since
    // SettingsWindow creates this view first and then wraps it in a NavStack. The nearest
    // enclosing stack gets the page.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* stack = qobject_cast<nb_design::NavStack*>(w)) {
        stack->push(page);
        return;
      }
    }
    // The page was handed over by the caller. Outside a stack nobody would take it, so it is
    // deleted here.
    delete page;
  };
  // The order of this array is the order on the page. A source may leave a section out, either by
  // an empty function or by one that returns null.
  for (const auto* make : {&source_.syncSection, &source_.browserSection,
                           &source_.importExportSection, &source_.emergencyKitSection}) {
    if (!*make) continue;
    if (QWidget* section = (*make)(push)) form->addWidget(section);
  }

  // Account.
  account_ = form->addSection(QStringLiteral("Account"));
  signOut_ =
      nb_design::identified(new NBButton(QStringLiteral("Sign Out of This Computer\u2026"),
                                         NBButton::Kind::quiet, false, this),
                            "signOutDevice", QStringLiteral("Sign Out of This Computer\u2026"));
  signOut_->setSymbol("rectangle.portrait.and.arrow.right");
  connect(signOut_, &QAbstractButton::clicked, this, &SettingsView::askToSignOut);
  account_->addRow(signOut_);
  deleteAccount_ = nb_design::identified(
      new NBButton(QStringLiteral("Delete Account\u2026"), NBButton::Kind::danger, false, this),
      "deleteAccount", QStringLiteral("Delete Account\u2026"));
  connect(deleteAccount_, &QAbstractButton::clicked, this, &SettingsView::askToDeleteAccount);
  account_->addRow(deleteAccount_);

  // Lock now and the version.
  auto* last = form->addSection();
  lockNow_ = nb_design::identified(
      new NBButton(QStringLiteral("Lock now"), NBButton::Kind::quiet, false, this), "lockNow",
      QStringLiteral("Lock now"));
  lockNow_->setSymbol("lock");
  connect(lockNow_, &QAbstractButton::clicked, this, [this] {
    if (source_.lock) source_.lock();
  });
  last->addRow(lockNow_);
  // The program's own version when it set one, else this build's.
  const QString programVersion = QCoreApplication::applicationVersion();
  version_ = new nb_design::Text(
      programVersion.isEmpty() ? QStringLiteral(NB_VERSION) : programVersion, Role::Text2, this);
  version_->setObjectName(QStringLiteral("version"));
  last->addLabeledRow(QStringLiteral("Version"), version_);

  alert_ = new nb_design::MessageAlert(this, [this] {
    // Clears the message in the source once the alert calls back, or the next refresh() would show
    // it again. An already empty message isn't written a second time.
    if (source_.errorMessage && source_.errorMessage()) source_.setErrorMessage(std::nullopt);
  });
  // Comes last because it touches controls from all the sections, and the alert as well.
  refresh();
}

SettingsView::~SettingsView() = default;

void SettingsView::refresh() {
  // Marks changes made from here as the page's own, so chooseAppearance() ignores any that reach
  // it.
  refreshing_ = true;
  // Takes the state once and lets settingsControls() decide. An empty server URL counts as no
  // server, which hides the sign-out button.
  const auto c = settingsControls({
      .locked = source_.isLocked(),
      .biometryAvailable = source_.biometryAvailable(),
      .biometryName = source_.biometryName(),
      .biometricUnlockEnabled = source_.biometricUnlockEnabled(),
      .serverConfigured = !source_.serverURL().empty(),
  });
  syncTheme_->setChecked(source_.sharedDefaults->boolean(kThemeSyncKey).value_or(false));
  syncTheme_->setEnabled(c.syncThemeEnabled);
  const auto policy = source_.policy();
  // findData() returns -1 for a value that has no entry, and the box then shows no selection
  // rather than a wrong one.
  autoLock_->setCurrentIndex(autoLock_->findData(static_cast<int>(policy.idleTimeout_)));
  autoLock_->setEnabled(c.autoLockEnabled);
  lockOnSleep_->setChecked(policy.lockOnBackground);
  lockOnSleep_->parentWidget()->setEnabled(c.lockOnSleepEnabled);  // with its label
  biometric_->setText(c.biometricTitle);
  biometric_->setAccessibleName(c.biometricTitle);
  biometric_->setChecked(source_.biometricUnlockEnabled());
  biometric_->setEnabled(c.biometricEnabled);
  recheck_->setCurrentIndex(recheck_->findData(static_cast<int>(source_.recheckInterval())));
  recheck_->setEnabled(c.recheckEnabled);
  recheckRow_->setVisible(c.recheckShown);
  security_->setFooter(c.securityFooter);
  signOut_->setVisible(c.signOutShown);
  signOut_->setEnabled(c.signOutEnabled);
  deleteAccount_->setEnabled(c.deleteAccountEnabled);
  account_->setFooter(c.accountFooter);
  lockNow_->setEnabled(c.lockNowEnabled);
  // The callback may be absent, which counts as no message. Passing nothing on is also how the
  // alert learns that an earlier message is gone.
  const auto message = source_.errorMessage ? source_.errorMessage() : std::nullopt;
  alert_->show(message ? std::optional(QString::fromStdString(*message)) : std::nullopt);
  refreshing_ = false;
}

void SettingsView::chooseTheme(nb_design::NBColorTheme theme) {
  const std::string raw(nb_design::rawValue(theme));
  // Clicking the theme already stored ends here, so it causes neither a write nor a push.
  if (source_.sharedDefaults->string(kColorThemeKey) == raw) return;
  // Stored before the push, which takes no argument and so can't be told the new theme directly.
  source_.sharedDefaults->set(kColorThemeKey, raw);
  if (source_.pushThemeToVault) detach(source_.pushThemeToVault());
}

// The index picks from kAllAppearances, so the labels given to the segmented control must keep
// that order: index 2 is "Dark" and the third entry. A negative index means no choice and would
// turn into a huge position when cast to std::size_t.
void SettingsView::chooseAppearance(int index) {
  if (refreshing_ || index < 0) return;
  const std::string raw(
      nb_design::rawValue(nb_design::kAllAppearances[static_cast<std::size_t>(index)]));
  // A missing entry counts as "system", so picking System before anything was stored writes
  // nothing.
  if (source_.standardDefaults->string(kAppearanceKey).value_or("system") == raw) return;
  source_.standardDefaults->set(kAppearanceKey, raw);
  if (source_.pushThemeToVault) detach(source_.pushThemeToVault());
}

void SettingsView::askToSignOut() {
  // Ignores the request while the button is disabled, as it is with a locked vault, or while a
  // question is already open.
  if (!signOut_->isEnabled() || signOutQuestion_) return;
  const auto texts = signOutQuestion();
  auto* box = question(this, "signOutQuestion", texts.title, texts.message);
  auto* confirm = box->addButton(texts.confirm, QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("confirmSignOut"));
  auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  // This first attempt passes false, so a problem leads to showProblem() instead of discarding
  // unsynced changes.
  connect(confirm, &QAbstractButton::clicked, this,
          [this] { detach(signOut(QPointer<SettingsView>(this), false)); });
  signOutQuestion_ = box;
  box->open();
}

// Second stage of signing out, reached when the attempt that keeps unsynced changes reports a
// problem. Cancel is again the default, and ends the matter with no further call.
void SettingsView::showProblem(const QString& problem) {
  const auto texts = signOutProblem(problem);
  auto* box = question(this, "signOutProblem", texts.title, texts.message);
  auto* anyway = box->addButton(texts.confirm, QMessageBox::DestructiveRole);
  anyway->setObjectName(QStringLiteral("signOutAnyway"));
  auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  // The lock is checked at the click, not when the box opens, because the vault can lock while the
  // question is waiting.
  connect(anyway, &QAbstractButton::clicked, this, [this] {
    // Dropping unsynced changes needs an open vault, like everything that weakens it.
    if (source_.isLocked()) return;
    detach(signOut(QPointer<SettingsView>(this), true));
  });
  signOutProblem_ = box;
  box->open();
}

// No problem means nothing is left to do here. With discardUnsynced false, a problem brings up the
// second question; with true there is nothing further to offer, so the problem goes into the
// source as the error message, and refresh() shows it in the alert.
nb_kit::Task<void> SettingsView::signOut(QPointer<SettingsView> self, bool discardUnsynced) {
  // Copied into the frame first, because the view that owns the original may be destroyed while
  // the call is under way.
  auto signOutDevice = self->source_.signOutDevice;
  const auto problem = co_await signOutDevice(discardUnsynced);
  // A successful sign-out may take this page down with it, so the pointer is tested before any
  // use.
  if (!self || !problem) co_return;
  if (!discardUnsynced) {
    self->showProblem(QString::fromStdString(*problem));
  } else {
    self->source_.setErrorMessage(*problem);
    self->refresh();
  }
}

void SettingsView::askToDeleteAccount() {
  if (!deleteAccount_->isEnabled() || deleteSheet_) return;
  // The sheet gets the callback itself and runs the deletion on its own; this view only makes sure
  // that one sheet is open at a time.
  auto* sheet = new DeleteAccountSheet(source_.deleteAccount, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  deleteSheet_ = sheet;
  sheet->open();
}

SettingsWindow::SettingsWindow(SettingsSource source, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Settings"));
  // Matches the 460 the view gives its form. As the width is fixed, the resize() below only sets
  // the starting height of 760.
  setFixedWidth(460);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view has to exist before the stack, which takes it as its first page.
  view_ = new SettingsView(std::move(source));
  stack_ = new nb_design::NavStack(view_, this);
  layout->addWidget(stack_);
  resize(460, 760);
}

}  // namespace nb_vault
