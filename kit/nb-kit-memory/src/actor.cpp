#include "actor.hpp"

namespace nb_kit_memory {

void resumeLater(QThread* thread, std::coroutine_handle<> h) {
  // A short-lived receiver on the target thread carries the event. It is let go before the
  // coroutine resumes, so nothing the coroutine does can free it under its own event.
  auto* receiver = new QObject;
  if (receiver->thread() != thread) receiver->moveToThread(thread);
  QMetaObject::invokeMethod(
      receiver,
      [receiver, h] {
        receiver->deleteLater();
        h.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace nb_kit_memory
