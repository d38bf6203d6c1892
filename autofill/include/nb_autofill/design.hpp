// The AutoFill screens' own copy of the design system's pieces: colour themes, the named
// colours, the typography with its faces found through fontconfig, the symbols (drawn from the
// Material Icons font), the button style, the item row with its monogram tile, the empty-state
// panel, grouped form sections and a progress indicator. A screen finds its colours in its
// palette: the theme's tint is the highlight, and a dark window means the dark scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace nb_autofill::design {

// ---- colours ----

enum class NBColorTheme { spruce, ocean, violet, rose, crimson, amber, graphite };
// Nothing for any text but the seven names ("spruce", "ocean", ...).
std::optional<NBColorTheme> colorTheme(std::string_view raw);

enum class Scheme { light, dark };
// The scheme the system's palette shows.
Scheme systemScheme();
// A widget's scheme: that of its window colour.
Scheme schemeOf(const QWidget* widget);

// Role 0, "Primary", is the theme's accent; any other role gives the named colour ("Text2",
// "Danger", "Warning", "Success", "Text", "Bg", "Surface", "Border", "OnPrimary", "Text3").
QColor color(NBColorTheme theme, int role, std::string_view name, Scheme scheme);
QColor named(std::string_view name, Scheme scheme);
// A named colour in the widget's scheme; "Primary" is the widget's tint.
QColor named(std::string_view name, const QWidget* widget);
// Window, texts, fields and the tint of a screen in the theme and scheme.
QPalette palette(NBColorTheme theme, Scheme scheme);
// A screen in the theme and scheme, in the default face.
void style(QWidget* screen, NBColorTheme theme, Scheme scheme);

// ---- type ----

// Registers the faces and the symbol font with the process (once) and picks the style that
// draws with the palette.
void registerBundledFonts();
// "Inter-Regular" at 15 points: the screens' default face.
QFont bodyFont();
// The typography styles by index: 2 title (16), 5 subheadline (14), 7 footnote medium (13).
QFont nbFont(int index);
// Inter-SemiBold at 15 points, the buttons' face.
QFont buttonFont();
// Whether the Inter faces were found.
bool facesRegistered();

// ---- symbols ----

// The Material Icons ligature that draws the named symbol ("lock.shield", "faceid", ...).
QString ligature(std::string_view symbol);
QFont symbolFont(int px);
// The symbol as an icon in a colour.
QIcon symbolIcon(std::string_view symbol, const QColor& color, int px);

class SymbolLabel : public QWidget {
 public:
  SymbolLabel(std::string_view symbol, int px, std::string role, QWidget* parent = nullptr);
  void setRole(std::string role);
  void setSymbol(std::string_view symbol);
  const QString& glyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString glyph_;
  int px_;
  std::string role_;
};

// ---- controls ----

class NBButton : public QPushButton {
 public:
  enum class Kind { primary, secondary, quiet, danger, dangerFill };
  NBButton(const QString& title, Kind kind, bool fullWidth, QWidget* parent = nullptr);
  // A symbol before the title.
  void setSymbol(std::string_view symbol);
  // While busy a progress indicator follows the title.
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  Kind kind() const { return kind_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind_;
  bool fullWidth_;
  bool busy_ = false;
  QString symbol_;
  QTimer spin_;
  int angle_ = 0;
};

// An indeterminate progress indicator.
class Spinner : public QWidget {
 public:
  explicit Spinner(int px = 28, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {px_, px_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int px_;
  int angle_ = 0;
  QTimer timer_;
};

// The coloured square with an item's first letter.
class MonogramTile : public QWidget {
 public:
  MonogramTile(const QString& title, int px, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {px_, px_}; }
  const QString& letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString letter_;
  int tile_;
  int px_;
};

// The list row of an item.
class ItemRow : public QWidget {
 public:
  ItemRow(const QString& title, const std::optional<QString>& subtitle, bool favorite,
          bool compact, QWidget* parent = nullptr);
};

// The standard empty-state panel: a symbol, a title and a description.
class EmptyState : public QWidget {
 public:
  EmptyState(const QString& title, std::string_view symbol, const QString& description,
             QWidget* parent = nullptr);
};

// A text in a named colour and a face.
QLabel* label(const QString& text, const QFont& font, std::string role, QWidget* parent = nullptr);

// One section of a grouped form: an optional header, a card of rows, an optional footer.
class FormSection : public QWidget {
 public:
  explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);
  // Adds a row to the card, with a separator before every row but the first.
  void addRow(QWidget* row);
  // Adds a row without background below the card (a full-width button).
  void addClearRow(QWidget* row);
  // The footer: a text in a colour, with an optional symbol; empty hides it.
  void setFooter(const QString& text, std::string role = "Text2", std::string_view symbol = {});
  QLabel* footerLabel() const { return footer_; }
  QWidget* card() const { return card_; }
  QLabel* headerLabel() const { return header_; }

 private:
  QLabel* header_;
  QFrame* card_;
  QVBoxLayout* rows_;
  QVBoxLayout* clearRows_;
  QWidget* footerRow_;
  SymbolLabel* footerSymbol_;
  QLabel* footer_;
};

}  // namespace nb_autofill::design
