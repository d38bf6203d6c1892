// Display components: the brand mark and lockup, banners, status pills, the QR code and its card,
// and the confirmation code that two devices compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "nb_base/secret.hpp"
#include "nb_design/theme.hpp"

class QVBoxLayout;

namespace nb_design {

class Text;
class SelectableText;

// The mark on its 48-unit grid, size × size px; hidden from accessibility.
class NBMark : public QWidget {
 public:
  explicit NBMark(int size, QWidget* parent = nullptr);
  // The mark's shapes in a size × size square.
  static void paint(QPainter& painter, double size, const Colors& colors);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Mark and wordmark "nimbrale" in a row, drawn as one accessible element, "Nimbrale".
class NBLockup : public QWidget {
 public:
  explicit NBLockup(double scale, QWidget* parent = nullptr);
  double markSize() const { return 32 * scale_; }
  double spacing() const { return 10 * scale_; }
  QFont wordmarkFont() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double scale_;
};

class NBBanner : public QWidget {
 public:
  enum class Kind : std::uint8_t { info, warn, bad };
  NBBanner(Kind kind, const QString& title, std::optional<QString> message,
           QWidget* actions = nullptr, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  void setMessage(std::optional<QString> message);
  // The symbol, its colour and the background of a kind.
  struct Look {
    std::string_view symbol;
    Role glyph;
    Role background;
  };
  static Look lookOf(Kind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  Text* title_;
  Text* message_;
};

class StatusPill : public QWidget {
 public:
  enum class Kind : std::uint8_t { ok, wait, off, bad };
  StatusPill(Kind kind, const QString& text, QWidget* parent = nullptr);
  void set(Kind kind, const QString& text);
  struct Look {
    std::string_view symbol;
    Role text;
    Role background;
  };
  static Look lookOf(Kind kind);
  QString shownText() const;  // upper case
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  QString text_;
};

// The QR code of a text, black on white, filling its square. When no code holds the text it
// shows the "qrcode" symbol and says "QR code could not be drawn". The text may carry a Secret
// Key: it is kept in wiping storage and never in the accessible tree.
class QRCodeView : public QWidget {
 public:
  explicit QRCodeView(const nb_base::SecretString& payload, QWidget* parent = nullptr);
  ~QRCodeView() override;
  bool drawable() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

// The code in a 256 px frame on a white card (4 px padding, 10 px radius, Border outline), white
// in both schemes; the card's accessible name is the label.
class QRCard : public QWidget {
 public:
  QRCard(const nb_base::SecretString& payload, const QString& label, QWidget* parent = nullptr);
  QRCodeView* code() const { return code_; }
  static constexpr int kSide = 264;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRCodeView* code_;
};

// A six- to eight-digit code in two halves, codeLarge in Primary, selectable; read out digit by
// digit.
class ConfirmationCode : public QWidget {
  Q_OBJECT

 public:
  explicit ConfirmationCode(const QString& code, QWidget* parent = nullptr);
  void setCode(const QString& code);
  QString shownText() const;

 private:
  SelectableText* text_;
};

}  // namespace nb_design
