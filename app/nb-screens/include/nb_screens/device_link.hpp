// The device-link screens: a new computer joins with a phone (JoinWithPhoneView), a signed-in
// device approves a computer by its join code (ScanComputerCodeView) or shows a one-time setup
// code for a device of the user's own (AddDeviceView). Each draws the phase of its flow.
#pragma once

#include <memory>
#include <optional>

#include <QPointer>

#include "nb_design/form.hpp"
#include "nb_kit_flows/join_flows.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_design {
// Names are enough here because the classes below hold only pointers to these types; code that
// uses an accessor's result has to include the full definition.
class ConfirmationCode;
class NBButton;
class NBTextArea;
class NBTextField;
class Text;
}  // namespace nb_design

namespace nb_screens {

class HiddenWhenInactive;
class SetupSignInSections;

// "Show QR code" needs an address that parses as a URL with a host, as typed.
bool joinAddressValid(const QString& url);

// Redraws a countdown line once a second on the design system's scheduler while it runs.
class SecondTicker : public QObject {
 public:
  // The callback is kept as long as the ticker, so whatever it captures must live as long or the
  // ticker must be stopped first.
  SecondTicker(std::function<void()> tick, QObject* parent);
  ~SecondTicker() override;
  void start();
  void stop();

 private:
  void arm();
  std::function<void()> tick_;
  nb_kit_platform::Scheduler* scheduler_ = nullptr;
  bool running_ = false;
  // Optional, so that having no timer needs no special id value; whether the ticker runs is kept
  // apart, in running_.
  std::optional<nb_kit_platform::Scheduler::TimerId> timer_;
};

// The members without an initializer hold nothing usable until the constructor sets them, so a
// section added here must be set there. Those starting as nullptr, flow_, qrCard_ and signIn_, may
// be missing during the view's life, and code must test them before use.
class JoinWithPhoneView : public nb_design::NavPage {
 public:
  // A typed duration, so it cannot be mistaken for milliseconds; being static, it can be read
  // without a view.
  static constexpr std::chrono::seconds kPollInterval{2};
  explicit JoinWithPhoneView(ScreenContext context, QWidget* parent = nullptr);
  // Null until there is a flow, and the same holds for signIn(); callers have to allow for it.
  nb_kit_flows::JoinFlow* flow() const { return flow_; }
  void startJoin();
  nb_design::NBTextField* urlField() const { return url_; }
  nb_design::NBButton* startButton() const { return start_; }
  nb_design::NBButton* cancelButton() const { return cancel_; }
  nb_design::NBButton* retryButton() const { return retry_; }
  nb_design::NBButton* changeServerButton() const { return changeServer_; }
  nb_design::Text* countdown() const { return countdown_; }
  SetupSignInSections* signIn() const { return signIn_; }

 protected:
  // The navigation stack calls this each time the page comes to the top, also when a page above it
  // is popped, and disappeared() each time it is covered or leaves. Both can therefore run more
  // than once for one view, and what one starts the other has to be able to stop and start again.
  void appeared() override;
  void disappeared() override;

 private:
  void refresh();
  ScreenContext context_;
  nb_design::FormView* form_;
  nb_kit_flows::JoinFlow* flow_ = nullptr;
  SecondTicker* ticker_;
  nb_design::FormSection* serverSection_;
  nb_design::NBTextField* url_;
  nb_design::FormSection* failedSection_;
  nb_design::Text* failedText_;
  nb_design::FormSection* startSection_;
  nb_design::NBButton* start_;
  nb_design::FormSection* startingSection_;
  nb_design::FormSection* qrSection_;
  QWidget* qrHolder_;
  // Null here and an empty shownQR_ belong together: a new view has no card yet and no code on
  // show.
  QWidget* qrCard_ = nullptr;
  std::string shownQR_;
  nb_design::Text* countdown_;
  nb_design::FormSection* codeSection_;
  QWidget* codeShown_;
  nb_design::ConfirmationCode* code_;
  QWidget* waiting_;
  nb_design::Text* waitingText_;
  nb_design::FormSection* cancelSection_;
  nb_design::NBButton* cancel_;
  nb_design::FormSection* expiredSection_;
  nb_design::NBButton* retry_;
  nb_design::NBButton* changeServer_;
  SetupSignInSections* signIn_ = nullptr;
};

// The failure section shared by approving a computer and adding a device.
struct FailureSection {
  // Three plain pointers, with no destructor to delete anything: a copy refers to the same
  // widgets, and none of them may be used after those widgets are gone.
  nb_design::FormSection* section;
  nb_design::Text* message;
  nb_design::NBButton* retry;
  // The way to get a filled FailureSection; one that is merely declared has pointers without a
  // value.
  static FailureSection add(nb_design::FormView* form);
};

class ScanComputerCodeView : public nb_design::NavPage {
 public:
  explicit ScanComputerCodeView(ScreenContext context, QWidget* parent = nullptr);
  // Null at first, as flow_ is; the flow is not available just because the view exists.
  nb_kit_flows::ApproveJoinFlow* flow() const { return flow_; }
  nb_design::NBTextArea* pasteField() const { return paste_; }
  nb_design::NBButton* continueButton() const { return continue_; }
  nb_design::NBButton* approveButton() const { return approve_; }
  nb_design::NBButton* mismatchButton() const { return mismatch_; }
  nb_design::NBButton* doneButton() const { return done_; }
  // Refers to the view's own member, so the reference must not be kept longer than the view.
  const FailureSection& failure() const { return failure_; }

 protected:
  void appeared() override;
  void disappeared() override;

 private:
  void proceed();
  void refresh();
  ScreenContext context_;
  nb_kit_flows::ApproveJoinFlow* flow_ = nullptr;
  nb_design::FormSection* pasteSection_;
  nb_design::NBTextArea* paste_;
  nb_design::NBButton* continue_;
  nb_design::FormSection* contacting_;
  nb_design::FormSection* confirmSection_;
  nb_design::Text* name_;
  nb_design::Text* platform_;
  nb_design::Text* key_;
  nb_design::FormSection* codeSection_;
  nb_design::ConfirmationCode* code_;
  nb_design::FormSection* decision_;
  nb_design::NBButton* approve_;
  nb_design::NBButton* mismatch_;
  nb_design::FormSection* sending_;
  nb_design::FormSection* sent_;
  nb_design::Text* sentText_;
  nb_design::NBButton* done_;
  FailureSection failure_;
};

class AddDeviceView : public nb_design::NavPage {
 public:
  explicit AddDeviceView(ScreenContext context, QWidget* parent = nullptr);
  nb_kit_flows::AddDeviceFlow* flow() const { return flow_; }
  // Null until a cover has been made, unlike the accessors for the buttons, which have no null
  // start value.
  HiddenWhenInactive* qrCover() const { return cover_; }
  nb_design::Text* countdown() const { return countdown_; }
  nb_design::NBButton* copyButton() const { return copy_; }
  nb_design::NBButton* cancelButton() const { return cancel_; }
  nb_design::NBButton* newCodeButton() const { return newCode_; }
  // Returns the widget, while the free function of the same name at the end of this header gives
  // its wording. Inside the class this name hides the other, so the function has to be called as
  // nb_screens::cancelledText().
  nb_design::Text* cancelledText() const { return cancelledText_; }
  const FailureSection& failure() const { return failure_; }

 protected:
  void appeared() override;
  void disappeared() override;

 private:
  // Static and given guarded pointers because the task may still be running when the view or its
  // flow has been deleted. A QPointer turns null then, so both must be tested again after every
  // wait. They are passed by value, since a reference could outlive the caller's variable.
  static Task<void> cancelThenDismiss(QPointer<AddDeviceView> self,
                                      QPointer<nb_kit_flows::AddDeviceFlow> flow);
  void refresh();
  void withdrawCopy();
  ScreenContext context_;
  nb_kit_flows::AddDeviceFlow* flow_ = nullptr;
  SecondTicker* ticker_;
  nb_design::FormSection* loading_;
  nb_design::FormSection* codeSection_;
  QWidget* coverHolder_;
  HiddenWhenInactive* cover_ = nullptr;
  // Starts empty while cover_ starts null: no code is on show in a new view.
  std::string shownPayload_;
  nb_design::Text* countdown_;
  nb_design::FormSection* copySection_;
  nb_design::NBButton* copy_;
  // Empty means that nothing on the clipboard comes from this screen. The whole text is kept
  // instead of a flag, which makes it possible to compare it with what the clipboard holds later.
  std::optional<QString> copied_;  // the code this screen put on the clipboard
  nb_design::FormSection* cancelSection_;
  nb_design::NBButton* cancel_;
  nb_design::FormSection* expired_;
  nb_design::NBButton* newCode_;
  nb_design::FormSection* cancelled_;
  nb_design::Text* cancelledText_;
  FailureSection failure_;
};

// "The code was revoked." or, when the revocation failed, what still holds.
QString cancelledText(const std::optional<std::string>& revokeError);

}  // namespace nb_screens
