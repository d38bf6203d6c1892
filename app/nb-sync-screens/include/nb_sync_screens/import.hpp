// The import screen: the chosen file read off the main thread within a bound, and one set of
// sections for each phase of the import flow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "nb_design/form.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#include "nb_kit_flows/import_flow.hpp"
#endif

class QVBoxLayout;

namespace nb_design {
class NBButton;
class NBTextField;
class Segmented;
}  // namespace nb_design

namespace nb_sync_screens {

using nb_kit::Task;

// 128 MiB: a file of exactly this size is read, one byte more is refused.
inline constexpr std::uint64_t kImportLimit = 134'217'728;

// Reads the chosen file: only a regular file (a FIFO or a device is refused at once, never
// waited on), at most kImportLimit + 1 bytes whatever its size said, into wiping storage.
// Blocking: run it off the main thread.
std::expected<nb_kit::SecretBytes, std::string> readImportFile(const std::filesystem::path& path);

// The file dialog's filters, in order.
inline constexpr const char* kImportFilter = "Importable files (*.1pux *.nbex *.csv *.txt *.zip)";

// The first 20 warnings, then "…and N more".
struct WarningsLook {
  std::vector<QString> shown;
  std::optional<QString> more;
  friend bool operator==(const WarningsLook&, const WarningsLook&) = default;
};
WarningsLook describeWarnings(const std::vector<std::string>& warnings);

// "Import 7 Items": the total less the duplicates when they are skipped; disabled at 0.
struct CommitLook {
  QString title;
  bool enabled = false;
  friend bool operator==(const CommitLook&, const CommitLook&) = default;
};
CommitLook describeCommit(const nb_kit::ImportPreview& preview,
                          nb_kit::DuplicateHandling duplicates);

// The preview's optional sections.
struct PreviewLook {
  std::optional<QString> duplicatesHeader;  // "3 already in your vault"
  bool beforeYouImport = false;
  std::optional<QString> attachments;  // "2 attachment(s) will not be imported. …"
  bool cardsNote = false;
  WarningsLook warnings;
  friend bool operator==(const PreviewLook&, const PreviewLook&) = default;
};
PreviewLook describePreview(const nb_kit::ImportPreview& preview);

// The summary: "1 item imported", the rows with counts of at least 1, the notes.
struct FinishedLook {
  QString imported;
  std::vector<std::pair<QString, std::int64_t>> rows;
  bool syncFooter = false;
  WarningsLook notes;
  friend bool operator==(const FinishedLook&, const FinishedLook&) = default;
};
FinishedLook describeFinished(const nb_kit::ImportReport& report, bool isLoggedIn);

// The passphrase section's footer and its button.
struct PassphraseLook {
  QString footer;
  bool footerDanger = false;
  bool continueEnabled = false;
  friend bool operator==(const PassphraseLook&, const PassphraseLook&) = default;
};
PassphraseLook describePassphrase(const std::optional<std::string>& passphraseError,
                                  const QString& passphrase);

// Where the file comes from: the platform's open dialog, behind a seam for tests.
class ImportFileChooser {
 public:
  virtual ~ImportFileChooser() = default;
  // One file; nothing when cancelled, the dialog's error text when it failed.
  virtual Task<std::expected<std::optional<std::filesystem::path>, std::string>> choose(
      QWidget* parent) = 0;
  static std::shared_ptr<ImportFileChooser> system();
};

// What the import screen needs of the application.
struct ImportContext {
  std::shared_ptr<nb_kit::VaultService> vault;
  std::function<void(std::string message)> showError;
  // After a successful import: the item list reloaded, a sync asked for.
  nb_kit_flows::ImportFlow::OnImported onImported;
  std::function<bool()> isLoggedIn;
  std::shared_ptr<ImportFileChooser> chooser;
};

class ImportView : public nb_design::NavPage {
 public:
  explicit ImportView(ImportContext context, QWidget* parent = nullptr);

  nb_kit_flows::ImportFlow* flow() const { return flow_.get(); }
  // The flow, made on the first appearance (or now).
  void ensureFlow();
  // Opens the file dialog (the "Choose file…" button).
  void chooseFile();
  // Reads the file off the main thread, then hands it to the flow.
  Task<void> loadFile(std::filesystem::path path);
  // Takes the field's text, clears the field, and submits it.
  void submitPassphrase();
  nb_design::NBTextField* passphraseField() const { return passphrase_; }
  nb_design::FormView* form() const { return form_; }

 protected:
  void appeared() override;
  void disappeared() override;

 private:
  static Task<void> runChoose(QPointer<ImportView> self);
  static Task<void> runLoad(QPointer<ImportView> self, std::filesystem::path path);
  static Task<void> runSubmit(std::shared_ptr<nb_kit_flows::ImportFlow> flow,
                              nb_kit::SecretString passphrase);
  static Task<void> runCommit(std::shared_ptr<nb_kit_flows::ImportFlow> flow);
  void rebuild();
  void scheduleRebuild();
  void addPassphraseSections();
  void addPreviewSections(const nb_kit::ImportPreview& preview);
  void addFinishedSections(const nb_kit::ImportReport& report);
  void addWarnings(nb_design::FormSection* section, const WarningsLook& warnings);
  void updateBackButton();
  ImportContext context_;
  // Shared with the tasks that await it: a preview or import runs to its end.
  std::shared_ptr<nb_kit_flows::ImportFlow> flow_;
  QVBoxLayout* layout_;
  nb_design::FormView* form_ = nullptr;
  nb_design::NBTextField* passphrase_;
  nb_design::NBButton* continue_ = nullptr;
  nb_design::FormSection* passphraseSection_ = nullptr;
  bool picking_ = false;
  bool rebuildPending_ = false;
};

}  // namespace nb_sync_screens
