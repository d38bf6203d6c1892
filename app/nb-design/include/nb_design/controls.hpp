// The controls: text buttons in five kinds, text fields, the labelled form field with its hint or
// error, the square icon button and the copy button that confirms a copy for a moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include "nb_design/theme.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_platform/clock.hpp"

class QVariantAnimation;

namespace nb_design {

class Text;
class SymbolLabel;

// A text button of the design system. The whole rounded rectangle is its hit area; disabled it
// keeps its colours at 45% opacity.
class NBButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind : std::uint8_t { primary, secondary, quiet, danger, dangerFill };
  struct KindColors {
    Role label;
    Role fill;
    Role pressedFill;
    std::optional<Role> border;
  };
  static KindColors colorsOf(Kind kind);
  static constexpr double kDisabledOpacity = 0.45;

  NBButton(const QString& title, Kind kind, bool fullWidth, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  void setKind(Kind kind);
  // A leading symbol ("faceid").
  void setSymbol(std::string_view symbol);
  // A small spinner after the title, in the label's colour.
  void setBusy(bool busy);
  bool busy() const { return busy_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
  bool fullWidth_;
  bool busy_ = false;
  QString symbol_;
  double pressed_ = 0;  // 0 → 1 while pressed, eased
  QVariantAnimation* press_;
  QVariantAnimation* spin_;
};

// A button that is only its text, in a role's colour (a link-like secondary action).
class PlainButton : public QAbstractButton {
 public:
  PlainButton(const QString& title, NBFont style, Role role, QWidget* parent = nullptr);
  void setRole(Role role);
  Role role() const { return role_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Role role_;
};

// The text-field look: Surface fill, a 1 px border (Danger when invalid), 12 px padding, at least
// 40 px high; Inter or JetBrains Mono at 15 px.
class NBTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit NBTextField(QWidget* parent = nullptr);
  void setInvalid(bool invalid);
  bool invalid() const { return invalid_; }
  void setMono(bool mono);
  // A masked field.
  void setSecure(bool secure);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();
  bool invalid_ = false;
  bool applying_ = false;
};

// A text area that grows with its text between a minimum and a maximum number of lines, then
// scrolls. Return inserts a line break.
class NBTextArea : public QPlainTextEdit {
 public:
  NBTextArea(int minLines, int maxLines, QWidget* parent = nullptr);
  void setPlaceholder(const QString& text) { setPlaceholderText(text); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int visibleLines() const;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();
  void fit();
  int heightFor(int lines) const;
  int minLines_;
  int maxLines_;
  bool applying_ = false;
};

// A label (upper case, Text2) over its field, and under it the error (with the octagon, Danger)
// or else the hint (Text3). The error turns the field's border Danger.
class NBField : public QWidget {
 public:
  NBField(const QString& label, QWidget* content, QWidget* parent = nullptr);
  void setHint(std::optional<QString> hint);
  void setError(std::optional<QString> error);
  QWidget* content() const { return content_; }
  // What shows under the field: the error, else the hint, else nothing.
  std::optional<QString> shownMessage() const;
  bool showsError() const { return error_.has_value(); }

 private:
  void refresh();
  QWidget* content_;
  Text* label_;
  QWidget* messageRow_;
  SymbolLabel* octagon_;
  Text* message_;
  std::optional<QString> hint_;
  std::optional<QString> error_;
};

// A 40 × 40 button showing a 16 px symbol in a tint; its accessible name and tooltip are its
// label.
class NBIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  NBIconButton(std::string_view symbol, const QString& label, Role tint, QWidget* parent = nullptr);
  void set(std::string_view symbol, const QString& label, Role tint);
  const QString& symbol() const { return symbol_; }
  Role tint() const { return tint_; }
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  Role tint_;
};

// An icon button that runs its copy and then shows "Copied" with a tick for 1.5 s.
class NBCopyButton : public NBIconButton {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kConfirmation{1500};
  NBCopyButton(const QString& label, std::function<void()> copy, QWidget* parent = nullptr);
  ~NBCopyButton() override;
  bool copied() const { return copied_; }

 private:
  void activated();
  void setCopied(bool copied);
  QString label_;
  std::function<void()> copy_;
  bool copied_ = false;
  std::vector<nb_kit_platform::Scheduler::TimerId> timers_;
};

}  // namespace nb_design
