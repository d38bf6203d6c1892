// Copies of secrets: on the clipboard with the hint that tells clipboard managers not to record
// them, and cleared after a while on the boot-time clock, but only while the entry is still ours.
#pragma once

#include <chrono>
#include <cstdint>

#include <QObject>
#include <QString>

#include "nb_kit_platform/clock.hpp"

class QClipboard;

namespace nb_kit_platform {

class SecureClipboard : public QObject {
 public:
  static constexpr std::chrono::seconds lifetime{90};
  static constexpr const char* hintType = "x-kde-passwordManagerHint";

  // Lives on the thread of the clipboard (the application's main thread).
  SecureClipboard(QClipboard* clipboard, Scheduler& scheduler, QObject* parent = nullptr);

  // Puts the text on the clipboard and clears it after `lifetime` unless something was copied
  // since. Any thread may call it; the clipboard is written on the object's own thread.
  void copy(const QString& text);
  // Clears the clipboard now when it still holds a copy of ours of exactly this text (a screen
  // that showed the code withdraws it); leaves anything else alone. Main thread.
  void clearIfStill(const QString& text);

  // The process's clipboard on the main thread's boot-time scheduler.
  static SecureClipboard& shared();

 private:
  void copyHere(const QString& text);

  QClipboard* clipboard_;
  Scheduler& scheduler_;
  // The number of our last copy.
  std::uint64_t copies_ = 0;
};

}  // namespace nb_kit_platform
