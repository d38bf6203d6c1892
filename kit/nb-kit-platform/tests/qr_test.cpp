/*
 * Checks QR codes by reading them back with zbarimg and by comparing drawn pixels and paths with
 * the matrix. A text becomes a matrix, which is drawn either as a greyscale image or as a painter
 * path. Both forms leave four modules of quiet zone around the symbol, and much of the arithmetic
 * below rests on that.
 */
#include "nb_kit_platform/qr.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include "nb_test/temp_dir.hpp"
#include "tools.hpp"

namespace nb_kit_platform {
namespace {

// A setup code shaped like the real ones: a server, two pins, an account, a key and a ticket.
constexpr std::string_view kSetupCode =
    "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org%3A8443&p=sha256%2FjZkq3nVbG5r0Oqk2Y"
    "xG1i0jb6kqv3vLr7m2sQw9Pz4E%3D&p=sha256%2FQm9uZ3JhdHVsYXRpb25zIHlvdSBmb3VuZCBpdCE%3D&a=1f0"
    "c6e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b&k=N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4&t=tkt_8f3a9b2c1d4e5f6"
    "a7b8c9d0e1f2a3b4c";

// A finder pattern is 7 modules wide, so its corners lie at 0 and 6 from one edge, or at size - 7
// and size - 1 from the other: 14 and 20 for size 21. A failed ASSERT leaves only this helper, not
// the calling test.
void expectFinderCorners(const QRMatrix& m) {
  ASSERT_EQ(m.modules.size(), static_cast<std::size_t>(m.size * m.size));
  // Each finder pattern's outer ring is dark at its corners.
  for (auto [x, y] : {std::pair{0, 0},
                      {6, 0},
                      {0, 6},
                      {m.size - 1, 0},
                      {m.size - 7, 6},
                      {0, m.size - 1},
                      {6, m.size - 7}}) {
    EXPECT_TRUE(m(x, y)) << x << "," << y;
  }
}

// The file suffix in the name selects the image format. The directory must outlive every use of
// the returned path.
QString saved(const QImage& image, const nb_test::TempDir& dir, const char* name) {
  const QString path = QString::fromStdString((dir.path() / name).string());
  image.save(path);
  return path;
}

TEST(QRMatrix, ReadsBackThroughZbarimgNonAsciiIncluded) {
  nb_test::TempDir dir;
  for (std::string_view text :
       {kSetupCode, std::string_view("Grüße, 東京 — ✓"), std::string_view("a")}) {
    const auto m = QRMatrix::make(text);
    ASSERT_TRUE(m) << text;
    expectFinderCorners(*m);
    const auto codes = test::qrCodesIn(saved(m->cgImage(4), dir, "code.png"));
    // The list is empty when zbarimg fails or finds no code, so this check must come before
    // codes[0].
    ASSERT_EQ(codes.size(), 1) << text;
    EXPECT_EQ(codes[0].toStdString(), text);
  }
}

// Lower-case text needs byte mode, where the largest version holds 2953 bytes at the lowest error
// correction. 3000 can't fit at any level; 2000 fits only at the two lower levels.
TEST(QRMatrix, ATextTooLongForAnyVersionHasNoMatrix) {
  EXPECT_FALSE(QRMatrix::make(std::string(3000, 'x')));
  EXPECT_TRUE(QRMatrix::make(std::string(2000, 'x')));
}

TEST(QRMatrix, ImageHasAQuietZoneOfFourModules) {
  const auto m = QRMatrix::make("a");
  ASSERT_TRUE(m);
  // One byte fits version 1, which has 21 modules a side. With four quiet modules on both sides
  // that makes the 29 used below.
  ASSERT_EQ(m->size, 21);
  const QImage one = m->cgImage(1);
  EXPECT_EQ(one.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(one.size(), QSize(29, 29));
  EXPECT_EQ(m->cgImage(10).size(), QSize(290, 290));
  for (int y = 0; y < 29; ++y) {
    for (int x = 0; x < 29; ++x) {
      // The symbol covers pixels 4 to 24. Outside it every pixel must be light; inside, pixel (4,
      // 4) is module (0, 0).
      const bool inside = x >= 4 && x < 25 && y >= 4 && y < 25;
      const bool dark = qGray(one.pixel(x, y)) < 128;
      EXPECT_EQ(dark, inside && (*m)(x - 4, y - 4)) << x << "," << y;
    }
  }
  // A scale of zero gives a null image.
  EXPECT_TRUE(m->cgImage(0).isNull());
}

TEST(QRShape, FillsTheCentredSquareOfTheShorterSide) {
  const auto m = QRMatrix::make("a");
  ASSERT_TRUE(m);
  // 290 × 580: a 290-point square, 145 points down; 10 points a cell.
  const QPainterPath path = QRShape{*m}.path(QRectF(0, 0, 290, 580));
  // The path holds dark cells only, so its bounds start after the quiet zone: four cells of 10
  // points.
  EXPECT_NEAR(path.boundingRect().left(), 40, 1e-9);
  EXPECT_NEAR(path.boundingRect().top(), 145 + 40, 1e-9);
  // 21 cells of 10 points make 210; the path reaches 0.01 beyond that.
  EXPECT_NEAR(path.boundingRect().width(), 210.01, 1e-9);
  for (int r = 0; r < m->size; ++r) {
    for (int c = 0; c < m->size; ++c) {
      // Tests the middle of each cell: 40 + 5 across and 145 + 40 + 5 down for the first.
      EXPECT_EQ(path.contains(QPointF(45 + 10 * c, 190 + 10 * r)), (*m)(c, r)) << c << "," << r;
    }
  }
  QRMatrix empty;
  EXPECT_TRUE(QRShape{empty}.path(QRectF(0, 0, 10, 10)).isEmpty());

  // Drawn, the shape reads back.
  QImage image(580, 290, QImage::Format_Grayscale8);
  // A new QImage holds undefined pixels, and the path paints only the dark cells, so the light
  // ones need this fill.
  image.fill(255);
  QPainter p(&image);
  // The rectangle is now wider than high, so the square is centred across instead of down.
  p.fillPath(QRShape{*m}.path(QRectF(0, 0, 580, 290)), Qt::black);
  // Painting must end before the image is saved.
  p.end();
  nb_test::TempDir dir;
  const auto codes = test::qrCodesIn(saved(image, dir, "shape.png"));
  ASSERT_EQ(codes.size(), 1);
  EXPECT_EQ(codes[0], "a");
}

}  // namespace
}  // namespace nb_kit_platform
