// The benchmark program's one Qt application (QCoreApplication or QApplication), made on first
// use; screens draw offscreen unless the caller chose a platform.
#pragma once

#include <stdlib.h>

#include <cstdlib>

namespace nb_bench {

template <class App>
App& application() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static App app(argc, argv);
  return app;
}

}  // namespace nb_bench
