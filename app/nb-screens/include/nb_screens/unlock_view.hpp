// The screen of a locked vault: the master password, the Secret Key only when none is stored (or
// the user wants to type another), system authentication while it is on and no password recheck
// is due, the recheck's notice when it is, and one automatic prompt per lock.
#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "nb_screens/screen_model.hpp"

namespace nb_design {
class NBButton;
class NBField;
class NBTextField;
class PlainButton;
class Text;
}  // namespace nb_design

namespace nb_screens {

// What the unlock screen shows, from its state and the model's.
struct UnlockState {
  bool biometricUnlockEnabled = false;
  bool recheckDue = false;  // the model's passwordRequired(now), with system authentication on
  int intervalDays = 14;
  bool needsSecretKey = false;
  bool busy = false;
  QString password;
  QString secretKey;
};
struct UnlockLook {
  std::optional<QString> recheckNotice;
  bool secretKeyField = false;
  bool unlockEnabled = false;
  bool spinner = false;
  std::optional<QString> biometricButton;  // its title
  bool differentKeyButton = false;
  bool focusPassword = false;  // when the screen is shown
  friend bool operator==(const UnlockLook&, const UnlockLook&) = default;
};
UnlockLook describeUnlock(const UnlockState& state);

// What Submit passes to the model: the password as typed and, when the field is shown, the key
// without the spaces and tabs around it. Nothing while busy or without a password.
struct UnlockArguments {
  QString password;
  std::optional<QString> secretKey;
  friend bool operator==(const UnlockArguments&, const UnlockArguments&) = default;
};
std::optional<UnlockArguments> unlockArguments(const UnlockState& state);

// The automatic prompt runs when all hold.
bool promptAutomatically(bool biometricUnlockEnabled, bool recheckDue, bool sceneActive,
                         bool promptShown);

class UnlockView : public QWidget {
 public:
  explicit UnlockView(ScreenContext context, QWidget* parent = nullptr);

  UnlockState state() const;
  void submit();
  nb_design::NBTextField* passwordField() const { return password_; }
  nb_design::NBTextField* secretKeyField() const { return secretKey_; }
  nb_design::NBButton* unlockButton() const { return unlock_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static Task<void> runUnlock(QPointer<UnlockView> self, ScreenModel* model,
                              UnlockArguments arguments);
  static Task<void> runBiometrics(ScreenModel* model);
  void refresh();
  void checkAutomaticPrompt();
  bool sceneActive() const;
  ScreenContext context_;
  bool needsSecretKey_ = false;
  bool busy_ = false;
  bool shown_ = false;
  std::optional<bool> promptKey_;
  nb_design::Text* notice_;
  nb_design::NBTextField* password_;
  nb_design::NBField* secretKeyField_;
  nb_design::NBTextField* secretKey_;
  nb_design::NBButton* unlock_;
  nb_design::NBButton* biometric_;
  nb_design::PlainButton* differentKey_;
};

}  // namespace nb_screens
