// nimbrale-safari: answers one message of the browser extension. The message is the JSON object
// on standard input; anything else (nothing, not JSON, not an object, over 1 MiB) is the empty
// message. The reply is one JSON line on standard output. It opens the vault read-only and
// never listens on a socket: "fill" hands out passwords, so only the caller that started it
// hears the answer.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QJsonDocument>

#include "nb_kit_core/bootstrap.hpp"
#include "nb_safari/handler.hpp"

namespace {

namespace boot = nb_kit_core::bootstrap;

constexpr std::size_t kMaxMessage = 1 << 20;

// At most `limit` + 1 bytes, so that a longer input is known to be too long.
QByteArray readStandardInput(std::size_t limit) {
  QByteArray in;
  char buffer[65536];
  while (static_cast<std::size_t>(in.size()) <= limit) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buffer, n);
  }
  return in;
}

// Log lines go to standard error only, as "<category>: <text>".
void toStandardError(QtMsgType, const QMessageLogContext& context, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "default",
               text.toLocal8Bit().constData());
}

class StandardOutput final : public nb_safari::ExtensionContext {
 public:
  explicit StandardOutput(std::vector<std::optional<nb_safari::ExtensionItem>> items)
      : items_(std::move(items)) {}
  std::vector<std::optional<nb_safari::ExtensionItem>> inputItems() const override {
    return items_;
  }
  void completeRequestReturningItems(std::vector<nb_safari::ExtensionItem> items) override {
    if (done_) return;
    done_ = true;
    QJsonObject reply;
    if (!items.empty() && items.front().userInfo) {
      reply = items.front().userInfo->value(nb_safari::kMessageKey).toObject();
    }
    QByteArray line = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    line.append('\n');
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
  }

 private:
  std::vector<std::optional<nb_safari::ExtensionItem>> items_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(toStandardError);
  QCoreApplication app(argc, argv);
  const QByteArray input = readStandardInput(kMaxMessage);
  std::vector<std::optional<nb_safari::ExtensionItem>> items;
  if (static_cast<std::size_t>(input.size()) <= kMaxMessage) {
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (document.isObject()) {
      items.push_back(
          nb_safari::ExtensionItem{QJsonObject{{nb_safari::kMessageKey, document.object()}}});
    }
  }
  nb_safari::SafariWebExtensionHandler handler({
      [] { return std::shared_ptr<nb_kit::VaultService>(boot::makeVaultService(true)); },
      std::shared_ptr<nb_kit::PasswordRecheck>(std::shared_ptr<void>(),
                                               &boot::sharedPasswordRecheck()),
  });
  handler.beginRequest(std::make_shared<StandardOutput>(std::move(items)));
  return app.exec();
}
