// The main of every kit test program: a Qt application on the thread that runs the tests, drawn
// offscreen unless QT_QPA_PLATFORM names another platform (the clipboard tests use xcb).
#include <cstdlib>

#include <gtest/gtest.h>
#include <QGuiApplication>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
