// What a widget test of the design system or a screen needs: the fonts, a clock and a scheduler
// that move only when the test says so, the application active (or not) by hand, a secure
// clipboard on that scheduler, and a window in a chosen theme and scheme to grab pixels from.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "nb_design/appearance.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/theme.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_platform/clock.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"

namespace nb_app_test {

// Turns the event loop until `done` holds (at most 20 seconds); false when it never did. Bounded
// by time, not by turns, so that a loaded machine does not give up early.
template <class Done>
bool until(Done done) {
  return QTest::qWaitFor(done, 20000);
}

class DesignFixture : public ::testing::Test {
 protected:
  DesignFixture() {
    nb_design::registerAppFonts();
    clipboard =
        std::make_unique<nb_kit_platform::SecureClipboard>(QApplication::clipboard(), scheduler);
    auto& e = nb_design::env();
    e.setScheduler(&scheduler);
    e.setClock([this] { return now; });
    e.overrideAppActive(true);
    e.setReduceMotion(false);
    e.setClipboard(clipboard.get());
    e.setThemeSource([this] { return storedTheme; });
  }
  ~DesignFixture() override {
    destroyWindows();  // while the environment they were built in still stands
    auto& e = nb_design::env();
    e.setScheduler(nullptr);
    e.setClock({});
    e.overrideAppActive(std::nullopt);
    e.setReduceMotion(false);
    e.setClipboard(nullptr);
    e.setThemeSource({});
  }

  // Moves both the wall clock and the scheduler.
  void advance(std::chrono::nanoseconds by) {
    now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    scheduler.advance(by);
  }

  // A top-level window of the scheme holding the widget, shown and laid out.
  QWidget* window(QWidget* content, nb_design::Scheme scheme = nb_design::Scheme::light,
                  QSize size = {}) {
    auto* root = new QWidget;
    windows_.emplace_back(root);
    root->setAutoFillBackground(true);
    root->setPalette(nb_design::palette(nb_design::env().theme(), scheme));
    root->setFont(nb_design::styleFont(nb_design::NBFont::body));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (size.isValid()) root->resize(size);
    root->show();
    QApplication::processEvents();
    return root;
  }

  // Lets queued events and resumed tasks run.
  static void settle() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }

  // Takes every window down; a fixture whose members the windows use calls it first.
  void destroyWindows() { windows_.clear(); }

  // Takes a window down now (its widgets go off screen).
  void destroy(QWidget* root) {
    std::erase_if(windows_, [root](const auto& w) { return w.get() == root; });
  }

  static QColor pixel(QWidget* widget, QPoint at) {
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
  }

  nb_kit_platform::ManualScheduler scheduler;
  nb_kit_platform::WallTime now = std::chrono::system_clock::time_point(std::chrono::hours(495000));
  std::optional<std::string> storedTheme;
  std::unique_ptr<nb_kit_platform::SecureClipboard> clipboard;

 private:
  std::vector<std::unique_ptr<QWidget>> windows_;
};

// Colours within a small tolerance (antialiasing, rounding).
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected,
                                       int tolerance = 3) {
  const bool ok = std::abs(actual.red() - expected.red()) <= tolerance &&
                  std::abs(actual.green() - expected.green()) <= tolerance &&
                  std::abs(actual.blue() - expected.blue()) <= tolerance;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

}  // namespace nb_app_test
