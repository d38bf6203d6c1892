// The last step of setting up this computer from a setup code: what the code holds, the master
// password, and the sign-in, with the approval wait when a signed-in device must approve.
#pragma once

#include <optional>

#include <QPointer>
#include <QString>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_design {
class NBButton;
class NBTextField;
class SelectableText;
}  // namespace nb_design

namespace nb_screens {

// The name the approving device shows for this computer: the host's pretty name, else its host
// name, else "computer".
QString hostDisplayName(const QString& prettyHostname, const QString& machineHostName);
// hostnamed's PrettyHostname on the system bus (empty when it does not answer), then
// QSysInfo::machineHostName().
QString hostDisplayName();

// "Waiting for approval", this computer's name, its device key code and what to do next.
class PendingApprovalContent : public nb_design::FormSection {
 public:
  PendingApprovalContent(ScreenContext context, QWidget* parent = nullptr);
  void refresh();
  nb_design::SelectableText* fingerprint() const { return fingerprint_; }

 private:
  ScreenContext context_;
  nb_design::SelectableText* fingerprint_;
};

struct SignInLook {
  QString title;
  bool enabled = false;
  bool spinner = false;
  bool pendingContent = false;
  friend bool operator==(const SignInLook&, const SignInLook&) = default;
};
SignInLook describeSignIn(bool pending, bool busy, const QString& password);
// The "Server" row: the host as written when the address has one, else the whole text.
QString serverRowText(const std::string& serverURL);

// The sections, added to a form: the account, the pending content, the password, the button.
class SetupSignInSections : public QObject {
 public:
  SetupSignInSections(ScreenContext context, SetupInfo setup, nb_design::FormView* form,
                      QWidget* page);
  void signIn();
  // Puts the keyboard focus in the password field (when the sections come on screen).
  void focus();
  void setShown(bool shown);
  bool pending() const { return pending_; }
  bool busy() const { return busy_; }
  nb_design::NBTextField* password() const { return password_; }
  nb_design::NBButton* button() const { return button_; }

 private:
  static Task<void> run(QPointer<SetupSignInSections> self, ScreenModel* model, SetupInfo setup,
                        SecretString password);
  void refresh();
  ScreenContext context_;
  SetupInfo setup_;
  bool pending_ = false;
  bool busy_ = false;
  std::vector<QWidget*> sections_;
  PendingApprovalContent* pendingContent_;
  nb_design::NBTextField* password_;
  nb_design::NBButton* button_;
};

class SetupSignInView : public nb_design::NavPage {
 public:
  SetupSignInView(ScreenContext context, SetupInfo setup, QWidget* parent = nullptr);
  SetupSignInSections* sections() const { return sections_; }

 protected:
  void appeared() override;

 private:
  SetupSignInSections* sections_;
};

}  // namespace nb_screens
