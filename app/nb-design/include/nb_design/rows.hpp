// Item rows and secret fields: the monogram tile, the list row of an item (a widget and a
// painter for list delegates), the labelled field row, the secret text in coloured runs or
// masked, the password row that reveals for 30 s at most, and the one-time-code row with its
// countdown ring.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QWidget>

#include "nb_base/secret.hpp"
#include "nb_design/theme.hpp"
#include "nb_kit_platform/clock.hpp"

class QHBoxLayout;
class QPainter;
class QVariantAnimation;

namespace nb_design {

class Text;
class SelectableText;
class NBIconButton;
class NBCopyButton;

class MonogramTile : public QWidget {
 public:
  MonogramTile(const QString& title, int size, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  // The letter, the tile number (1-8), the letter's size and the corner radius.
  struct Look {
    QString letter;
    int tile;
    double letterPx;
    double radius;
  };
  static Look lookOf(const QString& title, int size);
  static void paint(QPainter& painter, const QRectF& rect, const QString& title,
                    const Colors& colors);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
};

// The list row of an item. paint() and sizeHint() serve list delegates too.
class ItemRow : public QWidget {
 public:
  struct Data {
    QString title;
    std::optional<QString> subtitle;
    bool favorite = false;
    bool compact = false;
  };
  explicit ItemRow(Data data, QWidget* parent = nullptr);
  void setData(Data data);
  const Data& data() const { return data_; }
  QSize sizeHint() const override;

  static QSize sizeHint(const Data& data, int width);
  static void paint(QPainter& painter, const QRect& rect, const Data& data, const Colors& colors);
  // "Title, subtitle, Favourite": what a screen reader says for the row.
  static QString accessibleText(const Data& data);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Data data_;
};

// A label (upper case, Text2) over a value widget, with trailing actions; at least 60 px high.
class FieldRow : public QWidget {
 public:
  FieldRow(const QString& label, QWidget* value, QWidget* parent = nullptr);
  void addAction(QWidget* action);
  Text* label() const { return label_; }
  QWidget* value() const { return value_; }

 private:
  Text* label_;
  QWidget* value_;
  QHBoxLayout* actions_;
};

// A secret: revealed, its runs of letters, digits and symbols in Text, SecretDigit and
// SecretSymbol, selectable; hidden, ten bullets, "Hidden" to a screen reader.
class SecretText : public QWidget {
 public:
  SecretText(const nb_base::SecretString& value, bool revealed, QWidget* parent = nullptr);
  void set(const nb_base::SecretString& value, bool revealed);
  bool revealed() const { return revealed_; }
  SelectableText* text() const { return text_; }

 private:
  SelectableText* text_;
  bool revealed_ = false;
};

// A secret field that reveals on demand and hides itself again after 30 s, when the window stops
// being active, and when its value changes.
class PasswordFieldRow : public FieldRow {
 public:
  static constexpr std::chrono::seconds kRevealFor{30};
  PasswordFieldRow(const QString& label, const nb_base::SecretString& value,
                   std::function<void()> copy, QWidget* parent = nullptr);
  ~PasswordFieldRow() override;
  void setValue(const nb_base::SecretString& value);
  bool revealed() const { return revealed_; }
  void setRevealed(bool revealed);
  NBIconButton* revealButton() const { return reveal_; }
  NBCopyButton* copyButton() const { return copyButton_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  QString label_;
  nb_base::SecretString value_;
  SecretText* secret_;
  NBIconButton* reveal_;
  NBCopyButton* copyButton_;
  bool revealed_ = false;
  std::optional<nb_kit_platform::Scheduler::TimerId> hideTimer_;
};

// The countdown ring, 28 × 28 px: a Surface3 track and the arc of remaining ÷ period in Primary,
// in Accent from 5 s down; changes animate over 1 s.
class CountdownRing : public QWidget {
 public:
  CountdownRing(int remaining, int period, QWidget* parent = nullptr);
  void set(int remaining, int period);
  static double fraction(int remaining, int period);
  static Role arcRole(int remaining);
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int remaining_;
  int period_;
  double shown_;
  QVariantAnimation* animation_;
};

class TOTPRow : public FieldRow {
 public:
  TOTPRow(const QString& code, int remaining, int period, std::function<void()> copy,
          QWidget* parent = nullptr);
  void set(const QString& code, int remaining, int period);
  CountdownRing* ring() const { return ring_; }
  Text* seconds() const { return seconds_; }
  Text* codeText() const { return code_; }

 private:
  void refreshMotion();
  Text* code_;
  Text* seconds_;
  CountdownRing* ring_;
};

}  // namespace nb_design
