/*
 * Three pages link a device to an account: one shows a QR code for a phone to scan, one approves a
 * computer from its pasted code, and one shows a one-time setup code. Each page builds its
 * sections once in its constructor, creates its flow in appeared() when the model has a vault, and
 * leaves the protocol to that flow. Buttons start flow tasks, the flow's signals call refresh(),
 * and refresh() shows the sections that fit the current phase. The two pages with a countdown also
 * run a SecondTicker, which calls refresh() once a second while a code is on screen.
 */
#include "nb_screens/device_link.hpp"

#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_kit/device_key.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"
#include "nb_screens/inactive_cover.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;
using nb_kit_flows::AddDeviceFlow;
using nb_kit_flows::ApproveJoinFlow;
using nb_kit_flows::JoinFlow;

namespace {

// A symbol and a text in a row, one accessible element.
QWidget* label(std::string_view symbol, const QString& text, Role role, Text** textOut = nullptr) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new SymbolLabel(symbol, 18, role), 0, Qt::AlignTop);
  auto* t = new Text(text, Role::Text);
  t->setRole(role);
  t->wrapping();
  layout->addWidget(t, 1);
  // Set on the row because the row is the accessible element; a later text change has to update it
  // too, which setLabelText does.
  row->setAccessibleName(text);
  if (textOut) *textOut = t;
  return row;
}

// A label row's new text, which is also the row's accessible name.
void setLabelText(Text* text, const QString& value) {
  // Only for a text made by label(): its parent widget is the row that carries the accessible
  // name. A text placed anywhere else would rename an unrelated parent.
  text->setText(value);
  text->parentWidget()->setAccessibleName(value);
}

// A secondary button for a form row. Without an identifier the object name stays unset;
// identifiers are read as Latin-1, so keep them to plain ASCII.
NBButton* formButton(const QString& title, const char* identifier = nullptr) {
  auto* button = new NBButton(title, NBButton::Kind::secondary, false);
  if (identifier) button->setObjectName(QString::fromLatin1(identifier));
  return button;
}

// The equal stretches on both sides take up the spare width, so the widget keeps its own size in
// the middle.
QWidget* centred(QWidget* widget) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(widget);
  layout->addStretch(1);
  return row;
}

// The text starts empty; refresh() fills it in while a code is showing.
Text* countdownText() {
  auto* text = new Text({}, Role::Text2);
  // Digits of one width: the mono face (Qt cannot switch on tabular figures).
  text->setFont(faceFont(Face::MonoMedium, 13));
  text->setAlignment(Qt::AlignHCenter);
  return text;
}

}  // namespace

bool joinAddressValid(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty();
}

// No error means the revocation went through. An error is placed in front of a further sentence,
// so its message should end with its own full stop.
QString cancelledText(const std::optional<std::string>& revokeError) {
  if (!revokeError) return QObject::tr("The code was revoked.");
  return QObject::tr("The code could not be revoked: %1 It stops working when it expires.")
      .arg(qstring(*revokeError));
}

// ---- SecondTicker ----

SecondTicker::SecondTicker(std::function<void()> tick, QObject* parent)
    : QObject(parent), tick_(std::move(tick)) {}

// The pending timer's callback captures this, so it has to be stopped before the object goes.
SecondTicker::~SecondTicker() {
  stop();
}

// Does nothing while running, so refresh() can call it on each pass without arming a second timer.
// The first tick comes one second after the start, not at once.
void SecondTicker::start() {
  if (running_) return;
  running_ = true;
  arm();
}

// May be called at any time, also from inside the tick. scheduler_ is read only when a timer is
// pending, and arm() sets it before it stores a timer.
void SecondTicker::stop() {
  running_ = false;
  if (timer_) scheduler_->stop(*timer_);
  timer_.reset();
}

// Arms a single shot of one second; the callback arms the next one. The interval therefore counts
// from the end of a tick, and slow ticks don't pile up.
void SecondTicker::arm() {
  // Stopped on the scheduler it runs on, even if the environment has another one by then.
  scheduler_ = &env().scheduler();
  timer_ = scheduler_->start(std::chrono::seconds(1), [this] {
    // Cleared before the tick because this timer has fired. Afterwards an empty timer_ means that
    // nobody has armed a new one: if the tick calls stop() and then start(), running_ is true and
    // timer_ is set, so no second chain begins.
    timer_.reset();
    // The tick must not delete the ticker, since running_ and timer_ are read after it returns.
    tick_();
    // The tick may have stopped the ticker, or stopped and started it again.
    if (running_ && !timer_) arm();
  });
}

// ---- JoinWithPhoneView ----

JoinWithPhoneView::JoinWithPhoneView(ScreenContext context, QWidget* parent)
    : NavPage(tr("Use my phone"), parent), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The sections are added here in their order on screen and stay for the life of the page.
  // refresh() only changes which of them are visible and what they say.
  form_ = new FormView(this);
  layout->addWidget(form_);

  serverSection_ = form_->addSection(tr("Your server"));
  serverSection_->setFooter(
      tr("The address on your Emergency Kit. Your phone must be signed in to the same server."));
  url_ = identified(new NBTextField, "joinServerURL", tr("Server URL"));
  url_->setPlaceholderText(QStringLiteral("https://sync.example.com"));
  submitsOnReturn(url_);
  serverSection_->addRow(new NBField(tr("Server URL"), url_));

  // The message is empty until the flow fails; refresh() writes it through failedText_.
  failedSection_ = form_->addSection();
  failedSection_->addRow(label("exclamationmark.triangle", {}, Role::Danger, &failedText_));

  startSection_ = form_->addSection();
  start_ = identified(new NBButton(tr("Show QR code"), NBButton::Kind::primary, true), "joinStart");
  startSection_->addRow(start_);

  startingSection_ = form_->addSection();
  startingSection_->addRow(progressRow(tr("Connecting to the server\u2026")));

  qrSection_ = form_->addSection();
  qrSection_->setFooter(
      tr("On your phone, open Nimbrale \u2192 Settings \u2192 Devices \u2192 Scan a Computer's "
         "Code."));
  auto* qrColumn = new QWidget;
  auto* qrLayout = new QVBoxLayout(qrColumn);
  qrLayout->setContentsMargins(0, 8, 0, 8);
  qrLayout->setSpacing(12);
  // A fixed place for the QR card. The card is replaced when the code changes, while the holder
  // keeps its position above the countdown.
  qrHolder_ = new QWidget;
  auto* holderLayout = new QHBoxLayout(qrHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  qrLayout->addWidget(qrHolder_, 0, Qt::AlignHCenter);
  countdown_ = identified(countdownText(), "joinExpiry");
  qrLayout->addWidget(countdown_);
  qrSection_->addRow(qrColumn);

  codeSection_ = form_->addSection();
  // The code and the waiting row share this section and take turns: refresh() shows the waiting
  // row until the flow has a confirmation code, then the code with its instructions.
  codeShown_ = new QWidget;
  auto* codeLayout = new QVBoxLayout(codeShown_);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(8);
  codeLayout->addWidget(new Text(tr("Your phone should show:"), NBFont::footnote, Role::Text3));
  code_ = identified(new ConfirmationCode({}), "joinCode");
  codeLayout->addWidget(code_);
  codeLayout->addWidget(
      (new Text(tr("If the codes match, tap Approve on your phone. If they don't, cancel on both "
                   "devices."),
                Role::Text2))
          ->wrapping());
  codeSection_->addRow(codeShown_);
  waiting_ = new QWidget;
  auto* waitingLayout = new QHBoxLayout(waiting_);
  waitingLayout->setContentsMargins(0, 0, 0, 0);
  waitingLayout->setSpacing(10);
  waitingLayout->addWidget(new Spinner(14));
  waitingText_ = new Text({}, Role::Text);
  waitingLayout->addWidget(waitingText_, 1);
  codeSection_->addRow(waiting_);

  cancelSection_ = form_->addSection();
  cancel_ = formButton(tr("Cancel"), "joinCancel");
  cancelSection_->addRow(leading(cancel_));

  expiredSection_ = form_->addSection();
  expiredSection_->addRow(label("clock.badge.exclamationmark",
                                tr("The code expired before your phone sent the setup."),
                                Role::Text));
  retry_ =
      identified(new NBButton(tr("Show a new code"), NBButton::Kind::primary, false), "joinRetry");
  expiredSection_->addRow(leading(retry_));
  changeServer_ = formButton(tr("Change server"));
  expiredSection_->addRow(leading(changeServer_));

  // Each tick runs the whole refresh(), which recomputes the countdown from the current time.
  ticker_ = new SecondTicker([this] { refresh(); }, this);
  // Editing the address has to refresh the page, because the start button is enabled only for a
  // valid address.
  connect(url_, &QLineEdit::textChanged, this, &JoinWithPhoneView::refresh);
  // Return in the field reaches startJoin() without going through the button, so a disabled button
  // doesn't hold it back. startJoin() checks the address and the phase itself.
  connect(url_, &QLineEdit::returnPressed, this, &JoinWithPhoneView::startJoin);
  connect(start_, &QAbstractButton::clicked, this, &JoinWithPhoneView::startJoin);
  // flow_ is null until appeared() has found a vault, hence the check in each of these handlers.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->cancel());
  });
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->retry());
  });
  // Only the flow is cancelled here. The address stays in the field, ready to be edited once the
  // phase lets the server section show again.
  connect(changeServer_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->cancel());
  });
  // Return: "Show QR code" in the server phase, "Show a new code" once expired.
  setDefaultButton(this, start_);
  setDefaultButton(this, retry_);
  // There is no flow yet, so this first pass hides the sections; appeared() refreshes again.
  refresh();
}

void JoinWithPhoneView::appeared() {
  // A model without a vault service (none is set up yet) leaves the form empty.
  if (!flow_ && context_.model->vault()) {
    // Created once and owned by the page, so coming back to the page reuses it. The clock is a
    // function that asks the environment at each call, rather than a time fixed here.
    flow_ = new JoinFlow(
        context_.model->vault(), kPollInterval, [] { return env().now(); }, env().scheduler(),
        this);
    connect(flow_, &JoinFlow::phaseChanged, this, &JoinWithPhoneView::refresh);
    connect(flow_, &JoinFlow::reconnectingChanged, this, &JoinWithPhoneView::refresh);
  }
  if (url_->text().isEmpty()) {
    const QString configured = QString::fromStdString(context_.model->serverURL());
    url_->setText(configured.isEmpty() ? QStringLiteral("https://") : configured);
  }
  refresh();
}

// Leaving the page gives up the join in whatever phase it is. The task is detached because nothing
// here waits for it.
void JoinWithPhoneView::disappeared() {
  if (flow_) detach(flow_->cancel());
}

// Reached from the button and from Return. A start is accepted only from Idle or Failed, so a
// second Return while the flow is connecting or showing a code is ignored.
void JoinWithPhoneView::startJoin() {
  if (!flow_ || !joinAddressValid(url_->text())) return;
  const auto& phase = flow_->phase();
  if (!std::holds_alternative<JoinFlow::Idle>(phase) &&
      !std::holds_alternative<JoinFlow::Failed>(phase)) {
    return;
  }
  detach(flow_->start(url_->text().toStdString()));
}

// Brings the whole page in line with the flow, whatever changed: phase, connection, address or
// time. It can run at any moment, so each step must stand being repeated.
void JoinWithPhoneView::refresh() {
  // A copy, because the pointers taken from it below have to stay valid to the end of the
  // function. Without a flow it is Idle, and present keeps Idle from showing the form.
  const JoinFlow::Phase phase = flow_ ? flow_->phase() : JoinFlow::Phase(JoinFlow::Idle{});
  const bool present = flow_ != nullptr;
  const auto* failed = std::get_if<JoinFlow::Failed>(&phase);
  const auto* showing = std::get_if<JoinFlow::Showing>(&phase);
  const auto* received = std::get_if<JoinFlow::Received>(&phase);
  // A failure counts as entering too: the message appears together with the address and the start
  // button, so the user can correct the address and try again.
  const bool entering = present && (std::holds_alternative<JoinFlow::Idle>(phase) || failed);

  serverSection_->setVisible(entering);
  failedSection_->setVisible(present && failed);
  if (failed) setLabelText(failedText_, QString::fromStdString(failed->message));
  startSection_->setVisible(entering);
  start_->setEnabled(joinAddressValid(url_->text()));
  startingSection_->setVisible(present && std::holds_alternative<JoinFlow::Starting>(phase));

  qrSection_->setVisible(showing);
  codeSection_->setVisible(showing);
  cancelSection_->setVisible(showing);
  if (showing) {
    // The join code is always drawn: it holds no secret of the account.
    if (std::string(showing->qr.view()) != shownQR_) {
      // The card is rebuilt only when the payload differs from the one drawn. The ticker comes
      // through here once a second, and an unchanged code keeps its widget.
      shownQR_ = std::string(showing->qr.view());
      // Deleting a widget also takes it out of its layout, so the holder never contains two cards.
      delete qrCard_;
      qrCard_ = new QRCard(showing->qr, tr("Sign-in QR code for your phone"));
      qrCard_->setObjectName("joinQR");
      qrHolder_->layout()->addWidget(qrCard_);
    }
    countdown_->setText(
        tr("Expires in %1").arg(expiryCountdownText(showing->expiresAt, env().now())));
    codeShown_->setVisible(showing->code.has_value());
    waiting_->setVisible(!showing->code);
    // Set only when there is a code. Until then the code area is hidden and the waiting row takes
    // its place.
    if (showing->code) code_->setCode(QString::fromStdString(*showing->code));
    const QString waiting = flow_->reconnecting() ? tr("Reconnecting to the server\u2026")
                                                  : tr("Waiting for your phone\u2026");
    // The accessible name goes on the row, so that a screen reader gets the same message as the
    // visible text.
    waitingText_->setText(waiting);
    waiting_->setAccessibleName(waiting);
    // On a call that comes from the tick itself the ticker is already running, so this does
    // nothing and the ticker arms its next second after refresh() returns.
    ticker_->start();
  } else {
    ticker_->stop();
  }

  expiredSection_->setVisible(present && std::holds_alternative<JoinFlow::Expired>(phase));
  // The sign-in sections are made on the first pass that finds a received setup and take the focus
  // just that once. Later passes only show or hide them, so typing isn't interrupted.
  if (received && !signIn_) {
    signIn_ = new SetupSignInSections(context_, received->setup, form_, this);
    signIn_->focus();
  }
  if (signIn_) signIn_->setShown(received != nullptr);
}

// ---- FailureSection ----

FailureSection FailureSection::add(FormView* form) {
  // The form holds the widgets; the returned struct only points to them. The retry button is not
  // connected here, because each page gives it its own action: one cancels its flow, the other
  // starts a new code.
  FailureSection failure{form->addSection(), nullptr, nullptr};
  failure.section->addRow(label("exclamationmark.triangle", {}, Role::Danger, &failure.message));
  failure.retry = formButton(QObject::tr("Try again"), "tryAgain");
  failure.section->addRow(leading(failure.retry));
  return failure;
}

// ---- ScanComputerCodeView ----

ScanComputerCodeView::ScanComputerCodeView(ScreenContext context, QWidget* parent)
    : NavPage(tr("Approve a computer"), parent), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormView(this);
  layout->addWidget(form);

  pasteSection_ = form->addSection(tr("The computer's code"));
  paste_ = identified(new NBTextArea(2, 6), "joinPasteField", tr("The computer's code"));
  paste_->setPlaceholder(QStringLiteral("nimbrale://join/v1?\u2026"));
  paste_->setFont(faceFont(Face::MonoMedium, 13));
  pasteSection_->addRow(paste_);
  continue_ = formButton(tr("Continue"), "joinPasteContinue");
  pasteSection_->addRow(leading(continue_));

  contacting_ = form->addSection();
  // Shown from the moment the pasted code is handed over until the flow leaves its Contacting
  // phase.
  contacting_->addRow(progressRow(tr("Contacting the computer\u2026")));

  confirmSection_ = form->addSection(tr("Add this computer to your vault?"));
  name_ = new Text({}, Role::Text2);
  confirmSection_->addLabeledRow(tr("Name"), name_);
  platform_ = new Text({}, Role::Text2);
  confirmSection_->addLabeledRow(tr("Platform"), platform_);
  // The device key is set in the mono face and may wrap, as a formatted fingerprint can be wider
  // than the row.
  key_ = new Text({}, Role::Text2);
  key_->setFont(faceFont(Face::MonoMedium, 13));
  key_->setAlignment(Qt::AlignRight);
  key_->setWordWrap(true);
  confirmSection_->addLabeledRow(tr("Device key"), key_);

  codeSection_ = form->addSection(tr("Confirmation code"));
  codeSection_->setFooter(
      tr("Approve only if the computer shows exactly this code and you are setting it up "
         "yourself right now. Approving sends it your account details, encrypted so that only "
         "that computer can read them."));
  auto* codeColumn = new QWidget;
  auto* codeLayout = new QVBoxLayout(codeColumn);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(4);
  codeLayout->addWidget(new Text(tr("The computer should show:"), NBFont::footnote, Role::Text3), 0,
                        Qt::AlignHCenter);
  code_ = identified(new ConfirmationCode({}), "approveCode");
  codeLayout->addWidget(code_, 0, Qt::AlignHCenter);
  codeSection_->addRow(codeColumn);

  decision_ = form->addSection();
  // The two decision buttons belong to the same phase as the code above: refresh() shows the
  // confirm, code and decision sections together.
  decision_->setPlain(true);
  auto* buttons = new QWidget;
  auto* buttonLayout = new QVBoxLayout(buttons);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  buttonLayout->setSpacing(8);
  approve_ = identified(new NBButton(tr("Approve"), NBButton::Kind::primary, true), "approveJoin");
  mismatch_ = new NBButton(tr("The codes don't match"), NBButton::Kind::secondary, true);
  buttonLayout->addWidget(approve_);
  buttonLayout->addWidget(mismatch_);
  decision_->addRow(buttons);

  sending_ = form->addSection();
  sending_->addRow(progressRow(tr("Sending\u2026")));

  sent_ = form->addSection();
  // The text names the computer, which is known only after sending, so refresh() fills it in.
  auto* sentLabel = label("checkmark.circle.fill", {}, Role::Success, &sentText_);
  sentLabel->setObjectName("joinSent");
  sent_->addRow(sentLabel);
  sent_->addRow(
      (new Text(tr("Type your master password on the computer to finish. It is approved already."),
                Role::Text))
          ->wrapping());
  done_ = formButton(tr("Done"), "joinDone");
  sent_->addRow(leading(done_));

  failure_ = FailureSection::add(form);

  // Keeps the Continue button in step with the field: it is enabled only when there is more than
  // white space.
  connect(paste_, &QPlainTextEdit::textChanged, this, &ScanComputerCodeView::refresh);
  connect(continue_, &QAbstractButton::clicked, this, &ScanComputerCodeView::proceed);
  connect(approve_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->approve());
  });
  // Codes that don't match end the attempt through the flow's cancel(), so approve() is not called
  // for that computer.
  connect(mismatch_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->cancel());
  });
  connect(done_, &QAbstractButton::clicked, this, &NavPage::dismiss);
  // Trying again cancels the failed attempt instead of repeating it. The field was emptied when
  // the code was sent, so the user pastes the code again once the flow is back in Idle.
  connect(failure_.retry, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->cancel());
  });
  refresh();
}

void ScanComputerCodeView::appeared() {
  // The flow is made once and starts nothing by itself here; it waits for proceed() to hand it a
  // code.
  if (!flow_ && context_.model->vault()) {
    flow_ = new ApproveJoinFlow(context_.model->vault(), this);
    connect(flow_, &ApproveJoinFlow::phaseChanged, this, &ScanComputerCodeView::refresh);
  }
  refresh();
}

void ScanComputerCodeView::disappeared() {
  // A computer left waiting for approval is turned away; a join under way runs on.
  if (flow_ && std::holds_alternative<ApproveJoinFlow::Confirm>(flow_->phase())) {
    detach(flow_->cancel());
  }
}

// Trimming only decides whether there is anything to send; the flow gets the text as it was
// pasted, outer spaces included.
void ScanComputerCodeView::proceed() {
  if (!flow_) return;
  const QString text = paste_->toPlainText();
  if (text.trimmed().isEmpty()) return;
  // The text was copied above, so it is safe from this call. Clearing also fires textChanged, and
  // refresh() then disables Continue, so a quick second click finds an empty field and sends
  // nothing.
  paste_->clear();
  detach(flow_->scanned(text.toStdString()));
}

void ScanComputerCodeView::refresh() {
  const bool present = flow_ != nullptr;
  // Copied so that the pointers below stay valid during the whole pass. The paste section needs
  // present as well, since a missing flow also reads as Idle here.
  const ApproveJoinFlow::Phase phase =
      present ? flow_->phase() : ApproveJoinFlow::Phase(ApproveJoinFlow::Idle{});
  const auto* confirm = std::get_if<ApproveJoinFlow::Confirm>(&phase);
  const auto* sent = std::get_if<ApproveJoinFlow::Sent>(&phase);
  const auto* failed = std::get_if<ApproveJoinFlow::Failed>(&phase);
  pasteSection_->setVisible(present && std::holds_alternative<ApproveJoinFlow::Idle>(phase));
  continue_->setEnabled(!paste_->toPlainText().trimmed().isEmpty());
  contacting_->setVisible(present && std::holds_alternative<ApproveJoinFlow::Contacting>(phase));
  confirmSection_->setVisible(confirm);
  codeSection_->setVisible(confirm);
  decision_->setVisible(confirm);
  // The details come from the flow's Confirm phase, and the sections showing them are visible only
  // in that phase. Text from an earlier computer may remain in the labels, but they are hidden by
  // then and rewritten before they are used again.
  if (confirm) {
    name_->setText(QString::fromStdString(confirm->confirm.deviceName));
    // The qualified name picks the platform's label from nb_kit, not the row helper of the same
    // name at the top.
    platform_->setText(qstring(nb_kit::label(confirm->confirm.platform)));
    key_->setText(QString::fromStdString(
        nb_kit::DeviceFingerprint::formatted(confirm->confirm.keyFingerprint)));
    code_->setCode(QString::fromStdString(confirm->confirm.code));
  }
  sending_->setVisible(present && std::holds_alternative<ApproveJoinFlow::Sending>(phase));
  sent_->setVisible(sent);
  if (sent) setLabelText(sentText_, tr("Sent to %1").arg(QString::fromStdString(sent->deviceName)));
  failure_.section->setVisible(failed);
  if (failed) setLabelText(failure_.message, QString::fromStdString(failed->message));
}

// ---- AddDeviceView ----

AddDeviceView::AddDeviceView(ScreenContext context, QWidget* parent)
    : NavPage(tr("Add a device"), parent), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormView(this);
  layout->addWidget(form);

  loading_ = form->addSection();
  loading_->addRow(progressRow(tr("Creating a one-time code\u2026")));

  codeSection_ = form->addSection();
  codeSection_->setFooter(
      tr("On the new device, choose \u201cScan Setup QR\u201d and type your master password. No "
         "approval step is needed. This code contains your Secret Key and works once: show it "
         "only to your own device."));
  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 8, 0, 8);
  columnLayout->setSpacing(12);
  // A fixed place for the covered QR card, which is created and deleted as codes come and go.
  coverHolder_ = new QWidget;
  auto* holderLayout = new QHBoxLayout(coverHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(coverHolder_, 0, Qt::AlignHCenter);
  countdown_ = identified(countdownText(), "addDeviceExpiry");
  columnLayout->addWidget(countdown_);
  codeSection_->addRow(column);

  copySection_ = form->addSection();
  auto* copyContent = new QWidget;
  auto* copyLayout = new QVBoxLayout(copyContent);
  copyLayout->setContentsMargins(0, 0, 0, 0);
  copyLayout->setSpacing(8);
  copyLayout->addWidget(
      (new Text(tr("Copy the code, then on the new device choose \u201cPaste Setup Code\u201d. It "
                   "stays on this device's clipboard for 90 seconds and is not shared with your "
                   "other devices."),
                NBFont::footnote, Role::Text))
          ->wrapping());
  copy_ = formButton(tr("Copy setup code"), "copySetupCode");
  copy_->setSymbol("doc.on.doc");
  copyLayout->addWidget(leading(copy_));
  auto* disclosure = new Disclosure(tr("Can't scan?"), copyContent);
  disclosure->setObjectName("cantScanGroup");
  disclosure->toggle()->setObjectName("cantScan");
  copySection_->addRow(disclosure);

  cancelSection_ = form->addSection();
  cancelSection_->setPlain(true);
  cancel_ = identified(new NBButton(tr("Cancel"), NBButton::Kind::quiet, false), "addDeviceCancel");
  cancelSection_->addRow(centred(cancel_));

  expired_ = form->addSection();
  expired_->addRow(label("clock.badge.exclamationmark", tr("The code expired."), Role::Text));
  newCode_ = formButton(tr("Show a new code"), "addDeviceNewCode");
  expired_->addRow(leading(newCode_));

  cancelled_ = form->addSection();
  // The wording depends on whether the revocation worked, so refresh() sets it when the phase is
  // Cancelled.
  cancelled_->addRow(label("xmark.shield", {}, Role::Text, &cancelledText_));
  cancelledText_->setObjectName("addDeviceCancelled");

  failure_ = FailureSection::add(form);

  ticker_ = new SecondTicker([this] { refresh(); }, this);
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    if (!flow_) return;
    if (const auto payload = flow_->payload()) {
      // Remembers the exact text put on the clipboard, as withdrawCopy() needs it to recognise it
      // later. The size is passed along, so the payload needs no terminating zero.
      copied_ = QString::fromUtf8(payload->payload.data(),
                                  static_cast<qsizetype>(payload->payload.size()));
      env().clipboard().copy(*copied_);
    }
  });
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    // The copy is withdrawn at once, before the cancellation that may take a while or fail.
    withdrawCopy();
    detach(cancelThenDismiss(this, flow_));
  });
  // An expired code isn't renewed: the flow starts over for a fresh one. Try again after a failure
  // does the same.
  connect(newCode_, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->start());
  });
  connect(failure_.retry, &QAbstractButton::clicked, this, [this] {
    if (flow_) detach(flow_->start());
  });
  refresh();
}

Task<void> AddDeviceView::cancelThenDismiss(QPointer<AddDeviceView> self,
                                            QPointer<AddDeviceFlow> flow) {
  // The code is withdrawn before the screen goes.
  if (flow) co_await flow->cancel();
  if (self) self->dismiss();
}

// Opening the page asks for a code straight away, with no button to press. The check on flow_
// makes that happen once per page object, so appearing again does not start a second code.
void AddDeviceView::appeared() {
  if (flow_ || !context_.model->vault()) return;
  flow_ = new AddDeviceFlow(
      context_.model->vault(), [] { return env().now(); }, env().scheduler(), this);
  // Connected before start() below, so that no phase change of the first request is missed. A
  // change of the revoke error needs its own signal because it alters the text within the
  // Cancelled phase.
  connect(flow_, &AddDeviceFlow::phaseChanged, this, &AddDeviceView::refresh);
  connect(flow_, &AddDeviceFlow::revokeErrorChanged, this, &AddDeviceView::refresh);
  refresh();
  detach(flow_->start());
}

// However the page is left, the copied code is withdrawn and the flow cancelled.
void AddDeviceView::disappeared() {
  withdrawCopy();
  if (flow_) detach(flow_->cancel());
}

// Can be called repeatedly: Cancel calls it, and so does leaving the page, but after the first
// call copied_ is empty and the second does nothing. The copied text is handed over for
// comparison, so that something copied since is not wiped.
void AddDeviceView::withdrawCopy() {
  if (copied_) env().clipboard().clearIfStill(*copied_);
  copied_.reset();
}

void AddDeviceView::refresh() {
  const bool present = flow_ != nullptr;
  const AddDeviceFlow::Phase phase =
      present ? flow_->phase() : AddDeviceFlow::Phase(AddDeviceFlow::Idle{});
  const auto* showing = std::get_if<AddDeviceFlow::Showing>(&phase);
  const auto* failed = std::get_if<AddDeviceFlow::Failed>(&phase);
  // Idle counts as loading here, as the page has no form to fill in: the flow is started as soon
  // as it exists, and the progress row covers the moment before its first phase change.
  loading_->setVisible(present && (std::holds_alternative<AddDeviceFlow::Idle>(phase) ||
                                   std::holds_alternative<AddDeviceFlow::Loading>(phase)));
  codeSection_->setVisible(showing);
  copySection_->setVisible(showing);
  cancelSection_->setVisible(showing);
  if (showing) {
    const std::string payload(showing->payload.payload.view());
    // The same payload keeps its widget through the refresh of each second; only a new code
    // replaces the cover.
    if (payload != shownPayload_) {
      shownPayload_ = payload;
      delete cover_;
      // The code holds the Secret Key: it is covered while the application is inactive.
      cover_ = new HiddenWhenInactive(
          new QRCard(showing->payload.payload, tr("Setup QR code for your new device")));
      cover_->setObjectName("addDeviceQR");
      coverHolder_->layout()->addWidget(cover_);
    }
    countdown_->setText(
        tr("Expires in %1").arg(expiryCountdownText(showing->payload.expiresAt, env().now())));
    ticker_->start();
  } else {
    ticker_->stop();
    // Outside the Showing phase the card is destroyed, not just hidden, because it draws the
    // Secret Key. The pointer has to become null, or the next code would delete it again, and the
    // remembered payload is cleared so that the next code gets a card even if it is the same.
    if (cover_) {
      delete cover_;
      cover_ = nullptr;
      shownPayload_.clear();
    }
  }
  expired_->setVisible(std::holds_alternative<AddDeviceFlow::Expired>(phase));
  const bool cancelled = std::holds_alternative<AddDeviceFlow::Cancelled>(phase);
  cancelled_->setVisible(cancelled);
  // flow_ is set here: without a flow the phase above is Idle, so cancelled would be false.
  if (cancelled) setLabelText(cancelledText_, nb_screens::cancelledText(flow_->revokeError()));
  failure_.section->setVisible(failed);
  if (failed) setLabelText(failure_.message, QString::fromStdString(failed->message));
}

}  // namespace nb_screens
