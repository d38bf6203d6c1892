// The texts of the QR codes in a file the user picked: an Emergency Kit PDF or a picture of a
// setup code. Stateless; any thread may call it. The first call loads the reader's module:
// invalid("the QR code reader could not be loaded (...)") when it cannot.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "nb_kit/vault_service.hpp"
#include "nb_qr_reader/decoder.hpp"

namespace nb_app::QRCodeReader {

using Payloads = nb_kit::Result<std::vector<std::string>>;

// The first five pages of a PDF (bytes beginning "%PDF"), else the first image of a picture;
// invalid("this file is not an image or a PDF") for anything else.
Payloads payloads(const QByteArray& bytes);
// The codes of the first `limit` pages, page after page, each drawn at three times its size in
// points; a page that cannot be drawn (or would need more than kMaxSide pixels a side or
// kMaxPixels in all) is skipped. invalid("this PDF could not be opened") when no document opens.
Payloads renderPages(const QByteArray& pdf, int limit);
// The text of every QR code in the image, the highest on the picture first.
Payloads payloads(const QImage& image);

inline constexpr int kPageLimit = nb_qr_reader::kPageLimit;
inline constexpr double kScale = nb_qr_reader::kScale;
inline constexpr double kMaxSide = nb_qr_reader::kMaxSide;
inline constexpr double kMaxPixels = nb_qr_reader::kMaxPixels;

}  // namespace nb_app::QRCodeReader
