/*
 * Supplies two parts of the settings screen: a strip of round theme swatches with one marked, and
 * a sheet that deletes the account after the master password is entered. A click on a swatch moves
 * the mark and then calls the owner's callback, whereas setSelection() moves the mark silently. In
 * the sheet, one busy flag drives the controls through refresh(). The deletion runs as a coroutine
 * that reaches the sheet only through a guarded pointer, then either shows the failure in the
 * footer or accepts the sheet.
 */
#include "nb_vault/settings_view.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_vault/edit.hpp"
#include "nb_vault/settings.hpp"

namespace nb_vault {

using nb_design::NBColorTheme;
using nb_design::NBFont;
using nb_design::Role;

namespace {
QString name(NBColorTheme theme) {
  return nb_design::qstring(nb_design::displayName(theme));
}
}  // namespace

// ---- swatches ----

ThemeSwatch::ThemeSwatch(NBColorTheme theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme) {
  setObjectName(QStringLiteral("swatch.") + QString::fromUtf8(nb_design::rawValue(theme).data()));
  setAccessibleName(name(theme));
  setCursor(Qt::PointingHandCursor);
}

void ThemeSwatch::setSelected(bool selected) {
  selected_ = selected;
  // The ring and tick are only drawn, so assistive technology learns of the selection from this
  // description.
  setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
  update();
}

QSize ThemeSwatch::sizeHint() const {
  const QFontMetrics m(nb_design::styleFont(NBFont::footnote));
  // The disc needs 38 pixels and a longer name widens the swatch. The height is disc, gap of 4 and
  // one text line: a line height of 14 gives 56. The name is painted from y = 42, which is the
  // same 38 + 4, so these numbers must change together.
  return {std::max(38, m.horizontalAdvance(name(theme_))), 38 + 4 + m.height()};
}

void ThemeSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto scheme = nb_design::schemeOf(this);
  const QColor primary = nb_design::themeColor(theme_, 0, scheme);
  // Centres the disc when the name is wider: width 60 gives x = 11. Dividing by 2.0 keeps the half
  // pixel for odd widths.
  const QRectF box((width() - 38) / 2.0, 0, 38, 38);
  if (selected_) {
    p.setPen(QPen(primary, 2));
    p.setBrush(Qt::NoBrush);
    // A pen of width 2 reaches 1 pixel to each side of its path, so the inset of 1 keeps the ring
    // inside the box. The ring covers pixels 0 to 2 from the edge and the disc below starts at 3,
    // which leaves a gap of 1.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(primary);
  p.drawEllipse(box.adjusted(3, 3, -3, -3));
  if (selected_) {
    p.setFont(nb_design::iconFont(17));
    p.setPen(nb_design::themeColor(theme_, 3, scheme));
    p.drawText(box, Qt::AlignCenter, nb_design::ligature("checkmark"));
  }
  const auto c = nb_design::Colors::of(this);
  p.setFont(nb_design::styleFont(NBFont::footnote));
  p.setPen(c(selected_ ? Role::Text : Role::Text2));
  p.drawText(QRect(0, 42, width(), height() - 42), Qt::AlignHCenter | Qt::AlignTop, name(theme_));
}

ThemeSwatches::ThemeSwatches(NBColorTheme selection, std::function<void(NBColorTheme)> choose,
                             QWidget* parent)
    : QWidget(parent), selection_(selection), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("themeSwatches"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new nb_design::Text(QStringLiteral("Colour"), NBFont::body, Role::Text, this));
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* strip = new QWidget(scroll);
  strip->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  for (const auto theme : nb_design::kAllThemes) {
    auto* swatch = new ThemeSwatch(theme, strip);
    connect(swatch, &QAbstractButton::clicked, this, [this, theme] {
      // The mark moves before the callback runs, so the owner already finds the new theme
      // selected. The callback may be empty.
      setSelection(theme);
      if (choose_) choose_(theme);
    });
    row->addWidget(swatch);
    swatches_.push_back(swatch);
  }
  // Takes up the spare width, so the swatches stay together at the left instead of spreading out.
  row->addStretch(1);
  scroll->setWidget(strip);
  // Measured once the swatches are in the strip. The vertical scroll bar is off, so a lower area
  // would cut the names without any hint that there is more.
  scroll->setMinimumHeight(strip->sizeHint().height());
  layout->addWidget(scroll);
  // Needs the filled swatches_ list. It marks the starting theme without a click, so choose_ isn't
  // called for it.
  setSelection(selection);
}

void ThemeSwatches::setSelection(NBColorTheme theme) {
  selection_ = theme;
  for (auto* s : swatches_)
    s->setSelected(s->theme() == theme);
}

// Returns null when no swatch stands for the theme.
ThemeSwatch* ThemeSwatches::swatch(NBColorTheme theme) const {
  for (auto* s : swatches_)
    if (s->theme() == theme) return s;
  return nullptr;
}

// ---- delete-account sheet ----

DeleteAccountSheet::DeleteAccountSheet(Delete remove, QWidget* parent)
    : nb_design::Sheet(parent, QStringLiteral("Delete Account")), remove_(std::move(remove)) {
  setObjectName(QStringLiteral("deleteAccountSheet"));
  setMinimumSize(420, 300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView(this, 520);
  auto* title = new nb_design::Text(QStringLiteral("Delete Account"), NBFont::headline, Role::Text);
  title->setContentsMargins(4, 0, 0, 0);
  form->addWidget(title);
  auto* about = form->addSection();
  about->addRow((new nb_design::Text(deleteAccountExplanation(), Role::Text))->wrapping());
  about->addRow((new nb_design::Text(deleteAccountExportHint(), Role::Text2))->wrapping());
  auto* entry = form->addSection();
  password_ = nb_design::identified(new nb_design::NBTextField(this), "deleteAccountPassword",
                                    QStringLiteral("Master password"));
  static_cast<nb_design::NBTextField*>(password_)->setSecure(true);
  password_->setPlaceholderText(QStringLiteral("Master password"));
  entry->addRow(password_);
  message_ = entry->footer();
  layout->addWidget(form, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 12, 20, 16);
  cancel_ = nb_design::identified(
      new nb_design::NBButton(QStringLiteral("Cancel"), nb_design::NBButton::Kind::secondary, false,
                              this),
      "cancelDeleteAccount", QStringLiteral("Cancel"));
  delete_ = nb_design::identified(
      new nb_design::NBButton(QStringLiteral("Delete"), nb_design::NBButton::Kind::dangerFill,
                              false, this),
      "confirmDeleteAccount", QStringLiteral("Delete"));
  spinner_ = new nb_design::Spinner(20, this);
  spinner_->hide();
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  buttons->addWidget(spinner_);
  buttons->addWidget(delete_);
  layout->addLayout(buttons);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(delete_, &QAbstractButton::clicked, this, &DeleteAccountSheet::run);
  // Return reaches run() whatever state the Delete button is in, which is why run() checks the
  // password and the busy flag itself.
  connect(password_, &QLineEdit::returnPressed, this, &DeleteAccountSheet::run);
  // textChanged also fires when code changes the field, so clearing the password after a failure
  // disables Delete again.
  connect(password_, &QLineEdit::textChanged, this, &DeleteAccountSheet::refresh);
  entry->clearFooter();
  resize(460, 360);
  refresh();
}

std::optional<QString> DeleteAccountSheet::message() const {
  // isHidden() reports whether the label itself was hidden, so the answer doesn't depend on the
  // sheet being on screen, as isVisible() would.
  if (!message_ || message_->isHidden() || message_->text().isEmpty()) return std::nullopt;
  return message_->text();
}

// Has to run after each change of busy_. While it is set, the spinner stands in for Delete, the
// field and Cancel are disabled, and the sheet is told to refuse closing.
void DeleteAccountSheet::refresh() {
  delete_->setVisible(!busy_);
  spinner_->setVisible(busy_);
  delete_->setEnabled(!password_->text().isEmpty());
  cancel_->setEnabled(!busy_);
  password_->setEnabled(!busy_);
  setRefusesClose(busy_);
}

void DeleteAccountSheet::run() {
  if (password_->text().isEmpty() || busy_) return;
  // Set before the deletion starts, so a second Return press ends at the check above. The message
  // of an earlier attempt goes away at the same time.
  busy_ = true;
  message_->hide();
  message_->clear();
  refresh();
  auto secret = storedSecret(password_->text());
  (void)deleting(QPointer<DeleteAccountSheet>(this), remove_, std::move(*secret));
}

// The parameters are taken by value and so live in the coroutine frame. The callback is thus a
// copy of remove_ and stays usable even if the sheet is destroyed during the wait.
nb_kit::Task<void> DeleteAccountSheet::deleting(QPointer<DeleteAccountSheet> self, Delete remove,
                                                nb_kit::SecretString password) {
  const auto failed = co_await remove(std::move(password));
  // The sheet may have been destroyed during the wait. The outcome is then dropped, as there is
  // nowhere to show it.
  if (!self) co_return;
  self->busy_ = false;
  if (failed) {
    self->message_->setText(QString::fromStdString(*failed));
    self->message_->setRole(Role::Danger);
    self->message_->show();
    // The next attempt needs the password typed afresh; the message stays visible meanwhile,
    // because typing only calls refresh().
    self->password_->clear();
    self->refresh();
    co_return;
  }
  // busy_ is already false here, so refresh() lifts the refusal to close before accept() closes
  // the sheet.
  self->refresh();
  self->accept();
}

}  // namespace nb_vault
