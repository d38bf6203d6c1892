// What the QR code reader's shared module offers the application: one table of functions,
// looked up by the name kEntry. Both sides are built together, by one compiler, from this tree.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

namespace nb_qr_reader {

enum class Refusal { not_image_or_pdf, pdf_not_opened };
using Texts = std::expected<std::vector<std::string>, Refusal>;

struct Decoder {
  // The first kPageLimit pages of a PDF (bytes beginning "%PDF"), else the first image of a
  // picture.
  Texts (*payloads)(const QByteArray& bytes);
  // The codes of the first `limit` pages, page after page, each drawn at kScale times its size
  // in points; a page that cannot be drawn (or would need more than kMaxSide pixels a side or
  // kMaxPixels in all) is skipped.
  Texts (*render_pages)(const QByteArray& pdf, int limit);
  // Every QR code of the image, the highest on the picture first.
  std::vector<std::string> (*image_payloads)(const QImage& image);
};

inline constexpr const char* kEntry = "nb_qr_reader_decoder";
using Entry = const Decoder* (*)();

inline constexpr int kPageLimit = 5;
inline constexpr double kScale = 3;
inline constexpr double kMaxSide = 10'000;
inline constexpr double kMaxPixels = 100'000'000;

}  // namespace nb_qr_reader
