// The AutoFill screens as widgets: each renders its logic's state through describe() and
// reports back only through the callbacks it was made with. Fields and main buttons carry their
// accessibility identifiers as object names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "nb_autofill/gate.hpp"
#include "nb_autofill/picker.hpp"
#include "nb_autofill/registration.hpp"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace nb_design {
class EmptyState;
class FormSection;
class NBButton;
class SymbolLabel;
class Text;
}  // namespace nb_design

namespace nb_autofill {

// The builder of the screen a gate wraps.
using ScreenBuilder = std::function<std::unique_ptr<QWidget>()>;

// The gate: title "Nimbrale" with a Cancel button above its body in every phase.
class AutoFillGateWidget : public QWidget {
 public:
  AutoFillGateWidget(std::shared_ptr<nb_kit::VaultService> vault, bool verifyUser,
                     std::string reason, std::function<void()> onCancel, AutoFillServices services,
                     ScreenBuilder content, QWidget* parent = nullptr);
  // Over a gate whose check already ran: it shows the phase the check ended in.
  AutoFillGateWidget(AutoFillGate* checked, ScreenBuilder content, QWidget* parent = nullptr);

  AutoFillGate& gate() { return *gate_; }
  // The wrapped screen, once unlocked.
  QWidget* content() const { return content_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  // Each page is made the first time the gate shows it: most fills pass the gate without the
  // password form or the no-account panel.
  void showPage(QWidget*& page, QWidget* (AutoFillGateWidget::*make)());
  QWidget* makeChecking();
  QWidget* makeNoAccount();
  QWidget* makeLocked();
  QWidget* makeContent();

  AutoFillGate* gate_;
  ScreenBuilder build_;
  QStackedWidget* body_;
  QWidget* checking_ = nullptr;
  QWidget* noAccount_ = nullptr;
  QWidget* locked_ = nullptr;
  QLineEdit* password_ = nullptr;
  nb_design::NBButton* unlock_ = nullptr;
  nb_design::NBButton* biometric_ = nullptr;
  QWidget* footer_ = nullptr;
  nb_design::Text* footerText_ = nullptr;
  nb_design::SymbolLabel* footerSymbol_ = nullptr;
  QWidget* content_ = nullptr;
};

class CredentialPickerWidget : public QWidget {
 public:
  CredentialPickerWidget(std::shared_ptr<nb_kit::VaultService> vault,
                         std::vector<std::string> pageURLs, bool oneTimeCodesOnly,
                         std::optional<PasskeyListRequest> passkeyRequest,
                         std::function<void(CredentialPicker::Pick)> onPick,
                         QWidget* parent = nullptr);

  CredentialPicker& picker() { return *picker_; }

 private:
  void render();

  CredentialPicker* picker_;
  QLineEdit* search_;
  QStackedWidget* stack_;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_;
  nb_design::EmptyState* empty_ = nullptr;
  QWidget* emptyPage_;
};

class PasskeyRegistrationWidget : public QWidget {
 public:
  PasskeyRegistrationWidget(std::shared_ptr<nb_kit::VaultService> vault,
                            PasskeyRegistrationRequest request, std::function<void()> onCancel,
                            std::function<void(RegistrationRefusal)> onRefuse,
                            std::function<nb_kit::Task<void>(std::optional<std::string>)> onSave,
                            QWidget* parent = nullptr);

  PasskeyRegistrationView& screen() { return *view_; }

 private:
  void render();

  PasskeyRegistrationView* view_;
  nb_design::FormSection* saveIn_;
  QWidget* choices_ = nullptr;
  nb_design::NBButton* save_;
};

// Shown when the user turns AutoFill on: one Done button, no vault.
class AutoFillConfigurationWidget : public QWidget {
 public:
  explicit AutoFillConfigurationWidget(std::function<void()> onDone, QWidget* parent = nullptr);
};

// What the configuration screen shows.
struct ConfigurationDescription {
  std::string doneTitle = "Done";
  EmptyPanel panel{"Nimbrale AutoFill is on", "checkmark.shield",
                   "Unlock the Nimbrale app once so your logins appear as suggestions above the "
                   "keyboard."};
};

// A progress indicator alone, while the controller completes a fill; `start` runs once, from the
// event loop, after the screen was made.
class CompletionScreen : public QWidget {
 public:
  explicit CompletionScreen(std::function<void()> start, QWidget* parent = nullptr);
};

}  // namespace nb_autofill
