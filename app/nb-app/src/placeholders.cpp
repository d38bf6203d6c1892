/*
 * Builds the plain Qt widgets of the vault window: a root that shows one page at a time, the pages
 * it chooses from, and a separate settings window. The AppModel is the state they share: a view
 * calls it, and its change signals bring the results back. RootView::follow() works out the page
 * from the model, so unlocking or locking changes the page without the views knowing the root.
 * Longer actions are coroutines whose tasks the click handlers drop. They hold a QPointer to their
 * view, because the page can be replaced while they wait, and failures reach the user through the
 * model's error message.
 */
#include "nb_app/placeholders.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "nb_app/browser_settings.hpp"
#include "nb_kit_platform/key_stores.hpp"

namespace nb_app {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The label has no parent yet; the layout it is added to gives it one, and with that an owner.
// paragraph() and secretField() hand out their widgets the same way.
QLabel* title(const QString& text) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setPixelSize(22);
  f.setBold(true);
  label->setFont(f);
  return label;
}

QLabel* paragraph(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  if (name != nullptr) label->setObjectName(name);
  return label;
}

// Hides what is typed. UnlockView sets the echo mode back to normal for the Secret Key, which has
// to be compared with the printed kit.
QLineEdit* secretField(const char* name, const QString& placeholder) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(placeholder);
  return field;
}

// A column of fixed width in the middle of the window.
QVBoxLayout* centred(QWidget* page, int width = 420) {
  auto* outer = new QVBoxLayout(page);
  auto* column = new QWidget;
  column->setFixedWidth(width);
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(12);
  // Stretches, not an alignment: an aligned item would lose the wrapped labels' height.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(column);
  row->addStretch();
  outer->addStretch();
  outer->addLayout(row);
  outer->addStretch();
  // Callers add their rows to this inner layout, not to the page's own, which holds just the
  // stretches around the column.
  return layout;
}

// The model's message under a form, kept up to date.
QLabel* messageLabel(AppModel& model, QWidget* owner) {
  auto* label = paragraph({}, "message");
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0xc6, 0x28, 0x28));
  label->setPalette(p);
  // The lambda holds the label unguarded and the connection ends with owner, so owner has to be
  // the view the label is placed in. Without an error the text becomes empty, which clears an old
  // message.
  const auto show = [&model, label] { label->setText(qs(model.errorMessage().value_or(""))); };
  QObject::connect(&model, &AppModel::errorMessageChanged, owner, show);
  // The signal reports later changes, so a message that was set before this page was built has to
  // be fetched once by hand.
  show();
  return label;
}

}  // namespace

// ---- root ----

RootView::RootView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // The layout belongs to this widget, and widgets added to it become children of the root.
  stack_ = new QStackedLayout(this);
  for (auto signal :
       {&AppModel::storageErrorChanged, &AppModel::hasAccountChanged, &AppModel::isLockedChanged}) {
    connect(&model_, signal, this, &RootView::follow);
  }
  page_ = Page::items;  // anything but the first page follow() picks
  follow();
}

// Chooses the page from the model's state and replaces the current one if it differs. It is called
// for each of the three signals and after CreateAccountView::continued, and calling it without a
// change does nothing.
void RootView::follow() {
  Page next = Page::items;
  // The order matters. After a storage error the model reports no account and a locked vault, and
  // without an account it also reports a locked vault. Asking isLocked() first would therefore
  // show the unlock page to someone who has nothing to unlock.
  if (model_.storageError()) {
    next = Page::storageError;
  } else if (!model_.hasAccount()) {
    next = Page::createAccount;
  } else if (model_.isLocked()) {
    next = Page::unlock;
  }
  // The count lets the first call through even when it picks the items page, which page_ already
  // names at that moment.
  if (next == page_ && stack_->count() > 0) return;
  // A new Secret Key stays on the screen until the user has seen it, whatever the state says.
  if (auto* create = qobject_cast<CreateAccountView*>(stack_->currentWidget());
      create != nullptr && create->showsKit()) {
    return;
  }
  // Set after the test above: while the kit keeps its page, page_ still names the old page, so the
  // next call sees the difference and tries again.
  page_ = next;
  QWidget* page = nullptr;
  switch (next) {
    case Page::storageError: {
      page = new QWidget;
      auto* column = centred(page, 520);
      column->addWidget(paragraph(qs(*model_.storageError()), "storageError"));
      break;
    }
    case Page::createAccount: {
      auto* create = new CreateAccountView(model_);
      // Queued, so that follow() replaces the view after the coroutine that emits the signal has
      // returned.
      connect(create, &CreateAccountView::continued, this, &RootView::follow, Qt::QueuedConnection);
      page = create;
      break;
    }
    case Page::unlock:
      page = new UnlockView(model_);
      break;
    case Page::items:
      page = new ItemListView(model_);
      break;
  }
  // This may run inside a signal from a button on the old page, as when Lock is clicked, so the
  // page is deleted later from the event loop and not here. Taking it out of the stack first keeps
  // the count right for the next call.
  while (stack_->count() > 0) {
    QWidget* old = stack_->widget(0);
    stack_->removeWidget(old);
    old->deleteLater();
  }
  stack_->addWidget(page);
  stack_->setCurrentWidget(page);
}

// ---- create account ----

CreateAccountView::CreateAccountView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  // Two panels share the column: form_ asks for the password and done_ shows the new key. create()
  // hides the one and shows the other, so the view itself stays the same throughout.
  auto* column = centred(this);
  form_ = new QWidget;
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(0, 0, 0, 0);
  form->addWidget(title("Create your vault"));
  form->addWidget(paragraph(
      "Choose a master password. Together with a Secret Key that Nimbrale makes for you, it "
      "opens your vault on this computer."));
  password_ = secretField("password", "Master password");
  repeat_ = secretField("repeat", "Master password again");
  form->addWidget(password_);
  form->addWidget(repeat_);
  auto* create = new QPushButton("Create Account");
  create->setObjectName("create");
  create->setDefault(true);
  form->addWidget(create, 0, Qt::AlignRight);
  column->addWidget(form_);

  done_ = new QWidget;
  auto* done = new QVBoxLayout(done_);
  done->setContentsMargins(0, 0, 0, 0);
  done->addWidget(title("Your Secret Key"));
  done->addWidget(paragraph(
      "Keep this key on your Emergency Kit: you need it with your master password to unlock on "
      "a new computer. Save the kit and print it or keep it somewhere safe."));
  key_ = new QLabel;
  key_->setObjectName("secretKey");
  // Lets the user select and copy the key with the mouse.
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono("JetBrains Mono");
  mono.setPixelSize(17);
  key_->setFont(mono);
  done->addWidget(key_);
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton("Save Emergency Kit\u2026");
  save->setObjectName("saveKit");
  auto* next = new QPushButton("Continue");
  next->setObjectName("continue");
  next->setDefault(true);
  buttons->addWidget(save);
  buttons->addStretch();
  buttons->addWidget(next);
  done->addLayout(buttons);
  done_->hide();
  column->addWidget(done_);
  // Below both panels, so that a warning set while the account was made, such as a key that the
  // keyring did not take, is still readable next to the key.
  message_ = messageLabel(model_, this);
  column->addWidget(message_);

  // Here this-> is needed: the local button named create hides the method. The same goes for
  // unlock in UnlockView.
  connect(create, &QPushButton::clicked, this, [this] { (void)this->create(); });
  connect(save, &QPushButton::clicked, this, [this] { (void)saveKit(); });
  connect(next, &QPushButton::clicked, this, [this]() -> Task<void> {
    // self lives in the coroutine's frame, so it can still be tested after the wait when the view,
    // and this lambda with it, is gone.
    QPointer<CreateAccountView> self(this);
    // createAccount() leaves hasAccount() false until the state is loaded. Without this step
    // follow() would find no account and stay on the create page.
    co_await model_.loadState();
    if (!self) co_return;
    // Set before the signal, so that whoever receives it finds the view already marked as
    // finished.
    continued_ = true;
    Q_EMIT continued();
  });
}

// Gives a null string until create() has stored a key.
QString CreateAccountView::secretKey() const {
  return secretKey_ ? QString::fromUtf8(secretKey_->c_str()) : QString();
}

// Different passwords end the attempt with both fields still filled, so that the user can correct
// one. Otherwise the fields are emptied before the wait and the password goes on in the moved
// SecretString. If the model returns no key, it has set the message and the form stays.
Task<void> CreateAccountView::create() {
  QPointer<CreateAccountView> self(this);
  if (password_->text() != repeat_->text()) {
    model_.setErrorMessage("The two passwords are not the same.");
    co_return;
  }
  model_.setErrorMessage(std::nullopt);
  SecretString password(password_->text().toStdString());
  password_->clear();
  repeat_->clear();
  auto key = co_await model_.createAccount(std::move(password));
  if (!self || !key) co_return;
  // Stored before the label is set, because secretKey() reads the member.
  secretKey_ = std::move(*key);
  key_->setText(secretKey());
  form_->hide();
  done_->show();
}

// Passes the key this view holds, so the kit does not depend on the keyring having kept it. No
// kit, or a cancelled file dialog, ends the action without a message from here.
Task<void> CreateAccountView::saveKit() {
  QPointer<CreateAccountView> self(this);
  auto kit = co_await model_.emergencyKit(secretKey_);
  if (!self || !kit) co_return;
  const QString path = QFileDialog::getSaveFileName(
      this, "Save Emergency Kit", QString::fromUtf8(nb_kit_platform::EmergencyKit::fileName.data()),
      "PDF (*.pdf)");
  // An empty path is how the dialog reports that it was cancelled.
  if (path.isEmpty()) co_return;
  if (auto written =
          nb_kit_platform::EmergencyKitDocument{kit->pdfData()}.write(path.toStdString());
      !written) {
    model_.setErrorMessage("The Emergency Kit could not be saved (" + written.error() + ").");
  }
}

// ---- unlock ----

UnlockView::UnlockView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* column = centred(this, 380);
  column->addWidget(title("Unlock Nimbrale"));
  password_ = secretField("password", "Master password");
  column->addWidget(password_);
  secretKey_ = secretField("secretKey", "Secret Key (N1-\u2026)");
  secretKey_->setEchoMode(QLineEdit::Normal);
  // Looked up once, when the page is built. follow() builds a new unlock page after a lock, so the
  // field and its note then match what is stored at that time.
  const bool stored = model_.secretKeys().load().has_value();
  secretKey_->setVisible(!stored);
  column->addWidget(secretKey_);
  if (!stored) {
    column->addWidget(paragraph(
        model_.keyringAvailable()
            ? "Enter the Secret Key from your Emergency Kit once; Nimbrale keeps it in your "
              "keyring for the next unlock."
            : "No keyring is running on this computer, so Nimbrale cannot keep your Secret Key: "
              "enter it from your Emergency Kit at each unlock.",
        "secretKeyNote"));
  }
  auto* buttons = new QHBoxLayout;
  // Present if biometric unlock is on when the page is built.
  if (model_.biometricUnlockEnabled()) {
    auto* biometric = new QPushButton("Unlock with system authentication");
    biometric->setObjectName("biometric");
    connect(biometric, &QPushButton::clicked, this,
            [this] { (void)model_.unlockWithBiometrics(); });
    buttons->addWidget(biometric);
  }
  buttons->addStretch();
  auto* unlock = new QPushButton("Unlock");
  unlock->setObjectName("unlock");
  unlock->setDefault(true);
  buttons->addWidget(unlock);
  column->addLayout(buttons);
  message_ = messageLabel(model_, this);
  column->addWidget(message_);
  connect(unlock, &QPushButton::clicked, this, [this] { (void)this->unlock(); });
  // Outside a QDialog a default button does not answer the Return key, so the field is connected
  // by hand.
  connect(password_, &QLineEdit::returnPressed, this, [this] { (void)this->unlock(); });
}

// One page can be shown several times, for example when a minimised window comes back.
// biometricPromptShown() then keeps the prompt from opening again.
void UnlockView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  password_->setFocus();
  offerBiometrics();
}

void UnlockView::offerBiometrics() {
  // Four conditions: the switch is on, no prompt has been shown for this lock, the password is not
  // due again, and the window is in front. The Lock button calls lock(true), which counts the
  // prompt as shown, so someone who locks by hand is not asked at once; after an idle lock the
  // prompt is offered.
  if (model_.biometricUnlockEnabled() && !model_.biometricPromptShown() &&
      !model_.passwordRecheck().passwordRequired(std::chrono::system_clock::now()) &&
      window()->isActiveWindow()) {
    (void)model_.unlockWithBiometrics();
  }
}

Task<void> UnlockView::unlock() {
  QPointer<UnlockView> self(this);
  model_.setErrorMessage(std::nullopt);
  SecretString password(password_->text().toStdString());
  std::optional<SecretString> key;
  // A hidden or empty field passes no key, and the model then uses the stored one or asks for it.
  if (secretKey_->isVisible() && !secretKey_->text().isEmpty()) {
    key = SecretString(secretKey_->text().toStdString());
  }
  co_await model_.unlock(std::move(password), std::move(key));
  // Emptied after a failed attempt too. After a successful one the root may already have deleted
  // this page, hence the test.
  if (self) password_->clear();
}

// ---- items ----

ItemListView::ItemListView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(title("All Items"));
  bar->addStretch();
  auto* settings = new QPushButton("Settings");
  settings->setObjectName("settings");
  auto* lock = new QPushButton("Lock");
  lock->setObjectName("lock");
  bar->addWidget(settings);
  bar->addWidget(lock);
  layout->addLayout(bar);
  list_ = new QListWidget;
  list_->setObjectName("items");
  list_->setSpacing(4);
  layout->addWidget(list_);
  layout->addWidget(messageLabel(model_, this));
  connect(lock, &QPushButton::clicked, this, [this] { model_.lock(true); });
  connect(settings, &QPushButton::clicked, this, [this] {
    QWidget* w = settingsWindow(model_);
    w->show();
    w->raise();
    w->activateWindow();
  });
  connect(&model_, &AppModel::itemsChanged, this, &ItemListView::fill);
  // The signal covers later changes; this call shows the items that are already there.
  fill();
}

// Rebuilds the whole list, so a selection does not survive a change. A title "Bank" with the
// username "alice" gives one row of two lines; without a username the row is the title alone.
void ItemListView::fill() {
  list_->clear();
  for (const auto& item : model_.items()) {
    QString text = qs(item.title);
    if (item.username && !item.username->empty()) text += "\n" + qs(*item.username);
    list_->addItem(text);
  }
  // This hint is an ordinary row: an empty vault gives a list with a count of 1, not 0.
  if (model_.items().empty()) list_->addItem("No items yet.");
}

// ---- settings ----

SettingsView::SettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  auto* security = new QLabel("Security");
  QFont bold = security->font();
  bold.setBold(true);
  security->setFont(bold);
  layout->addWidget(security);

  auto* form = new QFormLayout;
  auto* idle = new QComboBox;
  idle->setObjectName("idle");
  for (const auto timeout : AutoLockPolicy::allCases) {
    idle->addItem(QString::fromUtf8(AutoLockPolicy::label(timeout).data()),
                  static_cast<int>(timeout));
  }
  // Selects the entry by its stored value, not by its position, so the order of the entries can
  // change freely.
  const auto showPolicy = [&model, idle] {
    idle->setCurrentIndex(idle->findData(static_cast<int>(model.policy().idleTimeout_)));
  };
  showPolicy();
  form->addRow("Lock after", idle);
  auto* background = new QCheckBox("Lock when Nimbrale is in the background");
  background->setObjectName("lockOnBackground");
  background->setChecked(model_.policy().lockOnBackground);
  form->addRow(QString(), background);
  auto* biometric = new QCheckBox("Unlock with system authentication");
  biometric->setObjectName("biometric");
  biometric->setChecked(model_.biometricUnlockEnabled());
  form->addRow(QString(), biometric);
  layout->addLayout(form);
  auto* lock = new QPushButton("Lock Now");
  lock->setObjectName("lock");
  layout->addWidget(lock, 0, Qt::AlignLeft);
  layout->addWidget(messageLabel(model_, this));

  if (BrowserIntegration* browser = model_.browser()) {
    layout->addWidget(new BrowserSettingsSection(*browser));
  }
  layout->addStretch();

  // activated comes from a choice by the user and not from setCurrentIndex(), so showPolicy() can
  // update the box without writing the policy back.
  connect(idle, &QComboBox::activated, this, [this, idle] {
    // The policy is set as a whole, so the current one is copied first and the other setting keeps
    // its value.
    auto policy = model_.policy();
    policy.idleTimeout_ = static_cast<AutoLockPolicy::IdleTimeout>(idle->currentData().toInt());
    model_.setPolicy(policy);
  });
  // Connected after the setChecked() above, since toggled also fires for changes made in code and
  // would write the settings just by opening the window.
  connect(background, &QCheckBox::toggled, this, [this](bool on) {
    auto policy = model_.policy();
    policy.lockOnBackground = on;
    model_.setPolicy(policy);
  });
  // clicked and not toggled: the handler below calls setChecked() when the model changes, and that
  // must not ask the model to switch again.
  connect(biometric, &QCheckBox::clicked, this,
          [this](bool on) { (void)model_.setBiometricUnlock(on); });
  connect(&model_, &AppModel::biometricUnlockEnabledChanged, biometric,
          [this, biometric] { biometric->setChecked(model_.biometricUnlockEnabled()); });
  connect(&model_, &AppModel::policyChanged, idle, showPolicy);
  connect(lock, &QPushButton::clicked, this, [this] { model_.lock(true); });
}

// One window serves the whole process. Closing it hides it, and the next call returns the same
// one, still bound to the model of the first call. If it has been deleted, the QPointer is null
// and a new one is built.
QWidget* settingsWindow(AppModel& model) {
  static QPointer<QWidget> window;
  if (!window) {
    window = new SettingsView(model);
    window->setWindowTitle("Settings");
    window->resize(560, 560);
  }
  return window;
}

}  // namespace nb_app
