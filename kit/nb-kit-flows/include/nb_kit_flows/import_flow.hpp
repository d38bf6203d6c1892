// The import screen's state machine: the chosen file is recognised, an encrypted export asks for
// its passphrase, the vault service previews and then imports it. The file's bytes and the
// passphrase are held only until the import ends. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <QObject>

// moc cannot read these headers (it need not: it sees only this class).
#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#include "nb_kit_flows/import_source.hpp"
#endif

namespace nb_kit_flows {

class ImportFlow : public QObject {
  Q_OBJECT

 public:
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct NeedsPassphrase {
    friend bool operator==(const NeedsPassphrase&, const NeedsPassphrase&) = default;
  };
  struct Previewing {
    friend bool operator==(const Previewing&, const Previewing&) = default;
  };
  struct Preview {
    nb_kit::ImportPreview preview;
    friend bool operator==(const Preview&, const Preview&) = default;
  };
  struct Importing {
    friend bool operator==(const Importing&, const Importing&) = default;
  };
  struct Finished {
    nb_kit::ImportReport report;
    friend bool operator==(const Finished&, const Finished&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Phase =
      std::variant<Idle, NeedsPassphrase, Previewing, Preview, Importing, Finished, Failed>;
  using OnImported = std::function<nb_kit::Task<void>(nb_kit::ImportReport)>;

  static constexpr std::string_view unreadableFile =
      "Nimbrale cannot read this file. Choose a .1pux or .csv file from 1Password, or a Nimbrale "
      "export.";
  static constexpr std::string_view wrongPassphrase = "Wrong passphrase, or the file was changed.";

  ImportFlow(std::shared_ptr<nb_kit::VaultService> vault, OnImported onImported,
             QObject* parent = nullptr);

  const Phase& phase() const { return phase_; }
  const std::string& fileName() const { return fileName_; }
  const std::optional<ImportSource>& source() const { return source_; }
  const std::optional<std::string>& passphraseError() const { return passphraseError_; }
  nb_kit::DuplicateHandling duplicates() const { return duplicates_; }
  void setDuplicates(nb_kit::DuplicateHandling duplicates);
  // Previewing or importing: the screen keeps the user from leaving.
  bool isBusy() const;

  // The chosen file; a result for an earlier file or after a reset is dropped.
  nb_kit::Task<void> load(nb_kit::SecretBytes data, std::string fileName);
  nb_kit::Task<void> submitPassphrase(nb_kit::SecretString passphrase);
  nb_kit::Task<void> commit();
  void reset();

 Q_SIGNALS:
  void phaseChanged();
  void fileNameChanged();
  void sourceChanged();
  void passphraseErrorChanged();
  void duplicatesChanged();

 private:
  nb_kit::Task<void> previewStep();
  void setPhase(Phase phase);
  void setFileName(std::string name);
  void setSource(std::optional<ImportSource> source);
  void setPassphraseError(std::optional<std::string> error);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  const OnImported onImported_;
  Phase phase_ = Idle{};
  std::string fileName_;
  std::optional<ImportSource> source_;
  std::optional<std::string> passphraseError_;
  nb_kit::DuplicateHandling duplicates_ = nb_kit::DuplicateHandling::skip;
  std::optional<nb_kit::SecretBytes> data_;
  std::optional<nb_kit::SecretString> passphrase_;
  // The file a result belongs to, raised by each reset (and so by each load).
  std::int64_t generation_ = 0;
};

}  // namespace nb_kit_flows
