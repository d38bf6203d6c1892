// The reader on real files: Emergency Kit PDFs, PDFs and pictures drawn here, and files that are
// neither.
#include "nb_app/qr_code_reader.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "nb_kit_platform/emergency_kit.hpp"
#include "nb_kit_platform/qr.hpp"

namespace nb_app {
namespace {

using nb_kit::VaultError;
using Texts = std::vector<std::string>;

// The server's address is percent-encoded inside the link. The reader must return the text exactly
// as it stands, with nothing decoded.
const std::string kSetup =
    "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org&a=1f0c6e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"
    "&k=N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4&t=tkt_8f3a9b2c1d4e5f6a7b8c9d0e1f2a3b4c";
const std::string kJoin = "nimbrale://join/v1?r=5b0e2a7c&k=Qm9uZ3JhdHVsYXRpb25z";

// The fatal check leaves only this function: the caller goes on and its page merely lacks the
// code, with the failure recorded.
void drawCode(QPainter& painter, const QRectF& rect, const std::string& text) {
  const auto matrix = nb_kit_platform::QRMatrix::make(text);
  ASSERT_TRUE(matrix);
  painter.fillPath(nb_kit_platform::QRShape{*matrix}.path(rect), Qt::black);
}

// One page per entry, each with the codes given, drawn top to bottom in a 200-point column.
QByteArray pdf(const std::vector<Texts>& pages, QSizeF firstPage = {612, 792}) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  QPdfWriter writer(&out);
  // At 72 dots an inch one unit of the painter is one point, so the rectangles below are in
  // points.
  writer.setResolution(72);
  writer.setPageSize(QPageSize(firstPage, QPageSize::Point));
  // Without margins the origin is the corner of the page.
  writer.setPageMargins({});
  QPainter painter(&writer);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The first page exists once the painter begins. For a later one the size is set before
    // newPage, which applies it, so firstPage affects page one alone.
    if (i > 0) {
      writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
      writer.newPage();
    }
    // Codes start at 40, 280 and 520: each is 200 high with a gap of 40, and three end at 720 on a
    // page of 792.
    double top = 40;
    for (const auto& text : pages[i]) {
      drawCode(painter, QRectF(200, top, 200, 200), text);
      top += 240;
    }
  }
  // Ending the painter finishes the document; bytes taken earlier would be an incomplete PDF.
  painter.end();
  return out.data();
}

QByteArray png(const QImage& image) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return out.data();
}

QImage picture(const Texts& codes) {
  // Two codes give a height of 560, and the second ends at 530. With no codes a blank strip of 40
  // remains, which is still a valid picture.
  QImage image(600, 260 * static_cast<int>(codes.size()) + 40, QImage::Format_ARGB32);
  image.fill(Qt::transparent);  // what is not drawn reads as paper
  QPainter painter(&image);
  double top = 30;
  for (const auto& text : codes) {
    drawCode(painter, QRectF(150, top, 240, 240), text);
    top += 260;
  }
  return image;
}

TEST(QRCodeReader, FindsTheSetupCodeOfAnEmergencyKit) {
  nb_kit_platform::EmergencyKit kit;
  kit.secretKey = nb_base::SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  kit.serverURL = "https://sync.example.org";
  kit.setupPayload = nb_base::SecretString(kSetup);
  kit.createdAt = nb_kit_platform::WallTime(std::chrono::seconds(1797768000));
  const QByteArray bytes = kit.pdfData();
  // Checked apart from the reader, so that a kit that was not drawn is not taken for a code that
  // was not found.
  ASSERT_FALSE(bytes.isEmpty());
  EXPECT_EQ(QRCodeReader::payloads(bytes), Texts{kSetup});

  kit.setupPayload.reset();  // a kit without a server's setup code
  EXPECT_EQ(QRCodeReader::payloads(kit.pdfData()), Texts{});
}

TEST(QRCodeReader, ReadsTheFirstFivePagesTopToBottom) {
  // The join link is drawn above the setup link here, and page two comes after both.
  EXPECT_EQ(QRCodeReader::payloads(pdf({{kJoin, kSetup}, {"third"}})),
            (Texts{kJoin, kSetup, "third"}));
  // The code is on the sixth page, one past the limit, and the result is an empty list and not an
  // error.
  EXPECT_EQ(QRCodeReader::payloads(pdf({{}, {}, {}, {}, {}, {kSetup}, {}})), Texts{});
  // The same document with six pages allowed gives the code, which proves that the limit hid it
  // and not the drawing.
  EXPECT_EQ(QRCodeReader::renderPages(pdf({{}, {}, {}, {}, {}, {kSetup}, {}}), 6), Texts{kSetup});
}

TEST(QRCodeReader, ReadsPicturesTheHighestCodeFirst) {
  // Both orders are tried, so the result must follow the position in the picture and not the text.
  EXPECT_EQ(QRCodeReader::payloads(png(picture({kSetup, kJoin}))), (Texts{kSetup, kJoin}));
  EXPECT_EQ(QRCodeReader::payloads(png(picture({kJoin, kSetup}))), (Texts{kJoin, kSetup}));
  EXPECT_EQ(QRCodeReader::payloads(png(picture({}))), Texts{});
}

TEST(QRCodeReader, AProductBarcodeIsNoQRCode) {
  const auto bits =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::EAN13).encode(L"4006381333931", 400, 120);
  QImage image(bits.width(), bits.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < bits.height(); ++y) {
    for (int x = 0; x < bits.width(); ++x)
      image.setPixel(x, y, bits.get(x, y) ? 0xff000000 : 0xffffffff);
  }
  // A readable picture with another kind of barcode gives an empty list, as a blank one does.
  EXPECT_EQ(QRCodeReader::payloads(png(image)), Texts{});
}

TEST(QRCodeReader, RefusesWhatIsNeitherAPictureNorAPdf) {
  const QByteArray kit = pdf({{kSetup}});
  const auto notAPdf = std::unexpected(VaultError::invalid("this PDF could not be opened"));
  const auto neither = std::unexpected(VaultError::invalid("this file is not an image or a PDF"));
  // The first third keeps the %PDF at the start but loses the end of the document, so it is
  // reported as a PDF that does not open.
  EXPECT_EQ(QRCodeReader::payloads(kit.left(kit.size() / 3)), notAPdf);
  // These four characters decide which error is given: with one fewer the bytes are no longer
  // taken for a PDF.
  EXPECT_EQ(QRCodeReader::payloads("%PDF"), notAPdf);
  EXPECT_EQ(QRCodeReader::payloads("%PD"), neither);
  EXPECT_EQ(QRCodeReader::payloads(""), neither);
  EXPECT_EQ(QRCodeReader::payloads("nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org\n"),
            neither);
  // 300 bytes keep the PNG signature but not the whole picture, and a picture that cannot be
  // decoded counts as no image.
  EXPECT_EQ(QRCodeReader::payloads(png(picture({kSetup})).left(300)), neither);
}

// The oversized first page holds the join link, which must be missing from the result, while the
// second page of 612 by 792 points is still read. One such page does not fail the whole file.
TEST(QRCodeReader, APageTooLargeToDrawIsSkipped) {
  // 4,000 points a side would take a bitmap of 12,000 pixels a side.
  EXPECT_EQ(QRCodeReader::payloads(pdf({{kJoin}, {kSetup}}, {4000, 4000})), Texts{kSetup});
}

}  // namespace
}  // namespace nb_app
