/*
 * Builds the QFonts of the design's styles from two tables, one of faces and one of styles, each
 * indexed by its enum. styleFont() looks up the style, takes the font of its face from faceFont()
 * and adds tracking and capitals. registerAppFonts() adds no files: it asks fontconfig which faces
 * are installed, and faceRegistered() answers from that result, so it has to run first.
 * firstScreenFonts() lists the fonts of the opening screen and prepareFont() makes Qt load one
 * before it is drawn.
 */
#include "nb_design/typography.hpp"

#include "nb_design/icons.hpp"

#include <array>
#include <optional>

#include <fontconfig/fontconfig.h>

#include <QFontMetricsF>
#include <QWidget>

namespace nb_design {
namespace {

struct FaceRow {
  std::string_view name;
  std::string_view postScript;
  // What the font database calls the face once added.
  const char* family;
  // The spelling has to be kept per family: Inter has "Semi Bold" where JetBrains Mono has
  // "SemiBold".
  const char* style;
  QFont::Weight weight;
};
constexpr std::array<FaceRow, kFaceCount> kFaces = {{
    {"Inter-Title", "InterDisplay-SemiBold", "Inter Display", "Semi Bold", QFont::DemiBold},
    {"Inter-Regular", "Inter-Regular", "Inter", "Regular", QFont::Normal},
    {"Inter-Medium", "Inter-Medium", "Inter", "Medium", QFont::Medium},
    {"Inter-SemiBold", "Inter-SemiBold", "Inter", "Semi Bold", QFont::DemiBold},
    {"Inter-Bold", "Inter-Bold", "Inter", "Bold", QFont::Bold},
    {"JetBrainsMono-Medium", "JetBrainsMono-Medium", "JetBrains Mono", "Medium", QFont::Medium},
    {"JetBrainsMono-SemiBold", "JetBrainsMono-SemiBold", "JetBrains Mono", "SemiBold",
     QFont::DemiBold},
    {"JetBrainsMono-Bold", "JetBrainsMono-Bold", "JetBrains Mono", "Bold", QFont::Bold},
}};

// The size is in pixels and the fourth column is tracking as a fraction of that size, so it scales
// with the text. Rows stand in the order of NBFont.
constexpr std::array<StyleSpec, kStyleCount> kStyles = {{
    {Face::InterTitle, 28, TextStyle::title, -0.025, false},
    {Face::InterTitle, 20, TextStyle::title2, -0.015, false},
    {Face::InterTitle, 16, TextStyle::headline, -0.015, false},
    {Face::InterRegular, 15, TextStyle::body, 0, false},
    {Face::InterSemiBold, 15, TextStyle::body, 0, false},
    {Face::InterRegular, 14, TextStyle::subheadline, 0, false},
    {Face::InterSemiBold, 14, TextStyle::subheadline, 0, false},
    {Face::InterMedium, 13, TextStyle::footnote, 0, false},
    {Face::InterSemiBold, 12, TextStyle::caption, 0.04, true},
    {Face::MonoMedium, 15, TextStyle::body, 0.01, false},
    {Face::MonoMedium, 13, TextStyle::footnote, 0.01, false},
    {Face::MonoBold, 15, TextStyle::body, 0.18, false},
    {Face::MonoSemiBold, 17, TextStyle::title3, 0.04, false},
    {Face::MonoSemiBold, 22, TextStyle::title2, 0.06, false},
    {Face::MonoSemiBold, 30, TextStyle::largeTitle, 0.06, false},
    {Face::InterBold, 20, TextStyle::title3, -0.035, false},
}};

// The unlock screen's first: the program opens on it but for its first run.
constexpr std::array kFirstScreenStyles = {
    NBFont::body,     NBFont::subheadStrong, NBFont::subhead,    NBFont::footnote,
    NBFont::display,  NBFont::captionCaps,   NBFont::secretMask, NBFont::mono,
    NBFont::wordmark, NBFont::headline,      NBFont::bodyStrong,
};
constexpr std::array kFirstScreenIconSizes = {24, 18};

// All false until registerAppFonts() has run.
std::array<bool, kFaceCount> registered{};

// The file fontconfig knows for a PostScript name.
std::optional<QString> fileFor(std::string_view postScript) {
  // A string_view need not end in a zero byte, but fontconfig reads a C string, hence the copy.
  const std::string name(postScript);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Names the properties each listed font brings back. Both are read in the loop, and a property
  // left out here would be missing there.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_POSTSCRIPT_NAME, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  std::optional<QString> found;
  // Ends at the first usable file. A null set skips the loop and the result stays empty.
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
    // Both pointers will point into strings owned by the font set, so they are good only until it
    // is destroyed. The path is copied into a QString before that.
    FcChar8* file = nullptr;
    FcChar8* ps = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetString(fonts->fonts[i], FC_POSTSCRIPT_NAME, 0, &ps) != FcResultMatch) continue;
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
    // Qt reads TrueType and OpenType files, not the web formats.
    if (name == reinterpret_cast<const char*>(ps) &&
        (path.endsWith(".ttf") || path.endsWith(".otf"))) {
      found = path;
    }
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

std::string_view faceName(Face face) {
  return kFaces[static_cast<std::size_t>(face)].name;
}
std::string_view postScriptName(Face face) {
  return kFaces[static_cast<std::size_t>(face)].postScript;
}

StyleSpec spec(NBFont style) {
  return kStyles[static_cast<std::size_t>(style)];
}

QFont faceFont(Face face, double px) {
  const auto& row = kFaces[static_cast<std::size_t>(face)];
  QFont font(QString::fromLatin1(row.family));
  font.setStyleName(QString::fromLatin1(row.style));
  font.setWeight(row.weight);
  // Qt takes whole pixels, so this rounds to the nearest: 13.5 becomes 14. Qt refuses a size of 0,
  // so px must be at least 0.5.
  font.setPixelSize(static_cast<int>(px + 0.5));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QFont styleFont(NBFont style) {
  const auto s = spec(style);
  QFont f = faceFont(s.face, s.size);
  // Turns the fraction into pixels: 20 px at -0.035 gives -0.7 px between letters.
  f.setLetterSpacing(QFont::AbsoluteSpacing, s.size * s.tracking);
  // Capitals are applied when the text is drawn, so the widget's own text keeps its case.
  f.setCapitalization(s.upperCase ? QFont::AllUppercase : QFont::MixedCase);
  return f;
}

void nbFont(QWidget* widget, NBFont style) {
  widget->setFont(styleFont(style));
}

// Returns the eleven text styles, then the icon font at its two sizes. resolve() keeps what the
// icon font sets itself and fills the rest from the body font.
std::vector<QFont> firstScreenFonts() {
  std::vector<QFont> fonts;
  for (const NBFont style : kFirstScreenStyles)
    fonts.push_back(styleFont(style));
  // Drawn by a painter over a widget of the window's body font, whose hinting it takes.
  for (const int px : kFirstScreenIconSizes)
    fonts.push_back(iconFont(px).resolve(styleFont(NBFont::body)));
  return fonts;
}

// The measurements are thrown away; asking for them is what makes Qt find the font, load it and
// shape some text.
void prepareFont(const QFont& font) {
  const QFontMetricsF metrics(font);
  (void)metrics.height();
  (void)metrics.horizontalAdvance(QStringLiteral("Unlock Nimbrale"));
}

// Only the first call asks fontconfig. A face installed later isn't noticed until the program
// starts again.
void registerAppFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  // Qt's font database already holds every face fontconfig lists: adding the files again read
  // and parsed each of them at every start.
  for (std::size_t i = 0; i < kFaces.size(); ++i)
    registered[i] = fileFor(kFaces[i].postScript).has_value();
}

bool faceRegistered(Face face) {
  return registered[static_cast<std::size_t>(face)];
}

}  // namespace nb_design
