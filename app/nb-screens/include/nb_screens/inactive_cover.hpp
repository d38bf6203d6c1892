// For screens that show a short-lived secret (a setup QR code holds the Secret Key): a cover
// that hides its content while the application or its window is not active, and the countdown
// text of a code's expiry.
#pragma once

#include <QString>
#include <QWidget>

#include "nb_kit_platform/clock.hpp"

namespace nb_screens {

// Hidden content is neither painted nor in the accessibility tree, and keeps its size; the
// notice "Hidden while Nimbrale is in the background" stands in its place. The application's
// active flag is read once when the cover is made and then follows the activity signals; the
// window counts as inactive while it is minimised or hidden.
class HiddenWhenInactive : public QWidget {
 public:
  explicit HiddenWhenInactive(QWidget* content, QWidget* parent = nullptr);
  ~HiddenWhenInactive() override;
  bool contentShown() const;
  QWidget* content() const { return content_; }
  QWidget* notice() const { return notice_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  bool windowActive() const;
  QWidget* content_;
  QWidget* place_;  // holds the content while shown, and its size while not
  QWidget* notice_;
  bool appActive_;
  QWidget* watchedWindow_ = nullptr;
};

// "4:59": whole seconds left (rounded up, never below 0) as minutes and two-digit seconds.
QString expiryCountdownText(nb_kit_platform::WallTime expiresAt, nb_kit_platform::WallTime now);

}  // namespace nb_screens
