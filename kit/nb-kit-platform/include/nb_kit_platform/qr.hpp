// QR codes of setup codes: the module matrix of a text (libqrencode, error correction M), drawn
// as a grey bitmap or as a vector shape, each with a quiet zone of 4 modules on every side.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include "nb_base/secret.hpp"

namespace nb_kit_platform {

struct QRMatrix {
  int size = 0;  // modules per side of the symbol, without its quiet zone
  // size × size, row-major from the top-left; 1 is dark. The code of a setup payload carries the
  // Secret Key, so its modules wipe themselves too.
  std::vector<std::uint8_t, nb_base::WipingAllocator<std::uint8_t>> modules;

  // The symbol of the UTF-8 text; nothing when no QR version holds it.
  static std::optional<QRMatrix> make(std::string_view text);

  bool operator()(int x, int y) const { return modules[static_cast<std::size_t>(x + y * size)]; }
  // A Grayscale8 image of (size + 8) × moduleSize pixels per side, black on white; a null image
  // when it cannot be made.
  QImage cgImage(int moduleSize) const;
  friend bool operator==(const QRMatrix&, const QRMatrix&) = default;
};

// The matrix as a shape: dark modules as squares in the largest square that fits the rectangle,
// centred, after 4 cells of quiet zone. Each run of dark modules in a row is one rectangle, 0.01
// wider and taller than its cells so that neighbours overlap.
struct QRShape {
  const QRMatrix& matrix;
  QPainterPath path(const QRectF& rect) const;
};

}  // namespace nb_kit_platform
