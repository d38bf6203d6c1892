// Keeping the Emergency Kit: a button that saves a Kit as a PDF file, the Settings section that
// builds this device's Kit and shows its setup code behind owner authentication, and the sheet
// with that code.
#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_design {
class NBButton;
class Text;
}  // namespace nb_design

namespace nb_screens {

// "Save Emergency Kit (PDF)…": draws the PDF when pressed and saves it where the user chooses,
// readable by its owner only. A failed save shows its error; a cancel shows nothing. With
// `askOwner`, the owner authenticates first (the Kit holds the Secret Key).
class EmergencyKitButton : public QWidget {
 public:
  static constexpr const char* kAuthenticationReason =
      "Save the Emergency Kit, which contains your Secret Key";
  EmergencyKitButton(ScreenContext context, EmergencyKit kit, bool askOwner,
                     QWidget* parent = nullptr);
  void setKit(EmergencyKit kit) { kit_ = std::move(kit); }
  nb_design::NBButton* button() const { return button_; }
  // Saving is under way (from the press until the file is written or the dialog cancelled).
  bool busy() const { return busy_; }

 private:
  static Task<void> save(QPointer<EmergencyKitButton> self, ScreenContext context, EmergencyKit kit,
                         bool askOwner);
  ScreenContext context_;
  EmergencyKit kit_;
  bool askOwner_;
  bool busy_ = false;
  nb_design::NBButton* button_;
};

// The setup QR code of the Kit, hidden while the application is inactive.
class EmergencyKitQRSheet : public nb_design::Sheet {
 public:
  EmergencyKitQRSheet(const std::optional<SecretString>& payload, QWidget* parent);
};

// The Settings section "Emergency Kit": this device's Kit, reloaded on every lock and unlock.
class EmergencyKitSection : public nb_design::FormSection {
  Q_OBJECT

 public:
  static constexpr const char* kQRReason = "Show the setup code, which contains your Secret Key";
  explicit EmergencyKitSection(ScreenContext context, QWidget* parent = nullptr);
  const std::optional<EmergencyKit>& kit() const { return kit_; }
  nb_design::NBButton* qrButton() const { return qr_; }
  EmergencyKitButton* saveButton() const { return save_; }
  EmergencyKitQRSheet* sheet() const { return sheet_; }

 private:
  static Task<void> load(QPointer<EmergencyKitSection> self, ScreenModel* model);
  static Task<void> showQR(QPointer<EmergencyKitSection> self, ScreenModel* model);
  void refresh();
  ScreenContext context_;
  std::optional<EmergencyKit> kit_;
  std::optional<bool> lockedKey_;
  int loads_ = 0;
  nb_design::Text* none_;
  EmergencyKitButton* save_;
  nb_design::NBButton* qr_;
  QPointer<EmergencyKitQRSheet> sheet_;
};

}  // namespace nb_screens
