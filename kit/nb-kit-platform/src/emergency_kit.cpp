/*
 * Draws the Emergency Kit as a one-page PDF and handles its files: saving, reading back, and a
 * temporary copy for dragging. pdfData() sets up a page whose unit is one point and drawPage()
 * fills it from top to bottom, measuring each text before placing it. dragCopy() writes that PDF
 * through EmergencyKitDocument into a private directory owned by an EmergencyKitDraggedFile. An
 * empty byte array stands for failure between these steps: pdfData() returns it when painting
 * cannot begin, and write() refuses it.
 */
#include "nb_kit_platform/emergency_kit.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "nb_ipc/private_file.hpp"
#include "nb_kit_platform/qr.hpp"

namespace nb_kit_platform {
namespace {

// US Letter in points, 8.5 by 11 inches at 72 to the inch. With the margins off, the content is
// 612 - 108 = 504 wide, and inside a box 504 - 28 = 476.
constexpr qreal kPageWidth = 612;
constexpr qreal kPageHeight = 792;
constexpr qreal kMargin = 54;
constexpr qreal kGap = 18;  // between the page's elements
constexpr qreal kBoxPadding = 14;
constexpr qreal kBoxLineGap = 6;
constexpr qreal kContentWidth = kPageWidth - 2 * kMargin;
constexpr qreal kBoxContentWidth = kContentWidth - 2 * kBoxPadding;
constexpr qreal kQRSide = 150;

QString tr(const char* text) {
  // The context is part of the lookup, so translations of these texts must be filed under
  // "EmergencyKit".
  return QCoreApplication::translate("EmergencyKit", text);
}

QFont font(const char* family, qreal points, QFont::Weight weight = QFont::Normal) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setWeight(weight);
  // Plain glyphs, no ligatures or contextual forms: JetBrains Mono's "//" and Inter's capital
  // parentheses would be glyphs that a reader of the PDF cannot turn back into text.
  f.setStyleStrategy(QFont::PreferNoShaping);
  // Outlines for print: hinting for a screen's pixels only costs time here.
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}
QFont sans(qreal points, QFont::Weight weight = QFont::Normal) {
  return font("Inter", points, weight);
}
QFont mono(qreal points, QFont::Weight weight = QFont::Normal) {
  return font("JetBrains Mono", points, weight);
}

// One piece of text laid out in lines of at most `width` points.
class Text {
 public:
  // Measured for `device` (the PDF at 72 units an inch), not for the screen.
  Text(QPaintDevice* device, const QString& text, const QFont& f, qreal width,
       bool breakAnywhere = false)
      : layout_(std::make_unique<QTextLayout>(text, f, device)) {
    // Keys, URLs and the setup code may have no spaces to break at, so they may break inside a
    // word; word wrapping alone would let them run past the width.
    QTextOption option;
    option.setWrapMode(breakAnywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                     : QTextOption::WordWrap);
    layout_->setTextOption(option);
    layout_->setCacheEnabled(true);
    layout_->beginLayout();
    qreal y = 0;
    while (true) {
      QTextLine line = layout_->createLine();
      if (!line.isValid()) break;
      // The width comes first: it decides how much text the line takes, and the height and natural
      // width read below depend on that.
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
      width_ = std::max(width_, line.naturalTextWidth());
    }
    layout_->endLayout();
    height_ = y;
  }
  qreal height() const { return height_; }
  qreal width() const { return width_; }
  void draw(QPainter& p, qreal x, qreal y) const { layout_->draw(&p, QPointF(x, y)); }

 private:
  std::unique_ptr<QTextLayout> layout_;
  qreal height_ = 0;
  qreal width_ = 0;
};

// A titled box: its title in capitals, its content below, an outline around both.
class Box {
 public:
  // Takes the height of the content rather than the content itself, so the caller lays that out
  // first and draws it at the corner draw() returns.
  Box(QPaintDevice* device, const char* title, qreal contentHeight)
      : title_(device, QString::fromLatin1(title).toUpper(), sans(10, QFont::DemiBold),
               kBoxContentWidth),
        contentHeight_(contentHeight) {}
  qreal height() const {
    // Must match the offsets in draw(). A title 12 high over content 29 high gives 14 + 12 + 6 +
    // 29 + 14 = 75.
    return kBoxPadding + title_.height() + kBoxLineGap + contentHeight_ + kBoxPadding;
  }
  // Draws the outline and title; the content's top-left corner.
  QPointF draw(QPainter& p, qreal y) const {
    // Saved and restored so that the translucent outline pen (102 of 255, or 40 %) does not carry
    // over to the text drawn afterwards.
    p.save();
    p.setPen(QPen(QColor(0, 0, 0, 102), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(kMargin, y, kContentWidth, height()), 8, 8);
    p.restore();
    title_.draw(p, kMargin + kBoxPadding, y + kBoxPadding);
    return {kMargin + kBoxPadding, y + kBoxPadding + title_.height() + kBoxLineGap};
  }

 private:
  Text title_;
  qreal contentHeight_;
};

// The date without its time, as the user's locale writes it in full ("December 20, 2026").
QString longDate(WallTime at) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale::getDefault()));
  if (!format) return {};
  // UDate counts milliseconds since the Unix epoch.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  icu::UnicodeString text;
  format->format(static_cast<UDate>(ms.count()), text, status);
  std::string utf8;
  text.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

// The shield with a lock of the Material Design icons: the shield, and the lock cut out of it.
// Drawn as outlines, so that the icon font is not embedded in the PDF.
void drawLockShield(QPainter& p, const QRectF& box) {
  QFont icons(QStringLiteral("Material Icons"));
  icons.setHintingPreference(QFont::PreferNoHinting);
  // Pixel sizes: a path's units are the page's points, whatever the screen's resolution.
  icons.setPixelSize(qRound(box.height()));
  const QString shield(QChar(0xE9E0)), lock(QChar(0xE897));
  QPainterPath outline;
  outline.addText(0, 0, icons, shield);
  // A glyph is placed by its baseline and side bearing, not by the corner of its shape, so
  // centring needs the measured bounds.
  const QRectF shieldBox = outline.boundingRect();
  QFont small = icons;
  // For the 34-point icon this is 34 * 0.42 = 14.28, rounded to 14.
  small.setPixelSize(qRound(box.height() * 0.42));
  QPainterPath hole;
  hole.addText(0, 0, small, lock);
  // The shield centred in the box, the lock centred a little below the shield's middle.
  outline.translate(box.center() - shieldBox.center());
  // The shift below the middle is 34 * 0.02 = 0.68 points.
  hole.translate(box.center() + QPointF(0, box.height() * 0.02) - hole.boundingRect().center());
  p.fillPath(outline, Qt::black);
  // The lock is painted white over the black shield, so it has to come second.
  p.fillPath(hole, Qt::white);
}

void drawPage(QPainter& p, const EmergencyKit& kit) {
  p.fillRect(QRectF(0, 0, kPageWidth, kPageHeight), Qt::white);
  p.setPen(Qt::black);
  // The running top edge: each block is drawn at y, then moves y down by its height plus kGap.
  qreal y = kMargin;

  // Header: the icon beside the title and the date.
  const qreal icon = 34;
  // The text starts at 54 + 34 + 8 = 96 and has 504 - 42 = 462 points of width left.
  const qreal textX = kMargin + icon + 8;
  const Text title(p.device(), tr("Nimbrale Emergency Kit"), sans(26, QFont::Bold),
                   kContentWidth - icon - 8);
  const Text created(p.device(), tr("Created %1").arg(longDate(kit.createdAt)), sans(11),
                     kContentWidth - icon - 8);
  const qreal headerText = title.height() + 2 + created.height();
  // The header is as tall as the taller of icon and text, and each is centred in it, so a title
  // that wraps keeps the icon at mid-height.
  const qreal header = std::max(icon, headerText);
  drawLockShield(p, QRectF(kMargin, y + (header - icon) / 2, icon, icon));
  title.draw(p, textX, y + (header - headerText) / 2);
  created.draw(p, textX, y + (header - headerText) / 2 + title.height() + 2);
  y += header + kGap;

  const Text notice(
      p.device(),
      tr("Keep this page somewhere safe, such as a locked drawer. You need it to sign "
         "in on a new device. Nimbrale cannot recover your vault without your Secret "
         "Key and master password."),
      sans(11), kContentWidth);
  notice.draw(p, kMargin, y);
  y += notice.height() + kGap;

  const Text secretKey(
      p.device(),
      QString::fromUtf8(kit.secretKey.data(), static_cast<qsizetype>(kit.secretKey.size())),
      mono(17, QFont::DemiBold), kBoxContentWidth, true);
  // The text above is laid out before its box because the box needs its height. The box is then
  // drawn first and returns the corner where the text goes.
  const Box secretBox(p.device(), "Secret Key", secretKey.height());
  QPointF at = secretBox.draw(p, y);
  secretKey.draw(p, at.x(), at.y());
  y += secretBox.height() + kGap;

  const Text server(p.device(),
                    kit.serverURL.empty() ? QStringLiteral("Not configured yet")
                                          : QString::fromStdString(kit.serverURL),
                    mono(14), kBoxContentWidth, true);
  const Box serverBox(p.device(), "Server URL", server.height());
  at = serverBox.draw(p, y);
  server.draw(p, at.x(), at.y());
  y += serverBox.height() + kGap;

  // Without a payload the whole block is left out and the password box moves up, as y does not
  // advance.
  if (kit.setupPayload) {
    // What remains beside the QR code: 476 - 150 - 16 = 310 points.
    const qreal column = kBoxContentWidth - kQRSide - 16;
    const Text instruction(
        p.device(),
        tr("On a new device, choose “Scan setup QR” (or “Open Emergency Kit…” on a computer) and "
           "type only your master password. This code contains your Secret Key: keep this page "
           "as safe as the Secret Key itself."),
        sans(10), column);
    const Text payload(p.device(),
                       QString::fromUtf8(kit.setupPayload->data(),
                                         static_cast<qsizetype>(kit.setupPayload->size())),
                       mono(6.5), column, true);
    const Box setupBox(p.device(), "Setup code",
                       std::max(kQRSide, instruction.height() + 8 + payload.height()));
    at = setupBox.draw(p, y);
    const QRectF qr(at.x(), at.y(), kQRSide, kQRSide);
    p.fillRect(qr, Qt::white);
    // If no QR matrix can be made, the square stays white and the printed payload beside it still
    // carries the setup code.
    if (const auto matrix = QRMatrix::make(kit.setupPayload->view())) {
      p.fillPath(QRShape{*matrix}.path(qr), Qt::black);
    }
    instruction.draw(p, at.x() + kQRSide + 16, at.y());
    payload.draw(p, at.x() + kQRSide + 16, at.y() + instruction.height() + 8);
    y += setupBox.height() + kGap;
  }

  // 28 points of room for handwriting plus the 1-point line, which is drawn below at that offset.
  const Box passwordBox(p.device(), "Master password (write it by hand)", 28 + 1);
  at = passwordBox.draw(p, y);
  p.fillRect(QRectF(at.x(), at.y() + 28, kBoxContentWidth, 1), Qt::black);

  const Text footer(p.device(),
                    tr("Never store a photo or digital copy of this page next to your password."),
                    sans(10), kContentWidth);
  // Placed from the bottom margin up, independent of y, so it stays put whether or not the setup
  // box is there.
  footer.draw(p, kMargin, kPageHeight - kMargin - footer.height());
}

}  // namespace

QByteArray EmergencyKit::pdfData() const {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageOrientation(QPageLayout::Portrait);
    // No margins from the writer, because drawPage() already keeps kMargin clear; both together
    // would shift the page.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    // At 72 units an inch one unit is one point, which the layout constants and the text
    // measurements rely on.
    writer.setResolution(72);
    writer.setTitle(tr("Nimbrale Emergency Kit"));
    writer.setCreator(QStringLiteral("Nimbrale"));
    QPainter painter;
    if (!painter.begin(&writer)) return {};
    painter.setRenderHint(QPainter::Antialiasing);
    drawPage(painter, *this);
    painter.end();
  }
  buffer.close();
  return out;
}

std::expected<EmergencyKitDraggedFile, std::string> EmergencyKit::dragCopy() const {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // An unset and an empty variable are treated alike; an empty one would put the directory at the
  // file system's root.
  if (!runtime || !*runtime) return std::unexpected("XDG_RUNTIME_DIR is not set");
  std::string pattern = std::string(runtime) + "/nimbrale-kit-XXXXXX";
  // mkdtemp creates a directory only this user can enter and writes the chosen name over the X's,
  // so pattern holds the real path from here on.
  if (!::mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
  // Takes ownership of the directory before anything is written, so a failed write below removes
  // it on return. The caller must keep the result alive for as long as the copy is needed.
  EmergencyKitDraggedFile file(pattern, std::filesystem::path(pattern) / fileName);
  if (auto written = EmergencyKitDocument{pdfData()}.write(file.path()); !written) {
    return std::unexpected(written.error());
  }
  return file;
}

// A missing path, a directory or another special file gives an empty document. The error_code
// overload keeps the check from throwing.
EmergencyKitDocument EmergencyKitDocument::read(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))};
}

std::expected<void, std::string> EmergencyKitDocument::write(
    const std::filesystem::path& path) const {
  // Stops before the file is touched, so a failed drawing does not replace an existing kit with an
  // empty file.
  if (data.isEmpty()) return std::unexpected("The Emergency Kit could not be drawn.");
  auto written = nb_ipc::private_file::write(
      path, std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                      static_cast<std::size_t>(data.size())));
  if (!written)
    return std::unexpected("The Emergency Kit could not be saved: " +
                           std::string(written.error().text()));
  return {};
}

EmergencyKitDraggedFile::EmergencyKitDraggedFile(EmergencyKitDraggedFile&& other) noexcept
    : dir_(std::move(other.dir_)), file_(std::move(other.file_)) {
  // A moved-from path has no guaranteed value. Clearing it makes sure that only the new owner
  // deletes the directory.
  other.dir_.clear();
}

EmergencyKitDraggedFile::~EmergencyKitDraggedFile() {
  if (dir_.empty()) return;
  std::error_code ignored;
  // Removes the directory with the copy in it. Errors are ignored because a destructor must not
  // throw.
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace nb_kit_platform
