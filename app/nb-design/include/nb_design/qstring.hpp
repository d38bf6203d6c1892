// The kit's and the core's texts (UTF-8) as Qt's.
#pragma once

#include <string_view>

#include <QString>

namespace nb_design {

inline QString qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace nb_design
