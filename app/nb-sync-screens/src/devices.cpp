/*
 * Builds the device list screen and the sheet that approves or denies a waiting device. A reload
 * asks the vault for the devices, DeviceList takes or refuses the answer, and refresh makes one
 * DeviceRow per entry. A row keeps a device id and calls back into the view, which looks the
 * device up again before it opens the revoke box or the approval sheet. A finished revoke or a
 * closed sheet leads to another reload. The coroutines hold their widget through QPointer and test
 * it after waiting, because the screen may close before the answer comes.
 */
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "frame.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_sync_screens/devices.hpp"

namespace nb_sync_screens {

using nb_design::NBFont;
using nb_design::Role;
using nb_design::Text;

namespace {

nb_design::SelectableText* code(const QString& text, NBFont style, QWidget* parent) {
  auto* shown = new nb_design::SelectableText(parent);
  shown->setStyle(style);
  shown->setText(text, Role::Text2);
  return shown;
}

}  // namespace

// ---- the approval sheet ----

DeviceApprovalSheet::DeviceApprovalSheet(QWidget* parent, nb_kit_flows::SyncController& sync,
                                         std::function<void(std::string)> showError,
                                         nb_kit::DeviceInfo device)
    : Sheet(parent, "Approve device?"),
      sync_(sync),
      showError_(std::move(showError)),
      device_(std::move(device)) {
  // The sheet deletes itself once closed, which is why decide holds it through QPointer and not a
  // plain pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setRefusesClose(true);
  setMinimumSize(420, 380);
  // Wide enough for the code on one line.
  resize(540, 600);
  auto* form = new nb_design::FormView(this);
  detail::frameSheet(this, "Approve device?", form, false);
  const auto look = describeDeviceRow(device_);
  auto* who = form->addSection("A new device wants to join your vault");
  who->addLabeledRow("Name", new Text(look.name, Role::Text2));
  who->addLabeledRow("Platform", new Text(look.platform, Role::Text2));
  auto* codeSection = form->addSection("Device code");
  auto* fingerprint = code(look.fingerprint, NBFont::codeSmall, codeSection);
  fingerprint->setObjectName("approvalFingerprint");
  fingerprint->setAccessibleName(look.fingerprint);
  codeSection->addRow(fingerprint);
  codeSection->setFooter(
      "The new device shows a code while it waits. Approve only if both codes match and you are "
      "setting up that device yourself right now. Denying blocks this device key for good. To add "
      "it back later, set it up again as a new device.");
  auto* actions = form->addSection();
  buttons_ = actions;
  using Kind = nb_design::NBButton::Kind;
  auto* approveButton = nb_design::identified(
      new nb_design::NBButton("Approve", Kind::primary, true), "approveDevice", "Approve");
  approveButton->setSymbol("checkmark.shield");
  auto* denyButton = nb_design::identified(new nb_design::NBButton("Deny", Kind::danger, true),
                                           "denyDevice", "Deny");
  denyButton->setSymbol("xmark.shield");
  auto* laterButton = nb_design::identified(new nb_design::NBButton("Not now", Kind::quiet, true),
                                            "notNow", "Not now");
  actions->addRow(approveButton);
  actions->addRow(denyButton);
  actions->addRow(laterButton);
  connect(approveButton, &QAbstractButton::clicked, this, &DeviceApprovalSheet::approve);
  connect(denyButton, &QAbstractButton::clicked, this, &DeviceApprovalSheet::deny);
  connect(laterButton, &QAbstractButton::clicked, this, &DeviceApprovalSheet::notNow);
}

// The flag and the disabled buttons go together: the flag makes the three handlers return early,
// and the disabled section shows that a decision is under way.
void DeviceApprovalSheet::setBusy(bool busy) {
  busy_ = busy;
  buttons_->setEnabled(!busy);
}

void DeviceApprovalSheet::approve() {
  if (busy_) return;
  setBusy(true);
  // The task is not awaited here. decide itself reports a failure, ends the busy state and closes
  // the sheet.
  decide(this, true);
}

void DeviceApprovalSheet::deny() {
  if (busy_) return;
  setBusy(true);
  decide(this, false);
}

// Dismisses the device in the controller without approving or denying it, so the device is still
// undecided afterwards.
void DeviceApprovalSheet::notNow() {
  if (busy_) return;
  sync_.dismiss(device_);
  done(QDialog::Rejected);
}

// Needs a live sheet on entry, since self is used before the first wait. The device is copied and
// the controller gets its own QPointer, because either the sheet or the controller may be gone
// when the answer arrives.
Task<void> DeviceApprovalSheet::decide(QPointer<DeviceApprovalSheet> self, bool approve) {
  auto& sync = self->sync_;
  const auto device = self->device_;
  QPointer<nb_kit_flows::SyncController> controller(&sync);
  // Named tasks: the compiler mishandles a temporary one chosen inside the co_await.
  nb_kit::Result<void> result;
  if (approve) {
    auto task = sync.approve(device);
    result = co_await std::move(task);
  } else {
    auto task = sync.deny(device);
    result = co_await std::move(task);
  }
  if (!result) {
    // The message needs the sheet's callback, but the dismissal does not, so a failed decision is
    // dismissed even when the sheet has already closed.
    if (self) self->showError_(result.error().errorDescription());
    // Not offered again at once.
    if (controller) controller->dismiss(device);
  }
  if (!self) co_return;
  self->setBusy(false);
  // Accepted means that the request went through, for a denial as well as for an approval. A
  // failed request ends as Rejected, the same result as "Not now".
  self->done(result ? QDialog::Accepted : QDialog::Rejected);
}

// ---- the list ----

namespace {

// One device: its name and marks, platform, key code, "Review…" while pending; "Revoke" in
// its context menu and on Delete while it can be revoked.
class DeviceRow : public QWidget {
 public:
  // Keeps the id and not the reference, because the list behind it is replaced by a later load
  // while the row may still exist.
  DeviceRow(const nb_kit::DeviceInfo& device, DevicesView* view) : view_(view), id_(device.id) {
    const auto look = describeDeviceRow(device);
    revocable_ = look.revocable;
    setObjectName(QString::fromStdString("device-" + device.id));
    // The Delete key reaches a row only if it can hold focus, so rows that cannot be revoked are
    // left out of the focus order.
    setFocusPolicy(look.revocable ? Qt::StrongFocus : Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(new Text(look.name, NBFont::headline, Role::Text, this));
    QStringList marks;
    if (look.thisDevice) {
      line->addWidget(new Text("This device", NBFont::footnote, Role::Primary, this));
      marks << "This device";
    }
    if (look.pending) {
      line->addWidget(new Text("Pending", NBFont::footnote, Role::Warning, this));
      marks << "Pending";
    }
    if (look.revoked) {
      line->addWidget(new Text("Revoked", NBFont::footnote, Role::Danger, this));
      marks << "Revoked";
    }
    line->addStretch(1);
    column->addLayout(line);
    column->addWidget(new Text(look.platform, NBFont::subhead, Role::Text2, this));
    column->addWidget(code(look.fingerprint, NBFont::monoSmall, this));
    if (look.review) {
      auto* review = nb_design::identified(
          new nb_design::NBButton("Review…", nb_design::NBButton::Kind::secondary, false, this),
          "reviewDevice", "Review…");
      // The view is the connection's context and the id is copied, so the handler does not touch
      // the row itself.
      connect(review, &QAbstractButton::clicked, view, [view, id = id_] { view->review(id); });
      column->addWidget(review, 0, Qt::AlignLeft);
    }
    if (look.revoked) {
      // The effect applies to the whole row, so the name, marks and code of a revoked device fade
      // together.
      auto* half = new QGraphicsOpacityEffect(this);
      half->setOpacity(look.opacity);
      setGraphicsEffect(half);
    }
    // Gives a screen reader the row in one phrase. A pending device named "Laptop" with the
    // platform label "Linux" reads as "Laptop, Pending, Linux"; without marks it is "Laptop,
    // Linux".
    setAccessibleName(look.name + (marks.isEmpty() ? QString() : ", " + marks.join(", ")) + ", " +
                      look.platform);
  }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (!revocable_) return;
    QMenu menu(this);
    auto* revoke = menu.addAction("Revoke");
    revoke->setObjectName("revokeDevice");
    // exec waits for the menu to close and returns null when nothing was chosen, so dismissing the
    // menu revokes nothing.
    if (menu.exec(event->globalPos()) == revoke) view_->confirmRevoke(id_);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (revocable_ && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
      view_->confirmRevoke(id_);
      return;
    }
    // The base class leaves the key unhandled, so Qt offers it to the parent widgets. That is how
    // F5 pressed on a focused row can reach DevicesView.
    QWidget::keyPressEvent(event);
  }

 private:
  DevicesView* view_;
  std::string id_;
  bool revocable_ = false;
};

}  // namespace

DevicesView::DevicesView(DevicesContext context, QWidget* parent)
    : NavPage("Devices", parent), context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  form_ = new nb_design::FormView(this);
  layout->addWidget(form_);

  auto* bar = new QWidget;
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->addStretch(1);
  auto* refreshButton = nb_design::identified(
      new nb_design::NBButton("Refresh", nb_design::NBButton::Kind::quiet, false, bar),
      "refreshDevices", "Refresh");
  refreshButton->setSymbol("arrow.triangle.2.circlepath");
  barLayout->addWidget(refreshButton);
  form_->addWidget(bar);
  connect(refreshButton, &QAbstractButton::clicked, this, &DevicesView::reload);

  links_ = form_->addSection();
  auto* add = nb_design::identified(new detail::NavRow("qrcode", "Add a device"), "addDevice",
                                    "Add a device");
  auto* scan = nb_design::identified(
      new detail::NavRow("desktopcomputer", "Approve a computer with its code"), "scanComputer",
      "Approve a computer with its code");
  links_->addRow(add);
  links_->addRow(scan);
  links_->setFooter(
      "Add a Device shows a QR code that signs in a phone or tablet with no approval step. When a "
      "computer shows “Use My Phone”, scan its code here.");
  // The stack is looked up at click time, since the view need not sit in one while it is being
  // built. The page is made only after a NavStack is found, so no page is created that nobody
  // would own. An empty maker does nothing.
  const auto push = [this](const std::function<nb_design::NavPage*()>& make) {
    if (!make) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* stack = qobject_cast<nb_design::NavStack*>(w)) {
        stack->push(make());
        return;
      }
    }
  };
  connect(add, &QAbstractButton::clicked, this, [this, push] { push(context_.addDevice); });
  connect(scan, &QAbstractButton::clicked, this, [this, push] { push(context_.scanComputer); });

  errorSection_ = form_->addSection();
  error_ = (new Text({}, Role::Danger, errorSection_))->wrapping();
  error_->setObjectName("devicesError");
  errorSection_->addRow(error_);
  // Must come after the form and error widgets exist, as refresh uses them. The list has not been
  // loaded yet, so this mainly hides the error section; appeared starts the first load.
  refresh();
}

void DevicesView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    reload();
    return;
  }
  NavPage::keyPressEvent(event);
}

// Locking disables the links for adding and scanning. The rows and the refresh button are not
// touched here.
void DevicesView::setLocked(bool locked) {
  links_->setEnabled(!locked);
}

void DevicesView::appeared() {
  reload();
}

void DevicesView::reload() {
  load(this, context_.vault);
}

// Takes the vault by value so that the service stays alive during the wait, even if the view and
// its context go away. The number from startLoad travels with the request, and finish uses it to
// refuse an outdated answer, in which case nothing is redrawn.
Task<void> DevicesView::load(QPointer<DevicesView> self,
                             std::shared_ptr<nb_kit::VaultService> vault) {
  const auto generation = self->list_.startLoad();
  auto answer = co_await vault->listDevices();
  if (!self) co_return;
  if (self->list_.finish(generation, std::move(answer))) self->refresh();
}

// The pointer leads into the list's own storage and is good only until a load replaces the
// devices. Use it at once and keep the id for later.
const nb_kit::DeviceInfo* DevicesView::find(const std::string& id) const {
  for (const auto& d : list_.devices()) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

void DevicesView::confirmRevoke(const std::string& id) {
  const auto* device = find(id);
  // The row may be older than the list, so the device is looked up and its right to be revoked is
  // tested again. While confirmation_ is set, a repeated Delete key does not open a second box.
  if (!device || !describeDeviceRow(*device).revocable || confirmation_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, kRevokeTitle, kRevokeTitle,
                              QMessageBox::NoButton, this);
  box->setInformativeText(kRevokeMessage);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  auto* revokeButton = box->addButton(revokeActionTitle(*device), QMessageBox::DestructiveRole);
  revokeButton->setObjectName("confirmRevoke");
  box->addButton("Cancel", QMessageBox::RejectRole)->setObjectName("cancelRevoke");
  // Captures the id by value and not the device pointer, because a reload while the box is open
  // could replace the list. The box does not block: open returns at once and the choice arrives
  // through this signal.
  connect(box, &QMessageBox::buttonClicked, this, [this, revokeButton, id](auto* clicked) {
    if (clicked == revokeButton) revoke(this, context_.vault, id);
  });
  confirmation_ = box;
  box->open();
}

// The id is a by-value parameter, so the coroutine keeps its own copy across the wait.
Task<void> DevicesView::revoke(QPointer<DevicesView> self,
                               std::shared_ptr<nb_kit::VaultService> vault, std::string id) {
  const auto result = co_await vault->revokeDevice(id);
  if (!self) co_return;
  if (!result) {
    self->list_.setError(QString::fromStdString(result.error().errorDescription()));
    self->refresh();
  }
  // Runs after success and failure alike, so the rows again follow what the vault reports and not
  // what the revoke was expected to do.
  co_await load(self, vault);
}

// Does nothing if the device has left the list, if there is no sync controller, or if a sheet is
// already up. The sheet gets its own copy of the device, so a reload behind it does not affect it.
void DevicesView::review(const std::string& id) {
  const auto* device = find(id);
  if (!device || !context_.sync || sheet_) return;
  sheet_ = new DeviceApprovalSheet(this, *context_.sync, context_.showError, *device);
  // Whatever closed it, the list is loaded again.
  connect(sheet_, &QDialog::finished, this, &DevicesView::reload);
  sheet_->open();
}

// Rows are thrown away and built again, not updated in place. An empty list leaves no section and
// rows_ null. After a failed load the list still holds its former devices, so the error and the
// old rows appear together.
void DevicesView::refresh() {
  error_->setText(list_.error().value_or(QString()));
  errorSection_->setVisible(list_.error().has_value());
  if (rows_) rows_->deleteLater();
  rows_ = nullptr;
  if (list_.devices().empty()) return;
  rows_ = form_->addSection();
  for (const auto& device : list_.devices())
    rows_->addRow(new DeviceRow(device, this));
}

}  // namespace nb_sync_screens
