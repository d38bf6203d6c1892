/*
 * Draws emergency kits as PDF files in a temporary directory and reads them back with outside
 * programs, so the checks see what a reader or a camera would see. kit() builds the data, write()
 * draws and saves it and returns the path, and text() or codes() turn that path into words or QR
 * contents. The later tests look at the file system instead: file modes, refused empty data, and
 * how long a dragged copy lives.
 */
#include "nb_kit_platform/emergency_kit.hpp"

#include <sys/stat.h>

#include <fstream>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "nb_test/temp_dir.hpp"
#include "tools.hpp"

namespace nb_kit_platform {
namespace {

using namespace std::chrono_literals;

// 20 December 2026, noon UTC.
const WallTime kCreated = WallTime(std::chrono::seconds(1797768000));

// Without a payload setupPayload stays unset, which is the case of a kit that has no setup code.
EmergencyKit kit(std::optional<std::string> payload) {
  EmergencyKit k;
  k.secretKey = nb_base::SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  k.serverURL = "https://sync.example.org:8443";
  if (payload) k.setupPayload = nb_base::SecretString(*payload);
  k.createdAt = kCreated;
  return k;
}

// The s and k values repeat the server URL and the secret key that kit() sets, with the URL
// percent-encoded.
const std::string kPayload =
    "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org%3A8443&p=sha256%2FjZkq3nVbG5r0Oqk2YxG1"
    "i0jb6kqv3vLr7m2sQw9Pz4E%3D&a=1f0c6e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b&k=N1-ABCDEF-GHJKM-NPQRS-"
    "TVWXY-Z0123-4&t=tkt_8f3a9b2c1d4e5f6a7b8c9d0e1f2a3b4c";

class EmergencyKitTest : public ::testing::Test {
 protected:
  QString write(const EmergencyKit& k, const char* name = "kit.pdf") {
    const auto path = dir_.path() / name;
    // EXPECT and not ASSERT, because ASSERT cannot return from a function that has a result. A
    // failed write is recorded and the path still goes back to the caller.
    EXPECT_TRUE(EmergencyKitDocument{k.pdfData()}.write(path));
    return QString::fromStdString(path.string());
  }
  QString text(const QString& pdf) {
    return QString::fromUtf8(test::run("pdftotext", {"-layout", pdf, "-"}).out);
  }
  // Renders at 216 dpi (three pixels a point) and reads every QR code on the page.
  QList<QByteArray> codes(const QString& pdf) {
    // pdftoppm adds ".png" to this prefix itself, so the extension appears only where the image is
    // read.
    const QString png = QString::fromStdString((dir_.path() / "page").string());
    test::run("pdftoppm", {"-r", "216", "-png", "-singlefile", pdf, png});
    return test::qrCodesIn(png + ".png");
  }
  nb_test::TempDir dir_;
};

TEST_F(EmergencyKitTest, IsOneLetterPageWithItsTextsInOrder) {
  const QString pdf = write(kit(kPayload));
  const QString info = QString::fromUtf8(test::run("pdfinfo", {pdf}).out);
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\n"))) << info.toStdString();
  // 612 x 792 points at 72 to the inch is 8.5 x 11 inches.
  EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+612 x 792 pts")))
      << info.toStdString();

  // simplified() turns line breaks and runs of layout spaces into single spaces, so pieces of
  // several words can be found.
  const QString page = text(pdf).simplified();
  qsizetype at = 0;
  for (const QString& piece :
       {QStringLiteral("Nimbrale Emergency Kit"), QStringLiteral("Created December 20, 2026"),
        QStringLiteral("Keep this page somewhere safe"), QStringLiteral("SECRET KEY"),
        QStringLiteral("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4"), QStringLiteral("SERVER URL"),
        QStringLiteral("https://sync.example.org:8443"), QStringLiteral("SETUP CODE"),
        QStringLiteral("on a computer"), QStringLiteral("MASTER PASSWORD (WRITE IT BY HAND)"),
        QStringLiteral("Never store a photo or digital copy")}) {
    // The search starts behind the previous piece, so a text in the wrong place gives -1 and
    // fails. After a miss the position stays, and the later pieces are still checked.
    const auto found = page.indexOf(piece, at);
    EXPECT_GE(found, at) << piece.toStdString() << "\n" << page.toStdString();
    if (found >= 0) at = found + piece.size();
  }
  EXPECT_FALSE(page.contains("Mac"));
}

TEST_F(EmergencyKitTest, TheQRCodeOnThePageIsExactlyThePayload) {
  const auto found = codes(write(kit(kPayload)));
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].toStdString(), kPayload);
}

TEST_F(EmergencyKitTest, WithoutASetupCodeThereIsNoCodeAndNoBox) {
  EmergencyKit k = kit(std::nullopt);
  k.serverURL.clear();
  const QString pdf = write(k);
  EXPECT_TRUE(codes(pdf).isEmpty());
  const QString page = text(pdf);
  EXPECT_FALSE(page.contains("SETUP CODE"));
  EXPECT_TRUE(page.contains("Not configured yet"));
}

TEST_F(EmergencyKitTest, ALongSetupCodeWrapsInsteadOfBeingCut) {
  const std::string longer = kPayload + "&x=" + std::string(300, 'q');
  const QString page = text(write(kit(longer)));
  // kPayload has three small q of its own, so 303 are expected. A q in the fixed wording of the
  // page would upset this count.
  EXPECT_EQ(page.count('q'), QString::fromStdString(kPayload).count('q') + 300);
}

TEST_F(EmergencyKitTest, IsWrittenForItsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 the process takes no permission bits away, so 0600 can come only from
  // write() itself. The old mask returns before any check can leave the test.
  const mode_t old = ::umask(0);
  const QString pdf = write(kit(kPayload));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(pdf.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(EmergencyKitDocument::read(pdf.toStdString()).data.startsWith("%PDF-"));
}

TEST_F(EmergencyKitTest, EmptyDataIsRefusedAndNothingIsWritten) {
  const auto path = dir_.path() / "empty.pdf";
  const auto written = EmergencyKitDocument{}.write(path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "The Emergency Kit could not be drawn.");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(EmergencyKitDocument::read(dir_.path() / "missing.pdf").data.isEmpty());
}

TEST_F(EmergencyKitTest, ADraggedCopyLivesInAPrivateDirectoryUntilItIsDropped) {
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  // Declared outside the block because it is needed after the dragged copy has been destroyed.
  std::filesystem::path file;
  {
    auto dragged = kit(kPayload).dragCopy();
    ASSERT_TRUE(dragged) << dragged.error();
    file = dragged->path();
    EXPECT_EQ(file.filename(), "Nimbrale Emergency Kit.pdf");
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The copy has a directory of its own directly below XDG_RUNTIME_DIR, which the test points at
    // its temporary directory.
    EXPECT_EQ(file.parent_path().parent_path(), dir_.path());
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }
  // Leaving the block destroyed the copy, and its directory must go with the file.
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
}  // namespace nb_kit_platform
