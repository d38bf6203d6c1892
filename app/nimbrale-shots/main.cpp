// nimbrale-shots <directory>: draws the component gallery and the screens, light and dark, to
// PNG files for a person to look at, and checks that each file was written. Run under xvfb-run
// (or offscreen).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include "nb_design/appearance.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_platform/clock.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"
#include "shots.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: nimbrale-shots <directory> [name-filter]\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  const std::string filter = argc > 2 ? argv[2] : "";
  if (!QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  nb_design::registerAppFonts();
  // A still world: time stands, the application counts as active, nothing animates.
  static nb_kit_platform::ManualScheduler scheduler;
  auto& env = nb_design::env();
  env.setScheduler(&scheduler);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797206400));
  env.setClock([now] { return now; });
  env.overrideAppActive(true);
  env.setReduceMotion(false);
  nb_kit_platform::SecureClipboard clipboard(QApplication::clipboard(), scheduler);
  env.setClipboard(&clipboard);
  std::optional<std::string> theme;
  env.setThemeSource([&theme] { return theme; });

  std::vector<nimbrale_shots::Shot> shots;
  nimbrale_shots::addGalleryShots(shots);
  nimbrale_shots::addScreenShots(shots);
  nimbrale_shots::addVaultShots(shots);
  nimbrale_shots::addSyncShots(shots);
  nimbrale_shots::addSyncModelShots(shots);

  int written = 0;
  int failed = 0;
  const auto drawOne = [&](const nimbrale_shots::Shot& shot, nb_design::Scheme scheme) {
    {
      nb_design::WindowRoot root(shot.build);
      root.setScheme(scheme);
      root.resize(shot.size);
      root.show();
      for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
      if (shot.drive) {
        shot.drive(root.content());
        for (int i = 0; i < 5; ++i)
          QApplication::processEvents();
      }
      const QString file = dir.filePath(
          QString::fromStdString(shot.name + "-" + *theme + "-" +
                                 (scheme == nb_design::Scheme::dark ? "dark" : "light") + ".png"));
      const QImage image = root.grab().toImage();
      const bool saved = !image.isNull() && image.save(file);
      // Read back: the file is a whole PNG of the window's size.
      const QSize read = QImageReader(file).size();
      if (saved && read == image.size()) {
        ++written;
      } else {
        ++failed;
        std::fprintf(stderr, "not written: %s\n", file.toLocal8Bit().constData());
      }
      root.hide();
      env.overrideAppActive(true);
    }
    // What the screens left running (a cancel on leaving, a poll asleep) runs to its end, so
    // that no task keeps its services alive past the program.
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      scheduler.advance(std::chrono::hours(1));
    }
  };
  for (const auto& shot : shots) {
    if (!filter.empty() && shot.name.find(filter) == std::string::npos) continue;
    for (const auto themeValue : nb_design::kAllThemes) {
      if (!shot.allThemes && themeValue != nb_design::NBColorTheme::spruce) continue;
      theme = std::string(nb_design::rawValue(themeValue));
      for (const auto scheme : {nb_design::Scheme::light, nb_design::Scheme::dark}) {
        drawOne(shot, scheme);
      }
    }
  }
  nimbrale_shots::releaseScreenShots();
  nimbrale_shots::releaseSyncShots();
  nimbrale_shots::releaseSyncModelShots();
  std::printf("%d written, %d failed\n", written, failed);
  return failed == 0 && written > 0 ? 0 : 1;
}
