/*
 * Supplies the form and navigation widgets: sections of rows in a scrolling column, a page stack
 * with a Back bar, modal sheets and alerts, and small controls. A section watches its rows with an
 * event filter, so showing or hiding a row also updates its holder, the separators and the card.
 * NavStack keeps pages_ and its QStackedWidget in step and tells pages when they come on or go off
 * screen. Return passes through two filters: one keeps it inside a text field, the other clicks a
 * scope's first usable default button.
 */
#include "nb_design/form.hpp"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"

namespace nb_design {
namespace {

// The rounded card behind a section's rows.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {}
  // When set, the card paints nothing and the rows stand directly on whatever lies behind.
  bool plain = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (plain) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colors = Colors::of(this);
    QPainterPath path;
    // Inset by half the one-pixel pen, so that the border falls inside the widget and on whole
    // pixels.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, colors(Role::Surface));
    painter.setPen(QPen(colors(Role::Border), 1));
    painter.drawPath(path);
  }
};

// The one-pixel line above a row. It starts 14 pixels in, level with the content margin that
// addRow gives a row.
class Separator : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(14, 0, 0, 0), Colors::of(this)(Role::Border));
  }
};

// The Back button of a navigation bar.
class BackButton : public QAbstractButton {
 public:
  explicit BackButton(QWidget* parent) : QAbstractButton(parent) {
    setText(tr("Back"));
    setAccessibleName(tr("Back"));
    setObjectName("navBack");
    setFont(styleFont(NBFont::subheadStrong));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override {
    // The chevron's box ends at 24, where the text starts, so the 36 extra pixels leave 12 free on
    // the right.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 20 + 16, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colors = Colors::of(this);
    if (isDown() || hasFocus()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 8, 8);
      painter.fillPath(path, colors(isDown() ? Role::Surface3 : Role::Surface2));
    }
    painter.setPen(colors(Role::Primary));
    painter.setFont(iconFont(20));
    painter.drawText(QRect(4, 0, 20, height()), Qt::AlignCenter, ligature("chevron.left"));
    painter.setFont(font());
    painter.drawText(QRect(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
  }
};

// A checkable text button that paints itself: the disclosure header and the segments.
class CheckableTextButton : public QAbstractButton {
 public:
  CheckableTextButton(const QString& title, NBFont style, QSize padding, QWidget* parent)
      : QAbstractButton(parent), padding_(padding) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFont(styleFont(style));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override {
    return {QFontMetrics(font()).horizontalAdvance(text()) + padding_.width(), padding_.height()};
  }

 private:
  QSize padding_;  // width added to the text's, and the height
};

// The header of a disclosure group: a chevron and the title, no fill.
class DisclosureButton : public CheckableTextButton {
 public:
  // Of the 34 extra pixels, 28 lie in front of the title for the chevron and 6 behind it.
  DisclosureButton(const QString& title, QWidget* parent)
      : CheckableTextButton(title, NBFont::body, {34, 30}, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colors = Colors::of(this);
    if (hasFocus()) {
      QColor ring = colors(Role::Primary);
      ring.setAlphaF(0.5);
      painter.setPen(QPen(ring, 2));
      // Inset by 1, half the pen's width, so the focus ring is not clipped at the widget's edge.
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    painter.setPen(colors(Role::Text2));
    painter.setFont(iconFont(18));
    painter.drawText(QRect(2, 0, 22, height()), Qt::AlignCenter,
                     ligature(isChecked() ? "chevron.down" : "chevron.right"));
    painter.setPen(colors(Role::Text));
    painter.setFont(font());
    painter.drawText(QRect(28, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
  }
};

class SegmentButton : public CheckableTextButton {
 public:
  // The text is painted centred, so the 28 extra pixels become 14 on either side.
  SegmentButton(const QString& title, QWidget* parent)
      : CheckableTextButton(title, NBFont::subheadStrong, {28, 30}, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colors = Colors::of(this);
    if (isChecked()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 7, 7);
      painter.fillPath(path, colors(Role::Surface));
      painter.setPen(QPen(colors(Role::BorderControl), 1));
      painter.drawPath(path);
    }
    painter.setPen(colors(isChecked() ? Role::Text : Role::Text2));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

// Accepts Return and the keypad's Enter without modifiers. Keypad Enter carries KeypadModifier, so
// that bit is masked out first; Shift+Return or Ctrl+Return still fails the test.
bool isReturn(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Watches a scope for a Return that no widget inside it took.
class DefaultButtons : public QObject {
 public:
  static constexpr const char* kName = "nbDefaultButtons";
  explicit DefaultButtons(QWidget* scope) : QObject(scope) {
    // The name is how setDefaultButton finds this object again. As a child of the scope, it is
    // destroyed along with it.
    setObjectName(kName);
    scope->installEventFilter(this);
  }
  // In order of registration. A destroyed button leaves a null QPointer behind, which the filter
  // skips.
  std::vector<QPointer<QAbstractButton>> buttons;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!isReturn(event)) return false;
    // The first button that is visible and enabled wins, so a scope can register alternatives of
    // which one is usable at a time.
    for (const auto& button : buttons) {
      if (button && button->isVisible() && button->isEnabled()) {
        button->click();
        event->accept();  // else the key goes on to the scopes around this one
        return true;
      }
    }
    // With no usable button the key stays unhandled, and an outer scope may still take it.
    return false;
  }
};

// Lets the field handle Return itself and stops the key there.
class ReturnSubmits : public QObject {
 public:
  static constexpr const char* kName = "nbReturnSubmits";
  explicit ReturnSubmits(QLineEdit* field) : QObject(field) {
    setObjectName(kName);
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!isReturn(event)) return false;
    // Calling event() directly goes past the event filters, so this does not recurse, and the
    // field still emits returnPressed.
    static_cast<QLineEdit*>(watched)->event(event);
    event->accept();  // the field ignores Return, which would carry it on to the parents
    // Returning true stops Qt from delivering the same key to the field a second time.
    return true;
  }
};

}  // namespace

// ---- FormSection ----

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  header_ = new Text(header, NBFont::subheadStrong, Role::Text, this);
  header_->setContentsMargins(4, 0, 4, 0);
  header_->setVisible(!header.isEmpty());
  column->addWidget(header_);
  auto* card = new Card(this);
  card_ = card;
  rows_ = new QVBoxLayout(card_);
  rows_->setContentsMargins(0, 4, 0, 4);
  rows_->setSpacing(0);
  column->addWidget(card_);
  footer_ = new Text({}, NBFont::footnote, Role::Text2, this);
  footer_->wrapping();
  footer_->setContentsMargins(4, 0, 4, 0);
  footer_->hide();
  column->addWidget(footer_);
}

void FormSection::setHeader(const QString& header) {
  header_->setText(header);
  header_->setVisible(!header.isEmpty());
}

void FormSection::setFooter(const QString& footer, Role role) {
  footer_->setText(footer);
  footer_->setRole(role);
  footer_->show();
}

// Just hides the label; its text and role stay until setFooter replaces them and shows it again.
void FormSection::clearFooter() {
  footer_->hide();
}

// Puts the row in a holder that carries its margins, with a separator above. The row becomes a
// child of the holder, so the section owns it from here on. rowWidgets_ and separators_ grow
// together: index i names a row and the line above it, which updateSeparators relies on.
QWidget* FormSection::addRow(QWidget* row) {
  auto* separator = new Separator(card_);
  rows_->addWidget(separator);
  auto* holder = new QWidget(card_);
  auto* layout = new QVBoxLayout(holder);
  // The insets follow plain_ as it stands now. setPlain does not revisit existing holders, so it
  // belongs before the first addRow.
  layout->setContentsMargins(plain_ ? 0 : 14, plain_ ? 0 : 8, plain_ ? 0 : 14, plain_ ? 0 : 8);
  layout->addWidget(row);
  rows_->addWidget(holder);
  rowWidgets_.push_back(row);
  separators_.push_back(separator);
  row->installEventFilter(this);
  updateSeparators();
  return row;
}

// Returns the newly built row, not value. Hide the returned widget to remove the line; hiding
// value alone would leave the label standing.
QWidget* FormSection::addLabeledRow(const QString& label, QWidget* value) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);
  layout->addWidget(new Text(label, Role::Text, row));
  layout->addStretch(1);
  layout->addWidget(value);
  row->setAccessibleName(label);
  return addRow(row);
}

void FormSection::setPlain(bool plain) {
  plain_ = plain;
  // The constructor created card_ as a Card, which makes this downcast valid.
  static_cast<Card*>(card_)->plain = plain;
  rows_->setContentsMargins(0, plain ? 0 : 4, 0, plain ? 0 : 4);
  updateSeparators();
  update();
}

// Replaces the padding instead of adding to it: 6 gives 10 above and below, and 0 restores the
// usual 4. setPlain writes the same margins, so the later call decides.
void FormSection::setExtraPadding(int px) {
  rows_->setContentsMargins(0, 4 + px, 0, 4 + px);
}

bool FormSection::eventFilter(QObject* watched, QEvent* event) {
  // These two events report a change to the row itself, not to one of its ancestors.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    // A hidden row hides its holder, so that it takes no room.
    if (auto* row = qobject_cast<QWidget*>(watched)) {
      // The parent is the holder from addRow. isHidden is needed here: a row shown again inside a
      // hidden holder is still not visible, so a test of isVisible would keep the holder hidden
      // for good.
      if (auto* holder = row->parentWidget()) holder->setVisible(!row->isHidden());
    }
    updateSeparators();
  }
  return QWidget::eventFilter(watched, event);
}

// Draws a line above each shown row except the first shown one. With rows A hidden and B and C
// shown, B gets no line and C gets one. When no row is shown the card disappears too, so no empty
// frame remains.
void FormSection::updateSeparators() {
  bool first = true;
  bool any = false;
  for (std::size_t i = 0; i < rowWidgets_.size(); ++i) {
    const bool shown = !rowWidgets_[i]->isHidden();
    separators_[i]->setVisible(shown && !first && !plain_);
    if (shown) first = false;
    any = any || shown;
  }
  card_->setVisible(any);
}

// ---- FormView ----

FormView::FormView(QWidget* parent, int maxWidth) : QScrollArea(parent) {
  // The page follows the viewport's width. As the horizontal scroll bar is off, content has to
  // shrink or wrap to fit.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(20, 20, 20, 20);
  column_ = new QWidget(page);
  column_->setMaximumWidth(maxWidth);
  layout_ = new QVBoxLayout(column_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(22);
  // This stretch stays the last item and keeps the sections at the top when they do not fill the
  // page.
  layout_->addStretch(1);
  // The column takes the width up to its maximum; the spacers share what is left, centring it.
  outer->addStretch(0);
  outer->addWidget(column_, 1);
  outer->addStretch(0);
  setWidget(page);
}

FormSection* FormView::addSection(const QString& header) {
  auto* section = new FormSection(header, column_);
  // Inserts in front of the trailing stretch: with two sections the count is 3, so the new one
  // goes to index 2.
  layout_->insertWidget(layout_->count() - 1, section);
  return section;
}

void FormView::addWidget(QWidget* widget) {
  widget->setParent(column_);
  layout_->insertWidget(layout_->count() - 1, widget);
}

// ---- NavPage, NavStack ----

NavPage::NavPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {}

void NavPage::setTitle(const QString& title) {
  if (title_ == title) return;
  title_ = title;
  Q_EMIT titleChanged();
}

void NavPage::setBackAllowed(bool allowed) {
  if (backAllowed_ == allowed) return;
  backAllowed_ = allowed;
  Q_EMIT backAllowedChanged();
}

void NavPage::dismiss() {
  Q_EMIT dismissRequested();
}

// Calls a hook just when the state changes, so the stack can report the same state twice, say from
// push and then showEvent, without a second appeared(). The flag is set first, so a hook already
// sees the new state.
void NavPage::setOnScreen(bool on) {
  if (onScreen_ == on) return;
  onScreen_ = on;
  if (on) {
    appeared();
  } else {
    disappeared();
  }
}

NavStack::NavStack(NavPage* root, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new QWidget(this);
  bar_->setAutoFillBackground(true);
  auto* bar = new QHBoxLayout(bar_);
  bar->setContentsMargins(10, 6, 10, 6);
  back_ = new BackButton(bar_);
  // Hidden, it keeps its place, so that the title stays centred against the balance.
  QSizePolicy backPolicy = back_->sizePolicy();
  backPolicy.setRetainSizeWhenHidden(true);
  back_->setSizePolicy(backPolicy);
  title_ = new Text({}, NBFont::headline, Role::Text, bar_);
  title_->setAlignment(Qt::AlignCenter);
  bar->addWidget(back_, 0);
  bar->addWidget(title_, 1);
  auto* balance = new QWidget(bar_);
  balance->setFixedWidth(back_->sizeHint().width());
  bar->addWidget(balance, 0);
  column->addWidget(bar_);
  stack_ = new QStackedWidget(this);
  column->addWidget(stack_, 1);
  connect(back_, &QAbstractButton::clicked, this, &NavStack::pop);
  // The root does not go through push: there is no page to leave and nothing to announce. Its back
  // and dismiss signals stay unconnected because remove() refuses to take the last page. showEvent
  // tells it that it is on screen.
  pages_.push_back(root);
  stack_->addWidget(root);
  connect(root, &NavPage::titleChanged, this, &NavStack::refresh);
  refresh();
}

NavStack::~NavStack() {
  // The whole stack goes off screen; the pages are still whole here.
  if (!pages_.empty()) pages_.back()->setOnScreen(false);
}

// Takes ownership of the page by adding it to the stack widget. The old page is told it has left
// before the new one is told it has appeared.
void NavStack::push(NavPage* page) {
  if (!pages_.empty()) pages_.back()->setOnScreen(false);
  pages_.push_back(page);
  stack_->addWidget(page);
  stack_->setCurrentWidget(page);
  connect(page, &NavPage::titleChanged, this, &NavStack::refresh);
  connect(page, &NavPage::backAllowedChanged, this, &NavStack::refresh);
  connect(page, &NavPage::dismissRequested, this, [this, page] {
    // A request from a page that another one covers is ignored. The top page goes even when it
    // disallows Back, since remove(), unlike pop(), does not ask backAllowed().
    if (top() == page) remove();
  });
  // While the stack itself is hidden the page is not on screen yet; showEvent reports it later.
  if (isVisible()) page->setOnScreen(true);
  refresh();
  Q_EMIT changed();
}

void NavStack::pop() {
  if (pages_.size() < 2 || !pages_.back()->backAllowed()) return;
  remove();
}

void NavStack::remove() {
  if (pages_.size() < 2) return;
  NavPage* page = pages_.back();
  // Taken off the list first, so that top() already names the page below when disappeared() runs.
  pages_.pop_back();
  page->setOnScreen(false);
  stack_->removeWidget(page);
  page->hide();
  // Deferred because the call may come from this page's own dismissRequested signal, and deleting
  // it at once would destroy the object that is still emitting. removeWidget does not delete the
  // page.
  page->deleteLater();
  stack_->setCurrentWidget(pages_.back());
  if (isVisible()) pages_.back()->setOnScreen(true);
  refresh();
  Q_EMIT changed();
}

// Goes through remove() for each page, without asking backAllowed(). From three pages, changed()
// is emitted twice, and on a visible stack the middle page appears briefly before it goes.
void NavStack::popToRoot() {
  while (pages_.size() > 1)
    remove();
}

NavPage* NavStack::top() const {
  return pages_.empty() ? nullptr : pages_.back();
}

QAbstractButton* NavStack::backButton() const {
  return back_;
}

void NavStack::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (auto* page = top()) page->setOnScreen(true);
}

void NavStack::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only a real hide of the stack (not a minimised window) takes the page off screen.
  if (!event->spontaneous()) {
    if (auto* page = top()) page->setOnScreen(false);
  }
}

void NavStack::refresh() {
  // The size test comes first, so top() is not null when it is asked.
  back_->setVisible(pages_.size() > 1 && top()->backAllowed());
  title_->setText(top() ? top()->title() : QString());
  // Reads the title just set above. An untitled root shows no bar, while a deeper page keeps it
  // even without a title.
  bar_->setVisible(pages_.size() > 1 || !title_->text().isEmpty());
}

// ---- Sheet ----

Sheet::Sheet(QWidget* parent, const QString& title) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  setAutoFillBackground(true);
}

// Esc and the close button both lead here in QDialog. accept() is not held back, so code can still
// finish the sheet while refusesClose_ is set.
void Sheet::reject() {
  if (refusesClose_) return;
  QDialog::reject();
}

void Sheet::closeEvent(QCloseEvent* event) {
  if (refusesClose_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void Sheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && refusesClose_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- MessageAlert ----

MessageAlert::MessageAlert(QWidget* host, std::function<void()> clear)
    : QObject(host), host_(host), clear_(std::move(clear)) {}

MessageAlert::~MessageAlert() {
  // The dialog's parent is the host's window, not this object, so it would otherwise live on.
  if (dialog_) dialog_->deleteLater();
}

// Makes the screen match the message: a value opens the alert or replaces the text of the one
// already open, and nullopt closes it.
void MessageAlert::show(const std::optional<QString>& message) {
  if (!message) {
    if (dialog_) {
      QDialog* dialog = dialog_;
      // Cleared before hiding, so a close asked for by the owner does not report back through
      // clear_.
      dialog_ = nullptr;
      dialog->hide();
      dialog->deleteLater();
    }
    return;
  }
  if (dialog_) {
    text_->setText(*message);
    return;
  }
  auto* dialog = new Sheet(host_ ? host_->window() : nullptr, tr("Nimbrale"));
  dialog->setObjectName("alert");
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(10);
  column->addWidget(new Text(tr("Nimbrale"), NBFont::headline, Role::Text, dialog));
  auto* text = new Text(*message, NBFont::body, Role::Text, dialog);
  text->wrapping();
  text->setMinimumWidth(300);
  text->setMaximumWidth(420);
  text->setObjectName("alertMessage");
  text_ = text;
  column->addWidget(text);
  auto* ok = new NBButton(tr("OK"), NBButton::Kind::primary, false, dialog);
  ok->setObjectName("alertOK");
  ok->setMinimumWidth(88);
  column->addSpacing(6);
  column->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QAbstractButton::clicked, dialog, &QDialog::accept);
  // OK, Esc and the close button all end here; our own close above has forgotten the dialog.
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (dialog_ != dialog) return;
    if (clear_) clear_();
    // clear_ may itself have called show(nullopt), and then the dialog is already released; if
    // not, it is released here.
    if (dialog_ == dialog) show(std::nullopt);
  });
  dialog_ = dialog;
  // open() returns at once, unlike exec(); the outcome arrives through the finished signal.
  dialog->open();
  ok->setFocus();
}

QString MessageAlert::shownText() const {
  return dialog_ && text_ ? text_->text() : QString();
}

// ---- EmptyState ----

EmptyState::EmptyState(std::string_view symbol, const QString& title, const QString& description,
                       QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  column->addStretch(1);
  symbol_ = new SymbolLabel(symbol, 44, Role::Text3, this);
  column->addWidget(symbol_, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  title_ = new Text(title, NBFont::headline, Role::Text, this);
  title_->setAlignment(Qt::AlignHCenter);
  column->addWidget(title_);
  description_ = new Text(description, NBFont::subhead, Role::Text2, this);
  description_->wrapping();
  description_->setAlignment(Qt::AlignHCenter);
  description_->setMaximumWidth(440);
  // Centred by spacers, not by alignment: aligned, a wrapping label keeps its one-line height.
  auto* row = new QHBoxLayout;
  row->addStretch(0);
  row->addWidget(description_, 1);
  row->addStretch(0);
  column->addLayout(row);
  column->addStretch(1);
  set(symbol, title, description);
}

// The constructor ends here as well, so first and later contents follow the same rules. An empty
// description is hidden and takes no room.
void EmptyState::set(std::string_view symbol, const QString& title, const QString& description) {
  symbol_->setSymbol(symbol);
  title_->setText(title);
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
  setAccessibleName(title);
  setAccessibleDescription(description);
}

// ---- Switch ----

Switch::Switch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setAccessibleName(title);
  setCheckable(true);
  setFont(styleFont(NBFont::body));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
  // Room for the title and a 16-pixel gap beside the 40-pixel track. A title 100 wide gives 156,
  // of which paintEvent allows the text 108.
  const int title = text().isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(text()) + 16;
  return {title + 40, 28};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  if (!isEnabled()) painter.setOpacity(NBButton::kDisabledOpacity);
  painter.setPen(colors(Role::Text));
  painter.setFont(font());
  painter.drawText(QRect(0, 0, width() - 48, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  const QRectF track(width() - 40, (height() - 22) / 2.0, 40, 22);
  QPainterPath path;
  path.addRoundedRect(track, 11, 11);
  painter.fillPath(path, colors(isChecked() ? Role::Primary : Role::Surface3));
  if (hasFocus()) {
    QColor ring = colors(Role::Primary);
    ring.setAlphaF(0.5);
    painter.setPen(QPen(ring, 2));
    // Drawn before a brush is set below; with a brush, the ring would be filled over the track.
    painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 13, 13);
  }
  // The 18-pixel knob keeps 2 pixels from the track's edge. In a widget 156 wide the track runs
  // from 116 to 156, with the knob at 118 when off and 136 when on.
  const double knobX = isChecked() ? track.right() - 20 : track.left() + 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? colors(Role::OnPrimary) : colors(Role::Surface));
  painter.drawEllipse(QRectF(knobX, track.top() + 2, 18, 18));
}

// ---- Segmented ----

Segmented::Segmented(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new SegmentButton(labels[i], this);
    group_->addButton(button, i);
    row->addWidget(button);
  }
  group_->setExclusive(true);
  // Checked before the connection below, so the initial choice emits nothing. With no labels,
  // button(0) is null.
  if (auto* first = group_->button(0)) first->setChecked(true);
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // A change toggles two buttons, the one losing the check and the one gaining it; just the
    // second is reported.
    if (checked) Q_EMIT selectedChanged(id);
  });
  setAutoFillBackground(false);
}

// Gives -1 when there are no segments.
int Segmented::selected() const {
  return group_->checkedId();
}

// An index without a segment is ignored, and choosing the current one emits nothing because no
// button toggles.
void Segmented::setSelected(int index) {
  if (auto* button = group_->button(index)) button->setChecked(true);
}

QAbstractButton* Segmented::segment(int index) const {
  return group_->button(index);
}

// ---- Disclosure ----

Disclosure::Disclosure(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  toggle_ = new DisclosureButton(title, this);
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  column->addWidget(content_);
  connect(toggle_, &QAbstractButton::toggled, this, &Disclosure::setExpanded);
  setExpanded(false);
}

bool Disclosure::expanded() const {
  // Asks whether the content itself was hidden, so the answer holds even while the disclosure is
  // off screen.
  return !content_->isHidden();
}

void Disclosure::setExpanded(bool expanded) {
  // When this changes the check, toggled calls setExpanded again with the same value. That inner
  // call finds the button already set, so the recursion ends there.
  toggle_->setChecked(expanded);
  content_->setVisible(expanded);
  toggle_->update();
}

// ---- Spinner ----

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent), size_(size), timer_(new QTimer(this)) {
  setFixedSize(size, size);
  timer_->setInterval(60);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Sixteen steps of 60 ms make one turn in 960 ms.
    step_ = (step_ + 1) % 16;
    update();
  });
  setAccessibleName(tr("In progress"));
}

void Spinner::paint(QPainter& painter, const QRectF& rect, const QColor& color, double phase) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // An eighth of the width, but at least 1.5: a 20-pixel spinner gets 2.5. The circle is then
  // inset by half the stroke to stay inside rect.
  const double stroke = std::max(1.5, rect.width() / 8);
  QColor track = color;
  track.setAlphaF(0.25);
  const QRectF circle = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  painter.setPen(QPen(track, stroke));
  painter.drawEllipse(circle);
  QPen arc(color, stroke);
  arc.setCapStyle(Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts sixteenths of a degree, anticlockwise from three o'clock. Phase 0 starts at 90
  // degrees, the top, and phase 0.25 at 0 degrees, the right, so a growing phase turns clockwise.
  // The negative span draws 100 degrees the same way.
  painter.drawArc(circle, static_cast<int>((90 - phase * 360) * 16), -100 * 16);
  painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A valid color_ takes precedence over the role.
  paint(painter, rect(), color_.isValid() ? color_ : Colors::of(this)(role_), step_ / 16.0);
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // With reduced motion the timer is not started, and the arc stands still at its current step.
  if (!env().reduceMotion()) timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

// Calls for one scope add up in a single DefaultButtons, where earlier buttons take precedence.
// The search covers direct children alone, so it cannot pick up the object of a nested scope.
void setDefaultButton(QWidget* scope, QAbstractButton* button) {
  // DefaultButtons has no meta-object of its own, so it is looked up by name, and the cast relies
  // on that name being used for nothing else.
  auto* buttons = static_cast<DefaultButtons*>(
      scope->findChild<QObject*>(DefaultButtons::kName, Qt::FindDirectChildrenOnly));
  if (!buttons) buttons = new DefaultButtons(scope);
  buttons->buttons.emplace_back(button);
}

// For a field inside a scope with a default button, where the Return it ignores would otherwise
// click that button. A second call for the same field adds nothing.
void submitsOnReturn(QLineEdit* field) {
  if (!field->findChild<QObject*>(ReturnSubmits::kName, Qt::FindDirectChildrenOnly))
    new ReturnSubmits(field);
}

// The stretches on both sides centre the spinner and its label as a pair. The row carries the
// label as its accessible name, and without a parent it belongs to the caller.
QWidget* progressRow(const QString& label, QWidget* parent, bool small) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(10);
  layout->addStretch(1);
  layout->addWidget(new Spinner(small ? 14 : 20, row));
  auto* text = new Text(label, NBFont::body, Role::Text2, row);
  layout->addWidget(text);
  layout->addStretch(1);
  row->setAccessibleName(label);
  return row;
}

}  // namespace nb_design
