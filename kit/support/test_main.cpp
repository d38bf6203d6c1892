// GoogleTest inside a QCoreApplication: the test thread has an event loop for coroutines to
// resume on (QCoro::waitFor spins it).
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
