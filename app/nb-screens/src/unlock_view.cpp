/*
 * Shows the screen of a locked vault and starts an unlock by master password or by system
 * authentication. state() gathers the model's answers and the two fields into a plain value; free
 * functions turn that value into what is shown and what is submitted, and refresh() puts the
 * result on the widgets. Edits in the fields and changes of the model lead to refresh(), while
 * changes of window visibility or application activity lead to checkAutomaticPrompt(). The unlock
 * runs as a detached coroutine, so the screen can be destroyed before it finishes.
 */
#include "nb_screens/unlock_view.hpp"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

namespace {
// The name of system authentication at the start of a sentence and inside one.
const QString kSystemAuthentication = QStringLiteral("System authentication");
const QString kSystemAuthenticationInline = QStringLiteral("system authentication");

// Narrows a window [start, end) from both sides and copies what is left. For a space, a tab, "N1"
// and a space, the size is 5, start stops at 2 and end at 4, so mid(2, 2) gives "N1". Line breaks
// and other white space stay. In a text of blanks alone, start meets end in the first loop and the
// result is empty.
QString trimSpacesAndTabs(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (start < end && blank(text[start]))
    ++start;
  while (end > start && blank(text[end - 1]))
    --end;
  return text.mid(start, end - start);
}
}  // namespace

// Depends on its argument alone, so the look can be checked without a widget. The notice and the
// system authentication button exclude each other: both need biometricUnlockEnabled, one with
// recheckDue and the other without it.
UnlockLook describeUnlock(const UnlockState& s) {
  UnlockLook look;
  if (s.biometricUnlockEnabled && s.recheckDue) {
    look.recheckNotice = QObject::tr(
                             "For your security, enter your master password every %1 "
                             "days. %2 works again right after.")
                             .arg(s.intervalDays)
                             .arg(kSystemAuthentication);
  }
  look.secretKeyField = s.needsSecretKey;
  // An empty Secret Key blocks the button only while the key is asked for; otherwise a password is
  // enough.
  look.unlockEnabled =
      !s.busy && !s.password.isEmpty() && !(s.needsSecretKey && s.secretKey.isEmpty());
  look.spinner = s.busy;
  if (s.biometricUnlockEnabled && !s.recheckDue) {
    look.biometricButton = QObject::tr("Unlock with %1").arg(kSystemAuthenticationInline);
  }
  look.differentKeyButton = !s.needsSecretKey;
  // With system authentication on offer the password field is not focused, since the prompt is the
  // expected way in.
  look.focusPassword = !s.biometricUnlockEnabled || s.recheckDue;
  return look;
}

// Repeats the password and busy checks of the look because Return in the password field calls
// submit() without going through the button. The password is passed on exactly as typed; only the
// Secret Key is trimmed.
std::optional<UnlockArguments> unlockArguments(const UnlockState& s) {
  if (s.password.isEmpty() || s.busy) return std::nullopt;
  UnlockArguments arguments{s.password, std::nullopt};
  if (s.needsSecretKey) arguments.secretKey = trimSpacesAndTabs(s.secretKey);
  return arguments;
}

bool promptAutomatically(bool biometricUnlockEnabled, bool recheckDue, bool sceneActive,
                         bool promptShown) {
  return biometricUnlockEnabled && !recheckDue && sceneActive && !promptShown;
}

UnlockView::UnlockView(ScreenContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  // The 32 added to 420 matches the left and right margins of 16 set below.
  auto* column = scrollingColumn(this, 420 + 32, {});
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(16, 48, 16, 48);
  stack->setSpacing(20);

  stack->addWidget(new NBLockup(1.0, column), 0, Qt::AlignHCenter);
  stack->addWidget(new Text(tr("Unlock your vault"), NBFont::display, Role::Text, column));
  notice_ = new Text({}, NBFont::subhead, Role::Text2, column);
  notice_->wrapping();
  stack->addWidget(notice_);

  password_ = identified(new NBTextField, "unlockPassword", tr("Master password"));
  password_->setSecure(true);
  submitsOnReturn(password_);
  stack->addWidget(new NBField(tr("Master password"), password_, column));

  secretKey_ = identified(new NBTextField, "unlockSecretKey", tr("Secret Key"));
  secretKey_->setMono(true);
  secretKey_->setPlaceholderText(QStringLiteral("N1-XXXXXX-XXXXX-\u2026"));
  secretKeyField_ = new NBField(tr("Secret Key"), secretKey_, column);
  secretKeyField_->setHint(
      tr("Only needed once on this device. It's on your Emergency Kit. Dashes are optional."));
  stack->addWidget(secretKeyField_);

  unlock_ = identified(new NBButton(tr("Unlock"), NBButton::Kind::primary, true, column), "unlock");
  stack->addWidget(unlock_);
  // Created without a label: refresh() sets the text and the accessible name when the button is
  // offered.
  biometric_ = new NBButton({}, NBButton::Kind::secondary, true, column);
  biometric_->setSymbol("faceid");
  biometric_->setObjectName("unlockBiometric");
  stack->addWidget(biometric_);
  differentKey_ = identified(
      new PlainButton(tr("Use a different Secret Key"), NBFont::footnote, Role::Primary, column),
      "useDifferentSecretKey");
  stack->addWidget(differentKey_, 0, Qt::AlignHCenter);
  stack->addStretch(1);

  connect(password_, &QLineEdit::returnPressed, this, &UnlockView::submit);
  connect(unlock_, &QAbstractButton::clicked, this, &UnlockView::submit);
  setDefaultButton(this, unlock_);
  connect(password_, &QLineEdit::textChanged, this, &UnlockView::refresh);
  connect(secretKey_, &QLineEdit::textChanged, this, &UnlockView::refresh);
  connect(biometric_, &QAbstractButton::clicked, this,
          [this] { detach(runBiometrics(context_.model)); });
  // refresh() comes before setFocus() so that the field is already shown when it takes the focus.
  connect(differentKey_, &QAbstractButton::clicked, this, [this] {
    needsSecretKey_ = true;
    refresh();
    secretKey_->setFocus();
  });
  // A changed model can alter the look and also make a prompt due, for example when system
  // authentication is switched on, so both are brought up to date.
  connect(context_.model, &ScreenModel::changed, this, [this] {
    refresh();
    checkAutomaticPrompt();
  });
  connect(&env(), &Environment::activityChanged, this, &UnlockView::checkAutomaticPrompt);
  refresh();
}

UnlockState UnlockView::state() const {
  const auto* model = context_.model;
  UnlockState s;
  s.biometricUnlockEnabled = model->biometricUnlockEnabled();
  // The recheck records (a settings file read each) matter only beside system authentication.
  if (s.biometricUnlockEnabled) {
    s.recheckDue = model->passwordRequired(env().now());
    s.intervalDays = model->recheckIntervalDays();
  }
  s.needsSecretKey = needsSecretKey_;
  s.busy = busy_;
  s.password = password_->text();
  s.secretKey = secretKey_->text();
  return s;
}

void UnlockView::refresh() {
  const UnlockLook look = describeUnlock(state());
  notice_->setVisible(look.recheckNotice.has_value());
  notice_->setText(look.recheckNotice.value_or(QString()));
  secretKeyField_->setVisible(look.secretKeyField);
  unlock_->setEnabled(look.unlockEnabled);
  unlock_->setBusy(look.spinner);
  biometric_->setVisible(look.biometricButton.has_value());
  if (look.biometricButton) {
    biometric_->setText(*look.biometricButton);
    biometric_->setAccessibleName(*look.biometricButton);
  }
  differentKey_->setVisible(look.differentKeyButton);
}

// The setup runs on the first show only, when window() is the window the view really sits in.
// Later shows just check the prompt.
void UnlockView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    // Must come before refresh(), which decides from it whether the Secret Key field is visible.
    needsSecretKey_ = !context_.model->hasStoredSecretKey();
    refresh();
    if (describeUnlock(state()).focusPassword) password_->setFocus();
    window()->installEventFilter(this);
  }
  checkAutomaticPrompt();
}

// Minimising, hiding or showing the window changes sceneActive(), and the window gets those
// events, not this view. The base class result is returned so that the window still handles them
// itself.
bool UnlockView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && (event->type() == QEvent::WindowStateChange ||
                              event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    checkAutomaticPrompt();
  }
  return QWidget::eventFilter(watched, event);
}

bool UnlockView::sceneActive() const {
  return env().appActive() && window()->isVisible() && !window()->isMinimized();
}

// Acts on changes, not on calls: promptKey_ holds the last result, and an equal one ends here.
// Minimising turns the key from true to false, which stores it without a prompt; restoring turns
// it back to true, which prompts again only if the model says that no prompt was shown.
void UnlockView::checkAutomaticPrompt() {
  if (!shown_) return;
  const auto* model = context_.model;
  const bool biometric = model->biometricUnlockEnabled();
  const bool recheckDue = biometric && model->passwordRequired(env().now());
  const bool offered = biometric && !recheckDue;
  // One run when the screen is shown and one each time the key changes.
  const bool key = offered && sceneActive();
  if (promptKey_ == key) return;
  // Stored before the prompt starts, so a call that comes back in here meanwhile finds an equal
  // key and returns.
  promptKey_ = key;
  if (promptAutomatically(biometric, recheckDue, sceneActive(), model->biometricPromptShown())) {
    detach(runBiometrics(context_.model));
  }
}

void UnlockView::submit() {
  const auto arguments = unlockArguments(state());
  if (!arguments) return;
  // Set before the coroutine starts: a second Return then gets no arguments from unlockArguments()
  // and cannot start another unlock.
  busy_ = true;
  refresh();
  detach(runUnlock(this, context_.model, *arguments));
}

// Takes its arguments by value because they must outlive submit(), and the view as a QPointer
// because the view may not. The model is a plain pointer and has to stay alive during the call.
Task<void> UnlockView::runUnlock(QPointer<UnlockView> self, ScreenModel* model,
                                 UnlockArguments arguments) {
  std::optional<SecretString> key;
  if (arguments.secretKey) key = SecretString(arguments.secretKey->toStdString());
  co_await model->unlock(SecretString(arguments.password.toStdString()), std::move(key));
  // The view may have been destroyed during the wait, so no member may be touched before this
  // check.
  if (!self) co_return;
  // Whatever happened: the password goes, the Secret Key stays as typed.
  self->password_->clear();
  // clear() has already run refresh() through textChanged, but with busy_ still set. The refresh()
  // after this line is the one that stops the spinner.
  self->busy_ = false;
  self->refresh();
}

// Touches nothing of the view, so it needs no QPointer and can finish after the view is gone.
Task<void> UnlockView::runBiometrics(ScreenModel* model) {
  co_await model->unlockWithBiometrics();
}

}  // namespace nb_screens
