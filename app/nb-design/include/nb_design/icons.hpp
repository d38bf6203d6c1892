// Icons by symbol name ("lock", "exclamationmark.triangle"), drawn from the Material Icons font
// by ligature. A name without a glyph of its own draws the fallback glyph.
#pragma once

#include <span>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include "nb_design/theme.hpp"

namespace nb_design {

struct SymbolGlyph {
  std::string_view symbol;
  std::string_view ligature;
};
// Every symbol name the screens use, with its glyph's ligature.
std::span<const SymbolGlyph> symbolTable();
inline constexpr std::string_view kFallbackLigature = "help_outline";
// The ligature of a symbol; the fallback for an unknown name.
QString ligature(std::string_view symbol);

QFont iconFont(double px);
// The symbol drawn into a square icon of `px` logical pixels.
QIcon icon(std::string_view symbol, const QColor& color, int px = 16);

// One symbol in a colour role (or a fixed colour), hidden from accessibility.
class SymbolLabel : public QWidget {
 public:
  SymbolLabel(std::string_view symbol, double px, Role role, QWidget* parent = nullptr);
  void setSymbol(std::string_view symbol);
  void setRole(Role role);
  void setColor(const QColor& color);
  const QString& symbol() const { return symbol_; }

  QSize sizeHint() const override { return {px_, px_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  int px_;
  Role role_;
  QColor color_;  // overrides the role when valid
};

}  // namespace nb_design
