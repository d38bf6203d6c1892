// Turning a setup code into a SetupInfo: pasted or typed, or read from an Emergency Kit file.
#pragma once

#include <functional>

#include <QPointer>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_design {
class NBButton;
class NBTextArea;
}  // namespace nb_design

namespace nb_screens {

using OnParsed = std::function<void(SetupInfo)>;

// Continue is enabled once the text holds more than white space and line breaks.
bool pasteContinueEnabled(const QString& text);

class PasteSetupCodeView : public nb_design::NavPage {
 public:
  PasteSetupCodeView(ScreenContext context, OnParsed onParsed, QWidget* parent = nullptr);
  nb_design::NBTextArea* field() const { return field_; }
  nb_design::NBButton* pasteButton() const { return paste_; }
  nb_design::NBButton* continueButton() const { return continue_; }

 private:
  void proceed();
  ScreenContext context_;
  OnParsed onParsed_;
  nb_design::NBTextArea* field_;
  nb_design::NBButton* paste_;
  nb_design::NBButton* continue_;
};

class ScanSetupView : public nb_design::NavPage {
 public:
  ScanSetupView(ScreenContext context, OnParsed onParsed, QWidget* parent = nullptr);
  nb_design::NBButton* openButton() const { return open_; }

 private:
  static Task<void> read(QPointer<ScanSetupView> self, ScreenContext context, OnParsed onParsed);
  ScreenContext context_;
  OnParsed onParsed_;
  nb_design::NBButton* open_;
};

// Chooses a Kit file and reads its setup code; nothing when cancelled or none is found (the
// model has said why).
Task<std::optional<SetupInfo>> chooseKitFile(ScreenContext context, QWidget* parent);

}  // namespace nb_screens
