/*
 * Draws symbols as text: ligature() looks a symbol name up in a fixed table, and the "Material
 * Icons" font turns the word it returns into one glyph. iconFont() sets up that font for the two
 * ways of drawing. icon() renders pixmaps once, with the colour fixed in them, while SymbolLabel
 * draws at paint time and so can follow the colour scheme.
 */
#include "nb_design/icons.hpp"

#include <array>

#include <QPainter>
#include <QPixmap>

#include "nb_design/qstring.hpp"

namespace nb_design {
namespace {

// The array size has to equal the number of rows: a smaller one does not compile, a larger one
// adds empty rows at the end. Two symbols may share a ligature, as both "checkmark.shield" rows
// do. Names on the two sides are not interchangeable: the symbol "star" maps to "star_border",
// while the ligature "star" belongs to "star.fill".
constexpr std::array<SymbolGlyph, 58> kSymbols = {{
    {"arrow.triangle.2.circlepath", "sync"},
    {"checkmark", "check"},
    {"checkmark.circle.fill", "check_circle"},
    {"checkmark.icloud", "cloud_done"},
    {"checkmark.shield", "verified_user"},
    {"checkmark.shield.fill", "verified_user"},
    {"chevron.left", "chevron_left"},
    {"chevron.right", "chevron_right"},
    {"chevron.down", "expand_more"},
    {"clock", "schedule"},
    {"clock.badge.exclamationmark", "timer_off"},
    {"creditcard", "credit_card"},
    {"desktopcomputer", "desktop_windows"},
    {"doc.badge.plus", "note_add"},
    {"doc.on.clipboard", "content_paste"},
    {"doc.on.doc", "content_copy"},
    {"doc.viewfinder", "document_scanner"},
    {"exclamationmark.icloud", "sync_problem"},
    {"exclamationmark.octagon", "report"},
    {"exclamationmark.shield", "gpp_maybe"},
    {"exclamationmark.shield.fill", "gpp_bad"},
    {"exclamationmark.triangle", "warning"},
    {"externaldrive.badge.exclamationmark", "sd_card_alert"},
    {"eye", "visibility"},
    {"eye.slash", "visibility_off"},
    {"faceid", "fingerprint"},
    {"gear", "settings"},
    {"info.circle", "info"},
    {"iphone.gen3", "smartphone"},
    {"key", "vpn_key"},
    {"key.viewfinder", "password"},
    {"laptopcomputer", "laptop"},
    {"lock", "lock"},
    {"lock.shield", "security"},
    {"magnifyingglass", "search"},
    {"note.text", "description"},
    {"paperclip", "attach_file"},
    {"person.badge.key", "manage_accounts"},
    {"person.badge.plus", "person_add"},
    {"person.text.rectangle", "badge"},
    {"plus", "add"},
    {"qrcode", "qr_code_2"},
    {"rectangle.portrait.and.arrow.right", "logout"},
    {"sidebar.left", "view_sidebar"},
    {"square.and.arrow.down", "file_download"},
    {"square.and.arrow.up", "ios_share"},
    {"star", "star_border"},
    {"star.fill", "star"},
    {"star.slash", "star_outline"},
    {"tag", "sell"},
    {"trash", "delete"},
    {"tray.full", "inbox"},
    {"wifi.slash", "wifi_off"},
    {"xmark", "close"},
    {"xmark.circle.fill", "cancel"},
    {"xmark.shield", "remove_moderator"},
    {"globe", "public"},
    {"person.crop.circle", "account_circle"},
}};

}  // namespace

std::span<const SymbolGlyph> symbolTable() {
  return kSymbols;
}

// Scans the table for an exact, case-sensitive match; an unknown symbol gets the fallback ligature
// instead of an error. The sizes are passed because a string_view need not end in a null.
QString ligature(std::string_view symbol) {
  for (const auto& row : kSymbols) {
    if (row.symbol == symbol) return QString::fromLatin1(row.ligature.data(), row.ligature.size());
  }
  return QString::fromLatin1(kFallbackLigature.data(), kFallbackLigature.size());
}

QFont iconFont(double px) {
  QFont font(QStringLiteral("Material Icons"));
  // Adding 0.5 before the cast rounds to the nearest pixel for positive sizes: 13.5 becomes 14,
  // 13.4 becomes 13.
  font.setPixelSize(static_cast<int>(px + 0.5));
  // Keeps Qt from taking glyphs missing in this font from another one.
  font.setStyleStrategy(QFont::NoFontMerging);
  // Painters resolve a font against the widget's: an inherited upper case or letter spacing
  // would break the ligature.
  font.setCapitalization(QFont::MixedCase);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  font.setWordSpacing(0);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

// px is in logical pixels. For 16 the icon holds a 16 and a 32 pixel pixmap, so a high-density
// screen need not scale up the small one. A change of colour needs a new icon.
QIcon icon(std::string_view symbol, const QColor& color, int px) {
  QIcon result;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(px, px) * ratio);
    // Set before the painter opens, so that it works in logical units and the same font size and
    // rectangle serve both ratios.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(px));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, px, px), Qt::AlignCenter, ligature(symbol));
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

SymbolLabel::SymbolLabel(std::string_view symbol, double px, Role role, QWidget* parent)
    : QWidget(parent), px_(static_cast<int>(px + 0.5)), role_(role) {
  setFixedSize(px_, px_);
  setSymbol(symbol);
}

void SymbolLabel::setSymbol(std::string_view symbol) {
  symbol_ = qstring(symbol);
  update();
}

// Also drops a colour given through setColor(), so the role decides again.
void SymbolLabel::setRole(Role role) {
  role_ = role;
  // Not `= {}`: that picks QColor's Qt::GlobalColor assignment, Qt::color0, which is white.
  color_ = QColor();
  update();
}

// Takes precedence over the role while the colour is valid; an invalid QColor hands the choice
// back to the role.
void SymbolLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(iconFont(px_));
  // The role is resolved at each paint, so no colour from an earlier scheme is kept.
  painter.setPen(color_.isValid() ? color_ : Colors::of(this)(role_));
  painter.drawText(rect(), Qt::AlignCenter, ligature(symbol_.toStdString()));
}

}  // namespace nb_design
