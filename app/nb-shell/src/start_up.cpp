#include "nb_shell/start_up.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFontDatabase>
#include <QIconEngine>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include "nb_design/typography.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_sync_screens/export.hpp"

namespace nb_shell {

namespace bs = nb_kit_core::bootstrap;

EarlyStart::EarlyStart()
    : fonts_(std::async(std::launch::async, [] { nb_design::registerAppFonts(); })),
      core_(std::async(std::launch::async, [] { return bs::openVaultCore(); })) {}

void EarlyStart::waitForFonts() {
  fonts_.wait();
}

std::shared_ptr<nb_kit::VaultService> EarlyStart::vault() {
  // The attempts were made on the thread: the service takes their outcome at once.
  const auto core = core_.get();
  bs::Options options;
  options.open = [core](const std::string&) -> nb_ffi::Outcome<nb_ffi::exported::Core> {
    return core;
  };
  options.sleep = [](std::chrono::milliseconds) {};
  return bs::makeVaultService(false, options);
}

std::future<void> fillFontDatabase() {
  // Every function of QFontDatabase may be called from any thread.
  return std::async(std::launch::async, [] { (void)QFontDatabase::families(); });
}

namespace {

void prepareFonts(QObject* context, std::shared_ptr<const std::vector<QFont>> fonts,
                  std::size_t next, std::function<bool()> wanted) {
  if (next >= fonts->size()) return;
  // A queued call: what the model's threads posted meanwhile runs first.
  QTimer::singleShot(0, context, [=, wanted = std::move(wanted)]() mutable {
    if (!wanted()) return;
    nb_design::prepareFont((*fonts)[next]);
    prepareFonts(context, fonts, next + 1, std::move(wanted));
  });
}

}  // namespace

void prepareFirstScreenFonts(QObject* context, std::function<bool()> wanted) {
  prepareFonts(context, std::make_shared<const std::vector<QFont>>(nb_design::firstScreenFonts()),
               0, std::move(wanted));
}

std::optional<std::string> displayProblem(const std::function<const char*(const char*)>& variable) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = variable(name);
    if (value != nullptr && *value != '\0') return std::nullopt;
  }
  return "nimbrale: no graphical display was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
         "Start Nimbrale from a desktop session, or under a virtual display such as "
         "`xvfb-run nimbrale`.\n";
}

namespace {

// An icon made when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // `size` is in device pixels; QIcon::pixmap() takes it in logical ones.
    return icon().pixmap(size / scale, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  bool isNull() override { return icon().isNull(); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  const QIcon& icon() {
    if (make_) icon_ = std::exchange(make_, nullptr)();
    return icon_;
  }
  std::function<QIcon()> make_;
  QIcon icon_;
};

// Fusion, except that a menu bar's extension icon (shown only when the menus do not fit) is read
// when it is first drawn: QMenuBar asks for it when it is made, and reading it loaded every
// image-format plugin at the start.
class AppStyle : public QProxyStyle {
 public:
  explicit AppStyle(QStyle* base) : QProxyStyle(base) {}
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (icon != SP_ToolBarHorizontalExtensionButton || !qobject_cast<const QMenuBar*>(widget)) {
      return QProxyStyle::standardIcon(icon, option, widget);
    }
    return QIcon(new DeferredIconEngine([base = QPointer<QStyle>(baseStyle())] {
      return base ? base->standardIcon(SP_ToolBarHorizontalExtensionButton) : QIcon();
    }));
  }
};

}  // namespace

void prepareApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("Nimbrale"));
  QApplication::setDesktopFileName(QStringLiteral("org.nimbrale.Nimbrale"));
  // The platform's own style may ignore the palettes the windows set.
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    app.setStyle(new AppStyle(fusion));
  nb_design::registerAppFonts();
  // Menus and dialogs outside the window roots too.
  QApplication::setFont(nb_design::styleFont(nb_design::NBFont::body));
}

namespace {

// Written by the handler, read on the main thread: a handler may do no more than write().
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void quitOnTerminationSignals(QApplication& app) {
  if (signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

int removeExportLeftovers() {
  return nb_sync_screens::ExportFolder::removeLeftovers(
      nb_sync_screens::ExportFolder::runtimeDir());
}

}  // namespace nb_shell
