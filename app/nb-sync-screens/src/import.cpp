/*
 * Takes an export file from the file dialog to a finished import and shows every stage on one
 * page. The chosen path is read off the UI thread by readImportFile, and the bytes go to the
 * ImportFlow, which owns the state. Its change signals lead to scheduleRebuild, and rebuild then
 * throws the old form away and makes a new one for the current phase. The describe functions turn
 * previews, reports and errors into plain look structs, which the section builders turn into
 * widgets. The coroutines hold the flow by shared_ptr or the view by QPointer, because the page
 * can go away while they wait.
 */
#include "nb_sync_screens/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "nb_design/controls.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_platform/off_thread.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

namespace fs = std::filesystem;
using nb_design::Role;
using nb_kit_flows::ImportFlow;

namespace {

std::string tooLarge() {
  return nb_kit::VaultError::invalid("the file is too large to be an export").errorDescription();
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno) + ".";
}

// Closes the descriptor on every return path of readImportFile, and skips a failed open, where fd
// is negative. Do not copy one: both copies would close the same descriptor.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Returns the whole file, or a message ready to show. A file of exactly kImportLimit bytes is
// accepted; one byte more is refused, either by the size check or, if the file grows meanwhile, by
// the count after the loop.
std::expected<nb_kit::SecretBytes, std::string> readImportFile(const fs::path& path) {
  // Non-blocking, so that opening a FIFO or a device never waits for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(systemError("The file could not be opened"));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the checks apply to the very file that is
  // read, even if the path is replaced in between.
  if (::fstat(file.fd, &st) != 0) return std::unexpected(systemError("The file could not be read"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(ImportFlow::unreadableFile));
  if (static_cast<std::uint64_t>(st.st_size) > kImportLimit) return std::unexpected(tooLarge());
  // The size only guides the first allocation: a file that grows is still cut at the limit.
  nb_kit::SecretBytes data(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kImportLimit) + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == data.size()) {
      // A full buffer of kImportLimit + 1 bytes already proves the file is too large, so reading
      // stops there. Below that the buffer doubles, 1001 to 2002 for instance, but never past
      // kImportLimit + 1. Growing before the read also keeps its length above zero; a zero-length
      // read would return 0 and look like the end of the file.
      if (data.size() > kImportLimit) break;
      data.resize(std::min<std::size_t>(data.size() * 2, kImportLimit + 1));
    }
    const ssize_t n = ::read(file.fd, data.data() + total, data.size() - total);
    // A signal interrupted the read before any data came: try again with nothing lost.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("The file could not be read"));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > kImportLimit) return std::unexpected(tooLarge());
  // Drops the unused tail, so that the caller gets just the bytes read.
  data.resize(total);
  return data;
}

// Caps the list at 20 so that a bad file cannot flood the page. With 23 warnings, 20 are shown and
// more reads "…and 3 more"; with 20 or fewer, more stays empty.
WarningsLook describeWarnings(const std::vector<std::string>& warnings) {
  WarningsLook look;
  const std::size_t shown = std::min<std::size_t>(warnings.size(), 20);
  for (std::size_t i = 0; i < shown; ++i)
    look.shown.push_back(QString::fromStdString(warnings[i]));
  if (warnings.size() > 20) {
    look.more = "…and " + QString::number(warnings.size() - 20) + " more";
  }
  return look;
}

// The count on the button follows the duplicate choice. With a total of 12 and 5 duplicates, skip
// gives "Import 7 Items" and any other handling "Import 12 Items". When skipping leaves nothing,
// the title says 0 and the button is disabled.
CommitLook describeCommit(const nb_kit::ImportPreview& p, nb_kit::DuplicateHandling duplicates) {
  const std::int64_t n =
      duplicates == nb_kit::DuplicateHandling::skip ? p.total - p.duplicates : p.total;
  return {"Import " + QString::number(n) + " Item" + (n == 1 ? "" : "s"), n > 0};
}

PreviewLook describePreview(const nb_kit::ImportPreview& p) {
  PreviewLook look;
  if (p.duplicates >= 1) {
    look.duplicatesHeader = QString::number(p.duplicates) + " already in your vault";
  }
  if (p.attachmentsSkipped >= 1) {
    look.attachments = QString::number(p.attachmentsSkipped) +
                       " attachment(s) will not be imported. Nimbrale does not store files yet.";
  }
  look.cardsNote = p.cards + p.identities >= 1;
  look.warnings = describeWarnings(p.warnings);
  // Computed last, since it depends on the fields set above. Duplicates do not count here: they
  // have a section of their own.
  look.beforeYouImport = look.attachments || look.cardsNote || !p.warnings.empty();
  return look;
}

FinishedLook describeFinished(const nb_kit::ImportReport& r, bool isLoggedIn) {
  FinishedLook look;
  look.imported = counted(r.imported, "item") + " imported";
  const std::pair<const char*, std::int64_t> rows[] = {
      {"Duplicates skipped", r.skippedDuplicates},
      {"Duplicates imported as copies", r.renamedDuplicates},
      {"Attachments not imported", r.attachmentsSkipped},
  };
  for (const auto& [label, count] : rows) {
    // Counts of zero get no row, so a plain import shows just the imported line.
    if (count >= 1) look.rows.emplace_back(label, count);
  }
  look.syncFooter = isLoggedIn;
  look.notes = describeWarnings(r.warnings);
  return look;
}

// The error decides the footer and its colour; Continue depends on the typed text alone. After a
// rejected passphrase the field has been cleared, so the error appears with Continue disabled
// until something is typed.
PassphraseLook describePassphrase(const std::optional<std::string>& error,
                                  const QString& passphrase) {
  if (error) return {QString::fromStdString(*error), true, !passphrase.isEmpty()};
  return {"Enter the passphrase chosen when this backup was exported.", false,
          !passphrase.isEmpty()};
}

// ---- the file dialog ----

namespace {

class SystemFileChooser final : public ImportFileChooser {
 public:
  Task<std::expected<std::optional<fs::path>, std::string>> choose(QWidget* parent) override {
    // The dialog deletes itself on close and can also go with its parent during the wait, hence
    // the guarded pointer and the null check after the co_await.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, "Import items");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(kImportFilter);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      // Cancelling is an empty optional, not an error, so the caller stays silent about it.
      co_return std::optional<fs::path>();
    }
    co_return std::optional(fs::path(dialog->selectedFiles().front().toStdString()));
  }
};

// A label with a leading symbol.
QWidget* label(std::string_view symbol, Role tint, const QString& text, Role textRole = Role::Text,
               nb_design::NBFont style = nb_design::NBFont::body) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new nb_design::SymbolLabel(symbol, 16, tint, row), 0, Qt::AlignTop);
  auto* shown = (new nb_design::Text(text, style, textRole, row))->wrapping();
  layout->addWidget(shown, 1);
  row->setAccessibleName(text);
  return row;
}

nb_design::Text* value(const QString& text, Role role = Role::Text2) {
  return new nb_design::Text(text, role);
}

}  // namespace

std::shared_ptr<ImportFileChooser> ImportFileChooser::system() {
  return std::make_shared<SystemFileChooser>();
}

// ---- the screen ----

ImportView::ImportView(ImportContext context, QWidget* parent)
    : NavPage("Import", parent),
      context_(std::move(context)),
      layout_(new QVBoxLayout(this)),
      passphrase_(nb_design::identified(new nb_design::NBTextField(this), "importPassphrase",
                                        "Export passphrase")) {
  // The passphrase field is made once here and moved in and out of the forms, so typed text
  // survives a rebuild. Its signals are connected once too; connecting them per form would submit
  // several times for one Return.
  layout_->setContentsMargins(0, 0, 0, 0);
  passphrase_->setSecure(true);
  passphrase_->hide();
  // Return submits whatever was typed, an empty text too.
  connect(passphrase_, &QLineEdit::returnPressed, this, &ImportView::submitPassphrase);
  connect(passphrase_, &QLineEdit::textChanged, this, [this] {
    // The Continue button exists just while the passphrase form is up; rebuild sets the pointer to
    // null otherwise.
    if (continue_) continue_->setEnabled(!passphrase_->text().isEmpty());
  });
  // There is no flow yet, so this lays out an empty form until appeared() creates one.
  rebuild();
}

void ImportView::appeared() {
  ensureFlow();
}

void ImportView::ensureFlow() {
  // Made once, on the first appearance, and kept for the screen's life.
  if (flow_) return;
  flow_ = std::make_shared<ImportFlow>(context_.vault, context_.onImported);
  for (auto signal :
       {&ImportFlow::phaseChanged, &ImportFlow::fileNameChanged, &ImportFlow::sourceChanged,
        &ImportFlow::passphraseErrorChanged, &ImportFlow::duplicatesChanged}) {
    connect(flow_.get(), signal, this, &ImportView::scheduleRebuild);
  }
  // Called directly, as no signal has fired yet, to replace the empty form with the flow's first
  // phase.
  rebuild();
}

void ImportView::scheduleRebuild() {
  // One rebuild for a burst of changes (a load changes the phase, the name and the source).
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // Queued with this view as context, so the call is dropped if the view is destroyed first. It
  // also lets the signal handler that got here return before widgets are replaced.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so a change raised during it queues another one instead of
        // being lost.
        rebuildPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

// A busy flow is left alone, so leaving the page does not reset work in progress. The typed
// passphrase is cleared in either case.
void ImportView::disappeared() {
  if (flow_ && !flow_->isBusy()) flow_->reset();
  passphrase_->clear();
}

void ImportView::chooseFile() {
  // The picking_ flag stays set until the dialog has answered, so a second click cannot open
  // another one.
  if (!flow_ || picking_) return;
  picking_ = true;
  runChoose(this);
}

Task<void> ImportView::runChoose(QPointer<ImportView> self) {
  auto chosen = co_await self->context_.chooser->choose(self);
  // The view may have been destroyed while the dialog was open; nothing of it may be touched
  // before this check.
  if (!self) co_return;
  // Reset ahead of the error and cancel paths, or the user could not choose a file again after
  // either.
  self->picking_ = false;
  if (!chosen) {
    self->context_.showError(chosen.error());
    co_return;
  }
  if (*chosen) co_await runLoad(self, **chosen);
}

// Enters the same path as the dialog, with the choice already made.
Task<void> ImportView::loadFile(fs::path path) {
  return runLoad(this, std::move(path));
}

Task<void> ImportView::runLoad(QPointer<ImportView> self, fs::path path) {
  if (!self || !self->flow_) co_return;
  // Both are copied out while the view is known to exist. From the first co_await on, the
  // coroutine uses these copies and not self, so the load can finish after the view is gone.
  auto flow = self->flow_;
  auto showError = self->context_.showError;
  // A named awaitable: the compiler mishandles a temporary one that owns a path.
  auto reading = nb_kit_platform::offThread([path] { return readImportFile(path); });
  auto data = co_await reading;
  // A read error is reported through the callback and never reaches the flow, whose phase stays as
  // it was.
  if (!data) {
    showError(data.error());
    co_return;
  }
  // The flow holds the bytes from here; this copy is dropped at once.
  co_await flow->load(std::move(*data), path.filename().string());
}

// Serves both Return and the Continue button. The text is copied before the field is cleared;
// clearing fires textChanged, which disables Continue while the flow works on the passphrase.
void ImportView::submitPassphrase() {
  if (!flow_) return;
  nb_kit::SecretString taken(passphrase_->text().toStdString());
  passphrase_->clear();
  runSubmit(flow_, std::move(taken));
}

// The flow is taken by shared_ptr, so it outlives the view if the page closes before the work
// ends. runCommit does the same.
Task<void> ImportView::runSubmit(std::shared_ptr<ImportFlow> flow, nb_kit::SecretString pass) {
  co_await flow->submitPassphrase(std::move(pass));
}

Task<void> ImportView::runCommit(std::shared_ptr<ImportFlow> flow) {
  co_await flow->commit();
}

// Walks up to the nearest enclosing NavStack and hides its back button while the flow is busy.
// Every rebuild calls it, so the button returns with the first rebuild after the work is over.
// Outside a NavStack it does nothing.
void ImportView::updateBackButton() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<nb_design::NavStack*>(w)) {
      if (auto* back = stack->backButton()) back->setVisible(!(flow_ && flow_->isBusy()));
      return;
    }
  }
}

void ImportView::rebuild() {
  // Must come before the old form is dropped: the field may be a descendant of that form and would
  // be deleted with it.
  passphrase_->setParent(this);
  passphrase_->hide();
  // These two point into the old form and would dangle once it is deleted.
  continue_ = nullptr;
  passphraseSection_ = nullptr;
  // The old form may hold the button whose click got here: it goes once the click is done.
  if (form_) {
    form_->hide();
    layout_->removeWidget(form_);
    form_->deleteLater();
  }
  form_ = new nb_design::FormView(this);
  layout_->addWidget(form_);
  updateBackButton();
  if (!flow_) return;
  // One branch per phase, chosen by type; the form is filled entirely from the flow, with no
  // leftovers from the phase before.
  std::visit(
      [this](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        if constexpr (std::is_same_v<P, ImportFlow::Idle>) {
          auto* section = form_->addSection();
          auto* choose = nb_design::identified(
              new nb_design::NBButton("Choose file…", nb_design::NBButton::Kind::primary, false),
              "chooseImportFile", "Choose file…");
          choose->setSymbol("doc.badge.plus");
          connect(choose, &QAbstractButton::clicked, this, &ImportView::chooseFile);
          section->addRow(choose);
          section->setFooter(
              "In 1Password 8, choose File → Export, pick your account and the 1PUX format. "
              "Delete the exported file once the import is done: it is not encrypted.");
        } else if constexpr (std::is_same_v<P, ImportFlow::NeedsPassphrase>) {
          addPassphraseSections();
        } else if constexpr (std::is_same_v<P, ImportFlow::Previewing>) {
          form_->addSection()->addRow(
              nb_design::progressRow("Reading " + QString::fromStdString(flow_->fileName()) + "…"));
        } else if constexpr (std::is_same_v<P, ImportFlow::Preview>) {
          addPreviewSections(phase.preview);
        } else if constexpr (std::is_same_v<P, ImportFlow::Importing>) {
          auto* section = form_->addSection();
          section->addRow(nb_design::identified(
              nb_design::progressRow("Encrypting and saving items…"), "importing"));
          section->setFooter("Keep Nimbrale open until the import finishes.");
        } else if constexpr (std::is_same_v<P, ImportFlow::Finished>) {
          addFinishedSections(phase.report);
        } else if constexpr (std::is_same_v<P, ImportFlow::Failed>) {
          auto* section = form_->addSection();
          section->addRow(label("exclamationmark.triangle", Role::Danger,
                                QString::fromStdString(phase.message), Role::Danger));
          auto* again = nb_design::identified(
              new nb_design::NBButton("Choose another file", nb_design::NBButton::Kind::secondary,
                                      false),
              "chooseAnotherFile", "Choose another file");
          // The reset's signals only queue a rebuild, so this button's form is still in place when
          // chooseFile opens the dialog.
          connect(again, &QAbstractButton::clicked, this, [this] {
            flow_->reset();
            chooseFile();
          });
          section->addRow(again);
        }
      },
      flow_->phase());
  form_->show();
}

void ImportView::addPassphraseSections() {
  passphraseSection_ = form_->addSection("Nimbrale backup");
  passphraseSection_->addLabeledRow("File", value(QString::fromStdString(flow_->fileName())));
  passphraseSection_->addRow(new nb_design::NBField("Export passphrase", passphrase_));
  // rebuild hid the field, so it has to be shown again once it sits in the new form.
  passphrase_->show();
  continue_ = nb_design::identified(
      new nb_design::NBButton("Continue", nb_design::NBButton::Kind::primary, false),
      "importContinue", "Continue");
  connect(continue_, &QAbstractButton::clicked, this, &ImportView::submitPassphrase);
  passphraseSection_->addRow(continue_);
  const auto look = describePassphrase(flow_->passphraseError(), passphrase_->text());
  // Set here as well as in the textChanged handler: text kept across a rebuild fires no signal,
  // yet Continue must be enabled for it.
  continue_->setEnabled(look.continueEnabled);
  passphraseSection_->setFooter(look.footer, look.footerDanger ? Role::Danger : Role::Text2);
  passphrase_->setFocus();
}

void ImportView::addWarnings(nb_design::FormSection* section, const WarningsLook& warnings) {
  for (const auto& warning : warnings.shown) {
    section->addRow(label("exclamationmark.triangle", Role::Warning, warning, Role::Text,
                          nb_design::NBFont::subhead));
  }
  if (warnings.more) {
    section->addRow(new nb_design::Text(*warnings.more, nb_design::NBFont::subhead, Role::Text2));
  }
}

void ImportView::addPreviewSections(const nb_kit::ImportPreview& p) {
  const auto look = describePreview(p);
  auto* file = form_->addSection();
  file->addLabeledRow("File", value(QString::fromStdString(flow_->fileName())));
  // The Format row is left out while the flow has no source.
  if (const auto& source = flow_->source()) {
    const auto text = nb_kit_flows::label(*source);
    file->addLabeledRow("Format", value(QString::fromUtf8(text.data(), text.size())));
  }
  auto* found = form_->addSection("Items found");
  // All four kinds are listed even at zero, in the weaker Text2 colour, so the user sees what was
  // looked for.
  const std::tuple<const char*, const char*, std::int64_t> kinds[] = {
      {"Logins", "key", p.logins},
      {"Secure notes", "note.text", p.secureNotes},
      {"Cards", "creditcard", p.cards},
      {"Identities", "person.text.rectangle", p.identities},
  };
  for (const auto& [name, symbol, count] : kinds) {
    const Role role = count != 0 ? Role::Text : Role::Text2;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(new nb_design::SymbolLabel(symbol, 16, role, row));
    layout->addWidget(new nb_design::Text(name, role, row));
    layout->addStretch(1);
    layout->addWidget(new nb_design::Text(QString::number(count), role, row));
    row->setAccessibleName(QString(name) + ", " + QString::number(count));
    found->addRow(row);
  }
  auto* total = new nb_design::Text(QString::number(p.total), nb_design::NBFont::bodyStrong);
  auto* totalRow = found->addLabeledRow("Total", total);
  totalRow->setObjectName("importTotal");
  // The row's own label comes first among its children.
  if (auto* name = totalRow->findChild<nb_design::Text*>()) {
    name->setFont(nb_design::styleFont(nb_design::NBFont::bodyStrong));
  }

  if (look.duplicatesHeader) {
    auto* duplicates = form_->addSection(*look.duplicatesHeader);
    QStringList labels;
    for (auto handling : nb_kit::kAllDuplicateHandlings) {
      const auto text = nb_kit::label(handling);
      labels << QString::fromUtf8(text.data(), text.size());
    }
    auto* picker =
        nb_design::identified(new nb_design::Segmented(labels), "importDuplicates", "Duplicates");
    // Labels are added in the order of kAllDuplicateHandlings, so a segment's index is also an
    // index into that array. Preselecting 0 for skip relies on skip being its first entry; keep
    // the two in step. The selection is set before connecting, so it does not call setDuplicates.
    picker->setSelected(flow_->duplicates() == nb_kit::DuplicateHandling::skip ? 0 : 1);
    connect(picker, &nb_design::Segmented::selectedChanged, this,
            [this](int index) { flow_->setDuplicates(nb_kit::kAllDuplicateHandlings[index]); });
    duplicates->addLabeledRow("Duplicates", picker);
    duplicates->setFooter(
        "An item is a duplicate when its title, username and website match an existing item. "
        "Copies get a suffix in the title.");
  }
  if (look.beforeYouImport) {
    auto* before = form_->addSection("Before you import");
    if (look.attachments) before->addRow(label("paperclip", Role::Text2, *look.attachments));
    if (look.cardsNote) {
      before->addRow(label("info.circle", Role::Text2,
                           "Card and identity fields are kept in each item's notes."));
    }
    addWarnings(before, look.warnings);
  }
  auto* actions = form_->addSection();
  // Uses the flow's current choice. Changing the picker emits duplicatesChanged, and the rebuild
  // that follows brings the title and enabled state up to date.
  const auto commit = describeCommit(p, flow_->duplicates());
  auto* commitButton = nb_design::identified(
      new nb_design::NBButton(commit.title, nb_design::NBButton::Kind::primary, true),
      "commitImport", commit.title);
  commitButton->setEnabled(commit.enabled);
  connect(commitButton, &QAbstractButton::clicked, this, [this] { runCommit(flow_); });
  auto* cancel = nb_design::identified(
      new nb_design::NBButton("Cancel", nb_design::NBButton::Kind::quiet, true), "cancelImport",
      "Cancel");
  connect(cancel, &QAbstractButton::clicked, this, [this] { flow_->reset(); });
  actions->addRow(commitButton);
  actions->addRow(cancel);
}

void ImportView::addFinishedSections(const nb_kit::ImportReport& r) {
  // An unset isLoggedIn callback counts as logged out, which leaves out the syncing footer.
  const auto look = describeFinished(r, context_.isLoggedIn && context_.isLoggedIn());
  auto* summary = form_->addSection();
  summary->addRow(nb_design::identified(
      label("checkmark.circle.fill", Role::Success, look.imported), "importDone"));
  for (const auto& [name, count] : look.rows) {
    summary->addLabeledRow(name, value(QString::number(count)));
  }
  if (look.syncFooter) summary->setFooter("Nimbrale is syncing the new items to your server.");
  // The overflow line exists only beyond 20 warnings, so testing the shown list is enough.
  if (!look.notes.shown.empty()) addWarnings(form_->addSection("Notes"), look.notes);
  auto* done = form_->addSection();
  auto* button = nb_design::identified(
      new nb_design::NBButton("Done", nb_design::NBButton::Kind::primary, true), "importFinished",
      "Done");
  connect(button, &QAbstractButton::clicked, this, &NavPage::dismiss);
  done->addRow(button);
  done->setFooter("Now delete the file you imported from: it is not encrypted.");
}

}  // namespace nb_sync_screens
