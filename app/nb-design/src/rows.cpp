/*
 * Widgets for item lists and for labelled values with action buttons. MonogramTile and ItemRow
 * keep their drawing in paint() functions that take all their data as arguments, and their paint
 * events only forward to these. FieldRow lays out a label, a value widget and a strip of actions;
 * the password and one-time code rows build on it. In the password row, reveal, hide, timeout and
 * a new value all pass through setRevealed(), which owns the timer and redraws. The one-time code
 * row hands each update to its text labels and to a CountdownRing, which animates towards the new
 * fraction.
 */
#include "nb_design/rows.hpp"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_platform/secret_display.hpp"

namespace nb_design {
namespace SD = nb_kit_platform::SecretDisplay;

// ---- MonogramTile ----

MonogramTile::Look MonogramTile::lookOf(const QString& title, int size) {
  const std::string raw = title.toStdString();
  // The tile index is forced into 1 to 8 before it is used to pick a colour. Letter and corner
  // scale with the tile: size 28 gives a 13 px letter and a radius of 7, size 36 gives 16 px and
  // 9.
  return {qstring(SD::monogram(raw)), std::clamp(SD::tileIndex(raw), 1, 8), size < 32 ? 13.0 : 16.0,
          size * 0.25};
}

MonogramTile::MonogramTile(const QString& title, int size, QWidget* parent)
    : QWidget(parent), title_(title) {
  setFixedSize(size, size);
}

void MonogramTile::setTitle(const QString& title) {
  title_ = title;
  update();
}

// The size comes from the width alone, so rect is expected to be square. Painter state is saved
// and restored because ItemRow goes on drawing with the same painter.
void MonogramTile::paint(QPainter& painter, const QRectF& rect, const QString& title,
                         const Colors& colors) {
  const auto look = lookOf(title, static_cast<int>(rect.width()));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect, look.radius, look.radius);
  painter.fillPath(path, colors.tile(look.tile));
  painter.setFont(faceFont(Face::InterBold, look.letterPx));
  painter.setPen(colors(Role::OnTile));
  painter.drawText(rect, Qt::AlignCenter, look.letter);
  painter.restore();
}

void MonogramTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, rect(), title_, Colors::of(this));
}

// ---- ItemRow ----

namespace {
// A subtitle that is set but empty counts as absent, so it takes no space in the height, the
// drawing or the accessible text.
bool hasSubtitle(const ItemRow::Data& data) {
  return data.subtitle && !data.subtitle->isEmpty();
}
int tileSize(const ItemRow::Data& data) {
  return data.compact ? 28 : 36;
}
}  // namespace

ItemRow::ItemRow(Data data, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setData(std::move(data));
}

// The accessible name is built from the data and has to be renewed with it. The layout is told as
// well, since a subtitle or the compact flag can change the row's height.
void ItemRow::setData(Data data) {
  data_ = std::move(data);
  setAccessibleName(accessibleText(data_));
  updateGeometry();
  update();
}

// Joins the parts with commas, for example "Mail, anna, Favourite"; absent parts leave no stray
// comma.
QString ItemRow::accessibleText(const Data& data) {
  QString text = data.title;
  if (hasSubtitle(data)) text += ", " + *data.subtitle;
  if (data.favorite) text += ", " + QObject::tr("Favourite");
  return text;
}

// The height is the taller of tile and text plus padding, but at least 40 or 60. A compact row
// without a tall text gives 28 + 2 * 6 = 40; a regular one gives 36 + 2 * 10 = 56 and is raised to
// 60. The 2 px between the lines must match the gap used in paint().
QSize ItemRow::sizeHint(const Data& data, int width) {
  const QFontMetrics title(styleFont(NBFont::bodyStrong));
  const QFontMetrics subtitle(styleFont(NBFont::subhead));
  int text = title.height();
  if (hasSubtitle(data)) text += 2 + subtitle.height();
  const int padding = data.compact ? 6 : 10;
  const int content = std::max(tileSize(data), text) + 2 * padding;
  return {width, std::max(data.compact ? 40 : 60, content)};
}

QSize ItemRow::sizeHint() const {
  // 320 is only the preferred width; the Expanding policy lets the row grow beyond it.
  return sizeHint(data_, 320);
}

void ItemRow::paint(QPainter& painter, const QRect& rect, const Data& data, const Colors& colors) {
  painter.save();
  const int tile = tileSize(data);
  // center() yields whole pixels: in a row 60 high starting at 0 it is 29, so a 36 px tile starts
  // at 29 - 18 + 0.5 = 11.5.
  MonogramTile::paint(painter,
                      QRectF(rect.left(), rect.center().y() - tile / 2.0 + 0.5, tile, tile),
                      data.title, colors);
  // QRect::right() is the last column inside the rectangle, not the one after it. With left 0 and
  // width 320 it is 319, and the 15 px star box covers columns 305 to 319. The text limit then
  // drops to 293, which leaves 12 free columns before the star.
  int right = rect.right();
  if (data.favorite) {
    painter.setFont(iconFont(14));
    painter.setPen(colors(Role::Accent));
    painter.drawText(QRect(right - 14, rect.top(), 15, rect.height()), Qt::AlignCenter,
                     ligature("star.fill"));
    right -= 14 + 12;
  }
  const int x = rect.left() + tile + 12;
  // In a very narrow row the limit can lie left of x; zero keeps a negative width out of the
  // eliding and the rectangles.
  const int width = std::max(0, right - x);
  const QFont titleFont = styleFont(NBFont::bodyStrong);
  const QFont subtitleFont = styleFont(NBFont::subhead);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics subtitleMetrics(subtitleFont);
  int height = titleMetrics.height();
  if (hasSubtitle(data)) height += 2 + subtitleMetrics.height();
  // Centres title and subtitle as one block, so a row without a subtitle has its title in the
  // middle.
  int y = rect.top() + (rect.height() - height) / 2;
  painter.setFont(titleFont);
  painter.setPen(colors(Role::Text));
  painter.drawText(QRect(x, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(data.title, Qt::ElideRight, width));
  if (hasSubtitle(data)) {
    y += titleMetrics.height() + 2;
    painter.setFont(subtitleFont);
    painter.setPen(colors(Role::Text2));
    painter.drawText(QRect(x, y, width, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(*data.subtitle, Qt::ElideRight, width));
  }
  painter.restore();
}

void ItemRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, rect(), data_, Colors::of(this));
}

// ---- FieldRow ----

FieldRow::FieldRow(const QString& label, QWidget* value, QWidget* parent)
    : QWidget(parent), value_(value) {
  setMinimumHeight(60);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(2);
  label_ = new Text(label, NBFont::captionCaps, Role::Text2, this);
  stack->addWidget(label_);
  stack->addWidget(value_);
  // Adding the stack to this row's layout also makes the value widget a child of the row, so
  // subclasses can pass one created without a parent. Stretch 1 gives the stack the spare width,
  // and the actions keep their own.
  row->addLayout(stack, 1);
  actions_ = new QHBoxLayout;
  actions_->setSpacing(0);
  row->addLayout(actions_);
}

void FieldRow::addAction(QWidget* action) {
  actions_->addWidget(action, 0, Qt::AlignVCenter);
}

// ---- SecretText ----

SecretText::SecretText(const nb_base::SecretString& value, bool revealed, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new SelectableText(this);
  layout->addWidget(text_);
  set(value, revealed);
}

// Revealed, the value is split into runs so that digits and symbols get their own colours. Hidden,
// the text is a mask that does not depend on the value, so not even its length shows, and
// selecting and copying are switched off. The accessible name has to change in both branches, or
// "Hidden" would stay on a revealed value.
void SecretText::set(const nb_base::SecretString& value, bool revealed) {
  revealed_ = revealed;
  if (revealed) {
    std::vector<SelectableText::Run> runs;
    for (const auto& run : SD::runs(value.view())) {
      const Role role = run.kind == SD::Kind::digit    ? Role::SecretDigit
                        : run.kind == SD::Kind::symbol ? Role::SecretSymbol
                                                       : Role::Text;
      runs.push_back({qstring(run.text), role});
    }
    text_->setStyle(NBFont::mono);
    text_->setRuns(std::move(runs));
    text_->setSelectable(true);
    text_->setAccessibleName({});
  } else {
    text_->setStyle(NBFont::secretMask);
    text_->setText(qstring(SD::mask), Role::Text);
    text_->setSelectable(false);
    text_->setAccessibleName(tr("Hidden"));
  }
}

// ---- PasswordFieldRow ----

PasswordFieldRow::PasswordFieldRow(const QString& label, const nb_base::SecretString& value,
                                   std::function<void()> copy, QWidget* parent)
    : FieldRow(label, new SecretText(value, false), parent), label_(label), value_(value) {
  // The cast holds because the initialiser list has just given FieldRow a SecretText. `this->` is
  // needed since the parameter named value hides the method.
  secret_ = static_cast<SecretText*>(this->value());
  reveal_ = new NBIconButton("eye", {}, Role::Text2, this);
  copyButton_ = new NBCopyButton(tr("Copy ") + label.toLower(), std::move(copy), this);
  addAction(reveal_);
  addAction(copyButton_);
  connect(reveal_, &QAbstractButton::clicked, this, [this] { setRevealed(!revealed_); });
  // Hides the value as soon as the app stops being active, without waiting for the timer.
  connect(&env(), &Environment::activityChanged, this, [this] {
    if (!env().appActive()) setRevealed(false);
  });
  // Gives the reveal button its label, which was left empty when it was created.
  refresh();
}

PasswordFieldRow::~PasswordFieldRow() {
  // The timer's callback captures this row, so it must not fire after the row is gone.
  if (hideTimer_) env().scheduler().stop(*hideTimer_);
}

// An equal value leaves the reveal state and its running timer alone; a different one is always
// shown hidden first.
void PasswordFieldRow::setValue(const nb_base::SecretString& value) {
  if (value == value_) return;
  value_ = value;
  revealed_ = true;  // so that the change below hides and redraws
  setRevealed(false);
}

// hideTimer_ is set only while the value is revealed. Asking for the current state returns early,
// so a second setRevealed(true) does not extend the time.
void PasswordFieldRow::setRevealed(bool revealed) {
  if (revealed == revealed_) return;
  revealed_ = revealed;
  // Every change of the state restarts (or ends) the 30 s.
  if (hideTimer_) env().scheduler().stop(*hideTimer_);
  hideTimer_.reset();
  if (revealed) {
    hideTimer_ = env().scheduler().start(kRevealFor, [this] {
      // The handle is dropped first, so that setRevealed() does not try to stop the timer whose
      // callback is running.
      hideTimer_.reset();
      setRevealed(false);
    });
  }
  refresh();
}

void PasswordFieldRow::refresh() {
  secret_->set(value_, revealed_);
  reveal_->set(revealed_ ? "eye.slash" : "eye",
               (revealed_ ? tr("Hide ") : tr("Reveal ")) + label_.toLower(), Role::Text2);
}

void PasswordFieldRow::changeEvent(QEvent* event) {
  FieldRow::changeEvent(event);
  // The window minimised or hidden: the scene is no longer active.
  if (event->type() == QEvent::WindowStateChange && window()->isMinimized()) setRevealed(false);
}

// ---- CountdownRing ----

double CountdownRing::fraction(int remaining, int period) {
  // A period of zero or less counts as 1, which avoids dividing by zero. The result is not limited
  // to 0 to 1 here; paintEvent() does that.
  return static_cast<double>(remaining) / std::max(period, 1);
}

Role CountdownRing::arcRole(int remaining) {
  // The colour switches at 5: 6 seconds left still use Primary, 5 use Accent.
  return remaining > 5 ? Role::Primary : Role::Accent;
}

// shown_ is the fraction on screen and trails remaining_ during an animation. It starts at the
// real fraction, so a new ring appears in place without moving.
CountdownRing::CountdownRing(int remaining, int period, QWidget* parent)
    : QWidget(parent),
      remaining_(remaining),
      period_(period),
      shown_(fraction(remaining, period)),
      animation_(new QVariantAnimation(this)) {
  setFixedSize(28, 28);
  animation_->setDuration(1000);
  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
}

void CountdownRing::set(int remaining, int period) {
  // Repeating the same values must not restart a running animation.
  if (remaining == remaining_ && period == period_) return;
  remaining_ = remaining;
  period_ = period;
  animation_->stop();
  // Starts from what is on screen, so an update in mid-animation does not jump. Going from 10 to 9
  // of 30 moves the arc from 0.333 to 0.3 within a second; updates that come once a second join
  // into a steady motion.
  animation_->setStartValue(shown_);
  animation_->setEndValue(fraction(remaining, period));
  animation_->start();
  update();
}

void CountdownRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  // A pen is centred on its path, so half of its 2.5 px is added to the 1 px margin. In the 28 px
  // widget the circle is 28 - 2 * 2.25 = 23.5 px across.
  const QRectF circle = QRectF(rect()).adjusted(1 + 1.25, 1 + 1.25, -1 - 1.25, -1 - 1.25);
  painter.setPen(QPen(colors(Role::Surface3), 2.5));
  painter.drawEllipse(circle);
  // The colour follows the real remaining time, not the animated fraction, so it changes at once.
  QPen arc(colors(arcRole(remaining_)), 2.5);
  arc.setCapStyle(Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
  // at 90 * 16, the top, and the negative span runs clockwise: a fraction of 0.5 gives -2880, half
  // a turn.
  const int span = static_cast<int>(-std::clamp(shown_, 0.0, 1.0) * 360 * 16);
  if (span != 0) painter.drawArc(circle, 90 * 16, span);
}

// ---- TOTPRow ----

TOTPRow::TOTPRow(const QString& code, int remaining, int period, std::function<void()> copy,
                 QWidget* parent)
    : FieldRow(tr("One-time code"), new Text({}, NBFont::code, Role::Primary), parent) {
  // The value is the Text passed to FieldRow in the initialiser list, so the cast holds.
  code_ = static_cast<Text*>(value());
  seconds_ = new Text({}, Role::Text3, this);
  seconds_->setFont(faceFont(Face::MonoMedium, 13));
  ring_ = new CountdownRing(remaining, period, this);
  addAction(seconds_);
  addAction(ring_);
  addAction(new NBCopyButton(tr("Copy one-time code"), std::move(copy), this));
  connect(&env(), &Environment::motionChanged, this, &TOTPRow::refreshMotion);
  set(code, remaining, period);
  refreshMotion();
}

// The code is grouped for the eye and has a separate spoken form for assistive technology; the
// seconds likewise show a short text and carry a full phrase as their name.
void TOTPRow::set(const QString& code, int remaining, int period) {
  const std::string raw = code.toStdString();
  code_->setText(qstring(SD::groupedCode(raw)));
  code_->setAccessibleName(qstring(SD::spokenCode(raw)));
  seconds_->setText(tr("%1s").arg(remaining));
  seconds_->setAccessibleName(tr("%1 seconds left").arg(remaining));
  ring_->set(remaining, period);
}

void TOTPRow::refreshMotion() {
  // With reduced motion the ring disappears, and the seconds label still tells the time left. The
  // ring goes on receiving set() while hidden, so it is up to date when shown again.
  ring_->setVisible(!env().reduceMotion());
}

}  // namespace nb_design
