/*
 * Shows a prompt as a modal dialog and returns which button and which choice the user took. run()
 * builds the dialog, waits in a nested event loop and turns the result code into an answer.
 * Meanwhile the dialog stands in open_, where abort() finds it and can end the wait from outside.
 */
#include "nb_app/prompter.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "nb_design/qstring.hpp"

namespace nb_app {

QDialog* DialogPrompter::build(const Prompt& prompt, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle("Nimbrale");
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(10);

  auto* message = new QLabel(nb_design::qstring(prompt.message));
  message->setObjectName("message");
  message->setWordWrap(true);
  // Plain text, so that markup inside a message is shown as typed and not interpreted.
  message->setTextFormat(Qt::PlainText);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  layout->addWidget(message);

  if (!prompt.informative.empty()) {
    auto* informative = new QLabel(nb_design::qstring(prompt.informative));
    informative->setObjectName("informative");
    informative->setWordWrap(true);
    informative->setTextFormat(Qt::PlainText);
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(informative);
  }
  if (!prompt.choices.empty()) {
    auto* popup = new QComboBox;
    popup->setObjectName("choices");
    popup->setFixedSize(280, 26);
    for (const auto& c : prompt.choices)
      popup->addItem(nb_design::qstring(c));
    layout->addWidget(popup);
  }

  auto* row = new QHBoxLayout;
  row->addStretch();
  // A copy, so that a prompt without buttons can be given one to close it.
  std::vector<std::string> buttons = prompt.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  // The default button stands rightmost, as dialogs on these desktops place it.
  for (std::size_t i = buttons.size(); i-- > 0;) {
    // i counts down to 0: the buttons "Delete", "Cancel" stand as Cancel, then Delete at the
    // right.
    auto* button = new QPushButton(nb_design::qstring(buttons[i]));
    button->setObjectName(i == 0 ? "first" : "second");
    // The code follows the position in the prompt, not the place on the screen.
    const int code = kFirstButton + static_cast<int>(i);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
    if (i == 0) button->setDefault(true);
    row->addWidget(button);
  }
  layout->addLayout(row);
  dialog->setMinimumWidth(420);
  dialog->setMaximumWidth(520);
  return dialog;
}

void DialogPrompter::activate() {
  if (parent_ != nullptr) {
    parent_->window()->show();
    parent_->window()->raise();
    parent_->window()->activateWindow();
  }
}

PromptAnswer DialogPrompter::run(const Prompt& prompt) {
  // The parent may delete the dialog while exec() runs; the QPointer then turns null and the
  // choice stays 0.
  QPointer<QDialog> dialog = build(prompt, parent_);
  open_.push_back(dialog);
  int code = dialog->exec();
  open_.erase(std::find(open_.begin(), open_.end(), dialog.data()));
  // Escape or the window's close button: the decline (or the notice's one button).
  if (code == QDialog::Rejected) code = prompt.buttons.size() > 1 ? kSecondButton : kFirstButton;
  PromptAnswer answer{code, 0};
  if (dialog) {
    if (auto* popup = dialog->findChild<QComboBox*>("choices"))
      answer.choice = popup->currentIndex();
    delete dialog;
  }
  return answer;
}

// Ends the newest open dialog; its run() returns kAborted as the code. With none open this does
// nothing.
void DialogPrompter::abort() {
  if (!open_.empty() && open_.back() != nullptr) open_.back()->done(kAborted);
}

}  // namespace nb_app
