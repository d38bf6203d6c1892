// GoogleTest inside a QApplication: widgets, fonts and dialogs work, and the test thread has an
// event loop for coroutines to resume on. Offscreen unless QT_QPA_PLATFORM names a platform.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

// QtPdf's loader keeps what it allocated for a PDF it could not open (a truncated file, say);
// that is the library's, and the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Pdf.so\n";
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
