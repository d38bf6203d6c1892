// A one-shot meeting point between a test and an operation it holds: the operation, once it
// arrives, waits until the test opens the gate. Used on one thread (the server's).
#pragma once

#include <coroutine>
#include <vector>

#include <qcoro/qcorotask.h>

namespace nb_kit_memory {

class Gate {
 public:
  bool isReached() const { return reached_; }
  bool isOpen() const { return open_; }
  // Done once the held operation has arrived.
  QCoro::Task<> reached();
  // Lets the held operation go on (from the event loop, not inside this call).
  void open();

  // The held operation's side: marks the gate reached and waits until it is open.
  QCoro::Task<> pass();

 private:
  struct Wait;
  bool reached_ = false;
  bool open_ = false;
  std::vector<std::coroutine_handle<>> reachedWaiters_;
  std::vector<std::coroutine_handle<>> openWaiters_;
};

}  // namespace nb_kit_memory
