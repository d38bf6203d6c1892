// nimbrale-autofill: serves one AutoFill request for a desktop integration. It reads one JSON
// object from standard input (the entry point and the request's members), shows the AutoFill
// window where the request needs the user, and writes one JSON line to standard output that
// completes or cancels the request. Unreadable input is refused before the vault is opened: one
// line on standard error, {"cancel":0}, exit status 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>

#include "nb_autofill/controller.hpp"
#include "nb_autofill/request_json.hpp"
#include "nb_kit_core/bootstrap.hpp"

namespace {

namespace boot = nb_kit_core::bootstrap;
using namespace nb_autofill;

// At most `limit` + 1 bytes, so that a longer input is known to be too long.
std::string readStandardInput(std::size_t limit) {
  std::string in;
  char buffer[65536];
  while (in.size() <= limit) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return in;
}

void writeLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Log lines go to standard error only, as "<category>: <text>".
void toStandardError(QtMsgType, const QMessageLogContext& context, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "default",
               text.toLocal8Bit().constData());
}

// The request's end is the one line of standard output; what comes after it is dropped.
class StandardOutput final : public ExtensionContext {
 public:
  std::function<void()> ended;

  void completeRequest(PasswordCredential c) override { end(answerLine(c).view()); }
  void completeOneTimeCodeRequest(OneTimeCodeCredential c) override { end(answerLine(c).view()); }
  void completeAssertionRequest(PasskeyAssertionCredential c) override { end(answerLine(c)); }
  void completeRegistrationRequest(PasskeyRegistrationCredential c) override { end(answerLine(c)); }
  void completeExtensionConfigurationRequest() override { end(configurationLine()); }
  void cancelRequest(int code) override { end(cancelLine(code)); }
  bool done() const { return done_; }

 private:
  void end(std::string_view line) {
    if (done_) return;
    done_ = true;
    writeLine(line);
    if (ended) ended();
  }
  bool done_ = false;
};

bool hasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(toStandardError);
  const auto request = readRequest(readStandardInput(kMaxRequestSize));
  if (!request) {
    std::fprintf(stderr, "nimbrale-autofill: %s\n", request.error().c_str());
    writeLine(cancelLine(ExtensionError::failed));
    return 2;
  }
  // Without a display the window cannot come up: requests that need the user are answered as
  // needing interaction.
  const bool headless = !hasDisplay();
  if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  auto output = std::make_shared<StandardOutput>();
  AutoFillEnvironment environment;
  environment.makeVault = [] {
    return std::shared_ptr<nb_kit::VaultService>(boot::makeVaultService(true));
  };
  environment.services.secretKeys = boot::sharedSecretKeyStore();
  environment.services.recheck = std::shared_ptr<nb_kit::PasswordRecheck>(
      std::shared_ptr<void>(), &boot::sharedPasswordRecheck());
  environment.sharedDefaults = boot::sharedDefaults();
  environment.identityStore = nb_kit_platform::CredentialIdentityStore::shared();
  environment.display = !headless;
  CredentialProviderViewController controller(output, std::move(environment));

  const auto quit = [] {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  // After the answer, the identity-store update a registration started may finish, for a while.
  output->ended = [&controller, quit] {
    if (controller.identityUpdatesRunning() == 0) return quit();
    QObject::connect(&controller, &CredentialProviderViewController::identityUpdatesDone, qApp,
                     quit);
    QTimer::singleShot(5000, qApp, quit);
  };
  QObject::connect(&controller, &CredentialProviderViewController::hosted, qApp,
                   [&] { controller.view()->show(); });
  controller.begin(*request);
  app.exec();
  return 0;
}
