// Text in a type style and a colour role. Every text is plain: titles, device names and error
// texts come from data, and a label would render markup in them.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QTextLayout>

#include "nb_design/theme.hpp"
#include "nb_design/typography.hpp"

namespace nb_design {

class Text : public QLabel {
  Q_OBJECT

 public:
  Text(const QString& text, NBFont style, Role role = Role::Text, QWidget* parent = nullptr);
  // A text that keeps the window's default font (body).
  explicit Text(const QString& text, Role role = Role::Text, QWidget* parent = nullptr);
  void setRole(Role role);
  Role role() const { return role_; }
  // Wraps onto as many lines as it needs.
  Text* wrapping();
  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyRole();
  Role role_;
  bool applying_ = false;
  // What QLabel's height for a width depends on: a wrapped text is laid out anew for every width
  // asked, and a layout asks for the same few widths over and over.
  struct Measure {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    Qt::Alignment alignment;
    bool wordWrap = false;
    int dpi = 0;
    bool operator==(const Measure&) const = default;
  };
  Measure measure() const;
  mutable Measure measured_;
  mutable std::vector<std::pair<int, int>> heights_;  // width, height; the last few
};

// Sets a widget's text colour (WindowText, Text, ButtonText) to a role now and whenever its
// palette changes.
void keepTextRole(QWidget* widget, Role role);

// Text that the user can select with the mouse (or select all with a double click) and copy with
// Ctrl+C or the context menu; the copy goes through the self-clearing clipboard, marked
// concealed. One line; runs of the text may carry their own colour roles.
class SelectableText : public QWidget {
  Q_OBJECT

 public:
  struct Run {
    QString text;
    Role role;
  };
  explicit SelectableText(QWidget* parent = nullptr);

  void setRuns(std::vector<Run> runs);
  void setText(const QString& text, Role role = Role::Text);
  QString text() const;
  void setStyle(NBFont style);
  void setTextFont(const QFont& font);
  // Not selectable: shown only (the mask of a hidden secret).
  void setSelectable(bool selectable);

  // The selected part; all of it after selectAll().
  QString selectedText() const;
  void selectAll();
  void clearSelection();
  // Copies the selection (everything when nothing is selected) through the secure clipboard.
  void copy();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void relayout();
  int cursorAt(const QPoint& point) const;
  std::vector<Run> runs_;
  QTextLayout layout_;
  bool selectable_ = true;
  int anchor_ = 0;
  int position_ = 0;
};

}  // namespace nb_design
