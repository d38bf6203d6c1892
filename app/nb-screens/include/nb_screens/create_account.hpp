// Creating an account: syncing with the user's server (on by default), the server's address and
// pins, the e-mail and setup or invite code, the new master password twice; then the new Secret
// Key and the Emergency Kit. A vault created whose registration the server refused can try again
// or go on without a server.
#pragma once

#include <optional>

#include <QPointer>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_design {
class NBButton;
class NBTextField;
class SelectableText;
class Switch;
class Text;
}  // namespace nb_design

namespace nb_screens {

class EmergencyKitButton;
class ServerFields;

// User-perceived characters (grapheme clusters).
int graphemeCount(const QString& text);

enum class CreateStage { form, registerFailed, done };

struct CreateAccountState {
  CreateStage stage = CreateStage::form;
  bool useServer = true;
  QString url;
  QString email;
  QString password;
  QString confirm;
  bool busy = false;
};
struct CreateAccountLook {
  bool syncSection = false;
  bool serverAndAccount = false;  // the server fields and the account section
  bool passwordSection = false;
  bool mismatch = false;  // the footer says "The passwords do not match."
  bool failureNotice = false;
  bool skip = false;
  bool kit = false;
  QString actionTitle;
  bool actionShown = false;
  bool actionEnabled = false;
  bool spinner = false;
  // Once the vault exists the screen holds the user: going back would drop the only display of
  // the new Secret Key (and could make a second vault).
  bool backAllowed = true;
  friend bool operator==(const CreateAccountLook&, const CreateAccountLook&) = default;
};
CreateAccountLook describeCreateAccount(const CreateAccountState& state);

// The Secret Key and the Kit of the new account, and "Continue to my vault".
class CreatedKitSections : public QObject {
 public:
  CreatedKitSections(ScreenContext context, nb_design::FormView* form, QWidget* page);
  void setKit(const EmergencyKit& kit);
  void setShown(bool shown);
  nb_design::SelectableText* secretKey() const { return secretKey_; }
  EmergencyKitButton* saveButton() const { return save_; }
  nb_design::NBButton* continueButton() const { return continue_; }

 private:
  ScreenContext context_;
  nb_design::FormSection* keySection_;
  nb_design::FormSection* kitSection_;
  nb_design::SelectableText* secretKey_;
  EmergencyKitButton* save_;
  nb_design::NBButton* continue_;
};

class CreateAccountView : public nb_design::NavPage {
 public:
  explicit CreateAccountView(ScreenContext context, QWidget* parent = nullptr);
  CreateAccountState state() const;
  CreateStage stage() const { return stage_; }
  void create();
  void skip();
  nb_design::NBButton* actionButton() const { return action_; }
  CreatedKitSections* kitSections() const { return kit_; }
  ServerFields* serverFields() const { return server_; }

 protected:
  void appeared() override;

 private:
  static Task<void> run(QPointer<CreateAccountView> self, ScreenContext context);
  static Task<void> finish(QPointer<CreateAccountView> self, ScreenContext context,
                           std::optional<SecretString> secretKey);
  void refresh();
  ScreenContext context_;
  CreateStage stage_ = CreateStage::form;
  bool busy_ = false;
  std::optional<SecretString> pendingKey_;  // registerFailed: the new vault's Secret Key
  nb_design::FormSection* sync_;
  nb_design::Switch* useServer_;
  ServerFields* server_;
  nb_design::FormSection* account_;
  nb_design::NBTextField* email_;
  nb_design::NBTextField* setupCode_;
  nb_design::FormSection* passwords_;
  nb_design::NBTextField* password_;
  nb_design::NBTextField* confirm_;
  nb_design::FormSection* failure_;
  nb_design::FormSection* actionSection_;
  nb_design::NBButton* action_;
  nb_design::FormSection* skipSection_;
  nb_design::NBButton* skip_;
  CreatedKitSections* kit_;
};

}  // namespace nb_screens
