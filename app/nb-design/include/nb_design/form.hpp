// The form kit the screens are built of: a grouped form of sections, a navigation stack, sheets,
// the alert that shows the model's error message, the empty state, and the small controls
// (switch, segmented control, disclosure, spinner). Screens keep their widgets and show or hide
// them by phase, so focus and typed text survive.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "nb_design/theme.hpp"
#include "nb_design/typography.hpp"

class QVBoxLayout;
class QHBoxLayout;
class QStackedWidget;
class QLabel;
class QTimer;
class QButtonGroup;
class QLineEdit;

namespace nb_design {

class Text;
class SymbolLabel;

// A section of a grouped form: an optional header, its rows on a rounded Surface card with hairline
// separators, an optional footer.
class FormSection : public QWidget {
  Q_OBJECT

 public:
  explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);
  void setHeader(const QString& header);
  void setFooter(const QString& footer, Role role = Role::Text2);
  void clearFooter();
  Text* header() const { return header_; }
  Text* footer() const { return footer_; }
  // A row of the card; the widget is kept and can be hidden (its separator goes with it).
  QWidget* addRow(QWidget* row);
  // A row with a label at the leading edge and a value at the trailing edge.
  QWidget* addLabeledRow(const QString& label, QWidget* value);
  // The rows stand on the form's background, edge to edge.
  void setPlain(bool plain);
  // Extra space above and below the card's content.
  void setExtraPadding(int px);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateSeparators();
  Text* header_;
  QWidget* card_;
  QVBoxLayout* rows_;
  Text* footer_;
  std::vector<QWidget*> rowWidgets_;
  std::vector<QWidget*> separators_;
  bool plain_ = false;
};

// A scrolling grouped form on the Bg colour, its sections in a column of at most maxWidth.
class FormView : public QScrollArea {
 public:
  explicit FormView(QWidget* parent = nullptr, int maxWidth = 640);
  FormSection* addSection(const QString& header = {});
  // Any widget between the sections.
  void addWidget(QWidget* widget);
  QWidget* column() const { return column_; }

 private:
  QWidget* column_;
  QVBoxLayout* layout_;
};

// A page of a NavStack, told when it comes on screen and when it goes off screen (popped,
// covered by a push, or its stack is taken down).
class NavPage : public QWidget {
  Q_OBJECT

 public:
  explicit NavPage(const QString& title = {}, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  // Asks the stack that holds the page to pop it.
  void dismiss();
  bool onScreen() const { return onScreen_; }
  // Whether the stack offers Back while this page is on top (a page can hold something that
  // going back would throw away).
  bool backAllowed() const { return backAllowed_; }
  void setBackAllowed(bool allowed);

 Q_SIGNALS:
  void titleChanged();
  void backAllowedChanged();
  void dismissRequested();

 protected:
  virtual void appeared() {}
  virtual void disappeared() {}

 private:
  friend class NavStack;
  void setOnScreen(bool on);
  QString title_;
  bool onScreen_ = false;
  bool backAllowed_ = true;
};

// A navigation stack: a bar with the top page's title and a Back button, and the pages. Popping
// deletes the page, so going back discards its state.
class NavStack : public QWidget {
  Q_OBJECT

 public:
  explicit NavStack(NavPage* root, QWidget* parent = nullptr);
  ~NavStack() override;
  void push(NavPage* page);
  // Back: refused while the top page does not allow it.
  void pop();
  // These go whatever the pages allow: the caller or the page itself decides.
  void popToRoot();
  NavPage* top() const;
  int depth() const { return static_cast<int>(pages_.size()); }
  NavPage* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }
  QAbstractButton* backButton() const;

 Q_SIGNALS:
  void changed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void remove();
  std::vector<NavPage*> pages_;
  QWidget* bar_;
  QAbstractButton* back_;
  Text* title_;
  QStackedWidget* stack_;
};

// A window-modal dialog that can refuse Esc and the close button (while something runs).
class Sheet : public QDialog {
 public:
  explicit Sheet(QWidget* parent, const QString& title = {});
  void setRefusesClose(bool refuses) { refusesClose_ = refuses; }
  bool refusesClose() const { return refusesClose_; }
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool refusesClose_ = false;
};

// The "Nimbrale" alert over a window, shown exactly while the message is set. OK, Esc and closing
// it call `clear`; when the message clears, every open copy closes.
class MessageAlert : public QObject {
  Q_OBJECT

 public:
  MessageAlert(QWidget* host, std::function<void()> clear);
  ~MessageAlert() override;
  void show(const std::optional<QString>& message);
  // The open alert, if any (tests press its button).
  QDialog* dialog() const { return dialog_; }
  QString shownText() const;

 private:
  QPointer<QWidget> host_;
  std::function<void()> clear_;
  QPointer<QDialog> dialog_;
  QLabel* text_ = nullptr;
};

// The platform's empty state: a large symbol, a title and a description, centred.
class EmptyState : public QWidget {
 public:
  EmptyState(std::string_view symbol, const QString& title, const QString& description,
             QWidget* parent = nullptr);
  void set(std::string_view symbol, const QString& title, const QString& description);
  Text* title() const { return title_; }
  Text* description() const { return description_; }

 private:
  SymbolLabel* symbol_;
  Text* title_;
  Text* description_;
};

// A toggle switch, checkable; its title (if any) is drawn before it.
class Switch : public QAbstractButton {
 public:
  explicit Switch(const QString& title = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A segmented control: one of several labelled segments is selected.
class Segmented : public QWidget {
  Q_OBJECT

 public:
  explicit Segmented(const QStringList& labels, QWidget* parent = nullptr);
  int selected() const;
  void setSelected(int index);
  QAbstractButton* segment(int index) const;

 Q_SIGNALS:
  void selectedChanged(int index);

 private:
  QButtonGroup* group_;
};

// A disclosure group: a title with a chevron that shows or hides its content (collapsed first).
class Disclosure : public QWidget {
 public:
  Disclosure(const QString& title, QWidget* content, QWidget* parent = nullptr);
  bool expanded() const;
  void setExpanded(bool expanded);
  QAbstractButton* toggle() const { return toggle_; }

 private:
  QAbstractButton* toggle_;
  QWidget* content_;
};

// An indeterminate progress indicator, optionally with a label after it.
class Spinner : public QWidget {
 public:
  explicit Spinner(int size = 20, QWidget* parent = nullptr);
  void setRole(Role role) {
    role_ = role;
    update();
  }
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  QSize sizeHint() const override { return {size_, size_}; }
  // One turn of the spinner's arcs at this phase (0-1), for painting elsewhere.
  static void paint(QPainter& painter, const QRectF& rect, const QColor& color, double phase);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  Role role_ = Role::Text2;
  QColor color_;
  QTimer* timer_;
  int step_ = 0;
};

// A spinner with a label, centred in a row ("Connecting to the server…").
QWidget* progressRow(const QString& label, QWidget* parent = nullptr, bool small = false);

// Return (or Enter) pressed anywhere inside `scope` clicks its default button: the first of the
// buttons given, in the order given, that is visible and enabled. A field's Return that nothing
// else takes reaches it; one that submits by itself is marked with submitsOnReturn.
void setDefaultButton(QWidget* scope, QAbstractButton* button);
// The field's own returnPressed is its Return: the key goes no further, so no default button
// runs the same action a second time.
void submitsOnReturn(QLineEdit* field);

// Identifier and accessible name in one call: objectName = identifier.
template <class W>
W* identified(W* widget, const char* identifier, const QString& accessibleName = {}) {
  widget->setObjectName(QString::fromLatin1(identifier));
  if (!accessibleName.isEmpty()) widget->setAccessibleName(accessibleName);
  return widget;
}

}  // namespace nb_design
