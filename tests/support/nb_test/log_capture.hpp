// The lines one Qt logging category writes while a LogCapture lives (one at a time).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

namespace nb_test {

// Capture works by swapping in Qt's process-wide message handler for the object's lifetime and
// restoring the previous one afterwards. Category and lines are static, since the handler is a
// plain function; the lines stay readable after destruction, until the next capture clears them.
class LogCapture {
 public:
  explicit LogCapture(std::string category) {
    LogCapture::category() = std::move(category);
    lines().clear();
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }

 private:
  static std::string& category() {
    static std::string name;
    return name;
  }
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    // Other categories' messages are dropped, not passed on to previous_.
    if (context.category && context.category == category()) lines().push_back(text.toStdString());
  }
  QtMessageHandler previous_;
};

}  // namespace nb_test
