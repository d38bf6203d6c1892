// The texts of the QR codes in a file the user picked: an Emergency Kit PDF or a picture of a
// setup code. Stateless; any thread may call it.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "nb_kit/vault_service.hpp"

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

inline constexpr int kPageLimit = 5;
inline constexpr double kScale = 3;
inline constexpr double kMaxSide = 10'000;
inline constexpr double kMaxPixels = 100'000'000;

}  // namespace nb_app::QRCodeReader
