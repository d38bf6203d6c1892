#include "nb_kit_platform/qr.hpp"

#include <cstring>

#include <qrencode.h>

#include "nb_base/shared_library.hpp"

namespace nb_kit_platform {

namespace {

// libqrencode is opened when the first code is drawn (an Emergency Kit, a setup code) rather
// than linked, so that it does not load at every start of the application.
struct Encoder {
  decltype(&::QRcode_encodeData) encode = nullptr;
  decltype(&::QRcode_free) free = nullptr;
};

const Encoder& encoder() {
  static const Encoder loaded = []() -> Encoder {
    auto library = nb_base::SharedLibrary::open(NB_QRENCODE_LIBRARY);
    if (!library) return {};
    Encoder found;
    library->find(found.encode, "QRcode_encodeData");
    library->find(found.free, "QRcode_free");
    if (!library->missing().empty()) return {};
    return found;
  }();
  return loaded;
}

}  // namespace

std::optional<QRMatrix> QRMatrix::make(std::string_view text) {
  const Encoder& qrencode = encoder();
  if (qrencode.encode == nullptr) return std::nullopt;
  // Version chosen by the encoder (0 = smallest that fits), level M, the bytes as given.
  QRcode* code =
      qrencode.encode(static_cast<int>(text.size()),
                      reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  QRMatrix matrix;
  matrix.size = code->width;
  const std::size_t n =
      static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  matrix.modules.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    matrix.modules[i] = code->data[i] & 1;
  nb_base::wipe(code->data, n);
  qrencode.free(code);
  return matrix;
}

QImage QRMatrix::cgImage(int moduleSize) const {
  if (moduleSize <= 0 || size <= 0) return {};
  const int side = moduleSize * (size + 8);
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  image.fill(255);
  const int quiet = 4 * moduleSize;
  for (int y = 0; y < size; ++y) {
    // One row of pixels per module row, copied moduleSize times.
    uchar* first = image.scanLine(quiet + y * moduleSize);
    for (int x = 0; x < size; ++x) {
      if ((*this)(x, y))
        std::memset(first + quiet + x * moduleSize, 0, static_cast<std::size_t>(moduleSize));
    }
    for (int k = 1; k < moduleSize; ++k) {
      std::memcpy(image.scanLine(quiet + y * moduleSize + k), first,
                  static_cast<std::size_t>(side));
    }
  }
  return image;
}

QPainterPath QRShape::path(const QRectF& rect) const {
  QPainterPath out;
  const int n = matrix.size;
  if (n <= 0) return out;
  const qreal side = std::min(rect.width(), rect.height());
  const qreal cell = side / (n + 8);
  const qreal x0 = rect.center().x() - side * 0.5 + 4 * cell;
  const qreal y0 = rect.center().y() - side * 0.5 + 4 * cell;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n;) {
      if (!matrix(c, r)) {
        ++c;
        continue;
      }
      int end = c;
      while (end < n && matrix(end, r))
        ++end;
      out.addRect(x0 + c * cell, y0 + r * cell, (end - c) * cell + 0.01, cell + 0.01);
      c = end;
    }
  }
  return out;
}

}  // namespace nb_kit_platform
