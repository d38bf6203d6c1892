/*
 * Text widgets whose colours come from roles and are resolved again when the palette changes. Text
 * is a QLabel that writes its role colour into its own palette, and keepTextRole() does the same
 * for other widgets through an event filter. SelectableText draws one unwrapped line from a
 * QTextLayout, with a colour for each run. Its setters for content and font end in relayout(),
 * while mouse and keyboard move only anchor_ and position_, the two ends of the selection.
 */
#include "nb_design/text.hpp"

#include <algorithm>

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include "nb_design/environment.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"

namespace nb_design {
namespace {

// Covers the three palette roles used for plain, edited and button text, so one call suits
// different kinds of widget. The disabled group gets the same colour at 45 % opacity.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    QColor disabled = color;
    disabled.setAlphaF(0.45);
    p.setColor(QPalette::Disabled, role, disabled);
  }
  widget->setPalette(p);
}

// Re-applies a text role whenever the widget's (inherited) palette changes.
class RoleKeeper : public QObject {
  Q_OBJECT

 public:
  // Being a child of the widget, the keeper is deleted along with it.
  RoleKeeper(QWidget* widget, Role role) : QObject(widget), widget_(widget), role_(role) {
    widget->installEventFilter(this);
    apply();
  }
  void setRole(Role role) {
    role_ = role;
    apply();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) apply();
    // False lets the widget handle the event as well.
    return false;
  }

 private:
  void apply() {
    // setPalette() sends a PaletteChange that comes straight back to the filter; without this flag
    // apply() would call itself again.
    if (applying_) return;
    applying_ = true;
    setTextColor(widget_, Colors::of(widget_)(role_));
    applying_ = false;
  }
  QWidget* widget_;
  Role role_;
  bool applying_ = false;
};

}  // namespace

void keepTextRole(QWidget* widget, Role role) {
  // Reuses a keeper already on the widget, since two with different roles would overwrite each
  // other's colour. Only direct children are searched, so one that belongs to a nested widget is
  // not picked up.
  if (auto* keeper = widget->findChild<RoleKeeper*>(QString(), Qt::FindDirectChildrenOnly)) {
    keeper->setRole(role);
  } else {
    new RoleKeeper(widget, role);
  }
}

Text::Text(const QString& text, NBFont style, Role role, QWidget* parent)
    : QLabel(parent), role_(role) {
  // Plain text keeps QLabel from reading markup in the string, so a title with angle brackets
  // appears as typed.
  setTextFormat(Qt::PlainText);
  setText(text);
  nbFont(this, style);
  applyRole();
}

// Leaves the font alone, for callers that set their own.
Text::Text(const QString& text, Role role, QWidget* parent) : QLabel(parent), role_(role) {
  setTextFormat(Qt::PlainText);
  setText(text);
  applyRole();
}

void Text::setRole(Role role) {
  role_ = role;
  applyRole();
}

// Returns the widget itself, so the call can be chained onto its construction.
Text* Text::wrapping() {
  setWordWrap(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return this;
}

// Collects the properties that the cached heights are tied to. Anything else that comes to affect
// the height has to be added here, or heightForWidth() returns stale values.
Text::Measure Text::measure() const {
  return {text(),   font(),      contentsMargins(), margin(),
          indent(), alignment(), wordWrap(),        logicalDpiY()};
}

// Layouts ask for the same few widths again and again, so the last four computed heights are kept
// until measure() changes. A fifth width pushes out the oldest entry.
int Text::heightForWidth(int width) const {
  Measure now = measure();
  if (now != measured_) {
    measured_ = std::move(now);
    heights_.clear();
  }
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  const int height = QLabel::heightForWidth(width);
  if (heights_.size() == 4) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void Text::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyRole();
}

void Text::applyRole() {
  // Setting the palette triggers changeEvent(), which calls back into this method.
  if (applying_) return;
  applying_ = true;
  setTextColor(this, Colors::of(this)(role_));
  applying_ = false;
}

// ---- SelectableText ----

SelectableText::SelectableText(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  relayout();
}

void SelectableText::setRuns(std::vector<Run> runs) {
  runs_ = std::move(runs);
  // The old positions may lie beyond the end of the new text.
  anchor_ = position_ = 0;
  relayout();
}

void SelectableText::setText(const QString& text, Role role) {
  setRuns({{text, role}});
}

QString SelectableText::text() const {
  QString all;
  for (const auto& run : runs_)
    all += run.text;
  return all;
}

void SelectableText::setStyle(NBFont style) {
  setTextFont(styleFont(style));
}

void SelectableText::setTextFont(const QFont& f) {
  setFont(f);
  relayout();
}

void SelectableText::setSelectable(bool selectable) {
  selectable_ = selectable;
  setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
  // Without this, a selection made earlier would stay highlighted after selecting is switched off.
  clearSelection();
}

// A backward drag leaves the anchor behind the position, so the ends are sorted first: anchor 7
// and position 3 give the four characters from index 3.
QString SelectableText::selectedText() const {
  const int from = std::min(anchor_, position_);
  const int to = std::max(anchor_, position_);
  return text().mid(from, to - from);
}

void SelectableText::selectAll() {
  if (!selectable_) return;
  anchor_ = 0;
  position_ = static_cast<int>(text().size());
  update();
}

void SelectableText::clearSelection() {
  anchor_ = position_ = 0;
  update();
}

// With nothing selected the whole text is copied. The check on selectable_ keeps masked text from
// being copied.
void SelectableText::copy() {
  if (!selectable_) return;
  const QString selected = selectedText();
  env().clipboard().copy(selected.isEmpty() ? text() : selected);
}

void SelectableText::relayout() {
  // Each run's colour is a format of the layout, resolved for the scheme the widget is in now.
  const Colors colors = Colors::of(this);
  QList<QTextLayout::FormatRange> formats;
  // Format ranges index the joined string from text(), so the runs must be walked in the same
  // order: "ab" and "12" get start 0 and start 2, each with length 2.
  int start = 0;
  for (const auto& run : runs_) {
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = static_cast<int>(run.text.size());
    range.format.setForeground(colors(run.role));
    formats.append(range);
    start += range.length;
  }
  layout_.clearLayout();
  layout_.setText(text());
  layout_.setFont(font());
  layout_.setFormats(formats);
  QTextOption option;
  // Without wrapping there is a single line, which is why the other methods look only at
  // lineAt(0).
  option.setWrapMode(QTextOption::NoWrap);
  layout_.setTextOption(option);
  layout_.beginLayout();
  QTextLine line = layout_.createLine();
  if (line.isValid()) line.setPosition({0, 0});
  layout_.endLayout();
  updateGeometry();
  update();
}

QSize SelectableText::sizeHint() const {
  const QFontMetricsF metrics(font());
  const double width = layout_.lineCount() ? layout_.lineAt(0).naturalTextWidth() : 0;
  // The text is drawn 1 px from the left edge, so the width includes room for that and for the
  // fraction the cast cuts off: 40.3 gives 42. Adding 0.99 rounds the height up, 17.2 to 18.
  return {static_cast<int>(width + 2.5), static_cast<int>(metrics.height() + 0.99)};
}

QSize SelectableText::minimumSizeHint() const {
  // Zero width lets a layout squeeze the widget below its text instead of widening the window.
  return {0, sizeHint().height()};
}

void SelectableText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QList<QTextLayout::FormatRange> selections;
  if (anchor_ != position_) {
    QTextLayout::FormatRange selection;
    selection.start = std::min(anchor_, position_);
    selection.length = std::abs(anchor_ - position_);
    selection.format.setBackground(Colors::of(this)(Role::PrimarySoft));
    selections.append(selection);
  }
  const double y = (height() - QFontMetricsF(font()).height()) / 2;
  // Centres the line vertically, but never starts above the top edge when the widget is too low.
  layout_.draw(&painter, {1, std::max(0.0, y)}, selections);
}

int SelectableText::cursorAt(const QPoint& point) const {
  if (!layout_.lineCount()) return 0;
  // Takes off the 1 px by which paintEvent() shifts the text.
  return layout_.lineAt(0).xToCursor(point.x() - 1);
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A press sets both ends, which clears the old selection; dragging then moves position_ alone.
  anchor_ = position_ = cursorAt(event->pos());
  update();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
  if (!selectable_ || !(event->buttons() & Qt::LeftButton)) return;
  position_ = cursorAt(event->pos());
  update();
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent*) {
  selectAll();
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
  if (selectable_ && event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (selectable_ && event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  // Other keys go to the base class, so that parents still get them.
  QWidget::keyPressEvent(event);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) return;
  QMenu menu(this);
  menu.addAction(tr("Copy"), this, &SelectableText::copy);
  menu.addAction(tr("Select All"), this, &SelectableText::selectAll);
  menu.exec(event->globalPos());
}

void SelectableText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Colours and font are stored in the layout, so a repaint alone would keep the old ones. The
  // selection survives, because relayout() does not touch it.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) relayout();
}

void SelectableText::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Opening the context menu also takes the focus away; clearing then would leave its Copy action
  // without the selection.
  if (event->reason() != Qt::PopupFocusReason) clearSelection();
}

}  // namespace nb_design

#include "text.moc"
