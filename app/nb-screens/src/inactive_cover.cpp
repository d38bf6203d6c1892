/*
 * Covers a widget with a notice while the application is inactive or its window is hidden or
 * minimised, and formats the time left until an expiry. refresh() is the single place that decides
 * between the two states; application activity, the widget's own show event and the window's
 * events all lead to it. The content's parent records the state: place_ while shown, none while
 * hidden.
 */
#include "nb_screens/inactive_cover.hpp"

#include <cmath>

#include <QEvent>
#include <QGridLayout>
#include <QVBoxLayout>

#include "nb_design/environment.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"

namespace nb_screens {

using namespace nb_design;

HiddenWhenInactive::HiddenWhenInactive(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content), appActive_(env().appActive()) {
  // Content and notice share one cell: the notice lies centred over the content's place.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  place_ = new QWidget(this);
  auto* placeLayout = new QVBoxLayout(place_);
  placeLayout->setContentsMargins(0, 0, 0, 0);
  placeLayout->addWidget(content_);
  grid->addWidget(place_, 0, 0, Qt::AlignCenter);

  notice_ = new QWidget(this);
  auto* column = new QVBoxLayout(notice_);
  column->setSpacing(8);
  column->addWidget(new SymbolLabel("eye.slash", 34, Role::Text2, notice_), 0, Qt::AlignHCenter);
  auto* text = new Text(tr("Hidden while Nimbrale is in the background"), NBFont::footnote,
                        Role::Text2, notice_);
  text->setAlignment(Qt::AlignHCenter);
  text->wrapping();
  column->addWidget(text);
  notice_->setAccessibleName(text->text());
  grid->addWidget(notice_, 0, 0, Qt::AlignCenter);

  connect(&env(), &Environment::activityChanged, this, [this] {
    appActive_ = env().appActive();
    refresh();
  });
  // The widget isn't visible yet, so this first call takes the content out. showEvent() puts it
  // back once the window is visible.
  refresh();
}

HiddenWhenInactive::~HiddenWhenInactive() {
  // While hidden the content has no parent and Qt would not delete it with this widget. While
  // shown it belongs to place_ and is deleted with it.
  if (!content_->parent()) delete content_;
}

bool HiddenWhenInactive::contentShown() const {
  return content_->parent() == place_;
}

bool HiddenWhenInactive::windowActive() const {
  const QWidget* w = window();
  return w->isVisible() && !w->isMinimized();
}

void HiddenWhenInactive::refresh() {
  const bool shown = appActive_ && windowActive();
  if (shown && !contentShown()) {
    // Undoes the fixed size set when the content was taken out, so the layout can size the place
    // freely again.
    place_->setMinimumSize(0, 0);
    place_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    content_->setParent(place_);
    place_->layout()->addWidget(content_);
    // Changing the parent leaves a widget hidden, so it must be shown explicitly.
    content_->show();
  } else if (!shown && contentShown()) {
    // Out of the window altogether, so that neither painting nor accessibility reaches it.
    place_->setFixedSize(content_->sizeHint().expandedTo(content_->minimumSize()));
    place_->layout()->removeWidget(content_);
    content_->hide();
    content_->setParent(nullptr);
  }
  notice_->setVisible(!shown);
}

void HiddenWhenInactive::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The widget can be moved to another window between two shows, so the filter moves along with it
  // and the old window no longer triggers refreshes.
  if (window() != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  refresh();
}

bool HiddenWhenInactive::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ &&
      (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show ||
       event->type() == QEvent::Hide)) {
    refresh();
  }
  // The event is observed, not consumed, so the window still handles it.
  return QWidget::eventFilter(watched, event);
}

// Rounds up to whole seconds, so "0:00" appears no earlier than the expiry itself: 0.4 s left
// gives "0:01", 59.2 s gives "1:00" and 125 s gives "2:05". A time already past gives "0:00", not
// a negative count.
QString expiryCountdownText(nb_kit_platform::WallTime expiresAt, nb_kit_platform::WallTime now) {
  const double left = std::chrono::duration<double>(expiresAt - now).count();
  const double up = std::ceil(left);
  const long long seconds = up < 1 ? 0 : static_cast<long long>(up);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace nb_screens
