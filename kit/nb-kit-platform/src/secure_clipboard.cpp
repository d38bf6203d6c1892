#include "nb_kit_platform/secure_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThread>

namespace nb_kit_platform {

namespace {
constexpr const char* kCopyProperty = "nimbrale.copy";
}

SecureClipboard::SecureClipboard(QClipboard* clipboard, Scheduler& scheduler, QObject* parent)
    : QObject(parent), clipboard_(clipboard), scheduler_(scheduler) {}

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
  // Each copy is numbered. The entry is still ours while the clipboard gives back the very data
  // of this copy: another copy of ours, or anything another program copied, replaces it. (Change
  // notifications cannot tell: X11 delivers those of our own copies late.)
  const std::uint64_t copy = ++copies_;
  mime->setProperty(kCopyProperty, QVariant::fromValue<qulonglong>(copy));
  clipboard_->setMimeData(mime);
  QPointer<SecureClipboard> self(this);
  scheduler_.start(lifetime, [self, copy] {
    if (!self) return;
    const QMimeData* now = self->clipboard_->mimeData();
    if (now && now->property(kCopyProperty).toULongLong() == copy) self->clipboard_->clear();
  });
}

void SecureClipboard::clearIfStill(const QString& text) {
  const QMimeData* now = clipboard_->mimeData();
  if (now && now->property(kCopyProperty).isValid() && now->text() == text) clipboard_->clear();
}

}  // namespace nb_kit_platform
