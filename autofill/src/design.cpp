#include "nb_autofill/design.hpp"

#include <array>
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

namespace nb_autofill::design {
namespace {

constexpr std::array<std::string_view, 7> kThemes = {"spruce",  "ocean", "violet",  "rose",
                                                     "crimson", "amber", "graphite"};

struct Pair {
  QRgb light;
  QRgb dark;
};
// Each theme's accent, light and dark.
constexpr std::array<Pair, 7> kPrimary = {{
    {0x1F6B52, 0x6FD1A8},
    {0x1D5A9E, 0x7AB4F0},
    {0x5A43AD, 0xB3A2F0},
    {0xA3305F, 0xF28FBD},
    {0xAD2828, 0xF3908A},
    {0x8F4A00, 0xF2A65A},
    {0x3D4A52, 0xB9C6CE},
}};
// The text on each accent.
constexpr std::array<QRgb, 7> kOnPrimaryDark = {0x04170F, 0x061527, 0x140D2B, 0x2A0A19,
                                                0x2B0807, 0x241200, 0x10171B};

struct Named {
  std::string_view name;
  Pair pair;
};
constexpr std::array<Named, 10> kNamed = {{
    {"Bg", {0xF5F6F5, 0x141716}},
    {"Surface", {0xFFFFFF, 0x1E2221}},
    {"Surface2", {0xEDEFEE, 0x282D2B}},
    {"Border", {0xD9DEDB, 0x3A423E}},
    {"Text", {0x17201C, 0xECF0EE}},
    {"Text2", {0x4B5752, 0xAAB5B0}},
    {"Text3", {0x6A7570, 0x8C9792}},
    {"Danger", {0xB42318, 0xF97066}},
    {"Warning", {0x8A5600, 0xF2B54A}},
    {"Success", {0x1B7441, 0x5FCF8C}},
}};

constexpr std::array<Pair, 8> kTiles = {{
    {0x2563A8, 0x24598F},
    {0x6A3FB5, 0x5E3A9C},
    {0xA33064, 0x8E2B57},
    {0xB03A1E, 0x98331B},
    {0x8A5200, 0x7A4A00},
    {0x1E7050, 0x1B6146},
    {0x0F6A7A, 0x0E5C69},
    {0x4B5563, 0x434C58},
}};

QColor rgb(QRgb value) {
  return QColor::fromRgb(value | 0xFF000000u);
}
QColor pick(const Pair& pair, Scheme scheme) {
  return rgb(scheme == Scheme::dark ? pair.dark : pair.light);
}

// The symbols the screens use, by the names the screens give them.
struct Symbol {
  std::string_view name;
  const char* ligature;
};
constexpr std::array<Symbol, 10> kSymbols = {{
    {"lock.shield", "security"},
    {"faceid", "fingerprint"},
    {"exclamationmark.octagon", "report"},
    {"key", "vpn_key"},
    {"person.badge.key", "manage_accounts"},
    {"checkmark.shield", "verified_user"},
    {"star.fill", "star"},
    {"magnifyingglass", "search"},
    {"checkmark", "check"},
    {"circle", "radio_button_unchecked"},
}};

struct Face {
  const char* postScript;
  const char* family;
  const char* style;
  QFont::Weight weight;
};
constexpr Face kRegular{"Inter-Regular", "Inter", "Regular", QFont::Normal};
constexpr Face kMedium{"Inter-Medium", "Inter", "Medium", QFont::Medium};
constexpr Face kSemiBold{"Inter-SemiBold", "Inter", "Semi Bold", QFont::DemiBold};
// "Inter-Title": the display cut, semi-bold.
constexpr Face kTitle{"InterDisplay-SemiBold", "Inter Display", "Semi Bold", QFont::DemiBold};
constexpr std::array<const Face*, 4> kFaces = {&kRegular, &kMedium, &kSemiBold, &kTitle};

bool facesFound = false;

// The file fontconfig knows for a PostScript name; Qt reads TrueType and OpenType files only.
std::optional<QString> fontFile(const char* postScript) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScript));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_POSTSCRIPT_NAME, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  std::optional<QString> found;
  for (int i = 0; fonts != nullptr && i < fonts->nfont && !found; ++i) {
    FcChar8* file = nullptr;
    FcChar8* name = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(fonts->fonts[i], FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch) {
      continue;
    }
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
    if (std::string_view(reinterpret_cast<const char*>(name)) == postScript &&
        (path.endsWith(".ttf") || path.endsWith(".otf"))) {
      found = path;
    }
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

QFont face(const Face& f, int px) {
  QFont font(QString::fromLatin1(f.family));
  font.setStyleName(QString::fromLatin1(f.style));
  font.setWeight(f.weight);
  font.setPixelSize(px);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// A label whose text takes a named colour of its scheme, again whenever its palette changes.
class RoleLabel : public QLabel {
 public:
  RoleLabel(const QString& text, std::string role, QWidget* parent)
      : QLabel(text, parent), role_(std::move(role)) {
    apply();
  }
  void setRole(std::string role) {
    role_ = std::move(role);
    apply();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) apply();
  }

 private:
  void apply() {
    const QColor c = named(role_, this);
    if (palette().color(QPalette::WindowText) == c) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
  }
  std::string role_;
};

}  // namespace

std::optional<NBColorTheme> colorTheme(std::string_view raw) {
  for (std::size_t i = 0; i < kThemes.size(); ++i) {
    if (kThemes[i] == raw) return static_cast<NBColorTheme>(i);
  }
  return std::nullopt;
}

Scheme systemScheme() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Scheme::dark
                                                                              : Scheme::light;
}

Scheme schemeOf(const QWidget* widget) {
  return widget->palette().color(QPalette::Window).lightness() < 128 ? Scheme::dark
                                                                     : Scheme::light;
}

QColor named(std::string_view name, Scheme scheme) {
  if (name == "OnPrimary") return scheme == Scheme::dark ? rgb(kOnPrimaryDark[0]) : Qt::white;
  for (const auto& n : kNamed) {
    if (n.name == name) return pick(n.pair, scheme);
  }
  return named("Text", scheme);
}

QColor named(std::string_view name, const QWidget* widget) {
  if (name == "Primary") return widget->palette().color(QPalette::Highlight);
  if (name == "OnPrimary") return widget->palette().color(QPalette::HighlightedText);
  return named(name, schemeOf(widget));
}

QColor color(NBColorTheme theme, int role, std::string_view name, Scheme scheme) {
  if (role == 0 && name == "Primary") return pick(kPrimary[static_cast<std::size_t>(theme)], scheme);
  return named(name, scheme);
}

QPalette palette(NBColorTheme theme, Scheme scheme) {
  const auto c = [scheme](std::string_view n) { return named(n, scheme); };
  const QColor tint = color(theme, 0, "Primary", scheme);
  const QColor onTint = scheme == Scheme::dark
                            ? rgb(kOnPrimaryDark[static_cast<std::size_t>(theme)])
                            : QColor(Qt::white);
  QPalette p;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, c("Bg"));
    p.setColor(group, QPalette::WindowText, c("Text"));
    p.setColor(group, QPalette::Base, c("Surface"));
    p.setColor(group, QPalette::AlternateBase, c("Surface2"));
    p.setColor(group, QPalette::Text, c("Text"));
    p.setColor(group, QPalette::Button, c("Surface"));
    p.setColor(group, QPalette::ButtonText, c("Text"));
    p.setColor(group, QPalette::PlaceholderText, c("Text3"));
    p.setColor(group, QPalette::Mid, c("Border"));
    p.setColor(group, QPalette::Highlight, tint);
    p.setColor(group, QPalette::HighlightedText, onTint);
    p.setColor(group, QPalette::Link, tint);
    p.setColor(group, QPalette::ToolTipBase, c("Surface"));
    p.setColor(group, QPalette::ToolTipText, c("Text"));
  }
  p.setColor(QPalette::Disabled, QPalette::Text, c("Text3"));
  p.setColor(QPalette::Disabled, QPalette::WindowText, c("Text3"));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c("Text3"));
  return p;
}

void style(QWidget* screen, NBColorTheme theme, Scheme scheme) {
  screen->setPalette(palette(theme, scheme));
  screen->setAutoFillBackground(true);
  screen->setFont(bodyFont());
}

void registerBundledFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  bool all = true;
  for (const Face* f : kFaces) {
    const auto file = fontFile(f->postScript);
    all = file && QFontDatabase::addApplicationFont(*file) >= 0 && all;
  }
  facesFound = all;
  if (const auto icons = fontFile("MaterialIcons-Regular")) QFontDatabase::addApplicationFont(*icons);
  // Fusion draws every control with the palette, so the theme reaches them all.
  if (auto* style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
}

bool facesRegistered() {
  return facesFound;
}

QFont bodyFont() {
  return face(kRegular, 15);
}

QFont nbFont(int index) {
  switch (index) {
    case 2: {
      QFont f = face(kTitle, 16);
      f.setLetterSpacing(QFont::AbsoluteSpacing, -0.015 * 16);
      return f;
    }
    case 5:
      return face(kRegular, 14);
    case 7:
      return face(kMedium, 13);
    default:
      return bodyFont();
  }
}

QFont buttonFont() {
  return face(kSemiBold, 15);
}

QString ligature(std::string_view symbol) {
  for (const auto& s : kSymbols) {
    if (s.name == symbol) return QString::fromLatin1(s.ligature);
  }
  return QStringLiteral("help_outline");
}

QFont symbolFont(int px) {
  QFont font(QStringLiteral("Material Icons"));
  font.setPixelSize(px);
  font.setStyleStrategy(QFont::NoFontMerging);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  font.setWeight(QFont::Normal);
  return font;
}

QIcon symbolIcon(std::string_view symbol, const QColor& color, int px) {
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(px, px) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(symbolFont(px));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, px, px), Qt::AlignCenter, ligature(symbol));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// ---- SymbolLabel ----

SymbolLabel::SymbolLabel(std::string_view symbol, int px, std::string role, QWidget* parent)
    : QWidget(parent), glyph_(ligature(symbol)), px_(px), role_(std::move(role)) {
  setFixedSize(px, px);
}

void SymbolLabel::setRole(std::string role) {
  role_ = std::move(role);
  update();
}

void SymbolLabel::setSymbol(std::string_view symbol) {
  glyph_ = ligature(symbol);
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(symbolFont(px_));
  painter.setPen(named(role_, this));
  painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

// ---- NBButton ----

NBButton::NBButton(const QString& title, Kind kind, bool fullWidth, QWidget* parent)
    : QPushButton(title, parent), kind_(kind), fullWidth_(fullWidth) {
  setFont(buttonFont());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  spin_.setInterval(30);
  connect(&spin_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 12) % 360;
    update();
  });
}

void NBButton::setSymbol(std::string_view symbol) {
  symbol_ = ligature(symbol);
  updateGeometry();
  update();
}

void NBButton::setBusy(bool busy) {
  busy_ = busy;
  if (busy) {
    spin_.start();
  } else {
    spin_.stop();
  }
  updateGeometry();
  update();
}

QSize NBButton::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(text()) + 32;
  if (!symbol_.isEmpty()) width += 26;
  if (busy_) width += 26;
  return {width, 40};
}

void NBButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QColor tint = named("Primary", this);
  QColor fill = Qt::transparent;
  QColor ink = tint;
  switch (kind_) {
    case Kind::primary:
      fill = tint;
      ink = named("OnPrimary", this);
      break;
    case Kind::secondary:
      fill = named("Surface2", this);
      break;
    case Kind::quiet:
      break;
    case Kind::danger:
      ink = named("Danger", this);
      break;
    case Kind::dangerFill:
      fill = named("Danger", this);
      ink = Qt::white;
      break;
  }
  if (isDown()) fill = fill.alpha() == 0 ? named("Surface2", this) : fill.darker(115);
  if (!isEnabled()) painter.setOpacity(0.45);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 8, 8);
  if (hasFocus() && isEnabled()) {
    QColor ring = tint;
    ring.setAlpha(110);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
  }

  // Symbol, title and progress indicator, centred as one line.
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(text());
  const int symbolWidth = symbol_.isEmpty() ? 0 : 26;
  const int busyWidth = busy_ ? (textWidth > 0 ? 26 : 16) : 0;
  int x = (width() - (symbolWidth + textWidth + busyWidth)) / 2;
  painter.setPen(ink);
  if (!symbol_.isEmpty()) {
    painter.setFont(symbolFont(20));
    painter.drawText(QRect(x, 0, 20, height()), Qt::AlignCenter, symbol_);
    x += symbolWidth;
  }
  painter.setFont(font());
  painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  if (busy_) {
    const QRectF arc(x + textWidth + (textWidth > 0 ? 10 : 0), height() / 2.0 - 8, 16, 16);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(arc, -angle_ * 16, 270 * 16);
  }
}

// ---- Spinner ----

Spinner::Spinner(int px, QWidget* parent) : QWidget(parent), px_(px) {
  setFixedSize(px, px);
  setObjectName("progress");
  timer_.setInterval(30);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 12) % 360;
    update();
  });
  timer_.start();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  QColor track = named("Text3", this);
  track.setAlpha(60);
  painter.setPen(QPen(track, 3));
  painter.drawEllipse(box);
  painter.setPen(QPen(named("Primary", this), 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(box, -angle_ * 16, 100 * 16);
}

// ---- MonogramTile ----

MonogramTile::MonogramTile(const QString& title, int px, QWidget* parent)
    : QWidget(parent), px_(px) {
  setFixedSize(px, px);
  const QString trimmed = title.trimmed();
  letter_ = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
  if (letter_.front().isHighSurrogate() && trimmed.size() > 1) letter_ = trimmed.left(2);
  // A fixed colour per title: FNV-1a over its UTF-8.
  std::uint32_t hash = 2166136261u;
  for (const char c : title.toUtf8()) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  tile_ = static_cast<int>(hash % kTiles.size());
}

void MonogramTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(pick(kTiles[static_cast<std::size_t>(tile_)], schemeOf(this)));
  painter.drawRoundedRect(QRectF(rect()), px_ * 0.25, px_ * 0.25);
  QFont f = buttonFont();
  f.setPixelSize(static_cast<int>(px_ * 0.48));
  painter.setFont(f);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, letter_);
}

// ---- ItemRow ----

ItemRow::ItemRow(const QString& title, const std::optional<QString>& subtitle, bool favorite,
                 bool compact, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, compact ? 2 : 4, 0, compact ? 2 : 4);
  row->setSpacing(12);
  row->addWidget(new MonogramTile(title, compact ? 24 : 32, this));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* name = label(title, bodyFont(), "Text", this);
  name->setObjectName("title");
  lines->addWidget(name);
  if (subtitle && !subtitle->isEmpty()) {
    auto* sub = label(*subtitle, nbFont(5), "Text2", this);
    sub->setObjectName("subtitle");
    lines->addWidget(sub);
  }
  row->addLayout(lines, 1);
  if (favorite) {
    auto* star = new SymbolLabel("star.fill", 16, "Warning", this);
    star->setObjectName("favorite");
    row->addWidget(star);
  }
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---- EmptyState ----

EmptyState::EmptyState(const QString& title, std::string_view symbol, const QString& description,
                       QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 24, 32, 24);
  column->setSpacing(10);
  column->addStretch(1);
  auto* icon = new SymbolLabel(symbol, 44, "Text3", this);
  icon->setObjectName("symbol");
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* heading = label(title, nbFont(2), "Text", this);
  heading->setObjectName("emptyTitle");
  heading->setAlignment(Qt::AlignCenter);
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* text = label(description, nbFont(5), "Text2", this);
  text->setObjectName("emptyDescription");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addStretch(1);
}

QLabel* label(const QString& text, const QFont& font, std::string role, QWidget* parent) {
  auto* l = new RoleLabel(text, std::move(role), parent);
  l->setFont(font);
  return l;
}

// ---- FormSection ----

namespace {

// The card of a section: the surface colour, rounded, with a hairline border.
class Card : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(named("Border", this), 1));
    painter.setBrush(named("Surface", this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

class Separator : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(14, 0, 0, 0), named("Border", this));
  }
};

}  // namespace

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  header_ = label(header, nbFont(7), "Text2", this);
  header_->setContentsMargins(14, 0, 14, 0);
  header_->setVisible(!header.isEmpty());
  column->addWidget(header_);
  card_ = new Card(this);
  rows_ = new QVBoxLayout(card_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  column->addWidget(card_);
  card_->hide();
  clearRows_ = new QVBoxLayout;
  clearRows_->setContentsMargins(0, 4, 0, 0);
  clearRows_->setSpacing(8);
  column->addLayout(clearRows_);

  footerRow_ = new QWidget(this);
  auto* footer = new QHBoxLayout(footerRow_);
  footer->setContentsMargins(14, 0, 14, 0);
  footer->setSpacing(6);
  footerSymbol_ = new SymbolLabel("exclamationmark.octagon", 16, "Danger", footerRow_);
  footerSymbol_->setObjectName("footerSymbol");
  footer->addWidget(footerSymbol_, 0, Qt::AlignTop);
  footer_ = label({}, nbFont(7), "Text2", footerRow_);
  footer_->setWordWrap(true);
  footer->addWidget(footer_, 1);
  footerRow_->hide();
  column->addWidget(footerRow_);
}

void FormSection::addRow(QWidget* row) {
  if (rows_->count() > 0) rows_->addWidget(new Separator(card_));
  auto* holder = new QWidget(card_);
  auto* pad = new QVBoxLayout(holder);
  pad->setContentsMargins(14, 8, 14, 8);
  pad->addWidget(row);
  rows_->addWidget(holder);
  card_->show();
}

void FormSection::addClearRow(QWidget* row) {
  clearRows_->addWidget(row);
}

void FormSection::setFooter(const QString& text, std::string role, std::string_view symbol) {
  footer_->setText(text);
  static_cast<RoleLabel*>(footer_)->setRole(role);
  footerSymbol_->setVisible(!symbol.empty());
  if (!symbol.empty()) {
    footerSymbol_->setSymbol(symbol);
    footerSymbol_->setRole(role);
  }
  footerRow_->setVisible(!text.isEmpty());
}

}  // namespace nb_autofill::design
