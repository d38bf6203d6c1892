/*
 * Builds the AutoFill screens as Qt widgets over the gate, picker and registration objects. Each
 * of those three screens owns its object, starts its work from the event loop, and draws again
 * through render() when changed() arrives. render() reads the state through describe(), so the
 * widgets make few decisions of their own, and input goes back as calls on the object. The
 * configuration and completion screens keep no state and merely run a callback.
 */
#include "nb_autofill/widgets.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/text.hpp"

namespace nb_autofill {
namespace {

using nb_design::NBButton;
using nb_design::NBFont;
using nb_design::qstring;
using nb_design::Role;

// The bar above a screen: a button at each end and the title in the middle.
QWidget* topBar(const QString& title, QWidget* leading, QWidget* trailing, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("topBar");
  auto* grid = new QGridLayout(bar);
  grid->setContentsMargins(10, 8, 10, 8);
  // Equal stretch on the outer columns keeps the title in the middle even when one side has no
  // button.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);
  if (leading) grid->addWidget(leading, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* heading = new nb_design::Text(title, NBFont::headline, Role::Text, bar);
  heading->setObjectName("title");
  grid->addWidget(heading, 0, 1, Qt::AlignCenter);
  if (trailing) grid->addWidget(trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
  bar->setMinimumHeight(52);
  return bar;
}

QWidget* centred(QWidget* child, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* box = new QVBoxLayout(page);
  // Equal stretches above and below share the free height, which centres the child vertically.
  box->addStretch(1);
  box->addWidget(child, 0, Qt::AlignHCenter);
  box->addStretch(1);
  return page;
}

nb_design::EmptyState* emptyState(const EmptyPanel& panel, QWidget* parent) {
  auto* state = new nb_design::EmptyState(panel.symbol, qstring(panel.title),
                                          qstring(panel.description), parent);
  state->setObjectName("emptyState");
  return state;
}

// A field in a form row: no frame of its own, the card is its background.
QLineEdit* formField(const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setFrame(false);
  field->setPlaceholderText(placeholder);
  // The placeholder vanishes once text is typed, so the name is also given to screen readers.
  field->setAccessibleName(placeholder);
  field->setFont(nb_design::styleFont(NBFont::body));
  field->setMinimumHeight(30);
  // A palette, not a style sheet: a sheet repolishes the field through a style of its own.
  QPalette clear = field->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  field->setPalette(clear);
  return field;
}

// A whole list row that reacts to the pointer.
class RowButton : public QAbstractButton {
 public:
  // The layout makes the content a child of the row, so a caller may pass a widget without a
  // parent.
  RowButton(QWidget* inside, QWidget* parent) : QAbstractButton(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(14, 6, 14, 6);
    box->addWidget(inside);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent() depends on that.
    setAttribute(Qt::WA_Hover);
  }
  // The row has no text or icon to measure, so its size comes from the content. With the fixed
  // vertical policy this is also its height.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // An idle row paints nothing and lets the card behind it show through. Keyboard focus is
    // shaded like hovering.
    if (!underMouse() && !isDown() && !hasFocus()) return;
    QPainter painter(this);
    QColor shade = nb_design::Colors::of(this)(Role::Primary);
    // Out of 255, so a pressed row is tinted by about 19 percent and a hovered or focused one by
    // about 9.
    shade.setAlpha(isDown() ? 48 : 24);
    painter.fillRect(rect(), shade);
  }
};

// A choice's text beside its radio button: it wraps, and a click on it picks the choice.
class ChoiceLabel : public QLabel {
 public:
  ChoiceLabel(const QString& text, QRadioButton* radio, QWidget* parent)
      : QLabel(text, parent), radio_(radio) {
    setWordWrap(true);
    setFont(nb_design::styleFont(NBFont::body));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the label does not count, so a press can be taken back by dragging away,
    // as on a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      radio_->click();
  }

 private:
  // Not owned. Both are created under the same parent widget and go away with it.
  QRadioButton* radio_;
};

QWidget* passkeyRowContent(const PickerDescription::Row& row, QWidget* parent) {
  auto* content = new QWidget(parent);
  auto* box = new QHBoxLayout(content);
  box->setContentsMargins(0, 4, 0, 4);
  box->setSpacing(12);
  box->addWidget(new nb_design::SymbolLabel("person.badge.key", 24, Role::Primary, content));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  lines->addWidget(new nb_design::Text(qstring(row.title), NBFont::body, Role::Text, content));
  lines->addWidget(new nb_design::Text(qstring(row.subtitle.value_or("")), NBFont::footnote,
                                       Role::Text2, content));
  box->addLayout(lines, 1);
  // The pointer passes through to the row button underneath; otherwise the content would stand
  // between it and the clicks.
  content->setAttribute(Qt::WA_TransparentForMouseEvents);
  return content;
}

}  // namespace

// ---- the gate ----

AutoFillGateWidget::AutoFillGateWidget(std::shared_ptr<nb_kit::VaultService> vault, bool verifyUser,
                                       std::string reason, std::function<void()> onCancel,
                                       AutoFillServices services, ScreenBuilder content,
                                       QWidget* parent)
    : AutoFillGateWidget(new AutoFillGate(std::move(vault), verifyUser, std::move(reason),
                                          std::move(onCancel), std::move(services)),
                         std::move(content), parent) {
  // The check starts once the gate is on its way to the screen.
  QTimer::singleShot(0, gate_, [g = gate_] { g->check(); });
}

// Takes over an existing gate and does not start its check. The constructor above delegates here
// and then schedules check() itself.
AutoFillGateWidget::AutoFillGateWidget(AutoFillGate* checked, ScreenBuilder content,
                                       QWidget* parent)
    : QWidget(parent), gate_(checked), build_(std::move(content)) {
  setObjectName("autofillGate");
  // The gate now dies with the widget, which empties the QPointers its waiting coroutines test.
  gate_->setParent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* cancel = new NBButton("Cancel", NBButton::Kind::quiet, false, this);
  cancel->setObjectName("cancel");
  connect(cancel, &QAbstractButton::clicked, gate_, [this] { gate_->cancel(); });
  column->addWidget(topBar("Nimbrale", cancel, nullptr, this));

  body_ = new QStackedWidget(this);
  column->addWidget(body_, 1);
  // Connected before the first drawing, so no later change is missed. The first render() shows
  // whatever phase the gate is in already.
  connect(gate_, &AutoFillGate::changed, this, [this] { render(); });
  render();
}

// Builds a page at its first use and keeps it from then on. The page is taken by reference so that
// the matching member is filled and the next call finds it.
void AutoFillGateWidget::showPage(QWidget*& page, QWidget* (AutoFillGateWidget::*make)()) {
  if (page == nullptr) {
    page = (this->*make)();
    body_->addWidget(page);
  }
  body_->setCurrentWidget(page);
}

QWidget* AutoFillGateWidget::makeChecking() {
  auto* page = centred(new nb_design::Spinner(28), body_);
  page->setObjectName("checking");
  return page;
}

QWidget* AutoFillGateWidget::makeNoAccount() {
  // A state made up for the purpose: describe() sets the panel only in this phase, so it can be
  // dereferenced. The 14 days and the empty name have no effect, because describe() returns before
  // it uses them.
  AutoFillGate::State noAccount;
  noAccount.phase = AutoFillGate::Phase::noAccount;
  return emptyState(*describe(noAccount, 14, {}).panel, body_);
}

// Fills the members that render() updates for the locked phase; they are null until this has run.
QWidget* AutoFillGateWidget::makeLocked() {
  auto* locked = new QWidget(body_);
  auto* page = new QVBoxLayout(locked);
  page->setContentsMargins(20, 12, 20, 20);
  auto* form = new nb_design::FormSection({}, locked);
  password_ = formField("Master password", form);
  password_->setObjectName("masterPassword");
  password_->setEchoMode(QLineEdit::Password);
  // Lets eventFilter() see the key presses before the field does.
  password_->installEventFilter(this);
  form->addRow(password_);
  unlock_ = new NBButton("Unlock", NBButton::Kind::primary, true, locked);
  unlock_->setObjectName("unlock");
  page->addSpacing(12);
  biometric_ = new NBButton({}, NBButton::Kind::quiet, true, locked);
  biometric_->setObjectName("unlockWithBiometrics");
  biometric_->setSymbol("faceid");
  page->addWidget(form);
  page->addWidget(unlock_);
  page->addSpacing(4);
  page->addWidget(biometric_);
  // The footer: a message (with its symbol, in the danger colour) or the recheck notice.
  footer_ = new QWidget(locked);
  auto* footerRow = new QHBoxLayout(footer_);
  footerRow->setContentsMargins(14, 8, 14, 0);
  footerRow->setSpacing(6);
  footerSymbol_ = new nb_design::SymbolLabel("exclamationmark.octagon", 15, Role::Danger, footer_);
  footerRow->addWidget(footerSymbol_, 0, Qt::AlignTop);
  footerText_ = (new nb_design::Text({}, NBFont::footnote, Role::Text2, footer_))->wrapping();
  footerText_->setObjectName("footer");
  footerRow->addWidget(footerText_, 1);
  // Hidden until render() has a message or notice to put in it.
  footer_->hide();
  page->addWidget(footer_);
  page->addStretch(1);
  // textEdited reports the user's typing but not changes made by code, so the clear() in render()
  // does not come back here as a new password.
  connect(password_, &QLineEdit::textEdited, gate_, [this](const QString& text) {
    gate_->setPassword(nb_kit::SecretString(text.toStdString()));
  });
  connect(unlock_, &QAbstractButton::clicked, gate_, [this] { gate_->submitPassword(); });
  connect(biometric_, &QAbstractButton::clicked, gate_, [this] { gate_->attemptBiometrics(); });
  return locked;
}

QWidget* AutoFillGateWidget::makeContent() {
  // Runs when the gate is first unlocked, so the protected screen does not exist before that.
  // showPage() keeps the result, which means the builder is called once. release() gives up its
  // ownership, and the stack becomes the parent on the next line.
  content_ = build_ ? build_().release() : new QWidget;
  content_->setParent(body_);
  return content_;
}

bool AutoFillGateWidget::eventFilter(QObject* watched, QEvent* event) {
  // Return submits from the field, also an empty one (the button is disabled then).
  if (watched == password_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      gate_->submitPassword();
      // The key is used up here and does not reach the field.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AutoFillGateWidget::render() {
  const auto& state = gate_->state();
  const int days = static_cast<int>(gate_->services().recheck->interval());
  const GateDescription d = describe(state, days, gate_->services().biometryName);
  switch (d.body) {
    case AutoFillGate::Phase::checking:
      return showPage(checking_, &AutoFillGateWidget::makeChecking);
    case AutoFillGate::Phase::noAccount:
      return showPage(noAccount_, &AutoFillGateWidget::makeNoAccount);
    case AutoFillGate::Phase::locked: {
      // Read before showPage(), which makes the locked page the current one.
      const bool entering = body_->currentWidget() != locked_;
      // Must come first: it creates the widgets that the lines below use.
      showPage(locked_, &AutoFillGateWidget::makeLocked);
      unlock_->setEnabled(d.unlockEnabled);
      unlock_->setBusy(state.busy);
      biometric_->setVisible(d.biometricTitle.has_value());
      if (d.biometricTitle) biometric_->setText(qstring(*d.biometricTitle));
      footer_->setVisible(d.footer.has_value());
      if (d.footer) {
        footerText_->setText(qstring(d.footer->text));
        // The same label serves both uses: an error in the danger colour with the symbol, or the
        // recheck notice in a quiet colour without it.
        footerText_->setRole(d.footer->danger ? Role::Danger : Role::Text2);
        footerSymbol_->setVisible(d.footer->danger);
      }
      // The gate empties its password after an attempt, and the field follows. While the user
      // types, the gate already holds the text, so nothing is erased.
      if (state.password.empty() && !password_->text().isEmpty()) password_->clear();
      // Only on arrival, so later updates, such as those for each typed letter, do not move the
      // focus.
      if (entering) password_->setFocus();
      return;
    }
    // Moving to this phase is what builds the content.
    case AutoFillGate::Phase::unlocked:
      return showPage(content_, &AutoFillGateWidget::makeContent);
  }
}

// ---- the picker ----

CredentialPickerWidget::CredentialPickerWidget(std::shared_ptr<nb_kit::VaultService> vault,
                                               std::vector<std::string> pageURLs,
                                               bool oneTimeCodesOnly,
                                               std::optional<PasskeyListRequest> passkeyRequest,
                                               std::function<void(CredentialPicker::Pick)> onPick,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName("credentialPicker");
  // The picker is a child of this widget, so closing the screen ends it and its coroutine stops at
  // the next test.
  picker_ = new CredentialPicker(std::move(vault), std::move(pageURLs), oneTimeCodesOnly,
                                 std::move(passkeyRequest), std::move(onPick), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 4, 16, 0);
  column->setSpacing(10);

  search_ = new QLineEdit(this);
  search_->setObjectName("search");
  search_->setPlaceholderText("Search");
  search_->setAccessibleName("Search");
  search_->setFont(nb_design::styleFont(NBFont::body));
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(34);
  search_->addAction(
      nb_design::icon("magnifyingglass", nb_design::Colors::of(this)(Role::Text3), 18),
      QLineEdit::LeadingPosition);
  column->addWidget(search_);

  stack_ = new QStackedWidget(this);
  auto* scroll = new QScrollArea(stack_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget(scroll);
  holder->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(holder);
  listLayout_->setContentsMargins(0, 4, 0, 16);
  listLayout_->setSpacing(18);
  // Takes up the spare height, so a short list stays at the top. render() inserts the list in
  // front of it.
  listLayout_->addStretch(1);
  scroll->setWidget(holder);
  stack_->addWidget(scroll);
  // With nothing loaded describe() is certain to give the empty panel. Its text depends only on
  // the one-time-code flag, which never changes here, so the page is built once.
  CredentialPicker::State none;
  emptyPage_ = emptyState(*describe(none, oneTimeCodesOnly, std::nullopt).empty, stack_);
  stack_->addWidget(emptyPage_);
  column->addWidget(stack_, 1);

  // Each change of the text filters the loaded lists again through render().
  connect(search_, &QLineEdit::textChanged, picker_,
          [this](const QString& text) { picker_->setSearch(text); });
  connect(picker_, &CredentialPicker::changed, this, [this] { render(); });
  // Runs after the constructor has returned, and not at all if the picker is gone by then.
  QTimer::singleShot(0, picker_, [p = picker_] { p->load(); });
  render();
}

void CredentialPickerWidget::render() {
  const auto d = describe(picker_->state(), picker_->oneTimeCodesOnly(), picker_->passkeyRequest());
  if (d.empty) {
    stack_->setCurrentWidget(emptyPage_);
    return;
  }
  // The scroll area was added to the stack first and so has index 0.
  stack_->setCurrentIndex(0);
  // The list is built anew for each change. Deleting the old one also takes it out of the layout,
  // and on the first pass the pointer is null, which delete accepts.
  delete list_;
  list_ = new QWidget;
  auto* sections = new QVBoxLayout(list_);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(18);
  for (const auto& section : d.sections) {
    auto* form = new nb_design::FormSection(qstring(section.header), list_);
    form->setObjectName(qstring(section.header));
    for (const auto& row : section.rows) {
      QWidget* inside =
          row.passkey ? passkeyRowContent(row, nullptr)
                      : new nb_design::ItemRow(
                            {qstring(row.title),
                             row.subtitle ? std::optional(qstring(*row.subtitle)) : std::nullopt,
                             row.favorite, false});
      auto* button = new RowButton(inside, form);
      button->setObjectName(qstring(row.objectName));
      // The button has no text of its own, so the title is given to screen readers here.
      button->setAccessibleName(qstring(row.title));
      // The value to pick is copied into the handler, because the description it comes from ends
      // with this call.
      connect(button, &QAbstractButton::clicked, picker_,
              [this, pick = row.pick] { picker_->pick(pick); });
      form->addRow(button);
    }
    sections->addWidget(form);
  }
  // Goes before the stretch, which therefore stays last.
  listLayout_->insertWidget(0, list_);
}

// ---- passkey registration ----

PasskeyRegistrationWidget::PasskeyRegistrationWidget(
    std::shared_ptr<nb_kit::VaultService> vault, PasskeyRegistrationRequest request,
    std::function<void()> onCancel, std::function<void(RegistrationRefusal)> onRefuse,
    std::function<nb_kit::Task<void>(std::optional<std::string>)> onSave, QWidget* parent)
    : QWidget(parent) {
  setObjectName("passkeyRegistration");
  view_ = new PasskeyRegistrationView(std::move(vault), std::move(request), std::move(onCancel),
                                      std::move(onRefuse), std::move(onSave), this);
  // Taken before anything is loaded, which is enough here: the website and account come from the
  // request and do not change. What depends on loading is left to render().
  const auto d = describe(view_->state(), view_->request());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 12, 20, 20);
  column->setSpacing(18);

  auto* about = new nb_design::FormSection(qstring(d.header), this);
  for (const auto& field : d.fields) {
    auto* row = new QWidget(about);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 4, 0, 4);
    box->addWidget(new nb_design::Text(qstring(field.label), NBFont::body, Role::Text, row));
    box->addStretch(1);
    auto* value = new nb_design::Text(qstring(field.value), NBFont::body, Role::Text2, row);
    // Gives the object names "website" and "account".
    value->setObjectName(qstring(field.label).toLower());
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(value);
    about->addRow(row);
  }
  about->setFooter(qstring(d.footer));
  column->addWidget(about);

  saveIn_ = new nb_design::FormSection("Save in", this);
  saveIn_->setObjectName("saveIn");
  // Stays hidden until loading has found a login to choose.
  saveIn_->hide();
  column->addWidget(saveIn_);

  save_ = new NBButton(qstring(d.saveTitle), NBButton::Kind::primary, true, this);
  save_->setObjectName("savePasskey");
  column->addWidget(save_);
  column->addStretch(1);

  // Repeated clicks do no harm, because save() ignores calls before loading is done or while a
  // save runs.
  connect(save_, &QAbstractButton::clicked, view_, [this] { view_->save(); });
  connect(view_, &PasskeyRegistrationView::changed, this, [this] { render(); });
  QTimer::singleShot(0, view_, [v = view_] { v->load(); });
  render();
}

void PasskeyRegistrationWidget::render() {
  const auto d = describe(view_->state(), view_->request());
  saveIn_->setVisible(d.saveIn.has_value());
  // The choices are built once, when the first candidates arrive. Picking one leads back into
  // render() through setTarget(), so rebuilding them would delete the radio button whose signal is
  // still being handled.
  if (d.saveIn && choices_ == nullptr) {
    choices_ = new QWidget(saveIn_);
    auto* box = new QVBoxLayout(choices_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    // Allows one checked button at a time and is deleted together with the choices.
    auto* group = new QButtonGroup(choices_);
    for (const auto& choice : *d.saveIn) {
      // The label wraps, which a radio button's own text cannot: the long automatic choice
      // would widen the window.
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      auto* radio = new QRadioButton(choices_);
      radio->setObjectName(choice.itemID ? "saveIn-" + qstring(*choice.itemID)
                                         : "saveIn-automatic");
      radio->setAccessibleName(qstring(choice.label));
      // With no target set, the automatic choice, which has no item id either, compares equal and
      // starts checked. This happens before the signal is connected, so it does not call
      // setTarget().
      radio->setChecked(choice.itemID == d.selected);
      // The style outlines the indicator in a shade darker than the window: lost on a dark one.
      QPalette outline = radio->palette();
      outline.setColor(QPalette::Window, nb_design::Colors::of(this)(Role::Text3));
      radio->setPalette(outline);
      group->addButton(radio);
      connect(radio, &QRadioButton::toggled, view_, [this, id = choice.itemID](bool on) {
        // A switch sends two signals, one from the button going off and one from the button going
        // on; only the second carries the new target.
        if (on) view_->setTarget(id);
      });
      row->addWidget(radio, 0, Qt::AlignTop);
      row->addWidget(new ChoiceLabel(qstring(choice.label), radio, choices_), 1);
      box->addLayout(row);
    }
    saveIn_->addRow(choices_);
  }
  save_->setEnabled(d.saveEnabled);
  // The title is taken away while saving, and the button shows its busy state instead.
  save_->setText(d.saveBusy ? QString() : qstring(d.saveTitle));
  save_->setBusy(d.saveBusy);
}

// ---- configuration ----

AutoFillConfigurationWidget::AutoFillConfigurationWidget(std::function<void()> onDone,
                                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName("autofillConfiguration");
  // The texts come from the default values of the description; nothing is loaded.
  const ConfigurationDescription d;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* done = new NBButton(qstring(d.doneTitle), NBButton::Kind::quiet, false, this);
  done->setObjectName("done");
  // The callback moves into the handler and lives as long as the connection. An empty one makes
  // the button do nothing.
  connect(done, &QAbstractButton::clicked, this, [onDone = std::move(onDone)] {
    if (onDone) onDone();
  });
  // The bar has no title and no leading button; Done stands alone at the right.
  column->addWidget(topBar({}, nullptr, done, this));
  column->addWidget(emptyState(d.panel, this), 1);
}

// ---- completion ----

CompletionScreen::CompletionScreen(std::function<void()> start, QWidget* parent) : QWidget(parent) {
  setObjectName("completion");
  auto* box = new QVBoxLayout(this);
  box->addWidget(centred(new nb_design::Spinner(28), this));
  // Starts the work once, from the event loop, so the constructor has returned by then. If the
  // screen is destroyed first, the start is dropped.
  QTimer::singleShot(0, this, [start = std::move(start)] {
    if (start) start();
  });
}

}  // namespace nb_autofill
