// GoogleTest inside a QGuiApplication: fonts, painting, PDF writing and the clipboard work, and
// the test thread has an event loop. Offscreen unless QT_QPA_PLATFORM names a platform.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
