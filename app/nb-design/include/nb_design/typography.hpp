// Typography: Inter for the interface, JetBrains Mono for secrets and codes, in sixteen type
// styles. Sizes are logical pixels; text-style scaling is 1.0. Screens apply a style, never a
// font or a size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QFont>

class QWidget;

namespace nb_design {

// The eight faces, by PostScript name.
enum class Face : std::uint8_t {
  InterTitle,  // InterDisplay-SemiBold
  InterRegular,
  InterMedium,
  InterSemiBold,
  InterBold,
  MonoMedium,
  MonoSemiBold,
  MonoBold,
};
inline constexpr int kFaceCount = 8;
// "Inter-Title", "Inter-Regular", ... "JetBrainsMono-Bold".
std::string_view faceName(Face face);
// The PostScript name of the file that provides the face ("InterDisplay-SemiBold" for
// Inter-Title).
std::string_view postScriptName(Face face);

enum class TextStyle : std::uint8_t {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  subheadline,
  footnote,
  caption
};

enum class NBFont : std::uint8_t {
  display,
  title,
  headline,
  body,
  bodyStrong,
  subhead,
  subheadStrong,
  footnote,
  captionCaps,
  mono,
  monoSmall,
  secretMask,
  codeSmall,
  code,
  codeLarge,
  wordmark,
};
inline constexpr int kStyleCount = 16;

struct StyleSpec {
  Face face;
  double size;  // px
  TextStyle scalesWith;
  double tracking;  // em
  bool upperCase;
};
StyleSpec spec(NBFont style);

// A face at a size, without letter spacing.
QFont faceFont(Face face, double px);
// The style's font: face, size, letter spacing (size × tracking) and case.
QFont styleFont(NBFont style);
// Applies the style to a widget (its font, spacing and case; upper case only for captionCaps).
void nbFont(QWidget* widget, NBFont style);

// The fonts of what the program first shows (the unlock screen's first, then the welcome page's,
// the menu bar's): Qt makes a font the first time it measures or draws it (fontconfig's match,
// the file's face, its shaping tables), ~0.7 ms each, so the program makes these while it waits
// before its window.
std::vector<QFont> firstScreenFonts();
// Makes the font as Qt keeps it for this thread: its metrics and a shaped sample.
void prepareFont(const QFont& font);

// Finds the eight faces through fontconfig by PostScript name (Qt's font database holds what
// fontconfig lists, the icon font too, so nothing is added to it); a face that cannot be found is
// skipped silently. Once per process, before any window is built.
void registerAppFonts();
// Whether the face was found.
bool faceRegistered(Face face);

}  // namespace nb_design
