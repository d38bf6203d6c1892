/*
 * Signs in with setup information already obtained, so that just the master password is asked for.
 * The sections send the password and setup to the model; if it reports that approval is pending,
 * they reveal the device's fingerprint and the same button is pressed again to continue. State
 * lives in pending_ and busy_, and refresh() derives the button's look from them. Helper functions
 * choose the computer's display name and shorten the server address.
 */
#include "nb_screens/sign_in.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_kit/device_key.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

// Takes the first name that isn't blank: "Work laptop" and "wl-7" give "Work laptop", a blank and
// "wl-7" give "wl-7". Trimming is used for the test alone; the name is returned as it was given.
QString hostDisplayName(const QString& prettyHostname, const QString& machineHostName) {
  if (!prettyHostname.trimmed().isEmpty()) return prettyHostname;
  if (!machineHostName.trimmed().isEmpty()) return machineHostName;
  return QObject::tr("computer");
}

QString hostDisplayName() {
  QDBusInterface hostnamed(
      QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
      QStringLiteral("org.freedesktop.hostname1"), QDBusConnection::systemBus());
  // Without the hostname service the pretty name is empty, and the overload above falls back to
  // the machine's host name.
  const QString pretty =
      hostnamed.isValid() ? hostnamed.property("PrettyHostname").toString() : QString();
  return hostDisplayName(pretty, QSysInfo::machineHostName());
}

// ---- PendingApprovalContent ----

PendingApprovalContent::PendingApprovalContent(ScreenContext context, QWidget* parent)
    : FormSection({}, parent), context_(std::move(context)) {
  setExtraPadding(4);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new StatusPill(StatusPill::Kind::wait, tr("Waiting for approval")), 0,
                    Qt::AlignLeft);
  // A host name set in the context takes precedence, and the D-Bus query is then not made at all.
  const QString host =
      context_.hostName.empty() ? hostDisplayName() : QString::fromStdString(context_.hostName);
  auto* ask = new Text(tr("Open Nimbrale on a device that is already signed in. It asks to "
                          "approve \u201c%1\u201d. Approve it only if it shows this code:")
                           .arg(host),
                       Role::Text);
  ask->wrapping();
  ask->setObjectName("pendingAsk");
  column->addWidget(ask);
  fingerprint_ = identified(new SelectableText, "pendingFingerprint");
  fingerprint_->setTextFont(faceFont(Face::MonoSemiBold, 17));
  column->addWidget(fingerprint_);
  column->addWidget((new Text(tr("Then come back here and continue."), Role::Text2))->wrapping());
  addRow(content);
  connect(context_.model, &ScreenModel::changed, this, &PendingApprovalContent::refresh);
  refresh();
}

// Runs on every model change, since the fingerprint may become known after this widget was built.
// Until then its row is hidden, and an unchanged text isn't set again.
void PendingApprovalContent::refresh() {
  const auto key = context_.model->deviceKeyFingerprint();
  fingerprint_->setVisible(key.has_value());
  if (key) {
    const QString formatted = QString::fromStdString(nb_kit::DeviceFingerprint::formatted(*key));
    if (fingerprint_->text() != formatted) fingerprint_->setText(formatted, Role::Text);
  }
}

// ---- SetupSignInSections ----

SignInLook describeSignIn(bool pending, bool busy, const QString& password) {
  return {pending ? QObject::tr("I Approved It. Continue") : QObject::tr("Sign in"),
          !busy && !password.isEmpty(), busy, pending};
}

// Gives the host for display, and the whole text when no host can be found in it. The authority
// ends at the first slash, question mark or hash: "user@Host:8443" is cut to "Host:8443" and then
// to "Host", with its capitals kept.
QString serverRowText(const std::string& serverURL) {
  const QString text = QString::fromStdString(serverURL);
  const QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return text;
  // The host as the address writes it (QUrl would decode or punycode it): the authority less
  // its user info and port.
  const qsizetype slashes = text.indexOf(QStringLiteral("//"));
  if (slashes < 0) return url.host();
  qsizetype end = slashes + 2;
  while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
    ++end;
  QString authority = text.mid(slashes + 2, end - slashes - 2);
  // Without an @ the search gives -1, so the cut starts at 0 and keeps everything.
  authority = authority.mid(authority.lastIndexOf(u'@') + 1);
  // A bracketed IPv6 host contains colons itself, so it is cut after its closing bracket, before
  // the port rule below could split it.
  if (authority.startsWith(u'[')) return authority.left(authority.indexOf(u']') + 1);
  return authority.left(authority.indexOf(u':'));
}

SetupSignInSections::SetupSignInSections(ScreenContext context, SetupInfo setup, FormView* form,
                                         QWidget* page)
    : QObject(page), context_(std::move(context)), setup_(std::move(setup)) {
  auto* account = form->addSection(tr("Your account"));
  auto* server = identified(new Text(serverRowText(setup_.serverURL), Role::Text2), "setupServer");
  account->addLabeledRow(tr("Server"), server);
  if (!setup_.spkiPins.empty()) {
    account->addLabeledRow(tr("Certificate pins"),
                           new Text(QString::number(setup_.spkiPins.size()), Role::Text2));
  }
  if (setup_.ticket) {
    auto* approved = new QWidget;
    auto* row = new QHBoxLayout(approved);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolLabel("checkmark.shield.fill", 18, Role::Success));
    row->addWidget(new Text(tr("Approved in advance by your other device"), Role::Success), 1);
    approved->setAccessibleName(tr("Approved in advance by your other device"));
    account->addRow(approved);
    account->setFooter(
        tr("Your Secret Key and server came from the code. No approval step is needed."));
  } else {
    account->setFooter(
        tr("Your Secret Key and server came from the code. After you sign in, "
           "approve this device from one that is already signed in."));
  }
  pendingContent_ = new PendingApprovalContent(context_);
  form->addWidget(pendingContent_);
  auto* passwordSection = form->addSection();
  password_ = identified(new NBTextField, "setupPassword", tr("Master password"));
  password_->setSecure(true);
  password_->setPlaceholderText(tr("Master password"));
  submitsOnReturn(password_);
  passwordSection->addRow(password_);
  auto* buttonSection = form->addSection();
  button_ = identified(new NBButton(tr("Sign in"), NBButton::Kind::primary, true), "setupSignIn");
  buttonSection->addRow(button_);
  // The account section must stay first, because refresh() reads it to learn whether the group is
  // shown.
  sections_ = {account, pendingContent_, passwordSection, buttonSection};

  connect(password_, &QLineEdit::returnPressed, this, &SetupSignInSections::signIn);
  connect(password_, &QLineEdit::textChanged, this, &SetupSignInSections::refresh);
  connect(button_, &QAbstractButton::clicked, this, &SetupSignInSections::signIn);
  setDefaultButton(page, button_);
  refresh();
}

void SetupSignInSections::focus() {
  password_->setFocus();
}

void SetupSignInSections::setShown(bool shown) {
  for (auto* section : sections_)
    section->setVisible(shown);
  // The loop above also shows the pending part, so refresh() has to hide it again when no approval
  // is awaited.
  if (shown) refresh();
}

void SetupSignInSections::refresh() {
  const SignInLook look = describeSignIn(pending_, busy_, password_->text());
  button_->setText(look.title);
  button_->setAccessibleName(look.title);
  button_->setEnabled(look.enabled);
  button_->setBusy(look.spinner);
  // While setShown(false) has hidden the group, a model answer or an edit must not bring the
  // pending part back by itself.
  if (!sections_.empty() && !sections_[0]->isHidden()) {
    pendingContent_->setVisible(look.pendingContent);
  }
}

void SetupSignInSections::signIn() {
  // Both checks come before the first wait: a second press or a Return while one runs stops.
  if (busy_) return;
  if (password_->text().isEmpty()) return;
  busy_ = true;
  refresh();
  // setup_ is copied, not moved: after an approval or a failed attempt the same setup is needed
  // for the next press.
  detach(run(this, context_.model, setup_, SecretString(password_->text().toStdString())));
}

// Handles three outcomes. True means approval is pending: the password stays, as the button needs
// it for the next press. False clears the password field. No value changes neither, so the user
// can try again with what was typed.
Task<void> SetupSignInSections::run(QPointer<SetupSignInSections> self, ScreenModel* model,
                                    SetupInfo setup, SecretString password) {
  const auto outcome = co_await model->signIn(std::move(setup), std::move(password));
  if (!self) co_return;
  if (outcome == true) {
    self->pending_ = true;
  } else if (outcome == false) {
    self->password_->clear();
  }
  // Reached for each outcome while the sections exist; without it signIn() would refuse further
  // presses. It comes before refresh(), which would otherwise keep the button disabled.
  self->busy_ = false;
  self->refresh();
}

// ---- SetupSignInView ----

SetupSignInView::SetupSignInView(ScreenContext context, SetupInfo setup, QWidget* parent)
    : NavPage(tr("Sign in"), parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormView(this);
  layout->addWidget(form);
  sections_ = new SetupSignInSections(std::move(context), std::move(setup), form, this);
}

// Puts the cursor in the password field, the one input on this page.
void SetupSignInView::appeared() {
  sections_->focus();
}

}  // namespace nb_screens
