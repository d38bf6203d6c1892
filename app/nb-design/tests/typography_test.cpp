/*
 * Checks that text and icons are drawn with the intended fonts, not with something Qt put in their
 * place. The main tool reads the PostScript name out of the font that Qt really loaded, since the
 * family name of a QFont only says what was asked for. On top of that come the table of styles,
 * the inheritance of fonts between widgets, the icon ligatures and the plain display of markup.
 */
#include "nb_design/typography.hpp"

#include <gtest/gtest.h>

#include <QRawFont>
#include <QTextLayout>
#include <QtEndian>

#include "nb_app_test/design_fixture.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"

namespace nb_design {
namespace {

// The PostScript name (name id 6) in a font's "name" table.
QString postScriptNameOf(const QFont& font) {
  // Numbers in this table are big-endian. A header of 6 bytes holds the record count at byte 2 and
  // the start of the string area at byte 4; records of 12 bytes follow.
  const QByteArray table = QRawFont::fromFont(font).fontTable("name");
  if (table.size() < 6) return {};
  const auto* data = reinterpret_cast<const uchar*>(table.constData());
  const int count = qFromBigEndian<quint16>(data + 2);
  const int strings = qFromBigEndian<quint16>(data + 4);
  // The second condition keeps each record inside the table whatever the count claims: record 2,
  // the third, ends at byte 6 + 12 * 3 = 42.
  for (int i = 0; i < count && 6 + 12 * (i + 1) <= table.size(); ++i) {
    const uchar* record = data + 6 + 12 * i;
    const int platform = qFromBigEndian<quint16>(record);
    const int nameId = qFromBigEndian<quint16>(record + 6);
    const int length = qFromBigEndian<quint16>(record + 8);
    const int offset = qFromBigEndian<quint16>(record + 10);
    // Offsets count from the string area, not from the table's start. A name that would reach past
    // the end is passed over, and a later record may still serve.
    if (nameId != 6 || strings + offset + length > table.size()) continue;
    const uchar* text = data + strings + offset;
    // Platform 3 is Windows, whose names are UTF-16 with two bytes a unit; the condition j + 1 <
    // length leaves out an odd last byte.
    if (platform == 3) {
      QString name;
      for (int j = 0; j + 1 < length; j += 2)
        name += QChar(qFromBigEndian<quint16>(text + j));
      return name;
    }
    // Platform 1 is Macintosh, with one byte a character; PostScript names are ASCII, so Latin-1
    // reads them correctly.
    if (platform == 1) return QString::fromLatin1(reinterpret_cast<const char*>(text), length);
  }
  return {};
}

class Typography : public nb_app_test::DesignFixture {};

TEST_F(Typography, AllEightFacesResolveToTheirFiles) {
  for (int i = 0; i < kFaceCount; ++i) {
    // The cast relies on the faces being numbered from 0 to kFaceCount - 1 without gaps.
    const auto face = static_cast<Face>(i);
    EXPECT_TRUE(faceRegistered(face)) << faceName(face);
    EXPECT_EQ(postScriptNameOf(faceFont(face, 15)).toStdString(), postScriptName(face))
        << faceName(face);
  }
  EXPECT_EQ(postScriptName(Face::InterTitle), "InterDisplay-SemiBold");
  EXPECT_EQ(postScriptNameOf(iconFont(16)), "MaterialIcons-Regular");
}

TEST_F(Typography, TheStyleTable) {
  const struct {
    NBFont style;
    Face face;
    double size;
    double tracking;
  } rows[] = {
      {NBFont::display, Face::InterTitle, 28, -0.025},
      {NBFont::title, Face::InterTitle, 20, -0.015},
      {NBFont::headline, Face::InterTitle, 16, -0.015},
      {NBFont::body, Face::InterRegular, 15, 0},
      {NBFont::bodyStrong, Face::InterSemiBold, 15, 0},
      {NBFont::subhead, Face::InterRegular, 14, 0},
      {NBFont::subheadStrong, Face::InterSemiBold, 14, 0},
      {NBFont::footnote, Face::InterMedium, 13, 0},
      {NBFont::captionCaps, Face::InterSemiBold, 12, 0.04},
      {NBFont::mono, Face::MonoMedium, 15, 0.01},
      {NBFont::monoSmall, Face::MonoMedium, 13, 0.01},
      {NBFont::secretMask, Face::MonoBold, 15, 0.18},
      {NBFont::codeSmall, Face::MonoSemiBold, 17, 0.04},
      {NBFont::code, Face::MonoSemiBold, 22, 0.06},
      {NBFont::codeLarge, Face::MonoSemiBold, 30, 0.06},
      {NBFont::wordmark, Face::InterBold, 20, -0.035},
  };
  // A style added without a row here fails at once, instead of going untested.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kStyleCount));
  for (const auto& row : rows) {
    const auto s = spec(row.style);
    EXPECT_EQ(s.face, row.face);
    EXPECT_EQ(s.size, row.size);
    EXPECT_EQ(s.tracking, row.tracking);
    const QFont f = styleFont(row.style);
    EXPECT_EQ(f.pixelSize(), static_cast<int>(row.size));
    // Tracking is a fraction of the size, while Qt wants pixels: for display 28 * -0.025 = -0.7.
    EXPECT_NEAR(f.letterSpacing(), row.size * row.tracking, 1.0 / 64);  // Qt keeps 1/64 px
    EXPECT_EQ(f.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(postScriptNameOf(f).toStdString(), postScriptName(row.face));
    // Only captionCaps upper-cases; every other style sets mixed case explicitly.
    EXPECT_EQ(f.capitalization(),
              row.style == NBFont::captionCaps ? QFont::AllUppercase : QFont::MixedCase);
    // Without this bit Qt treats the capitalization as unset, and a widget would take over its
    // parent's, capitals included.
    EXPECT_TRUE(f.resolveMask() & QFont::CapitalizationResolved);
  }
  EXPECT_NEAR(styleFont(NBFont::secretMask).letterSpacing(), 2.7, 1.0 / 64);
  EXPECT_NEAR(styleFont(NBFont::display).letterSpacing(), -0.7, 1.0 / 64);
}

TEST_F(Typography, ABodyTextInsideAnUpperCasingParentKeepsItsCase) {
  QWidget parent;
  parent.setFont(styleFont(NBFont::captionCaps));
  auto* body = new Text("Secret Key", NBFont::body, Role::Text, &parent);
  EXPECT_EQ(body->font().capitalization(), QFont::MixedCase);
  auto* caps = new Text("Secret Key", NBFont::captionCaps, Role::Text2, &parent);
  EXPECT_EQ(caps->font().capitalization(), QFont::AllUppercase);
  // 12 pixels times 0.04 is 0.48.
  EXPECT_NEAR(caps->font().letterSpacing(), 0.48, 1.0 / 64);
}

// One glyph per symbol: the ligature of every mapped name exists in the icon font.
TEST_F(Typography, EveryIconNameMapsToOneGlyph) {
  // Lays the text out for real, because ligatures are formed only during shaping; there are no
  // glyph runs until a line has been created.
  const auto glyphsOf = [](const QString& text) {
    QTextLayout layout(text, iconFont(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    for (const auto& run : layout.glyphRuns())
      glyphs += run.glyphIndexes();
    return glyphs;
  };
  for (const auto& row : symbolTable()) {
    const auto glyphs = glyphsOf(ligature(row.symbol));
    // More than one glyph means that the font has no such ligature and spelled the name out in
    // letters. The check is fatal because the next line reads glyphs[0].
    ASSERT_EQ(glyphs.size(), 1) << row.symbol << " → " << row.ligature;
    // Glyph 0 is the font's sign for a missing character, which would also count as one glyph.
    EXPECT_NE(glyphs[0], 0u) << row.symbol;
  }
  EXPECT_EQ(ligature("no.such.symbol"), QString::fromLatin1(kFallbackLigature.data()));
  EXPECT_EQ(glyphsOf(ligature("no.such.symbol")).size(), 1);
  // Distinct meanings keep distinct glyphs.
  EXPECT_NE(ligature("eye"), ligature("eye.slash"));
  EXPECT_EQ(ligature("faceid"), "fingerprint");
}

TEST_F(Typography, TextsAreShownVerbatim) {
  Text label("<b>x</b>", NBFont::body);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), "<b>x</b>");
  // What is drawn is the markup itself, far wider than a bold x.
  EXPECT_GT(label.sizeHint().width(), 4 * QFontMetrics(label.font()).horizontalAdvance("x"));
}

}  // namespace
}  // namespace nb_design
