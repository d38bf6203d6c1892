/*
 * Obtains setup information from pasted text or from a chosen Kit file and hands it to the page's
 * onParsed callback. The model does the parsing in both cases; the pages gather the input and pass
 * on a result when there is one. The file reading is a free coroutine, shared by the scan page and
 * the welcome page's Kit choice.
 */
#include "nb_screens/setup_code.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

// Text of nothing but spaces or line breaks counts as empty. The button state and proceed() share
// this test so they can't disagree.
bool pasteContinueEnabled(const QString& text) {
  return !text.trimmed().isEmpty();
}

// An empty result means either that the dialog was cancelled or that the model returned no setup;
// callers can't tell which and simply stay where they are.
Task<std::optional<SetupInfo>> chooseKitFile(ScreenContext context, QWidget* parent) {
  const auto file = co_await context.files->openKitFile(parent);
  if (!file) co_return std::nullopt;
  co_return co_await context.model->readSetupCode(*file);
}

PasteSetupCodeView::PasteSetupCodeView(ScreenContext context, OnParsed onParsed, QWidget* parent)
    : NavPage(tr("Paste setup code"), parent),
      context_(std::move(context)),
      onParsed_(std::move(onParsed)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new FormView(this);
  layout->addWidget(form);
  auto* code = form->addSection(tr("Setup code"));
  code->setFooter(
      tr("Copy it on your signed-in device under Settings \u2192 Devices \u2192 Add a "
         "Device \u2192 Can't scan?, or type the text printed under the QR code on "
         "your Emergency Kit."));
  field_ = identified(new NBTextArea(3, 8), "pasteField", tr("Setup code"));
  field_->setPlaceholder(QStringLiteral("nimbrale://setup/v1?\u2026"));
  field_->setFont(faceFont(Face::MonoMedium, 13));
  code->addRow(field_);
  paste_ = identified(new NBButton(tr("Paste"), NBButton::Kind::secondary, false), "pasteButton");
  paste_->setSymbol("doc.on.clipboard");
  code->addRow(leading(paste_));
  auto* action = form->addSection();
  continue_ =
      identified(new NBButton(tr("Continue"), NBButton::Kind::primary, true), "pasteContinue");
  action->addRow(continue_);

  connect(paste_, &QAbstractButton::clicked, this, [this] {
    // The clipboard's text replaces the field's.
    field_->setPlainText(QApplication::clipboard()->text());
  });
  connect(field_, &QPlainTextEdit::textChanged, this,
          [this] { continue_->setEnabled(pasteContinueEnabled(field_->toPlainText())); });
  connect(continue_, &QAbstractButton::clicked, this, &PasteSetupCodeView::proceed);
  // The textChanged handler hasn't run yet for the empty field, so the starting state is set by
  // hand.
  continue_->setEnabled(false);
}

// Parses the field and moves on if that works. On failure the text is left in place, so the user
// can correct it instead of typing it all again.
void PasteSetupCodeView::proceed() {
  if (!pasteContinueEnabled(field_->toPlainText())) return;
  // The model trims the text itself.
  auto setup = context_.model->parseSetupCode(SecretString(field_->toPlainText().toStdString()));
  if (!setup) return;
  // The page stays in the stack below the one the callback pushes. Clearing first means that going
  // back doesn't show the code, with its Secret Key, again.
  field_->clear();
  if (onParsed_) onParsed_(std::move(*setup));
}

ScanSetupView::ScanSetupView(ScreenContext context, OnParsed onParsed, QWidget* parent)
    : NavPage(tr("Scan setup QR"), parent),
      context_(std::move(context)),
      onParsed_(std::move(onParsed)) {
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addStretch(1);
  auto* text = new Text(tr("Point the camera at the QR code on your Emergency Kit or on your "
                           "other device's \u201cAdd a Device\u201d screen."),
                        Role::Text2, this);
  text->wrapping();
  text->setAlignment(Qt::AlignHCenter);
  text->setMaximumWidth(440);
  column->addWidget(text, 0, Qt::AlignHCenter);
  open_ = identified(
      new NBButton(tr("Open Emergency Kit file\u2026"), NBButton::Kind::secondary, false, this),
      "scanOpenKit");
  open_->setSymbol("doc.viewfinder");
  column->addWidget(open_, 0, Qt::AlignHCenter);
  column->addStretch(2);
  connect(open_, &QAbstractButton::clicked, this,
          [this] { detach(read(this, context_, onParsed_)); });
}

// The context and callback are copies in the coroutine, so they remain usable if the page goes
// away during the wait. The page itself serves just as the dialog's parent and isn't touched
// afterwards.
Task<void> ScanSetupView::read(QPointer<ScanSetupView> self, ScreenContext context,
                               OnParsed onParsed) {
  auto setup = co_await chooseKitFile(context, self);
  if (setup && onParsed) onParsed(std::move(*setup));
}

}  // namespace nb_screens
