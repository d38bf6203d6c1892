/*
 * Draws the design library's display widgets: the mark and its lockup, message banners, status
 * capsules, QR codes and a grouped confirmation code. The painted ones look their palette up
 * through Colors::of(this) inside paintEvent instead of storing colours. The banner and the status
 * capsule translate a Kind into a symbol and colour roles through their own lookOf. Setters update
 * the visible text and the accessible name together, and the QR card supplies the white ground and
 * border around the QR view.
 */
#include "nb_design/display.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_platform/qr.hpp"
#include "nb_kit_platform/secret_display.hpp"

namespace nb_design {

// ---- NBMark ----

NBMark::NBMark(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
}

// Callable without a widget, which is how NBLockup draws the same mark inside itself. Drawing
// starts at the painter's origin, so a caller translates first; save and restore keep the pen and
// render hint from leaking back.
void NBMark::paint(QPainter& painter, double size, const Colors& colors) {
  // Coordinates below are on a 48-unit grid: at size 24, u is 0.5 and the tile's corner radius of
  // 12 units becomes 6 pixels.
  const double u = size / 48.0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, 48 * u, 48 * u), 12 * u, 12 * u);
  painter.fillPath(tile, colors(Role::Primary));

  QPainterPath glyph;
  // Under the default odd-even rule, an area that the outline enclosed twice would be left
  // unfilled.
  glyph.setFillRule(Qt::WindingFill);
  glyph.moveTo(14 * u, 34 * u);
  glyph.cubicTo(18 * u, 22 * u, 26 * u, 14 * u, 38 * u, 11 * u);
  glyph.cubicTo(33 * u, 16 * u, 29 * u, 21 * u, 27 * u, 27 * u);
  glyph.lineTo(34 * u, 37 * u);
  glyph.lineTo(27 * u, 37 * u);
  glyph.lineTo(22 * u, 30 * u);
  glyph.closeSubpath();
  painter.fillPath(glyph, colors(Role::OnPrimary));

  QPainterPath bar;
  bar.addRoundedRect(QRectF(16.5 * u, 21 * u, 4 * u, 13 * u), 2 * u, 2 * u);
  painter.fillPath(bar, colors(Role::OnPrimary));

  QPainterPath dot;
  dot.addEllipse(QRectF(15 * u, 14 * u, 7 * u, 7 * u));
  painter.fillPath(
      dot, colors.scheme == Scheme::dark ? QColor::fromRgb(kMarkDotDark) : colors(Role::Accent));
  painter.restore();
}

void NBMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, width(), Colors::of(this));
}

// ---- NBLockup ----

NBLockup::NBLockup(double scale, QWidget* parent) : QWidget(parent), scale_(scale) {
  setAccessibleName(tr("Nimbrale"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont NBLockup::wordmarkFont() const {
  QFont f = faceFont(Face::InterBold, 20 * scale_);
  // The spacing scales with the font, so the wordmark keeps its proportions: scale 2 gives a font
  // size of 40 and a spacing of -1.4.
  f.setLetterSpacing(QFont::AbsoluteSpacing, -0.7 * scale_);
  return f;
}

QSize NBLockup::sizeHint() const {
  const QFontMetricsF metrics(wordmarkFont());
  const double width =
      markSize() + spacing() + metrics.horizontalAdvance(QStringLiteral("nimbrale"));
  // Truncation after adding a fraction rounds up. The width gets one pixel more than that: 100.2
  // becomes 102, not 101, which leaves the text some slack.
  return {static_cast<int>(width + 1.99),
          static_cast<int>(std::max(markSize(), metrics.height()) + 0.99)};
}

void NBLockup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Colors colors = Colors::of(this);
  // Centres the mark vertically. The translation is undone before the text, whose rectangle
  // already spans the full height.
  const double top = (height() - markSize()) / 2;
  painter.translate(0, top);
  NBMark::paint(painter, markSize(), colors);
  painter.translate(0, -top);
  painter.setFont(wordmarkFont());
  painter.setPen(colors(Role::Text));
  const double x = markSize() + spacing();
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("nimbrale"));
}

// ---- NBBanner ----

NBBanner::Look NBBanner::lookOf(Kind kind) {
  switch (kind) {
    case Kind::info:
      return {"info.circle", Role::Primary, Role::PrimarySoft};
    case Kind::warn:
      return {"exclamationmark.triangle", Role::Warning, Role::WarningSoft};
    case Kind::bad:
      return {"exclamationmark.octagon", Role::Danger, Role::DangerSoft};
  }
  // Reached for a value outside the enumerators; leaving out a default case lets the compiler
  // point out a Kind the switch misses.
  return {"info.circle", Role::Primary, Role::PrimarySoft};
}

NBBanner::NBBanner(Kind kind, const QString& title, std::optional<QString> message,
                   QWidget* actions, QWidget* parent)
    : QWidget(parent), kind_(kind) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  auto* symbol = new SymbolLabel(lookOf(kind).symbol, 16, lookOf(kind).glyph, this);
  auto* symbolBox = new QVBoxLayout;
  // The small top margin and the stretch below hold the symbol beside the title line instead of
  // centring it against the whole column.
  symbolBox->setContentsMargins(0, 1, 0, 0);
  symbolBox->addWidget(symbol);
  symbolBox->addStretch();
  row->addLayout(symbolBox);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(4);
  title_ = new Text(title, NBFont::subheadStrong, Role::Text, this);
  title_->wrapping();
  message_ = new Text({}, NBFont::subhead, Role::Text, this);
  message_->wrapping();
  stack->addWidget(title_);
  stack->addWidget(message_);
  // Buttons keep their width; an expanding action area (wrapping text) takes the column's.
  if (actions) {
    // An empty alignment lets the layout stretch the widget to the column's width, while AlignLeft
    // holds it at its size hint.
    const bool expands = actions->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    stack->addWidget(actions, 0, expands ? Qt::Alignment() : Qt::AlignLeft);
  }
  row->addLayout(stack, 1);
  // Runs last because it needs both labels. Through setTitle it also sets the first accessible
  // name.
  setMessage(std::move(message));
}

void NBBanner::setTitle(const QString& title) {
  title_->setText(title);
  // isHidden tells whether the message itself was hidden; isVisible would also be false while the
  // banner is not yet on screen. "Offline" with the message "Try later" reads "Offline, Try
  // later".
  setAccessibleName(title_->text() + (message_->isHidden() ? QString() : ", " + message_->text()));
}

void NBBanner::setMessage(std::optional<QString> message) {
  message_->setVisible(message.has_value());
  message_->setText(message.value_or(QString()));
  // Passing the title back in rebuilds the accessible name, so the message's text and visibility
  // have to be set before this.
  setTitle(title_->text());
}

void NBBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(path, Colors::of(this)(lookOf(kind_).background));
}

// ---- StatusPill ----

StatusPill::Look StatusPill::lookOf(Kind kind) {
  switch (kind) {
    case Kind::ok:
      return {"checkmark", Role::Success, Role::PrimarySoft};
    case Kind::wait:
      return {"clock", Role::Warning, Role::WarningSoft};
    case Kind::off:
      return {"wifi.slash", Role::Text2, Role::Surface2};
    case Kind::bad:
      return {"exclamationmark.octagon", Role::Danger, Role::DangerSoft};
  }
  return {"checkmark", Role::Success, Role::PrimarySoft};
}

StatusPill::StatusPill(Kind kind, const QString& text, QWidget* parent) : QWidget(parent) {
  setFont(styleFont(NBFont::captionCaps));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set(kind, text);
}

void StatusPill::set(Kind kind, const QString& text) {
  kind_ = kind;
  text_ = text;
  setAccessibleName(text);
  // The size policy is fixed, so the layout must ask sizeHint again when the text changes; update
  // covers a change of kind alone.
  updateGeometry();
  update();
}

QString StatusPill::shownText() const {
  return text_.toUpper();
}

QSize StatusPill::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Left padding 10, icon 10, gap 4, the text, right padding 10. The first three add up to the 24
  // at which paintEvent starts the text.
  const double width = 10 + 10 + 4 + metrics.horizontalAdvance(text_) + 10;
  return {static_cast<int>(width + 0.99),
          static_cast<int>(std::max(metrics.height(), 10.0) + 4.99)};
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  const auto look = lookOf(kind_);
  QPainterPath capsule;
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, colors(look.background));
  painter.setPen(colors(look.text));
  // The icon is drawn as text in the icon font, so the widget's own font has to be set again
  // before the label.
  painter.setFont(iconFont(10));
  painter.drawText(QRectF(10, 0, 10, height()), Qt::AlignCenter, ligature(look.symbol));
  painter.setFont(font());
  painter.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// ---- QRCodeView ----

struct QRCodeView::Code {
  // Empty when no matrix could be made from the payload; drawable() reports that and paintEvent
  // falls back to a symbol.
  std::optional<nb_kit_platform::QRMatrix> matrix;
};

QRCodeView::QRCodeView(const nb_base::SecretString& payload, QWidget* parent)
    : QWidget(parent), code_(std::make_unique<Code>()) {
  // Encoding happens once, here; a repaint just lays the finished matrix out over the current
  // rectangle.
  code_->matrix = nb_kit_platform::QRMatrix::make(payload.view());
  setAccessibleName(code_->matrix ? tr("QR code") : tr("QR code could not be drawn"));
}

// Defined here, where Code is a complete type, because unique_ptr must know the type to delete it.
QRCodeView::~QRCodeView() = default;

bool QRCodeView::drawable() const {
  return code_->matrix.has_value();
}

void QRCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF square = rect();
  if (!code_->matrix) {
    painter.setFont(iconFont(std::min(width(), height()) / 3.0));
    painter.setPen(Colors::of(this)(Role::Text3));
    painter.drawText(rect(), Qt::AlignCenter, ligature("qrcode"));
    return;
  }
  // Fixed white and black, not theme roles, so that a dark scheme cannot reverse or weaken the
  // contrast a scanner relies on. Antialiasing is off to keep the module edges sharp.
  painter.fillRect(square, Qt::white);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillPath(nb_kit_platform::QRShape{*code_->matrix}.path(square), Qt::black);
}

// ---- QRCard ----

QRCard::QRCard(const nb_base::SecretString& payload, const QString& label, QWidget* parent)
    : QWidget(parent) {
  setFixedSize(kSide, kSide);
  code_ = new QRCodeView(payload, this);
  // Placed by hand without a layout, which works because the card's size is fixed.
  code_->setGeometry(4, 4, 256, 256);
  code_->setAccessibleName(label);
  setAccessibleName(label);
}

void QRCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(path, Qt::white);
  painter.setPen(QPen(Colors::of(this)(Role::Border), 1));
  // The half-pixel inset puts the one-pixel pen on pixel centres, and the radius shrinks from 10
  // to 9.5 to follow the fill's edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

// ---- ConfirmationCode ----

ConfirmationCode::ConfirmationCode(const QString& code, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new SelectableText(this);
  text_->setStyle(NBFont::codeLarge);
  layout->addWidget(text_);
  setCode(code);
}

// The grouped form is for the eye and the spoken form for screen readers; both come from the same
// raw string, so they cannot disagree. shownText() returns the grouped form.
void ConfirmationCode::setCode(const QString& code) {
  const std::string raw = code.toStdString();
  text_->setText(qstring(nb_kit_platform::SecretDisplay::groupedCode(raw)), Role::Primary);
  const QString spoken = qstring(nb_kit_platform::SecretDisplay::spokenCode(raw));
  text_->setAccessibleName(spoken);
  setAccessibleName(spoken);
}

QString ConfirmationCode::shownText() const {
  return text_->text();
}

}  // namespace nb_design
