/*
 * Takes one file from raw bytes through an optional passphrase and a preview to the import into
 * the vault, with the current step held in phase_. Loading finds the source and either asks for a
 * passphrase or goes straight to the preview, and a commit is accepted from the preview alone.
 * Both waits on the vault note generation_ first and drop their answer if a reset has raised it
 * meanwhile or the flow is gone.
 */
#include "nb_kit_flows/import_flow.hpp"

#include <QPointer>

#include "assign.hpp"
#include "nb_base/unicode.hpp"

namespace nb_kit_flows {
ImportFlow::ImportFlow(std::shared_ptr<nb_kit::VaultService> vault, OnImported onImported,
                       QObject* parent)
    : QObject(parent), vault_(std::move(vault)), onImported_(std::move(onImported)) {}

void ImportFlow::setPhase(Phase phase) {
  if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}
void ImportFlow::setFileName(std::string name) {
  if (assign(fileName_, std::move(name))) Q_EMIT fileNameChanged();
}
void ImportFlow::setSource(std::optional<ImportSource> source) {
  if (assign(source_, source)) Q_EMIT sourceChanged();
}
void ImportFlow::setPassphraseError(std::optional<std::string> error) {
  if (assign(passphraseError_, std::move(error))) Q_EMIT passphraseErrorChanged();
}
void ImportFlow::setDuplicates(nb_kit::DuplicateHandling duplicates) {
  if (assign(duplicates_, duplicates)) Q_EMIT duplicatesChanged();
}

bool ImportFlow::isBusy() const {
  return std::holds_alternative<Previewing>(phase_) || std::holds_alternative<Importing>(phase_);
}

void ImportFlow::reset() {
  // Whatever is still on its way belongs to the file before.
  ++generation_;
  data_.reset();
  passphrase_.reset();
  setPhase(Idle{});
  setFileName({});
  setSource(std::nullopt);
  setPassphraseError(std::nullopt);
  setDuplicates(nb_kit::DuplicateHandling::skip);
}

nb_kit::Task<void> ImportFlow::load(nb_kit::SecretBytes data, std::string fileName) {
  // Clears everything of the file before, the duplicate choice included, and makes its pending
  // answers stale.
  reset();
  setFileName(fileName);
  const auto source = detect(fileName, data);
  if (!source) {
    setPhase(Failed{std::string(unreadableFile)});
    co_return;
  }
  // Moved after detection, which still reads the bytes. An unreadable file leaves data_ and
  // source_ empty, so a later submit or commit does nothing.
  data_ = std::move(data);
  setSource(source);
  if (*source == ImportSource::nimbraleExport) {
    setPhase(NeedsPassphrase{});
    co_return;
  }
  co_await previewStep();
}

nb_kit::Task<void> ImportFlow::submitPassphrase(nb_kit::SecretString passphrase) {
  if (source_ != ImportSource::nimbraleExport) co_return;
  passphrase_ = std::move(passphrase);
  setPassphraseError(std::nullopt);
  co_await previewStep();
}

nb_kit::Task<void> ImportFlow::previewStep() {
  if (!data_ || !source_) co_return;
  const std::int64_t generation = generation_;
  QPointer<ImportFlow> self(this);
  const auto vault = vault_;
  const ImportSource source = *source_;
  setPhase(Previewing{});
  // The bytes stay here: a wrong passphrase keeps them for the next try.
  nb_kit::SecretBytes bytes = *data_;
  nb_kit::ImportFormat fmt = format(source, passphrase_);
  auto preview = co_await vault->importPreview(std::move(bytes), std::move(fmt));
  if (!self || generation_ != generation) co_return;
  if (preview) {
    setPhase(Preview{std::move(*preview)});
  } else if (preview.error().is(nb_kit::VaultError::Kind::badCredentials) &&
             source == ImportSource::nimbraleExport) {
    passphrase_.reset();
    setPassphraseError(std::string(wrongPassphrase));
    setPhase(NeedsPassphrase{});
  } else {
    // Without the bytes neither another passphrase nor a commit can go on; the file must be loaded
    // again.
    data_.reset();
    passphrase_.reset();
    setPhase(Failed{preview.error().errorDescription()});
  }
}

nb_kit::Task<void> ImportFlow::commit() {
  if (!std::holds_alternative<Preview>(phase_) || !data_ || !source_) co_return;
  const std::int64_t generation = generation_;
  QPointer<ImportFlow> self(this);
  const auto vault = vault_;
  // Copied into the coroutine's own frame, as the flow may be destroyed while the import runs or
  // while a phase signal is handled.
  const auto onImported = onImported_;
  setPhase(Importing{});
  // The bytes are given away here, so after a failed import the file has to be loaded again.
  nb_kit::SecretBytes bytes = std::move(*data_);
  data_.reset();
  nb_kit::ImportFormat fmt = format(*source_, passphrase_);
  auto report = co_await vault->importCommit(std::move(bytes), std::move(fmt), duplicates_);
  if (!self || generation_ != generation) co_return;
  passphrase_.reset();
  if (!report) {
    setPhase(Failed{report.error().errorDescription()});
    co_return;
  }
  // The report is moved into the phase next; the callback gets this copy.
  const nb_kit::ImportReport done = *report;
  setPhase(Finished{std::move(*report)});
  if (onImported) co_await onImported(done);
}

}  // namespace nb_kit_flows
