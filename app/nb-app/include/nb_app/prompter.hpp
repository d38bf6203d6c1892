// How the browser prompts reach the user: modal dialogs on the main thread, behind a seam that
// tests replace. While a prompt runs, work queued on the main thread keeps running (so a
// bridge callback can arrive, or end the prompt).
#pragma once

#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace nb_app {

// The answers a prompt gives: its first button, its second, or ended by abort().
inline constexpr int kFirstButton = 1000;
inline constexpr int kSecondButton = 1001;
inline constexpr int kAborted = -1001;

struct Prompt {
  std::string message;
  std::string informative;
  // The first is the default; none: a notice with the one default button.
  std::vector<std::string> buttons;
  // A pop-up of these, the first selected; none: no pop-up.
  std::vector<std::string> choices;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

struct PromptAnswer {
  int code = kAborted;
  int choice = 0;  // the pop-up's selected row
  friend bool operator==(const PromptAnswer&, const PromptAnswer&) = default;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Brings the application to the front.
  virtual void activate() = 0;
  // Shows the prompt and returns once it is answered or aborted.
  virtual PromptAnswer run(const Prompt& prompt) = 0;
  // Ends the prompt run() shows last with kAborted; nothing when none is shown.
  virtual void abort() = 0;
};

// The prompts as dialogs: message in bold, the informative text below, the pop-up (280 × 26)
// under it, the buttons at the bottom right with the first as default.
class DialogPrompter : public Prompter {
 public:
  explicit DialogPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  void activate() override;
  PromptAnswer run(const Prompt& prompt) override;
  void abort() override;
  void setParent(QWidget* parent) { parent_ = parent; }

  // The dialog of a prompt, not yet shown (for screenshots); its result is the answer's code.
  static QDialog* build(const Prompt& prompt, QWidget* parent);

 private:
  QWidget* parent_;
  std::vector<QDialog*> open_;
};

}  // namespace nb_app
