/*
 * Draws the kit's buttons and input fields by hand and wraps an input with a label and a message
 * line. The painted controls look up their colour roles during painting, so a state setter only
 * stores its value and asks for a repaint. Editable fields also keep role colours in their
 * palette, because Qt's own code draws their text, and they set these again when the palette
 * changes. Error state flows from the labelled field down into the text fields inside it. The copy
 * button builds on the icon button and swaps its look for a while through a timer of the shared
 * scheduler.
 */
#include "nb_design/controls.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "nb_design/environment.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"

namespace nb_design {
namespace {

constexpr double kRadius = 10;

QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}

// A rounded rectangle with an optional 1 px border inside it.
void paintField(QPainter& painter, const QRectF& rect, const QColor& fill,
                std::optional<QColor> border) {
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect, kRadius, kRadius);
  painter.fillPath(path, fill);
  if (border) {
    painter.setPen(QPen(*border, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the half-pixel inset keeps the whole 1 px line inside the
    // rectangle. The radius shrinks by the same half pixel to stay concentric with the fill.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
  }
}

// The 2 px pen is inset by 1 px, so the ring covers the outermost 2 px without being clipped. It
// does not turn antialiasing on; callers do that first, directly or through paintField.
void paintFocusRing(QPainter& painter, const QRectF& rect, const Colors& colors) {
  QColor ring = colors(Role::Primary);
  ring.setAlphaF(0.55);
  painter.setPen(QPen(ring, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
}

// The palette of an editable field: its own surface shows through, text in the theme's roles.
void applyFieldPalette(QWidget* field) {
  // Setting the palette sends the field a PaletteChange, whose handler leads back here; callers
  // hold their applying_ flag during the call to stop that recursion.
  const Colors colors = Colors::of(field);
  QPalette p = field->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, colors(Role::Text));
  p.setColor(QPalette::PlaceholderText, colors(Role::Text3));
  p.setColor(QPalette::Highlight, colors(Role::PrimarySoft));
  p.setColor(QPalette::HighlightedText, colors(Role::Text));
  field->setPalette(p);
}

// Return on a focused button presses it (the base class knows only Space).
bool clickOnReturn(QAbstractButton* button, QKeyEvent* event) {
  // Qt reports the main Return key and the keypad's Enter as different keys. The result is true
  // for both even when the button is disabled, so the caller does not hand the key on to the base
  // class.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  if (button->isEnabled()) button->click();
  return true;
}

}  // namespace

// ---- NBButton ----

NBButton::KindColors NBButton::colorsOf(Kind kind) {
  // The values are label, fill, pressed fill and border, in that order; nullopt means no border.
  // For dangerFill both fills are the same role, so the press animation leaves its surface
  // unchanged.
  switch (kind) {
    case Kind::primary:
      return {Role::OnPrimary, Role::Primary, Role::PrimaryHover, std::nullopt};
    case Kind::secondary:
      return {Role::Text, Role::Surface, Role::Surface2, Role::BorderControl};
    case Kind::quiet:
      return {Role::Text, Role::Surface2, Role::Surface3, std::nullopt};
    case Kind::danger:
      return {Role::Danger, Role::Surface, Role::Surface2, Role::Danger};
    case Kind::dangerFill:
      return {Role::Surface, Role::Danger, Role::Danger, std::nullopt};
  }
  return {Role::Text, Role::Surface, Role::Surface2, std::nullopt};
}

NBButton::NBButton(const QString& title, Kind kind, bool fullWidth, QWidget* parent)
    : QAbstractButton(parent),
      kind_(kind),
      fullWidth_(fullWidth),
      press_(new QVariantAnimation(this)),
      spin_(new QVariantAnimation(this)) {
  setText(title);
  setAccessibleName(title);
  setFont(styleFont(NBFont::subheadStrong));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // With Maximum the size hint is the upper bound, so a button that is not full width keeps to its
  // content while a full-width one takes the room offered.
  setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
  press_->setDuration(120);
  press_->setEasingCurve(QEasingCurve::OutCubic);
  connect(press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pressed_ = v.toDouble();
    update();
  });
  // Both press animations start from the shade currently drawn, not from an end value. A release
  // at 0.4 fades from 0.4 back to 0, without a jump to the full pressed colour first.
  connect(this, &QAbstractButton::pressed, this, [this] {
    press_->stop();
    press_->setStartValue(pressed_);
    press_->setEndValue(1.0);
    press_->start();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    press_->stop();
    press_->setStartValue(pressed_);
    press_->setEndValue(0.0);
    press_->start();
  });
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(900);
  // A loop count of -1 repeats until stop(), which setBusy calls.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void NBButton::setKind(Kind kind) {
  kind_ = kind;
  update();
}

void NBButton::setSymbol(std::string_view symbol) {
  symbol_ = qstring(symbol);
  updateGeometry();
  update();
}

// Changes only the look and the width; the button stays enabled. Under reduced motion the
// animation is not started, so the spinner is drawn standing still.
void NBButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy && !env().reduceMotion()) {
    spin_->start();
  } else {
    spin_->stop();
  }
  updateGeometry();
  update();
}

QSize NBButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // 14 px of padding on each side, the text rounded up and 2 px of slack; a symbol adds 24 and the
  // spinner 22. Text 50.3 px wide gives 28 + 51 + 2 = 81, with a symbol 105, and busy as well 127.
  // paintEvent uses the same numbers, so change both together.
  int width = 28 + static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2;
  if (!symbol_.isEmpty()) width += 16 + 8;
  if (busy_) width += 8 + 14;
  return {width, 40};
}

QSize NBButton::minimumSizeHint() const {
  // A full-width button may shrink to 40 px, and paintEvent then elides its title; the others
  // refuse to go below their full content.
  return {fullWidth_ ? 40 : sizeHint().width(), 40};
}

void NBButton::keyPressEvent(QKeyEvent* event) {
  if (!clickOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

void NBButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Colors colors = Colors::of(this);
  const auto look = colorsOf(kind_);
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  const QRectF box = rect();
  // pressed_ runs from 0 to 1 and blends the resting fill into the pressed one.
  paintField(painter, box, mix(colors(look.fill), colors(look.pressedFill), pressed_),
             look.border ? std::optional(colors(*look.border)) : std::nullopt);
  if (hasFocus()) paintFocusRing(painter, box, colors);

  const QColor label = colors(look.label);
  const QFontMetricsF metrics(font());
  const int extras = (symbol_.isEmpty() ? 0 : 24) + (busy_ ? 22 : 0);
  // The 2 px of slack from sizeHint are added back here, so a button at its hinted width shows its
  // title whole.
  const double room = std::max(0, width() - 28 - extras) + 2;
  const QString title = metrics.elidedText(text(), Qt::ElideRight, room);
  const int titleWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(title)));
  // Centres symbol, title and spinner as one group. At 127 px with a 51 px title and extras of 46,
  // x is 15: the symbol starts at 15, the title at 39 and the spinner at 98, which leaves 15 px on
  // the right.
  int x = (width() - titleWidth - extras) / 2;
  if (!symbol_.isEmpty()) {
    painter.setFont(iconFont(16));
    painter.setPen(label);
    painter.drawText(QRect(x, 0, 16, height()), Qt::AlignCenter, ligature(symbol_.toStdString()));
    x += 24;
  }
  painter.setFont(font());
  painter.setPen(label);
  painter.drawText(QRect(x, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  x += titleWidth + 8;
  if (busy_) {
    Spinner::paint(painter, QRectF(x, (height() - 14) / 2.0, 14, 14), label,
                   spin_->currentValue().toDouble());
  }
}

// ---- NBTextField ----

NBTextField::NBTextField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // QLineEdit adds 2 px of its own on each side, so the text starts 12 px from the edge.
  setTextMargins(12 - 2, 0, 12 - 2, 0);
  setFont(faceFont(Face::InterRegular, 15));
  setMinimumHeight(40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  applyColors();
}

void NBTextField::setInvalid(bool invalid) {
  invalid_ = invalid;
  update();
}

void NBTextField::setMono(bool mono) {
  setFont(faceFont(mono ? Face::MonoMedium : Face::InterRegular, 15));
}

void NBTextField::setSecure(bool secure) {
  setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

QSize NBTextField::sizeHint() const {
  return {240, 40};
}

void NBTextField::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before the base class opens its own, since a widget can
    // have only one active painter. The surface has to come first: the base class draws the text
    // over it, with a transparent Base.
    QPainter painter(this);
    const Colors colors = Colors::of(this);
    paintField(painter, rect(), colors(Role::Surface),
               colors(invalid_ ? Role::Danger : Role::BorderControl));
    if (hasFocus()) paintFocusRing(painter, rect(), colors);
  }
  QLineEdit::paintEvent(event);
}

void NBTextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void NBTextField::applyColors() {
  // Setting the palette below re-enters through changeEvent; without this flag the two would call
  // each other endlessly.
  if (applying_) return;
  applying_ = true;
  applyFieldPalette(this);
  applying_ = false;
}

// ---- PlainButton ----

PlainButton::PlainButton(const QString& title, NBFont style, Role role, QWidget* parent)
    : QAbstractButton(parent), role_(role) {
  setText(title);
  setAccessibleName(title);
  setFont(styleFont(style));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void PlainButton::setRole(Role role) {
  role_ = role;
  update();
}

QSize PlainButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // 4 px of air on each side plus the contents margins. Painting keeps to contentsRect, so margins
  // enlarge the clickable area without moving the ring or the text away from each other.
  return {metrics.horizontalAdvance(text()) + 8 + m.left() + m.right(),
          metrics.height() + 8 + m.top() + m.bottom()};
}

void PlainButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  if (!isEnabled()) painter.setOpacity(NBButton::kDisabledOpacity);
  const QRect box = contentsRect();
  if (hasFocus()) paintFocusRing(painter, QRectF(box).adjusted(1, 1, -1, -1), colors);
  QColor color = colors(role_);
  if (isDown()) color.setAlphaF(0.6);
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text());
}

void PlainButton::keyPressEvent(QKeyEvent* event) {
  if (!clickOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
}

// ---- NBTextArea ----

NBTextArea::NBTextArea(int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(minLines), maxLines_(maxLines) {
  setFrameStyle(QFrame::NoFrame);
  setViewportMargins(10, 6, 10, 6);
  // Neither the viewport nor the area may fill its background, or it would cover the rounded
  // surface painted in event().
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, &NBTextArea::fit);
  // A change of width can rewrap the text without changing it, so textChanged alone would miss the
  // new line count.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &NBTextArea::fit);
  applyColors();
  fit();
}

int NBTextArea::heightFor(int lines) const {
  const QFontMetrics metrics(font());
  // The 12 is the viewport's top and bottom margin, 6 px each, set in the constructor. With a line
  // spacing of 18 and a document margin of 4, three lines need 54 + 8 + 12 = 74 px.
  return lines * metrics.lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) + 12;
}

// With limits of 2 and 5, one line of text still gets the height of two, and seven lines get the
// height of five with scrolling allowed.
void NBTextArea::fit() {
  const int lines = visibleLines();
  setFixedHeight(heightFor(lines));
  // Below the maximum the area grows instead: no scroll bar for a pixel of rounding.
  setVerticalScrollBarPolicy(lines < maxLines_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

int NBTextArea::visibleLines() const {
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    // Counts wrapped lines, not paragraphs. A block that has not been laid out yet reports no
    // lines and counts as one.
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  // std::clamp requires minLines_ to be no greater than maxLines_.
  return std::clamp(lines, minLines_, maxLines_);
}

QSize NBTextArea::sizeHint() const {
  return {300, heightFor(visibleLines())};
}

QSize NBTextArea::minimumSizeHint() const {
  return {100, heightFor(minLines_)};
}

bool NBTextArea::event(QEvent* event) {
  // The area's own surface (around the viewport) carries the field's look.
  if (event->type() == QEvent::Paint) {
    QPainter painter(this);
    const Colors colors = Colors::of(this);
    paintField(painter, rect(), colors(Role::Surface), colors(Role::BorderControl));
    if (hasFocus()) paintFocusRing(painter, rect(), colors);
    // Returning here keeps the base class from painting its frame over the surface. The text is
    // not lost: the viewport's paint events arrive by another route.
    return true;
  }
  return QPlainTextEdit::event(event);
}

void NBTextArea::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColors();
  // The fixed height is derived from the font's line spacing, so it has to be computed again.
  if (event->type() == QEvent::FontChange) fit();
}

void NBTextArea::applyColors() {
  if (applying_) return;
  applying_ = true;
  applyFieldPalette(this);
  applying_ = false;
}

// ---- NBField ----

NBField::NBField(const QString& label, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  label_ = new Text(label, NBFont::captionCaps, Role::Text2, this);
  column->addWidget(label_);
  // The layout makes the content a child of this field, which then deletes it along with itself.
  column->addWidget(content_);
  messageRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(messageRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  octagon_ = new SymbolLabel("exclamationmark.octagon", 14, Role::Danger, messageRow_);
  message_ = new Text({}, NBFont::footnote, Role::Text3, messageRow_);
  message_->wrapping();
  // Aligned to the top so that the octagon stays beside the first line when the message wraps.
  row->addWidget(octagon_, 0, Qt::AlignTop);
  row->addWidget(message_, 1);
  column->addWidget(messageRow_);
  refresh();
}

void NBField::setHint(std::optional<QString> hint) {
  hint_ = std::move(hint);
  refresh();
}

void NBField::setError(std::optional<QString> error) {
  error_ = std::move(error);
  refresh();
}

std::optional<QString> NBField::shownMessage() const {
  // An error hides the hint but does not discard it: setError(std::nullopt) brings the hint back.
  // An empty string still counts as a message and keeps the row visible.
  return error_ ? error_ : hint_;
}

void NBField::refresh() {
  const auto shown = shownMessage();
  messageRow_->setVisible(shown.has_value());
  octagon_->setVisible(error_.has_value());
  message_->setText(shown.value_or(QString()));
  message_->setRole(error_ ? Role::Danger : Role::Text3);
  // findChildren searches all descendants but not the content widget itself, so that one is added
  // separately. Text fields placed inside the content later get their error state at the next
  // refresh.
  auto fields = content_->findChildren<NBTextField*>();
  if (auto* self = qobject_cast<NBTextField*>(content_)) fields.append(self);
  for (auto* field : fields)
    field->setInvalid(error_.has_value());
}

// ---- NBIconButton ----

NBIconButton::NBIconButton(std::string_view symbol, const QString& label, Role tint,
                           QWidget* parent)
    : QAbstractButton(parent), tint_(tint) {
  setFixedSize(40, 40);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  set(symbol, label, tint);
}

void NBIconButton::set(std::string_view symbol, const QString& label, Role tint) {
  symbol_ = qstring(symbol);
  tint_ = tint;
  // The button has no visible text, so the label serves both screen readers and the tooltip.
  setAccessibleName(label);
  setToolTip(label);
  update();
}

void NBIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  if (!isEnabled()) painter.setOpacity(NBButton::kDisabledOpacity);
  if (isDown()) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 8, 8);
    painter.fillPath(path, colors(Role::Surface2));
  }
  if (hasFocus()) paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), colors);
  painter.setFont(iconFont(16));
  painter.setPen(colors(tint_));
  painter.drawText(rect(), Qt::AlignCenter, ligature(symbol_.toStdString()));
}

// ---- NBCopyButton ----

NBCopyButton::NBCopyButton(const QString& label, std::function<void()> copy, QWidget* parent)
    : NBIconButton("doc.on.doc", label, Role::Text2, parent),
      label_(label),
      copy_(std::move(copy)) {
  connect(this, &QAbstractButton::clicked, this, &NBCopyButton::activated);
}

NBCopyButton::~NBCopyButton() {
  // The timer callbacks capture this, so any still pending must be stopped before the button goes
  // away.
  for (const auto id : timers_)
    env().scheduler().stop(id);
}

void NBCopyButton::activated() {
  if (copy_) copy_();
  setCopied(true);
  auto& scheduler = env().scheduler();
  // The callback needs its own timer id, which start() returns only after the callback has been
  // built. Both therefore share a heap slot that is filled in by the assignment.
  const auto id = std::make_shared<nb_kit_platform::Scheduler::TimerId>();
  *id = scheduler.start(kConfirmation, [this, id] {
    // Forgets the finished timer, so that timers_ holds only pending ones for the destructor to
    // stop.
    std::erase(timers_, *id);
    setCopied(false);
  });
  timers_.push_back(*id);
}

void NBCopyButton::setCopied(bool copied) {
  // A second click during the confirmation finds the state already set and leaves symbol and label
  // alone.
  if (copied_ == copied) return;
  copied_ = copied;
  // set() overwrites the accessible name and the tooltip, which is why the original label is kept
  // in label_ to be restored.
  if (copied) {
    set("checkmark", tr("Copied"), Role::Success);
  } else {
    set("doc.on.doc", label_, Role::Text2);
  }
}

}  // namespace nb_design
