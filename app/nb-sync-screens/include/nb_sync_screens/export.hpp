// The settings section "Import & export" and the export screen: the passphrase rules as the
// screen shows them, and the private folder the written backup waits in until the screen goes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <QString>

#include "nb_design/form.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#endif

namespace nb_design {
class NBButton;
class NBTextField;
class Text;
}  // namespace nb_design

namespace nb_sync_screens {

using nb_kit::Task;

// The backup content type, declared by the install tree's shared-mime-info file.
inline constexpr const char* kBackupMimeType = "application/x-org.nimbrale.export";
inline constexpr const char* kBackupTypeIdentifier = "org.nimbrale.export";

inline constexpr const char* kExportHint =
    "At least 10 characters. Nimbrale cannot recover it for you.";
inline constexpr const char* kExportReason = "Export every item in your vault";

struct ExportLook {
  QString footer;
  bool footerDanger = false;
  bool createEnabled = false;
  friend bool operator==(const ExportLook&, const ExportLook&) = default;
};
ExportLook describeExport(const QString& passphrase, const QString& confirmation, bool exporting);

// A folder only this user can enter, under the per-user runtime directory, named
// "nimbrale-export-XXXXXX"; it and what it holds go when the object goes.
class ExportFolder {
 public:
  static constexpr const char* kPrefix = "nimbrale-export-";
  // A new folder (mode 0700) under `runtimeDir`.
  static std::expected<std::unique_ptr<ExportFolder>, std::string> create(
      const std::filesystem::path& runtimeDir);
  // Removes the folders a crash left under `runtimeDir`; the number removed.
  static int removeLeftovers(const std::filesystem::path& runtimeDir);
  // The per-user runtime directory ($XDG_RUNTIME_DIR, or Qt's private fallback).
  static std::filesystem::path runtimeDir();

  ~ExportFolder();
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `name` in the folder: mode 0600, created new, synced, renamed into place.
  std::expected<std::filesystem::path, std::string> write(const std::string& name,
                                                          std::span<const std::uint8_t> bytes);

 private:
  explicit ExportFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes a copy of the backup where the user chose, mode 0600, replaced atomically.
std::expected<void, std::string> saveCopy(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// Where the user saves a copy: the platform's save dialog, behind a seam for tests.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen path; nothing when cancelled.
  virtual Task<std::optional<std::filesystem::path>> choose(QWidget* parent,
                                                            QString proposedName) = 0;
  static std::shared_ptr<SaveDialog> system();
};

// What the export screen needs of the application.
struct ExportContext {
  std::shared_ptr<nb_kit::VaultService> vault;
  // True only when the device owner authenticated now.
  std::function<Task<bool>(std::string reason)> authenticate;
  std::function<void(std::string message)> showError;
  std::shared_ptr<SaveDialog> saveDialog;
  std::function<nb_kit::Date()> now;
  // The folder the backup waits in; the runtime directory's when empty.
  std::function<std::expected<std::unique_ptr<ExportFolder>, std::string>()> makeFolder;
};

class ExportView : public nb_design::NavPage {
 public:
  explicit ExportView(ExportContext context, QWidget* parent = nullptr);
  ~ExportView() override;

  // The button's action: authentication, the service's bytes, the private folder, the panel.
  void create();
  // Opens the save panel for the written backup.
  void save();

  nb_design::NBTextField* passphraseField() const { return passphrase_; }
  nb_design::NBTextField* confirmationField() const { return confirmation_; }
  nb_design::NBButton* createButton() const { return create_; }
  nb_design::NBButton* saveButton() const { return saveButton_; }
  nb_design::FormSection* passphraseSection() const { return passphraseSection_; }
  // The written backup, while the screen is on screen after a successful export.
  std::optional<std::filesystem::path> exported() const;
  bool exporting() const { return exporting_; }

 protected:
  void disappeared() override;

 private:
  static Task<void> runCreate(QPointer<ExportView> self, ExportContext context,
                              nb_kit::SecretString passphrase);
  static Task<void> runSave(QPointer<ExportView> self, std::shared_ptr<SaveDialog> dialog,
                            std::filesystem::path file, QString proposed,
                            std::function<void(std::string)> showError);
  void refresh();
  void dropFolder();
  ExportContext context_;
  bool exporting_ = false;
  std::unique_ptr<ExportFolder> folder_;
  std::optional<std::filesystem::path> exported_;
  nb_design::FormSection* passphraseSection_;
  nb_design::FormSection* createSection_;
  nb_design::FormSection* doneSection_;
  nb_design::NBTextField* passphrase_;
  nb_design::NBTextField* confirmation_;
  nb_design::NBButton* create_;
  nb_design::NBButton* saveButton_;
};

}  // namespace nb_sync_screens
