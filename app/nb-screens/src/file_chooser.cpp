/*
 * Supplies the file chooser that opens system dialogs for reading a Kit file and for saving a PDF.
 * Both methods set up a dialog and pass it to run(), which opens it, waits for its finished signal
 * and turns the outcome into a path or nothing. The dialog deletes itself on close, so it is held
 * through a QPointer for the whole wait.
 */
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include "nb_screens/screen_model.hpp"

namespace nb_screens {
namespace {

// The platform's file dialogs, window-modal, awaited without blocking the event loop.
class SystemFileChooser final : public FileChooser {
 public:
  Task<std::optional<std::filesystem::path>> openKitFile(QWidget* parent) override {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QObject::tr("Open Emergency Kit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QObject::tr("Emergency Kit (*.pdf *.png *.jpg *.jpeg *.heic *.webp "
                                        "*.gif *.bmp *.tif *.tiff)"),
                            QObject::tr("All files (*)")});
    co_return co_await run(dialog);
  }

  Task<std::optional<std::filesystem::path>> savePDF(QWidget* parent,
                                                     std::string proposedName) override {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QObject::tr("Save Emergency Kit"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QObject::tr("PDF (*.pdf)"));
    // A name typed without an ending gets one: "Kit" becomes "Kit.pdf".
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // The proposed name must come without its suffix: "Nimbrale Emergency Kit" is offered as
    // "Nimbrale Emergency Kit.pdf".
    dialog->selectFile(QString::fromStdString(proposedName) + QStringLiteral(".pdf"));
    co_return co_await run(dialog);
  }

 private:
  static Task<std::optional<std::filesystem::path>> run(QPointer<QFileDialog> dialog) {
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), which would run a nested event loop. The result
    // therefore arrives through the signal awaited below.
    dialog->open();
    // With a (never ending) time-out the wait gives nothing if the dialog goes first.
    const auto result =
        co_await qCoro(dialog.data(), &QFileDialog::finished, std::chrono::milliseconds{-1});
    // A destroyed dialog, a wait without a result and a cancel all give the same empty answer, so
    // callers treat them alike. The dialog is tested first because selectedFiles() below needs it
    // alive.
    if (!dialog || !result || *result != QDialog::Accepted) co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) co_return std::nullopt;
    co_return std::filesystem::path(files.front().toStdString());
  }
};

}  // namespace

std::shared_ptr<FileChooser> FileChooser::system() {
  return std::make_shared<SystemFileChooser>();
}

}  // namespace nb_screens
