/*
 * Creates an encrypted backup of the vault in a private temporary folder and lets the user save
 * copies of it elsewhere. ExportView checks the passphrase, asks for authentication, has the vault
 * encrypt, writes the result through ExportFolder and then opens the save dialog. The folder's
 * lifetime is the backup's lifetime: its destructor deletes the contents, and the view drops it on
 * leaving, on destruction and at quit. exported_ and folder_ change together, and refresh derives
 * the visible state from them and from exporting_.
 */
#include "nb_sync_screens/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include "nb_design/controls.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_ipc/private_file.hpp"
#include "nb_kit_flows/export_passphrase.hpp"

namespace nb_sync_screens {

namespace fs = std::filesystem;
namespace passphrase = nb_kit_flows::ExportPassphrase;
using nb_design::Role;

ExportLook describeExport(const QString& pass, const QString& confirmation, bool exporting) {
  const auto problem = passphrase::problem(pass.toStdString(), confirmation.toStdString());
  ExportLook look;
  // An empty passphrase gets the neutral hint even if it counts as a problem, so an untouched form
  // does not open with an error. The button still follows the problem and stays disabled.
  if (!pass.isEmpty() && problem) {
    look.footer = QString::fromStdString(passphrase::message(*problem));
    look.footerDanger = true;
  } else {
    look.footer = kExportHint;
  }
  look.createEnabled = !problem && !exporting;
  return look;
}

// ---- the private folder ----

std::expected<std::unique_ptr<ExportFolder>, std::string> ExportFolder::create(
    const fs::path& runtimeDir) {
  // mkdtemp replaces the six X characters in this buffer, so afterwards name holds the real path.
  std::string name = (runtimeDir / (std::string(kPrefix) + "XXXXXX")).string();
  // mkdtemp makes the folder new, with mode 0700, under a name no one could have taken.
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected(
        "The backup folder could not be created: " + std::string(std::strerror(errno)) + ".");
  }
  return std::unique_ptr<ExportFolder>(new ExportFolder(fs::path(name)));
}

// Clears folders left by a run that ended without its destructors. It matches by prefix alone, so
// a folder still in use in the same directory would be removed too; call it before creating an
// export. If the directory cannot be opened, the loop has no entries and the result is 0.
int ExportFolder::removeLeftovers(const fs::path& runtimeDir) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtimeDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    struct stat st {};
    // Only a real folder of this user: a link or another user's name is left alone.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code removeError;
    // Counts a folder only if it was removed completely; a partial removal sets the error and is
    // left out.
    if (fs::remove_all(entry.path(), removeError) > 0 && !removeError) ++removed;
  }
  return removed;
}

fs::path ExportFolder::runtimeDir() {
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString());
}

// Removes the backup along with the folder. A destructor has no way to report a failure, so the
// error is ignored.
ExportFolder::~ExportFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<fs::path, std::string> ExportFolder::write(const std::string& name,
                                                         std::span<const std::uint8_t> bytes) {
  const fs::path file = path_ / name;
  if (auto written = nb_ipc::private_file::write(file, bytes); !written) {
    return std::unexpected("The backup could not be written: " + written.error().text() + ".");
  }
  return file;
}

// Reads the whole file into memory and writes the copy with the same private-file helper as the
// original. The source stays in place, so it can be saved again.
std::expected<void, std::string> saveCopy(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // A file that fails to open has its fail bit set without the end-of-file bit. Without this test,
  // that would yield an empty copy and report success.
  if (!in.good() && !in.eof()) return std::unexpected(std::string("The backup could not be read."));
  if (auto written = nb_ipc::private_file::write(to, bytes); !written) {
    return std::unexpected("The copy could not be saved: " + written.error().text() + ".");
  }
  return {};
}

namespace {

class SystemSaveDialog final : public SaveDialog {
 public:
  Task<std::optional<fs::path>> choose(QWidget* parent, QString proposedName) override {
    // The dialog deletes itself on close and can also go with its parent, so it is held weakly and
    // tested before its selection is read.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, "Save backup");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setMimeTypeFilters({kBackupMimeType});
    dialog->setNameFilter("Nimbrale backup (*.nbex)");
    // A name typed without an ending gets one: "vault" becomes "vault.nbex".
    dialog->setDefaultSuffix("nbex");
    dialog->selectFile(proposedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // Cancelling, losing the dialog and an empty selection all come back as no path, which the
    // caller treats as nothing to do.
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      co_return std::nullopt;
    }
    co_return fs::path(dialog->selectedFiles().front().toStdString());
  }
};

nb_design::NBTextField* secureField(const char* identifier, const QString& name) {
  auto* field = nb_design::identified(new nb_design::NBTextField, identifier, name);
  field->setSecure(true);
  return field;
}

// A label with a symbol at its leading edge.
QWidget* symbolRow(std::string_view symbol, Role tint, nb_design::Text* text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new nb_design::SymbolLabel(symbol, 18, tint, row), 0, Qt::AlignTop);
  text->setParent(row);
  layout->addWidget(text, 1);
  row->setAccessibleName(text->text());
  return row;
}

}  // namespace

std::shared_ptr<SaveDialog> SaveDialog::system() {
  return std::make_shared<SystemSaveDialog>();
}

// ---- the screen ----

ExportView::ExportView(ExportContext context, QWidget* parent)
    : NavPage("Export", parent), context_(std::move(context)) {
  // create and save call these two functions without testing them, so empty ones must be filled
  // here. A context that supplies its own keeps them.
  if (!context_.now) context_.now = [] { return std::chrono::system_clock::now(); };
  if (!context_.makeFolder) {
    context_.makeFolder = [] { return ExportFolder::create(ExportFolder::runtimeDir()); };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView(this);
  layout->addWidget(form);

  auto* warning = new nb_design::Text({}, Role::Text);
  warning->wrapping();
  // Fixed text: the one bold word is the only markup.
  warning->setTextFormat(Qt::RichText);
  warning->setText(
      "The backup contains <b>every</b> password, passkey, one-time code secret and note in your "
      "vault. Anyone with the file and its passphrase can read all of them. Choose a strong "
      "passphrase you do not use anywhere else, and keep the file somewhere safe.");
  form->addSection()->addRow(symbolRow("exclamationmark.shield.fill", Role::Warning, warning));

  passphraseSection_ = form->addSection("Backup passphrase");
  passphrase_ = secureField("exportPassphrase", "Passphrase");
  confirmation_ = secureField("exportConfirmation", "Repeat passphrase");
  passphraseSection_->addRow(new nb_design::NBField("Passphrase", passphrase_));
  passphraseSection_->addRow(new nb_design::NBField("Repeat passphrase", confirmation_));

  createSection_ = form->addSection();
  create_ = nb_design::identified(
      new nb_design::NBButton("Create encrypted backup", nb_design::NBButton::Kind::primary, true),
      "createBackup", "Create encrypted backup");
  createSection_->addRow(create_);

  doneSection_ = form->addSection();
  doneSection_->addRow(symbolRow("checkmark.circle.fill", Role::Success,
                                 new nb_design::Text("Backup created", Role::Text)));
  saveButton_ = nb_design::identified(
      new nb_design::NBButton("Save…", nb_design::NBButton::Kind::secondary, false), "saveBackup",
      "Save…");
  saveButton_->setSymbol("square.and.arrow.down");
  doneSection_->addRow(saveButton_);
  doneSection_->setFooter(
      "Restore it with Import Items on any device signed in to Nimbrale. Without the passphrase, "
      "the file cannot be opened.");

  for (auto* field : {passphrase_, confirmation_}) {
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
  }
  connect(create_, &QAbstractButton::clicked, this, &ExportView::create);
  connect(saveButton_, &QAbstractButton::clicked, this, &ExportView::save);
  // At quit the backup goes too.
  if (auto* app = QCoreApplication::instance()) {
    // The view's destructor may not run when the event loop ends, and the folder would then stay
    // on disk.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { dropFolder(); });
  }
  refresh();
}

ExportView::~ExportView() {
  dropFolder();
}

std::optional<fs::path> ExportView::exported() const {
  return exported_;
}

// Redraws from the current state, so callers change exporting_ or exported_ first. With a backup
// present, the passphrase and create sections give way to the done section.
void ExportView::refresh() {
  const auto look = describeExport(passphrase_->text(), confirmation_->text(), exporting_);
  passphraseSection_->setFooter(look.footer, look.footerDanger ? Role::Danger : Role::Text2);
  create_->setEnabled(look.createEnabled);
  create_->setText(exporting_ ? "Encrypting…" : "Create encrypted backup");
  create_->setBusy(exporting_);
  const bool done = exported_.has_value();
  passphraseSection_->setVisible(!done);
  createSection_->setVisible(!done);
  doneSection_->setVisible(done);
}

void ExportView::create() {
  if (exporting_ ||
      passphrase::problem(passphrase_->text().toStdString(), confirmation_->text().toStdString())) {
    return;
  }
  // The passphrase is copied before the authentication prompt, so later edits to the fields do not
  // change what this export uses.
  runCreate(this, context_, nb_kit::SecretString(passphrase_->text().toStdString()));
}

// The context is taken by value, which keeps its callbacks and the vault alive through the waits
// even if the view is destroyed.
Task<void> ExportView::runCreate(QPointer<ExportView> self, ExportContext context,
                                 nb_kit::SecretString pass) {
  // Authentication comes before anything is encrypted. A refusal ends here silently and leaves the
  // form as it was.
  if (!co_await context.authenticate(kExportReason) || !self) co_return;
  self->exporting_ = true;
  self->refresh();
  auto bytes = co_await context.vault->exportEncrypted(std::move(pass));
  if (!self) co_return;
  if (!bytes) {
    context.showError(bytes.error().errorDescription());
    self->exporting_ = false;
    self->refresh();
    co_return;
  }
  // The fields are emptied only after the vault has delivered, so a failed export keeps them for
  // another try. Clearing them triggers refresh, but exporting_ is still true and the button stays
  // disabled. Any earlier backup is dropped before a new folder is made.
  self->passphrase_->clear();
  self->confirmation_->clear();
  self->dropFolder();
  auto folder = context.makeFolder();
  // Starts out as an error because a default-made expected would count as success with an empty
  // path.
  std::expected<fs::path, std::string> file = std::unexpected(std::string());
  if (folder) {
    file = (*folder)->write(passphrase::fileName(context.now()), *bytes);
  } else {
    file = std::unexpected(folder.error());
  }
  if (file) {
    // Only a written file hands the folder to the view. If the write fails, the local pointer
    // still owns the folder and removes it when the coroutine ends.
    self->folder_ = std::move(*folder);
    self->exported_ = *file;
  } else {
    context.showError(file.error());
  }
  self->exporting_ = false;
  self->refresh();
  // Goes straight on to the save dialog. If the user cancels, the backup remains and the button
  // can open the dialog again.
  if (self->exported_) self->save();
}

void ExportView::save() {
  if (!exported_) return;
  runSave(this, context_.saveDialog, *exported_,
          QString::fromStdString(passphrase::fileName(context_.now())), context_.showError);
}

Task<void> ExportView::runSave(QPointer<ExportView> self, std::shared_ptr<SaveDialog> dialog,
                               fs::path file, QString proposed,
                               std::function<void(std::string)> showError) {
  const auto to = co_await dialog->choose(self, proposed);
  // The file is gone with the screen.
  if (!to || !self || self->exported_ != file) co_return;
  if (auto saved = saveCopy(file, *to); !saved) showError(saved.error());
}

// Leaving the screen discards the passphrase and the backup, so coming back shows the empty form.
// Copies the user has saved elsewhere are not affected.
void ExportView::disappeared() {
  passphrase_->clear();
  confirmation_->clear();
  dropFolder();
  refresh();
}

void ExportView::dropFolder() {
  // The path goes first, so exported_ does not name a file whose folder has been deleted. Calling
  // this with no folder does nothing, which lets the destructor, the quit handler and disappeared
  // all use it.
  exported_.reset();
  folder_.reset();
}

}  // namespace nb_sync_screens
