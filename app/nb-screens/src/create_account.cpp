/*
 * Builds the page that creates a vault, optionally registers its account with a server, and then
 * shows the new Secret Key and its Emergency Kit. State flows one way: the widgets and the stage
 * are gathered into a CreateAccountState, describeCreateAccount turns that into a look, and
 * refresh applies the look to the sections. Pressing the action runs a coroutine that checks the
 * server, creates the vault and registers, in that order. A refused registration moves to the
 * registerFailed stage, where the user can try again or skip, and the kept key lets both paths end
 * in the done stage.
 */
#include "nb_screens/create_account.hpp"

#include <QHBoxLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_screens/server_fields.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

namespace {
// The 26 regional indicator code points, both ends included; a flag emoji is a pair of them.
bool regionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
}  // namespace

int graphemeCount(const QString& text) {
  // Qt 6.4 pairs the regional indicators of flags wrongly after an emoji: inside a run of them
  // its breaks are replaced by one after every second indicator.
  const std::u32string points = text.toStdU32String();
  // Both neighbours of the index must be indicators, so the start and the end of the text never
  // count as inside a run.
  const auto inRun = [&](std::size_t at) {  // a break here would split two indicators
    return at > 0 && at < points.size() && regionalIndicator(points[at - 1]) &&
           regionalIndicator(points[at]);
  };
  int count = 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t point = 0;
  qsizetype unit = 0;
  // The finder starts at 0 and reports the boundaries after it, the end of the text included, so
  // each one closes one character. Empty text gives -1 at once and a count of 0.
  for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
    // The finder counts UTF-16 units while the points are whole code points, so the index is
    // advanced in step. For "a" followed by an emoji above 0xFFFF the boundaries 1 and 3 become
    // points 1 and 2.
    for (; unit < at; ++point)
      unit += points[point] > 0xFFFF ? 2 : 1;
    if (!inRun(point)) ++count;
  }
  // Adds back the breaks skipped above. Four indicators in a row give runs of 1, 2 and 3 at
  // indexes 1, 2 and 3, so only index 2 adds a break; with the end of the text that makes two
  // flags. Three indicators also count as two: one pair and one left over.
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (!inRun(i)) continue;
    std::size_t run = 1;
    while (run < i && regionalIndicator(points[i - 1 - run]))
      ++run;
    if (run % 2 == 0) ++count;
  }
  return count;
}

namespace {
bool emailPlausible(const QString& email) {
  return email.contains(u'@') && email.contains(u'.');
}
}  // namespace

// A pure function of the state, so the page's behaviour can be checked without widgets. create()
// asks it again before acting, which keeps the button's state and the guard the same rule.
CreateAccountLook describeCreateAccount(const CreateAccountState& s) {
  CreateAccountLook look;
  switch (s.stage) {
    case CreateStage::form:
      look.syncSection = true;
      look.serverAndAccount = s.useServer;
      look.passwordSection = true;
      // An empty confirmation is not reported as a mismatch, so no error shows before the user
      // starts the second field. The action stays disabled all the same.
      look.mismatch = !s.confirm.isEmpty() && s.confirm != s.password;
      look.actionShown = true;
      look.actionTitle = QObject::tr("Create account");
      break;
    case CreateStage::registerFailed:
      look.failureNotice = true;
      look.serverAndAccount = false;
      look.actionShown = true;
      look.actionTitle = QObject::tr("Try again");
      look.skip = true;
      look.backAllowed = false;
      break;
    case CreateStage::done:
      look.kit = true;
      look.backAllowed = false;
      break;
  }
  // Busy is tested before any field, so a running task disables the action whatever the user types
  // meanwhile.
  look.spinner = s.busy && look.actionShown;
  // Enabling, in its order.
  if (!look.actionShown || s.busy) {
    look.actionEnabled = false;
  } else if (s.stage == CreateStage::registerFailed) {
    // Only the email matters here, because the vault already exists and its password was checked
    // in the form stage. The code may be empty, as open sign-up needs none.
    look.actionEnabled = emailPlausible(s.email);
  } else if (graphemeCount(s.password) < 10 || s.password != s.confirm) {
    look.actionEnabled = false;
  } else if (!s.useServer) {
    look.actionEnabled = true;
  } else {
    look.actionEnabled = !s.url.isEmpty() && emailPlausible(s.email);
  }
  return look;
}

// ---- CreatedKitSections ----

CreatedKitSections::CreatedKitSections(ScreenContext context, FormView* form, QWidget* page)
    : QObject(page), context_(std::move(context)) {
  keySection_ = form->addSection(tr("Your Secret Key"));
  secretKey_ = identified(new SelectableText, "secretKey", tr("Secret Key"));
  secretKey_->setTextFont(faceFont(Face::MonoMedium, 15));
  keySection_->addRow(secretKey_);
  keySection_->setFooter(
      tr("Save or print your Emergency Kit now. To sign in on a new device you need it and your "
         "master password; nobody, including you, can decrypt your vault without both. This "
         "device keeps the key in its keyring, so here you only need your password."));
  kitSection_ = form->addSection();
  // The button starts with an empty Kit, and setKit must supply the real one before the section is
  // shown. It does not ask the owner to authenticate; the same page already displays the key.
  save_ = new EmergencyKitButton(context_, EmergencyKit{}, false);
  kitSection_->addRow(save_);
  continue_ = identified(new NBButton(tr("Continue to my vault"), NBButton::Kind::primary, false),
                         "continue");
  kitSection_->addRow(leading(continue_));
  connect(continue_, &QAbstractButton::clicked, this, [this] {
    // The root view leaves onboarding once the model reports the account.
    detach([](ScreenModel* model) -> Task<void> { co_await model->loadState(); }(context_.model));
  });
}

void CreatedKitSections::setKit(const EmergencyKit& kit) {
  secretKey_->setText(
      QString::fromUtf8(kit.secretKey.data(), static_cast<qsizetype>(kit.secretKey.size())),
      Role::Text);
  save_->setKit(kit);
  if (kit.setupPayload) {
    kitSection_->setFooter(
        tr("The Kit includes a setup QR code: on a new device, scan it and "
           "type only your master password."));
  } else {
    // Clears the footer so that a Kit without a setup payload does not keep the text of an earlier
    // one.
    kitSection_->clearFooter();
  }
}

void CreatedKitSections::setShown(bool shown) {
  keySection_->setVisible(shown);
  kitSection_->setVisible(shown);
}

// ---- CreateAccountView ----

CreateAccountView::CreateAccountView(ScreenContext context, QWidget* parent)
    : NavPage(tr("New account"), parent), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormView(this);
  layout->addWidget(form);

  failure_ = form->addSection();
  auto* notice = new QWidget;
  auto* noticeRow = new QHBoxLayout(notice);
  noticeRow->setContentsMargins(0, 0, 0, 0);
  noticeRow->setSpacing(8);
  noticeRow->addWidget(new SymbolLabel("exclamationmark.triangle", 18, Role::Warning), 0,
                       Qt::AlignTop);
  const QString refused =
      tr("Your vault was created on this device, but the server didn't "
         "accept the account. Check the email and code.");
  noticeRow->addWidget((new Text(refused, Role::Warning))->wrapping(), 1);
  notice->setAccessibleName(refused);
  failure_->addRow(notice);

  sync_ = form->addSection();
  useServer_ = identified(new Switch(tr("Sync with my server")), "useServer");
  useServer_->setChecked(true);
  sync_->addRow(useServer_);
  sync_->setFooter(
      tr("Turn this off to use Nimbrale on this device only. You can connect a "
         "server later in Settings."));

  // The server sections are added at the form's current end, so this call has to stay between the
  // sync section and the account section to keep their order on the page.
  server_ = context_.serverFields ? context_.serverFields(this) : new StandInServerFields(this);
  server_->addSections(form);

  account_ = form->addSection(tr("Your account on the server"));
  account_->setFooter(
      tr("You sign in with your email on new devices. The code is NB_SETUP_CODE "
         "from the server's .env for its first account, or an invite from the "
         "server's admin. With open sign-up, leave it empty."));
  email_ = identified(new NBTextField, "accountEmail", tr("Email"));
  email_->setPlaceholderText(tr("Email"));
  account_->addRow(new NBField(tr("Email"), email_));
  setupCode_ = identified(new NBTextField, "setupCode", tr("Setup or invite code"));
  setupCode_->setMono(true);
  setupCode_->setPlaceholderText(tr("Setup or invite code"));
  account_->addRow(new NBField(tr("Setup or invite code"), setupCode_));

  passwords_ = form->addSection(tr("Master password"));
  password_ = identified(new NBTextField, "newPassword", tr("Master password"));
  password_->setSecure(true);
  passwords_->addRow(new NBField(tr("Master password"), password_));
  confirm_ = identified(new NBTextField, "confirmPassword", tr("Confirm master password"));
  confirm_->setSecure(true);
  passwords_->addRow(new NBField(tr("Confirm master password"), confirm_));

  actionSection_ = form->addSection();
  action_ = identified(new NBButton(tr("Create account"), NBButton::Kind::primary, true), "create");
  actionSection_->addRow(action_);
  skipSection_ = form->addSection();
  skip_ = identified(new NBButton(tr("Skip: Set Up Sync Later"), NBButton::Kind::secondary, false),
                     "skipSync");
  skipSection_->addRow(skip_);

  kit_ = new CreatedKitSections(context_, form, this);

  // The signals are connected only after all widgets exist, since refresh reads and updates every
  // one of them. The explicit refresh at the end sets the first look.
  for (auto* field : {email_, setupCode_, password_, confirm_}) {
    connect(field, &QLineEdit::textChanged, this, &CreateAccountView::refresh);
  }
  connect(useServer_, &QAbstractButton::toggled, this, &CreateAccountView::refresh);
  connect(server_, &ServerFields::edited, this, &CreateAccountView::refresh);
  connect(action_, &QAbstractButton::clicked, this, &CreateAccountView::create);
  connect(skip_, &QAbstractButton::clicked, this, &CreateAccountView::skip);
  refresh();
}

CreateAccountState CreateAccountView::state() const {
  // The values are matched by position, so their order must follow the fields of
  // CreateAccountState. Several neighbours are strings, and swapping two would still compile.
  return {stage_,         useServer_->isChecked(), server_->url(),
          email_->text(), password_->text(),       confirm_->text(),
          busy_};
}

void CreateAccountView::appeared() {
  // Fills in the configured address only when the field is empty, so an address the user typed
  // survives a return to this page.
  if (server_->url().isEmpty())
    server_->setURL(QString::fromStdString(context_.model->serverURL()));
}

void CreateAccountView::refresh() {
  const auto look = describeCreateAccount(state());
  failure_->setVisible(look.failureNotice);
  sync_->setVisible(look.syncSection);
  server_->setShown(look.serverAndAccount && stage_ == CreateStage::form);
  // After a refused registration the account section stays visible, though the server fields go,
  // so that the email and code can be corrected before trying again.
  account_->setVisible(look.serverAndAccount || stage_ == CreateStage::registerFailed);
  passwords_->setVisible(look.passwordSection);
  if (look.mismatch) {
    passwords_->setFooter(tr("The passwords do not match."), Role::Danger);
  } else {
    passwords_->setFooter(
        tr("At least 10 characters. A long phrase you can remember is best. "
           "Nimbrale cannot reset it."));
  }
  actionSection_->setVisible(look.actionShown);
  action_->setText(look.actionTitle);
  action_->setAccessibleName(look.actionTitle);
  action_->setEnabled(look.actionEnabled);
  action_->setBusy(look.spinner);
  skipSection_->setVisible(look.skip);
  kit_->setShown(look.kit);
  setBackAllowed(look.backAllowed);
}

void CreateAccountView::create() {
  if (!describeCreateAccount(state()).actionEnabled) return;
  // Busy is set and shown before the task starts, so a second press finds the action disabled and
  // cannot create another vault.
  busy_ = true;
  refresh();
  detach(run(this, context_));
}

void CreateAccountView::skip() {
  if (stage_ != CreateStage::registerFailed) return;
  // Passes no key, which makes finish use the one kept when registration failed.
  detach(finish(this, context_, std::nullopt));
}

// The context is held by value in the coroutine, so the model calls go on if the page is
// destroyed. The fields are copied before the first wait; after any wait self may be null and must
// be tested before use.
Task<void> CreateAccountView::run(QPointer<CreateAccountView> self, ScreenContext context) {
  auto* model = context.model;
  const auto secret = [](const QString& text) { return SecretString(text.toStdString()); };
  const SecretString code = secret(self->setupCode_->text());
  const std::string email = self->email_->text().toStdString();
  const SecretString password = secret(self->password_->text());
  const auto done = [&self] {
    if (!self) return;
    self->busy_ = false;
    self->refresh();
  };

  // The vault was already created, so a retry only registers. The password is still in its field
  // because nothing but finish clears it.
  if (self->stage_ == CreateStage::registerFailed) {
    if (co_await model->registerAccount(code, email, password)) {
      co_await finish(self, context, std::nullopt);
    }
    done();
    co_return;
  }
  const bool useServer = self->useServer_->isChecked();
  if (useServer) {
    // The server is checked before anything is made: a refusal leaves no vault behind.
    const std::vector<std::string> pins{self->server_->primaryPin().toStdString(),
                                        self->server_->backupPin().toStdString()};
    if (!co_await model->prepareServerForNewAccount(self->server_->url().toStdString(), pins)) {
      done();
      co_return;
    }
  }
  auto key = co_await model->createAccount(password);
  if (!key) {
    done();
    co_return;
  }
  // The switch is read again because the user may have turned it off while the vault was being
  // made; if the page is gone, the earlier choice stands.
  const bool stillSyncing = self ? self->useServer_->isChecked() : useServer;
  if (stillSyncing) {
    if (co_await model->registerAccount(code, email, password)) {
      co_await finish(self, context, std::move(key));
    } else if (self) {
      // The vault now exists and its key has not been shown yet, so the key is kept on the page
      // for the retry or the skip to build the Kit from.
      self->pendingKey_ = std::move(key);
      self->stage_ = CreateStage::registerFailed;
    }
  } else {
    co_await finish(self, context, std::move(key));
  }
  done();
}

Task<void> CreateAccountView::finish(QPointer<CreateAccountView> self, ScreenContext context,
                                     std::optional<SecretString> secretKey) {
  // A key passed by the caller wins over the kept one. With neither there is nothing to show, and
  // the stage stays as it is.
  if (!secretKey && self) secretKey = self->pendingKey_;
  if (!secretKey) co_return;
  auto kit = co_await context.model->emergencyKit(secretKey);
  if (!kit) {
    // If the model cannot make the Kit, one is put together from the key, the server address and
    // the current time, so the user still gets to see and save the new key.
    kit = EmergencyKit{*secretKey, context.model->serverURL(), std::nullopt, env().now()};
  }
  if (!self) co_return;
  // The secrets typed into the form are cleared once they are no longer needed, and the Kit is
  // filled in before the stage change makes its sections visible.
  self->password_->clear();
  self->confirm_->clear();
  self->setupCode_->clear();
  self->kit_->setKit(*kit);
  self->stage_ = CreateStage::done;
  self->refresh();
}

}  // namespace nb_screens
