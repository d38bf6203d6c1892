#include "nb_kit_platform/secure_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThread>

namespace nb_kit_platform {

SecureClipboard::SecureClipboard(QClipboard* clipboard, Scheduler& scheduler, QObject* parent)
    : QObject(parent), clipboard_(clipboard), scheduler_(scheduler) {
  connect(clipboard_, &QClipboard::dataChanged, this, [this] { ++changes_; });
}

SecureClipboard& SecureClipboard::shared() {
  static SecureClipboard* clipboard = [] {
    auto* app = QGuiApplication::instance();
    auto* c =
        new SecureClipboard(QGuiApplication::clipboard(), BootScheduler::forThisThread(), app);
    return c;
  }();
  return *clipboard;
}

void SecureClipboard::copy(const QString& text) {
  if (QThread::currentThread() == thread()) {
    copyHere(text);
  } else {
    QMetaObject::invokeMethod(this, [this, text] { copyHere(text); });
  }
}

void SecureClipboard::copyHere(const QString& text) {
  auto* mime = new QMimeData;
  mime->setText(text);
  mime->setData(hintType, QByteArrayLiteral("secret"));
  clipboard_->setMimeData(mime);
  // Our own write counts as one change; any later one means the entry is no longer ours.
  const std::uint64_t ours = changes_;
  QPointer<SecureClipboard> self(this);
  scheduler_.start(lifetime, [self, ours] {
    if (self && self->changes_ == ours) self->clipboard_->clear();
  });
}

}  // namespace nb_kit_platform
