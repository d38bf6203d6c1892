/*
 * Builds the pages and the sheet for changing the sync server, registering, signing in again and
 * signing in on a new computer. Each view follows one cycle: an edit calls refresh, which asks a
 * describe function how the button should look; a click sets the view's busy flag, refreshes and
 * starts a static coroutine that awaits the model. When the model answers, the coroutine resets
 * the flag, redraws and, depending on the result, closes the view or changes its state. The model
 * and the view may both be destroyed during an await, so both are held as QPointers and tested
 * after it.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "frame.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_sync_screens/account_screens.hpp"
#include "nb_sync_screens/app_screens.hpp"

namespace nb_sync_screens {

using nb_design::NBButton;
using nb_design::NBTextField;
using nb_design::Role;

namespace {

NBTextField* field(const char* identifier, const QString& name, bool secure = false,
                   bool mono = false) {
  auto* f = nb_design::identified(new NBTextField, identifier, name);
  f->setSecure(secure);
  f->setMono(mono);
  return f;
}

// A form over the whole page.
nb_design::FormView* pageForm(QWidget* page) {
  // The page gets its only layout here, without margins, so the form reaches the edges. Call this
  // once per page, as Qt refuses a second layout on the same widget.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView(page);
  layout->addWidget(form);
  return form;
}

void applyButton(NBButton* button, const ButtonLook& look) {
  button->setText(look.title);
  button->setAccessibleName(look.title);
  button->setEnabled(look.enabled);
  button->setBusy(look.busy);
}

}  // namespace

// ---- server settings ----

ServerSettingsView::ServerSettingsView(nb_app::AppModel& model, Screens screens, QWidget* parent)
    : NavPage("Sync server", parent),
      model_(model),
      fields_(new ServerFields(model.vaultPointer(), this, screens.fetch)) {
  auto* form = pageForm(this);
  fields_->addSections(form);
  saveSection_ = form->addSection();
  save_ = nb_design::identified(new NBButton("Save", NBButton::Kind::primary, false), "saveServer",
                                "Save");
  saveSection_->addRow(save_);
  connect(save_, &QAbstractButton::clicked, this, &ServerSettingsView::save);
  connect(fields_, &nb_screens::ServerFields::edited, this, &ServerSettingsView::refresh);
  // Signing in or out elsewhere while this page is open must lock or unlock the fields at once,
  // without waiting for an edit.
  connect(&model_.sync(), &nb_kit_flows::SyncController::isLoggedInChanged, this,
          &ServerSettingsView::refresh);
  refresh();
}

// Every appearance reloads the stored address and pins, so text typed but not saved is replaced
// when the page shows again.
void ServerSettingsView::appeared() {
  const auto prefill = serverPrefill(model_.serverURL(), model_.serverPins());
  fields_->setURL(prefill.url);
  fields_->setPrimaryPin(prefill.primaryPin);
  fields_->setBackupPin(prefill.backupPin);
  refresh();
}

void ServerSettingsView::refresh() {
  const auto look = describeServerSettings(fields_->url(), saving_, model_.sync().isLoggedIn());
  fields_->setEnabled(look.fieldsEnabled);
  save_->setEnabled(look.saveEnabled);
  save_->setBusy(look.saveBusy);
  if (look.footer) {
    saveSection_->setFooter(*look.footer);
  } else {
    saveSection_->clearFooter();
  }
}

void ServerSettingsView::save() {
  // A second call while a save is running would start a second coroutine, and the first to finish
  // would clear the flag for both.
  if (saving_) return;
  saving_ = true;
  refresh();
  run(this, &model_, fields_->url().toStdString(),
      pinsArgument(fields_->primaryPin(), fields_->backupPin()));
}

// Static, with its arguments by value: they live in the coroutine's frame, so the address and pins
// outlast the caller's temporaries and the page itself. Nothing here touches the page except
// through the tested pointer.
Task<void> ServerSettingsView::run(QPointer<ServerSettingsView> self,
                                   QPointer<nb_app::AppModel> model, std::string url,
                                   std::vector<std::string> pins) {
  if (!model) co_return;
  const bool saved = co_await model->saveServer(std::move(url), std::move(pins));
  if (!self) co_return;
  // The flag is cleared before the redraw so the button wakes up again. After a failed save the
  // page stays open with the typed text for another try.
  self->saving_ = false;
  self->refresh();
  if (saved) self->dismiss();
}

// ---- registration ----

RegisterServerView::RegisterServerView(nb_app::AppModel& model, QWidget* parent)
    : NavPage("Register vault", parent), model_(model) {
  auto* form = pageForm(this);
  auto* fields = form->addSection();
  email_ = field("registerEmail", "Email");
  token_ = field("setupToken", "Setup or invite code", false, true);
  password_ = field("registerPassword", "Master password", true);
  fields->addRow(new nb_design::NBField("Email", email_));
  fields->addRow(new nb_design::NBField("Setup or invite code", token_));
  fields->addRow(new nb_design::NBField("Master password", password_));
  fields->setFooter(kRegisterFooter);
  auto* actions = form->addSection();
  register_ = nb_design::identified(new NBButton("Register", NBButton::Kind::primary, false),
                                    "register", "Register");
  actions->addRow(register_);
  connect(register_, &QAbstractButton::clicked, this, &RegisterServerView::submit);
  // The setup code is watched like the others, though the button's state depends only on the
  // email, the password and the busy flag.
  for (auto* f : {email_, token_, password_}) {
    connect(f, &QLineEdit::textChanged, this, &RegisterServerView::refresh);
  }
  refresh();
}

void RegisterServerView::refresh() {
  applyButton(register_, describeRegister(email_->text(), password_->text(), busy_));
}

void RegisterServerView::submit() {
  // Asks the same rule that draws the button, so a direct call with a missing "@", an empty
  // password or a request in progress does nothing.
  if (!describeRegister(email_->text(), password_->text(), busy_).enabled) return;
  busy_ = true;
  refresh();
  run(this, &model_, nb_kit::SecretString(token_->text().toStdString()),
      email_->text().toStdString(), nb_kit::SecretString(password_->text().toStdString()));
}

Task<void> RegisterServerView::run(QPointer<RegisterServerView> self,
                                   QPointer<nb_app::AppModel> model, nb_kit::SecretString token,
                                   std::string email, nb_kit::SecretString password) {
  if (!model) co_return;
  const bool registered =
      co_await model->registerAccount(std::move(token), std::move(email), std::move(password));
  if (!self) co_return;
  // The password leaves the field whether or not registration worked. After a failure the button
  // therefore stays disabled until it is typed again, while the email and the code remain.
  self->password_->clear();
  self->busy_ = false;
  self->refresh();
  if (registered) self->dismiss();
}

// ---- signing in again ----

SignInAgainView::SignInAgainView(QWidget* parent, nb_app::AppModel& model,
                                 nb_screens::ScreenContext screens)
    : Sheet(parent, "Sign in"), model_(model) {
  // Closing the sheet deletes it, possibly while the model is still answering; the coroutine then
  // finds its pointer null and stops.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(420, 300);
  resize(480, 420);
  form_ = new nb_design::FormView(this);
  detail::frameSheet(this, "Sign in", form_, true);
  pending_ = new nb_screens::PendingApprovalContent(screens);
  form_->addWidget(pending_);
  auto* passwordSection = form_->addSection();
  password_ = field("signInPassword", "Master password", true);
  passwordSection->addRow(new nb_design::NBField("Master password", password_));
  passwordSection->setFooter(signInAgainFooter(model_.serverURL()));
  auto* actions = form_->addSection();
  button_ = nb_design::identified(new NBButton("Sign in", NBButton::Kind::primary, false), "signIn",
                                  "Sign in");
  actions->addRow(button_);
  connect(button_, &QAbstractButton::clicked, this, &SignInAgainView::submit);
  connect(password_, &QLineEdit::textChanged, this, &SignInAgainView::refresh);
  refresh();
}

void SignInAgainView::refresh() {
  pending_->setVisible(pendingState_);
  applyButton(button_, describeSignInAgain(password_->text(), busy_, pendingState_));
}

void SignInAgainView::submit() {
  if (!describeSignInAgain(password_->text(), busy_, pendingState_).enabled) return;
  busy_ = true;
  refresh();
  run(this, &model_, nb_kit::SecretString(password_->text().toStdString()));
}

// The outcome has three cases: true means the device awaits approval, false means sign-in is
// complete, and no value leaves the sheet as it was. The comparisons with std::optional matter,
// because a plain test of the outcome would only tell whether it holds a value, and would take
// false for true.
Task<void> SignInAgainView::run(QPointer<SignInAgainView> self, QPointer<nb_app::AppModel> model,
                                nb_kit::SecretString password) {
  if (!model) co_return;
  const auto outcome = co_await model->signInToServer(std::move(password));
  if (!self) co_return;
  self->busy_ = false;
  if (outcome == std::optional(true)) self->pendingState_ = true;
  self->refresh();
  if (outcome == std::optional(false)) self->accept();
}

// ---- a new computer's sign-in ----

NewDeviceSignInView::NewDeviceSignInView(nb_app::AppModel& model, Screens screens, QWidget* parent)
    : NavPage("Sign in", parent),
      model_(model),
      fields_(new ServerFields(model.vaultPointer(), this, screens.fetch)) {
  auto* form = pageForm(this);
  pending_ = new nb_screens::PendingApprovalContent(screens.screenContext);
  form->addWidget(pending_);
  fields_->addSections(form);
  auto* account = form->addSection("Your account");
  email_ = field("newDeviceEmail", "Email");
  password_ = field("newDevicePassword", "Master password", true);
  secretKey_ = field("newDeviceSecretKey", "Secret Key (N1-…)", false, true);
  account->addRow(new nb_design::NBField("Email", email_));
  account->addRow(new nb_design::NBField("Master password", password_));
  account->addRow(new nb_design::NBField("Secret Key (N1-…)", secretKey_));
  account->setFooter(kNewDeviceAccountFooter);
  auto* actions = form->addSection();
  button_ = nb_design::identified(new NBButton("Sign in", NBButton::Kind::primary, true),
                                  "newDeviceSignIn", "Sign in");
  startOver_ = nb_design::identified(new NBButton("Start over", NBButton::Kind::quiet, true),
                                     "startOver", "Start over");
  actions->addRow(button_);
  actions->addRow(startOver_);
  connect(button_, &QAbstractButton::clicked, this, &NewDeviceSignInView::submit);
  // Drops only the pending state and keeps the typed text. The server fields come back, and the
  // next submit saves the server again.
  connect(startOver_, &QAbstractButton::clicked, this, [this] {
    pendingState_ = false;
    refresh();
  });
  connect(fields_, &nb_screens::ServerFields::edited, this, &NewDeviceSignInView::refresh);
  for (auto* f : {email_, password_, secretKey_}) {
    connect(f, &QLineEdit::textChanged, this, &NewDeviceSignInView::refresh);
  }
  refresh();
}

void NewDeviceSignInView::appeared() {
  // The stored address fills the field only when it is blank, so an address already typed survives
  // leaving the page and coming back.
  if (fields_->url().isEmpty()) fields_->setURL(QString::fromStdString(model_.serverURL()));
  refresh();
}

void NewDeviceSignInView::refresh() {
  // The server fields hide while approval is pending, since a repeated attempt does not save them.
  // Their text is still read below: the button needs a non-empty address in both states.
  fields_->setShown(!pendingState_);
  pending_->setVisible(pendingState_);
  if (pendingState_) pending_->refresh();
  startOver_->setVisible(pendingState_);
  applyButton(button_, describeNewDeviceSignIn(fields_->url(), password_->text(),
                                               secretKey_->text(), busy_, pendingState_));
}

void NewDeviceSignInView::submit() {
  if (!describeNewDeviceSignIn(fields_->url(), password_->text(), secretKey_->text(), busy_,
                               pendingState_)
           .enabled) {
    return;
  }
  busy_ = true;
  refresh();
  // Captures everything typed before the first await, so later edits cannot mix into a running
  // attempt. On a first click pendingState_ is false and saveServer is true; once the outcome is
  // pending, the next click carries false and goes straight to signing in.
  Attempt attempt{!pendingState_,
                  fields_->url().toStdString(),
                  pinsArgument(fields_->primaryPin(), fields_->backupPin()),
                  email_->text().toStdString(),
                  nb_kit::SecretString(password_->text().toStdString()),
                  nb_kit::SecretString(secretKey_->text().toStdString())};
  run(this, &model_, std::move(attempt));
}

Task<void> NewDeviceSignInView::run(QPointer<NewDeviceSignInView> self,
                                    QPointer<nb_app::AppModel> model, Attempt attempt) {
  if (!model) co_return;
  // Starts true so that an attempt which skips saving still signs in; a failed save turns it false
  // and leaves the outcome without a value.
  bool go = true;
  // While approval is pending the server saved by the first attempt is reused.
  if (attempt.saveServer) {
    go = co_await model->saveServer(std::move(attempt.url), std::move(attempt.pins));
  }
  std::optional<bool> outcome;
  // The model is tested again because it may have gone while the server was being saved.
  if (go && model) {
    outcome = co_await model->signIn(std::move(attempt.email), std::move(attempt.password),
                                     std::move(attempt.secretKey));
  }
  if (!self) co_return;
  if (outcome == std::optional(true)) self->pendingState_ = true;
  // The password and Secret Key are cleared only once sign-in is complete. A pending or failed
  // attempt keeps them, because the next click sends them again.
  if (outcome == std::optional(false)) {
    self->password_->clear();
    self->secretKey_->clear();
  }
  self->busy_ = false;
  self->refresh();
}

}  // namespace nb_sync_screens
