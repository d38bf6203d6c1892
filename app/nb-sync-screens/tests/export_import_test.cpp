// Export and import: the passphrase rules and the import labels as tables, the private backup
// folder, the bounded file read, and both screens offscreen over the in-memory service.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_flows/export_passphrase.hpp"
#include "nb_sync_screens/export.hpp"
#include "nb_sync_screens/import.hpp"
#include "screen_fixture.hpp"

namespace nb_sync_screens {
namespace {

namespace fs = std::filesystem;
using nb_kit::DuplicateHandling;

// Reads the entry itself with lstat, so a symbolic link is not followed. The mask drops the file
// type and keeps the permission bits: 0100600 becomes 0600. If the call fails, the zeroed struct
// gives 0 and the failure is recorded.
int modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// The whole file, unconverted. A file that cannot be opened gives an empty vector, so comparisons
// need a side known to hold data.
std::vector<std::uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExportPresenter, FooterAndButton) {
  const QString hint = kExportHint;
  // Two empty fields show the hint, not an error. The length is counted on the trimmed text, but
  // the two entries are compared exactly, so one trailing space is a mismatch. With valid entries,
  // a running export only disables the button.
  const struct {
    const char* passphrase;
    const char* confirmation;
    bool exporting;
    ExportLook look;
  } cases[] = {
      {"", "", false, {hint, false, false}},
      // Ten spaces and a letter: one character once trimmed.
      {"          a", "          a", false, {"Use at least 10 characters.", true, false}},
      {"correct horse", "correct horse ", false, {"The passphrases do not match.", true, false}},
      {"correct horse", "", false, {"The passphrases do not match.", true, false}},
      {"correct horse", "correct horse", false, {hint, false, true}},
      {"correct horse", "correct horse", true, {hint, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeExport(c.passphrase, c.confirmation, c.exporting), c.look) << c.passphrase;
  }
}

TEST(ExportFolderTest, APrivateFolderUnderTheRuntimeDirectoryGoneWithTheObject) {
  QTemporaryDir runtime;
  const fs::path dir = runtime.path().toStdString();
  fs::path folderPath;
  {
    // The inner block bounds the life of the folder object; its end is what removes the directory.
    auto folder = ExportFolder::create(dir);
    ASSERT_TRUE(folder) << folder.error();
    // Copied out because the path is checked again after the object is gone.
    folderPath = (*folder)->path();
    EXPECT_EQ(folderPath.parent_path(), dir);
    EXPECT_TRUE(folderPath.filename().string().starts_with(ExportFolder::kPrefix));
    // The mode is compared as a whole, so a single bit for group or others fails the test. The
    // same goes for the two files below.
    EXPECT_EQ(modeOf(folderPath), 0700);
    const std::vector<std::uint8_t> bytes{'N', 'B', 'E', 'X', 1, 2};
    auto file = (*folder)->write("Nimbrale Export 2026-12-20.nbex", bytes);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(modeOf(*file), 0600);
    EXPECT_EQ(bytesOf(*file), bytes);
    // The saved copy is the user's own too.
    const fs::path copy = dir / "copy.nbex";
    ASSERT_TRUE(saveCopy(*file, copy));
    EXPECT_EQ(modeOf(copy), 0600);
    EXPECT_EQ(bytesOf(copy), bytes);
  }
  // The backup was still inside, so the removal has to take the contents along with the directory.
  EXPECT_FALSE(fs::exists(folderPath));
}

TEST(ExportFolderTest, LeftoversOfACrashGoAtTheNextStartAndNothingElse) {
  QTemporaryDir runtime;
  const fs::path dir = runtime.path().toStdString();
  // A directory with the export prefix and a file in it, as left when a process ends without
  // running destructors.
  fs::create_directory(dir / "nimbrale-export-AbC123");
  std::ofstream(dir / "nimbrale-export-AbC123" / "backup.nbex") << "NBEX";
  fs::create_directory(dir / "other");
  QTemporaryDir elsewhere;
  // The link's name matches the prefix too. Following it would delete a directory elsewhere, so it
  // must not count as a leftover.
  fs::create_directory_symlink(elsewhere.path().toStdString(), dir / "nimbrale-export-link");
  // Of the three entries only the real directory with the prefix is removed, hence 1.
  EXPECT_EQ(ExportFolder::removeLeftovers(dir), 1);
  EXPECT_FALSE(fs::exists(dir / "nimbrale-export-AbC123"));
  EXPECT_TRUE(fs::exists(dir / "other"));
  EXPECT_TRUE(fs::exists(elsewhere.path().toStdString()));
}

// Builds a MIME database in a temporary directory from the project's package file, leaving the
// user's own untouched. The command update-mime-database has to be installed, or the test fails at
// its exit status.
TEST(BackupType, TheDesktopsMimeDatabaseNamesNbexFilesByTheBackupType) {
  QTemporaryDir mime;
  const fs::path dir = mime.path().toStdString();
  fs::create_directories(dir / "packages");
  // The tool reads its definitions from a "packages" directory below the one it is given.
  fs::copy_file(NB_MIME_PACKAGE, dir / "packages" / "org.nimbrale.export.xml");
  const std::string command = "update-mime-database '" + dir.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream globs(dir / "globs2");
  const std::string text((std::istreambuf_iterator<char>(globs)), std::istreambuf_iterator<char>());
  // A line of globs2 reads weight:type:pattern. The search covers the type and the pattern, so the
  // weight may change freely.
  EXPECT_NE(text.find(std::string(kBackupMimeType) + ":*.nbex"), std::string::npos) << text;
}

TEST(ImportPresenter, LabelsAndSections) {
  // Ten items with three duplicates: skipping imports 10 - 3 = 7, while adding a suffix imports
  // all 10.
  nb_kit::ImportPreview ten;
  ten.total = 10;
  ten.logins = 10;
  ten.duplicates = 3;
  EXPECT_EQ(describeCommit(ten, DuplicateHandling::skip), (CommitLook{"Import 7 Items", true}));
  EXPECT_EQ(describeCommit(ten, DuplicateHandling::addSuffix),
            (CommitLook{"Import 10 Items", true}));
  // Skipping 2 of 2 leaves nothing to import and disables the button; skipping 1 of 2 leaves 1,
  // which takes the singular "Item".
  nb_kit::ImportPreview two;
  two.total = 2;
  two.duplicates = 2;
  EXPECT_EQ(describeCommit(two, DuplicateHandling::skip), (CommitLook{"Import 0 Items", false}));
  two.duplicates = 1;
  EXPECT_EQ(describeCommit(two, DuplicateHandling::skip), (CommitLook{"Import 1 Item", true}));

  // No duplicates, cards, identities, warnings or attachments: neither optional section.
  nb_kit::ImportPreview plain;
  plain.total = 4;
  plain.logins = 4;
  // A default look has every optional part off, so comparing with it also catches a section that
  // appears without need.
  EXPECT_EQ(describePreview(plain), PreviewLook{});
  EXPECT_EQ(describePreview(ten).duplicatesHeader, "3 already in your vault");
  // One card and two skipped attachments are enough to bring up the section with its notes.
  nb_kit::ImportPreview cards = plain;
  cards.cards = 1;
  cards.attachmentsSkipped = 2;
  const auto look = describePreview(cards);
  EXPECT_TRUE(look.beforeYouImport);
  EXPECT_TRUE(look.cardsNote);
  EXPECT_EQ(look.attachments,
            "2 attachment(s) will not be imported. Nimbrale does not store files yet.");

  // The list is cut at 20: of 25 warnings the first 20 are shown in order, and the last line
  // counts the other 5.
  std::vector<std::string> warnings;
  for (int i = 1; i <= 25; ++i)
    warnings.push_back("warning " + std::to_string(i));
  const auto many = describeWarnings(warnings);
  EXPECT_EQ(many.shown.size(), 20u);
  EXPECT_EQ(many.shown.back(), "warning 20");
  EXPECT_EQ(many.more, "…and 5 more");
  // Exactly 20 is the edge: all are shown and there is no line for the rest.
  warnings.resize(20);
  EXPECT_EQ(describeWarnings(warnings).more, std::nullopt);
  EXPECT_EQ(describeWarnings(warnings).shown.size(), 20u);

  // Only the count that was set gets a row; those left at their defaults bring none. The singular
  // or plural follows the number imported, and the footer follows the second argument.
  nb_kit::ImportReport one;
  one.imported = 1;
  one.renamedDuplicates = 2;
  const auto finished = describeFinished(one, false);
  EXPECT_EQ(finished.imported, "1 item imported");
  EXPECT_EQ(finished.rows,
            (std::vector<std::pair<QString, std::int64_t>>{{"Duplicates imported as copies", 2}}));
  EXPECT_FALSE(finished.syncFooter);
  one.imported = 40;
  EXPECT_EQ(describeFinished(one, true).imported, "40 items imported");
  EXPECT_TRUE(describeFinished(one, true).syncFooter);

  // Without an error the hint is shown and an empty field disables the button. With one, the error
  // takes the hint's place, and a single character suffices to try again: the minimum length of an
  // export does not apply here.
  EXPECT_EQ(
      describePassphrase(std::nullopt, ""),
      (PassphraseLook{"Enter the passphrase chosen when this backup was exported.", false, false}));
  EXPECT_EQ(describePassphrase(std::string("Wrong passphrase, or the file was changed."), "x"),
            (PassphraseLook{"Wrong passphrase, or the file was changed.", true, true}));
}

// Files around the size limit, and paths that are no regular file. Each refusal comes back as a
// text for the user.
TEST(ImportFileRead, TheLimitHoldsWhateverTheFileIsAndNothingWaits) {
  QTemporaryDir dir;
  const fs::path at = fs::path(dir.path().toStdString()) / "exact.csv";
  { std::ofstream(at) << ""; }
  // Sparse: the size without the disk.
  fs::resize_file(at, kImportLimit);
  // A file of exactly the limit is still read in full; one byte more is refused below.
  auto exact = readImportFile(at);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kImportLimit);
  // Gives the large buffer back before the next read, so that two of them need not exist at once.
  exact->clear();
  exact->shrink_to_fit();
  fs::resize_file(at, kImportLimit + 1);
  EXPECT_EQ(readImportFile(at),
            std::unexpected(std::string("The file is too large to be an export.")));

  // A FIFO with no writer: refused at once (a blocking open would wait for ever).
  const fs::path fifo = fs::path(dir.path().toStdString()) / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readImportFile(fifo),
            std::unexpected(std::string(nb_kit_flows::ImportFlow::unreadableFile)));
  // A device that never ends is refused, not read without bound.
  EXPECT_EQ(readImportFile("/dev/zero"),
            std::unexpected(std::string(nb_kit_flows::ImportFlow::unreadableFile)));
  // Only the failure is checked here, not its text.
  EXPECT_FALSE(readImportFile(fs::path(dir.path().toStdString()) / "missing.csv"));
}

// ---- the screens ----

class FixedSaveDialog final : public SaveDialog {
 public:
  // Stands in for the system's save dialog: it answers with the same path each time, or with
  // nullopt as if nothing had been chosen, and records how often it was shown and which name was
  // proposed.
  explicit FixedSaveDialog(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  Task<std::optional<fs::path>> choose(QWidget*, QString proposed) override {
    ++shown;
    proposedName = proposed;
    // A copy: the member stays for the next time.
    std::optional<fs::path> answer = answer_;
    co_return answer;
  }
  int shown = 0;
  QString proposedName;

 private:
  std::optional<fs::path> answer_;
};

// Supplies what the export and import screens take from outside, with the runtime directory
// replaced by a temporary one.
class ExportImportTest : public ScreenFixture {
 protected:
  // Authentication gives the fixed answer and records its reason, the clock is the fixture's
  // `now`, and folders are created under `runtime`. The callbacks capture `this`, so a view must
  // not call them after the fixture is gone.
  ExportContext exportContext(bool authenticates, std::shared_ptr<SaveDialog> dialog) {
    return {vault,
            [this, authenticates](std::string reason) -> Task<bool> {
              reasons.push_back(std::move(reason));
              co_return authenticates;
            },
            [this](std::string message) { errors.push_back(std::move(message)); },
            std::move(dialog),
            [this] { return now; },
            [this] { return ExportFolder::create(runtimeDir()); }};
  }
  fs::path runtimeDir() const { return runtime.path().toStdString(); }
  // Lists every entry directly in the runtime directory, plain files included, so a saved copy
  // placed there shows up too.
  std::vector<fs::path> foldersInRuntime() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(runtimeDir()))
      found.push_back(e.path());
    return found;
  }

  QTemporaryDir runtime;
  std::vector<std::string> reasons;
  std::vector<std::string> errors;
};

// A refusal must leave the screen as it was: the typed passphrase stays for another attempt, and
// no folder, dialog or error appears.
TEST_F(ExportImportTest, RefusedAuthenticationChangesNothing) {
  auto dialog = std::make_shared<FixedSaveDialog>(std::nullopt);
  auto* view = new ExportView(exportContext(false, dialog));
  window(view);
  QTest::keyClicks(view->passphraseField(), "correct horse battery");
  QTest::keyClicks(view->confirmationField(), "correct horse battery");
  ASSERT_TRUE(view->createButton()->isEnabled());
  QTest::mouseClick(view->createButton(), Qt::LeftButton);
  settle();
  // The prompt is asked exactly once, with this reason.
  EXPECT_EQ(reasons, std::vector<std::string>{"Export every item in your vault"});
  EXPECT_EQ(view->passphraseField()->text(), "correct horse battery");
  EXPECT_FALSE(view->exported());
  EXPECT_TRUE(foldersInRuntime().empty());
  EXPECT_EQ(dialog->shown, 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ExportImportTest, TheBackupWaitsInAPrivateFolderUntilTheScreenGoes) {
  // The copy goes beside the private folder, so the last check can tell the two apart: one must
  // stay, the other must go.
  const fs::path copy = runtimeDir() / "saved.nbex";
  auto dialog = std::make_shared<FixedSaveDialog>(copy);
  auto* stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
  window(stack, nb_design::Scheme::light, {640, 800});
  auto* view = new ExportView(exportContext(true, dialog));
  // The view sits on a stack because popping it is how the test leaves the screen.
  stack->push(view);
  settle();
  QTest::keyClicks(view->passphraseField(), "correct horse battery");
  QTest::keyClicks(view->confirmationField(), "correct horse battery");
  QTest::mouseClick(view->createButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->shown == 1; }));
  // The dialog has only been shown at this point; the copy is written after its answer, so the
  // pending work has to run before the files are read.
  settle();
  ASSERT_TRUE(view->exported());
  // A copy of the path, needed after the view has been popped.
  const fs::path file = *view->exported();
  // The name depends on the date. Both sides use the fixture's `now`, so the test does not change
  // with the day it runs.
  EXPECT_EQ(file.filename(), nb_kit_flows::ExportPassphrase::fileName(now));
  EXPECT_EQ(dialog->proposedName.toStdString(), nb_kit_flows::ExportPassphrase::fileName(now));
  // One step up from the file is the private folder, two steps up the runtime directory.
  EXPECT_EQ(file.parent_path().parent_path(), runtimeDir());
  EXPECT_EQ(modeOf(file.parent_path()), 0700);
  EXPECT_EQ(modeOf(file), 0600);
  // Once the backup exists, the passphrase is no longer kept in the field and its section is
  // hidden.
  EXPECT_TRUE(view->passphraseField()->text().isEmpty());
  EXPECT_FALSE(view->passphraseSection()->isVisible());
  EXPECT_EQ(modeOf(copy), 0600);
  EXPECT_EQ(bytesOf(copy), bytesOf(file));
  // The service reads the file back with the passphrase.
  const auto bytes = bytesOf(file);
  auto preview = QCoro::waitFor(memory->importPreview(
      nb_kit::SecretBytes(bytes.begin(), bytes.end()),
      nb_kit::ImportFormat::nimbraleEncrypted(nb_kit::SecretString("correct horse battery"))));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->total, 2);

  // "Save…" offers the same file again.
  QTest::mouseClick(view->saveButton(), Qt::LeftButton);
  settle();
  // The dialog gives the same path again, so this also saves over an existing copy; `errors` must
  // still be empty at the end.
  EXPECT_EQ(dialog->shown, 2);

  // Leaving removes the folder.
  stack->pop();
  settle();
  EXPECT_FALSE(fs::exists(file.parent_path()));
  // Equality with a list of one shows both that the folder is gone and that the user's copy was
  // left alone.
  EXPECT_TRUE(foldersInRuntime() == std::vector<fs::path>{copy});
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Stands in for the file dialog: it answers with its one path, never with an error or an empty
// choice, and counts its uses.
class FixedChooser final : public ImportFileChooser {
 public:
  explicit FixedChooser(fs::path path) : path_(std::move(path)) {}
  Task<std::expected<std::optional<fs::path>, std::string>> choose(QWidget*) override {
    ++shown;
    co_return std::optional(path_);
  }
  int shown = 0;

 private:
  fs::path path_;
};

// Inherits the runtime directory and the error list, and adds a view over a chosen file.
class ImportScreenTest : public ExportImportTest {
 protected:
  // The chosen path matters only when a button opens the chooser. Tests that call loadFile
  // themselves bypass it, and `shown` stays 0.
  ImportView* open(fs::path chosen) {
    chooser = std::make_shared<FixedChooser>(std::move(chosen));
    ImportContext context{vault, [this](std::string m) { errors.push_back(std::move(m)); },
                          [this](nb_kit::ImportReport r) -> Task<void> {
                            reports.push_back(std::move(r));
                            co_return;
                          },
                          [] { return true; }, chooser};
    stack = new nb_design::NavStack(new nb_design::NavPage("Settings"));
    window(stack, nb_design::Scheme::light, {640, 900});
    auto* view = new ImportView(std::move(context));
    stack->push(view);
    settle();
    return view;
  }
  template <class Phase>
  static bool in(ImportView* view) {
    return std::holds_alternative<Phase>(view->flow()->phase());
  }
  // Waits for the flow to reach a phase, then lets the form follow, so widgets of that phase are
  // looked up after this call. The assertion leaves only this helper, not the calling test; the
  // printed index tells which phase it was stuck in.
  template <class Phase>
  void waitFor(ImportView* view) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return in<Phase>(view); })) << view->flow()->phase().index();
    settle();
  }
  // Searches the form only and returns null when the current phase has no widget of that name and
  // type.
  template <class W = QWidget>
  W* find(ImportView* view, const char* name) {
    return view->form()->findChild<W*>(name);
  }
  // Takes a view with a length and writes in binary mode, so zero bytes in a backup survive.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = runtimeDir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::shared_ptr<FixedChooser> chooser;
  nb_design::NavStack* stack = nullptr;
  std::vector<nb_kit::ImportReport> reports;
};

using Flow = nb_kit_flows::ImportFlow;

TEST_F(ImportScreenTest, ACsvFileIsPreviewedImportedAndReported) {
  auto* view = open(write("items.csv",
                          "title,username,password,url\n"
                          "Mail,me,pw1,https://mail.example\n"
                          "Bank,me,pw2,https://bank.example\n"
                          "Shop,me,pw3,https://shop.example\n"));
  ASSERT_TRUE(in<Flow::Idle>(view));
  QTest::mouseClick(find<nb_design::NBButton>(view, "chooseImportFile"), Qt::LeftButton);
  waitFor<Flow::Preview>(view);
  EXPECT_EQ(chooser->shown, 1);
  auto* commit = find<nb_design::NBButton>(view, "commitImport");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->text(), "Import 3 Items");
  // The last text in the row is its value; the header line of the file is not counted among the 3.
  EXPECT_TRUE(find(view, "importTotal")->findChildren<nb_design::Text*>().back()->text() == "3");
  QTest::mouseClick(commit, Qt::LeftButton);
  waitFor<Flow::Finished>(view);
  // The report arrives through a callback that may run after the phase has changed, so it is
  // awaited separately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }));
  EXPECT_EQ(find(view, "importDone")->accessibleName(), "3 items imported");
  EXPECT_EQ(reports.front().imported, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ImportScreenTest, ABackupAsksForItsPassphraseAndAWrongOneComesBackEmpty) {
  // The backup is made from the same in-memory vault it is later imported into, which decides the
  // count at the end.
  auto bytes =
      QCoro::waitFor(memory->exportEncrypted(nb_kit::SecretString("correct horse battery")));
  ASSERT_TRUE(bytes);
  auto* view =
      open(write("backup.nbex",
                 std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  QCoro::waitFor(view->loadFile(runtimeDir() / "backup.nbex"));
  waitFor<Flow::NeedsPassphrase>(view);
  auto* field = view->passphraseField();
  auto* next = find<nb_design::NBButton>(view, "importContinue");
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->isEnabled());
  QTest::keyClicks(field, "wrong passphrase");
  EXPECT_TRUE(next->isEnabled());
  // Return in the field submits just as the button does.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(field->text().isEmpty());  // cleared as it is submitted
  // A wrong passphrase does not fail the import: the error is set and the passphrase can be typed
  // again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->flow()->passphraseError().has_value(); }));
  settle();
  EXPECT_EQ(*view->flow()->passphraseError(), "Wrong passphrase, or the file was changed.");
  // The field and the button are fetched anew, since the form may have been rebuilt to show the
  // error.
  QTest::keyClicks(view->passphraseField(), "correct horse battery");
  QTest::mouseClick(find<nb_design::NBButton>(view, "importContinue"), Qt::LeftButton);
  waitFor<Flow::Preview>(view);
  // Every item of the backup is already in the vault and duplicates are skipped at first, so
  // nothing is left to import.
  EXPECT_EQ(find<nb_design::NBButton>(view, "commitImport")->text(), "Import 0 Items");
}

TEST_F(ImportScreenTest, AServiceRefusalFailsWithItsTextAndOffersAnotherFile) {
  // Starts with the signature of a ZIP file, but no archive follows.
  auto* view = open(write("export.1pux", std::string("PK\x03\x04", 4) + "not really a zip"));
  QCoro::waitFor(view->loadFile(runtimeDir() / "export.1pux"));
  // A refusal by the service ends in the Failed phase, which carries its text and offers another
  // file.
  waitFor<Flow::Failed>(view);
  EXPECT_EQ(std::get<Flow::Failed>(view->flow()->phase()).message,
            "The mock vault cannot read .1pux files.");
  auto* again = find<nb_design::NBButton>(view, "chooseAnotherFile");
  ASSERT_NE(again, nullptr);
  QTest::mouseClick(again, Qt::LeftButton);
  waitFor<Flow::Failed>(view);
  // The first load bypassed the chooser, so this one use comes from the button. It returns the
  // same file, which fails again.
  EXPECT_EQ(chooser->shown, 1);
}

TEST_F(ImportScreenTest, AFileTooLargeOrNotRegularIsRefusedAndThePhaseKept) {
  auto* view = open("/dev/zero");
  // The read is refused before the flow takes the file, so the phase stays Idle and the text goes
  // to the error callback instead of a Failed phase.
  QCoro::waitFor(view->loadFile("/dev/zero"));
  EXPECT_TRUE(in<Flow::Idle>(view));
  EXPECT_EQ(errors, std::vector<std::string>{std::string(Flow::unreadableFile)});
}

}  // namespace
}  // namespace nb_sync_screens
