/*
 * Finds the QR codes in a picture or a PDF and returns their texts. Input starting with %PDF is
 * drawn page by page, anything else is read as an image, and both ways end in the same search on a
 * grey picture. A refusal means that the input could not be opened at all; a readable input
 * without codes gives an empty list. The application reaches all this through a constant table of
 * functions, handed out by the one exported function.
 */
#include "nb_qr_reader/decoder.hpp"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>

#include <ZXing/ReadBarcode.h>

namespace nb_qr_reader {
namespace {

// A grey picture with what was transparent turned white, as a page or a photo looks on paper.
QImage onWhite(const QImage& image) {
  QImage flat(image.size(), QImage::Format_RGB32);
  // The image is null when the given size is empty or the memory could not be had; painting on it
  // would achieve nothing.
  if (flat.isNull()) return {};
  flat.fill(Qt::white);
  {
    // The inner block ends the painter before the picture is converted, so nothing is still
    // painting on it.
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  return flat.convertToFormat(QImage::Format_Grayscale8);
}

std::vector<std::string> imagePayloads(const QImage& image) {
  // A picture that is already grey has no transparency to flatten; pages from renderPages arrive
  // like this and are not converted twice.
  const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : onWhite(image);
  if (grey.isNull()) return {};
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  // The view only points into grey, which must stay alive until the search is done. The row length
  // is passed because QImage pads rows to 4 bytes: 101 pixels take 104 bytes.
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                              ZXing::ImageFormat::Lum, static_cast<int>(grey.bytesPerLine()));
  ZXing::Results results = ZXing::ReadBarcodes(view, hints);
  // The code whose lowest edge stands highest comes first; equal ones keep the reader's order.
  const auto bottom = [](const ZXing::Result& r) {
    const auto& p = r.position();
    // y grows downwards, so the lowest edge has the largest y; all four corners count because a
    // turned code can have any of them at the bottom.
    return std::max({p.topLeft().y, p.topRight().y, p.bottomRight().y, p.bottomLeft().y});
  };
  std::stable_sort(results.begin(), results.end(),
                   [&](const auto& a, const auto& b) { return bottom(a) < bottom(b); });
  std::vector<std::string> texts;
  for (const auto& r : results) {
    // Binary content has no dependable text form, so such codes are left out, and the list can be
    // shorter than what was found.
    if (!r.isValid() || r.contentType() == ZXing::ContentType::Binary) continue;
    texts.push_back(r.text());
  }
  return texts;
}

Texts renderPages(const QByteArray& pdf, int limit) {
  // Declared before the document, which reads from it while drawing pages, and so destroyed after
  // it.
  QBuffer buffer;
  buffer.setData(pdf);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready)
    return std::unexpected(Refusal::pdf_not_opened);
  std::vector<std::string> texts;
  // With a limit of 5, a PDF of 12 pages gives 5 and one of 2 pages gives 2.
  const int pages = std::min(limit, document.pageCount());
  for (int page = 0; page < pages; ++page) {
    const QSizeF points = document.pagePointSize(page);
    // A page of 595 by 842 points becomes 1785 by 2526 pixels. The sizes stay doubles until they
    // are checked, since converting an out-of-range double to int is undefined.
    const double width = std::trunc(points.width() * kScale);
    const double height = std::trunc(points.height() * kScale);
    // A malformed media box must not ask for a huge or overflowing bitmap.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
        width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
      continue;
    }
    const QImage rendered =
        document.render(page, QSize(static_cast<int>(width), static_cast<int>(height)));
    if (rendered.isNull()) continue;
    const QImage grey = onWhite(rendered);
    if (grey.isNull()) continue;
    auto found = imagePayloads(grey);
    texts.insert(texts.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  return texts;
}

Texts payloads(const QByteArray& bytes) {
  // The mark must stand at the very first byte; with anything before it the bytes are tried as an
  // image.
  if (bytes.startsWith("%PDF")) return renderPages(bytes, kPageLimit);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QImage image = reader.read();
  if (image.isNull()) return std::unexpected(Refusal::not_image_or_pdf);
  return imagePayloads(image);
}

// Has static storage, so the pointer given to the application stays valid for as long as the
// module is loaded.
constexpr Decoder kDecoder{payloads, renderPages, imagePayloads};

}  // namespace
}  // namespace nb_qr_reader

// C linkage keeps the name unmangled, so that it equals the text of kEntry by which it is looked
// up; renaming one means renaming the other. Default visibility exports it even if the module
// hides its other symbols.
extern "C" __attribute__((visibility("default"))) const nb_qr_reader::Decoder*
nb_qr_reader_decoder() {
  return &nb_qr_reader::kDecoder;
}
