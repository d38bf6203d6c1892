/*
 * Shows the selected item and keeps its one-time code current. Showing the view or changing its
 * item starts a load, which stores the item and its passkeys and rebuilds the scrolled content
 * from them. A one-second timer then updates the code in place, rebuilding just when the code
 * appears or disappears. generation_ numbers the loads, so a late result is dropped; hiding the
 * view drops the load and stops the timer. Saving an edit or deleting a passkey goes through
 * ItemActions and then reloads. The column keeps one detail view and reuses it for later
 * selections.
 */
#include "nb_vault/detail_view.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_platform/passkey_rules.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"
#include "nb_vault/detail.hpp"
#include "nb_vault/edit.hpp"
#include "nb_vault/edit_view.hpp"

namespace nb_vault {

using nb_design::qstring;

using nb_design::NBFont;
using nb_design::Role;
using nb_design::Text;

namespace {

// The rounded Surface card with its Border outline that holds the fields and each section.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent = nullptr) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    // No vertical margin, so that a Rule sits flush between two rows; PasskeyRow brings its own 10
    // above and below, and the notes card sets other margins.
    layout_->setContentsMargins(16, 0, 16, 0);
    layout_->setSpacing(0);
  }
  QVBoxLayout* rows() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto c = nb_design::Colors::of(this);
    // The pen is centred on its path, so half a pixel of inset keeps the outline inside: a card
    // 100 wide gets a path from 0.5 to 99.5 and a stroke from 0 to 100.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c(Role::Border), 1));
    p.setBrush(c(Role::Surface));
    p.drawRoundedRect(r, 16, 16);
  }

 private:
  QVBoxLayout* layout_;
};

class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), nb_design::Colors::of(this)(Role::Border));
  }
};

class Chip : public QWidget {
 public:
  // The label is painted and not a child widget, so the accessible name is what a screen reader
  // gets.
  Chip(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    setAccessibleName(label);
  }
  QSize sizeHint() const override {
    const QFontMetrics m(nb_design::styleFont(NBFont::footnote));
    // 10 on the left and right, 4 above and below: a font height of 16 gives a chip 24 high with
    // ends of radius 12. paintEvent() must use the same font, or the text no longer fits.
    return {m.horizontalAdvance(label_) + 20, m.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto c = nb_design::Colors::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(c(Role::PrimarySoft));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(c(Role::Primary));
    p.setFont(nb_design::styleFont(NBFont::footnote));
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
};

// Adding the card to the layout moves it from the parent it was made with to the section.
QWidget* titledSection(const QString& title, Card* card, QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new Text(title.toUpper(), NBFont::captionCaps, Role::Text2, section));
  layout->addWidget(card);
  return section;
}

}  // namespace

// ---- TagChips and PasskeyRow ----

TagChips::TagChips(const std::vector<std::string>& tags, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tagChips"));
  auto* flow = new FlowRow(6, this);
  for (const auto& tag : tags)
    flow->addWidget(new Chip(qstring(tag), this));
  // Chips wrap, so the height depends on the width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

PasskeyRow::PasskeyRow(const nb_kit::PasskeySummary& passkey, QWidget* parent) : QWidget(parent) {
  const auto lines = passkeyLines(passkey);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 10, 0, 10);
  row->setSpacing(12);
  row->addWidget(new nb_design::SymbolLabel("person.badge.key", 20, Role::Primary, this), 0,
                 Qt::AlignTop);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(2);
  stack->addWidget(new Text(lines.name, NBFont::body, Role::Text, this));
  stack->addWidget(new Text(lines.rpID, NBFont::subhead, Role::Text2, this));
  stack->addWidget(new Text(lines.created, NBFont::footnote, Role::Text2, this));
  row->addLayout(stack, 1);
  setAccessibleName(lines.name + QStringLiteral(", ") + lines.rpID + QStringLiteral(", ") +
                    lines.created);
}

// ---- ItemDetailView ----

ItemDetailView::ItemDetailView(ItemActions& actions, std::string itemID, QWidget* parent)
    : QWidget(parent), actions_(actions), itemID_(std::move(itemID)) {
  setObjectName(QStringLiteral("itemDetail"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 8, 16, 8);
  bar->addStretch(1);
  edit_ = nb_design::identified(
      new nb_design::NBButton(QStringLiteral("Edit"), nb_design::NBButton::Kind::secondary, false,
                              this),
      "editItem", QStringLiteral("Edit"));
  // Disabled until a load has found the item.
  edit_->setEnabled(false);
  connect(edit_, &QAbstractButton::clicked, this, &ItemDetailView::openEditor);
  bar->addWidget(edit_);
  layout->addLayout(bar);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setBackgroundRole(QPalette::Window);
  layout->addWidget(scroll_, 1);
  // Builds an empty page for now; the first load comes with the first showEvent().
  rebuild();
}

// The timer's callback holds a raw this, so it must not outlast the view.
ItemDetailView::~ItemDetailView() {
  stopCode();
}

QString ItemDetailView::title() const {
  return item_ ? qstring(item_->title) : QString();
}

// The same id does nothing. A hidden view just notes the new id, since showEvent() loads it; until
// a load finishes, the former item stays in place.
void ItemDetailView::setItemID(std::string itemID) {
  if (itemID == itemID_) return;
  itemID_ = std::move(itemID);
  if (isVisible()) reload();
}

void ItemDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reload();
}

void ItemDetailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ++generation_;  // the load in flight is dropped
  stopCode();
}

// Raising the number first outdates a load still in flight: if load 4 resumes after load 5 has
// begun, it finds 5 in generation_ and returns without touching the view.
void ItemDetailView::reload() {
  (void)load(QPointer<ItemDetailView>(this), ++generation_);
}

// Static, with a QPointer, because the view can be destroyed during either co_await. After each
// one self must be tested before its generation is read.
Task<void> ItemDetailView::load(QPointer<ItemDetailView> self, std::uint64_t generation) {
  auto& service = self->actions_.vault();
  // A copy, as itemID_ can change, or vanish with the view, while the load waits.
  const std::string id = self->itemID_;
  auto item = co_await service.item(id);
  if (!self || self->generation_ != generation) co_return;
  auto passkeys = co_await nb_kit_platform::passkeysInItem(self->actions_.vault(), id);
  if (!self || self->generation_ != generation) co_return;
  // Compared before item_ is overwritten below. A save that changes just the title leaves the
  // secret equal, so the code on display and its running timer are kept.
  const bool secretChanged =
      (item ? item->totp : std::nullopt) != (self->item_ ? self->item_->totp : std::nullopt);
  self->item_ = item ? std::optional(std::move(*item)) : std::nullopt;
  // Passkeys that could not be read are shown as none.
  self->passkeys_ = passkeys ? std::move(*passkeys) : std::vector<nb_kit::PasskeySummary>{};
  self->edit_->setEnabled(self->item_.has_value());
  // Must precede rebuild(), which would otherwise show the former item's code under the new title.
  if (secretChanged || !self->item_) self->code_.reset();
  self->rebuild();
  // The timer is also missing after a hide, even with the same secret. For a newly shown secret
  // this builds the content a second time: first without the code row, then with it once tick()
  // has a code.
  if (secretChanged || !self->codeTimer_) self->restartCode();
  Q_EMIT self->titleChanged();
  Q_EMIT self->loaded();
}

// codeScheduler_ is set together with codeTimer_ in tick(), so a held timer implies a scheduler.
void ItemDetailView::stopCode() {
  if (codeTimer_) codeScheduler_->stop(*codeTimer_);
  codeTimer_.reset();
}

// Ticks at once, so the code does not wait a second to appear.
void ItemDetailView::restartCode() {
  stopCode();
  codeSecret_ = item_ ? item_->totp : std::nullopt;
  tick();
}

// Computes the code for now and starts the timer for the next tick. Without a secret it starts
// none, which ends the chain.
void ItemDetailView::tick() {
  // This timer has fired, so its id is dropped before anything could try to stop it.
  codeTimer_.reset();
  if (!codeSecret_) {
    if (code_) {
      code_.reset();
      rebuild();
    }
    return;
  }
  // A secret that gives no code removes the row, but the timer goes on and the next tick tries
  // again.
  auto code = actions_.vault().totp(*codeSecret_, nb_design::env().now());
  const bool had = code_.has_value();
  code_ = code ? std::optional(std::move(*code)) : std::nullopt;
  // Rebuilding replaces the widgets, so it is kept for a code that appears or disappears. From 30
  // to 29 seconds just the row's values change, and the rest of the content stays untouched.
  if (had != code_.has_value()) {
    rebuild();
  } else if (code_ && codeRow_) {
    codeRow_->set(qstring(code_->code.view()), static_cast<int>(code_->secondsRemaining),
                  static_cast<int>(code_->period));
  }
  // Stopped on the scheduler it was started on, whatever the environment holds by then.
  codeScheduler_ = &nb_design::env().scheduler();
  codeTimer_ = codeScheduler_->start(std::chrono::seconds(1), [this] { tick(); });
}

void ItemDetailView::copy(const QString& value) {
  nb_design::env().clipboard().copy(value);
}

// Builds new content from item_, passkeys_ and code_, then swaps it into the scroll area. Without
// an item the page is empty.
void ItemDetailView::rebuild() {
  // Both point into the content about to go, and the new content may have no such rows; tick()
  // relies on a null codeRow_ then.
  passwordRow_ = nullptr;
  codeRow_ = nullptr;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("itemDetailContent"));
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  if (item_) {
    auto* column = new QWidget(content);
    column->setMaximumWidth(640);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(16, 20, 16, 20);
    stack->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new nb_design::MonogramTile(qstring(item_->title), 36, column));
    auto* heading = new Text(qstring(item_->title), NBFont::title, Role::Text, column);
    heading->setObjectName(QStringLiteral("itemTitle"));
    header->addWidget(heading, 1);
    stack->addLayout(header);

    if (!item_->tags.empty()) stack->addWidget(new TagChips(item_->tags, column));

    auto* card = new Card(column);
    card->setObjectName(QStringLiteral("fieldsCard"));
    // detailRows() gives a code row just when code_ is set and a password row just when the item
    // has one, so the cases below dereference both without a test.
    for (const auto& row : detailRows(*item_, code_.has_value())) {
      if (row.ruleBefore) card->rows()->addWidget(new Rule(card));
      switch (row.kind) {
        case DetailRow::Kind::signInWith: {
          auto* value = new QWidget(card);
          auto* line = new QHBoxLayout(value);
          line->setContentsMargins(0, 0, 0, 0);
          line->setSpacing(6);
          line->addWidget(new nb_design::SymbolLabel("person.badge.key", 16, Role::Text, value));
          line->addWidget(new Text(row.value, NBFont::body, Role::Text, value), 1);
          card->rows()->addWidget(new nb_design::FieldRow(row.label, value, card));
          break;
        }
        case DetailRow::Kind::username: {
          auto* value = new nb_design::SelectableText(card);
          value->setObjectName(QStringLiteral("detailUsername"));
          value->setText(row.value);
          value->setStyle(NBFont::body);
          auto* field = new nb_design::FieldRow(row.label, value, card);
          const QString username = row.value;
          field->addAction(new nb_design::NBCopyButton(
              QStringLiteral("Copy username"), [this, username] { copy(username); }, field));
          card->rows()->addWidget(field);
          break;
        }
        case DetailRow::Kind::password: {
          // The button keeps a SecretString and makes a QString of it at the moment of copying.
          const nb_kit::SecretString password = *item_->password;
          passwordRow_ = new nb_design::PasswordFieldRow(
              row.label, password, [this, password] { copy(qstring(password.view())); }, card);
          card->rows()->addWidget(passwordRow_);
          break;
        }
        case DetailRow::Kind::totp: {
          const QString code = qstring(code_->code.view());
          // Copying reads code_ at the click: the row outlives a code, so a captured one would be
          // out of date after the period ends.
          codeRow_ = new nb_design::TOTPRow(
              code, static_cast<int>(code_->secondsRemaining), static_cast<int>(code_->period),
              [this] {
                if (code_) copy(qstring(code_->code.view()));
              },
              card);
          card->rows()->addWidget(codeRow_);
          break;
        }
        case DetailRow::Kind::website: {
          auto* value = new Text(row.value, NBFont::body, Role::Primary, card);
          value->setTextInteractionFlags(Qt::NoTextInteraction);
          auto* field = new nb_design::FieldRow(row.label, value, card);
          const QString url = row.value;
          field->addAction(new nb_design::NBCopyButton(
              QStringLiteral("Copy website"), [this, url] { copy(url); }, field));
          card->rows()->addWidget(field);
          break;
        }
      }
    }
    // An item with no fields would leave the card without height.
    if (card->rows()->count() == 0) card->setMinimumHeight(24);
    stack->addWidget(card);

    if (!passkeys_.empty()) {
      auto* keys = new Card(column);
      for (const auto& passkey : passkeys_) {
        auto* row = new PasskeyRow(passkey, keys);
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // The passkey is captured by value, as a reload may replace passkeys_ while the menu or
        // the question is open.
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, passkey](QPoint at) {
          auto* menu = new QMenu(this);
          menu->setAttribute(Qt::WA_DeleteOnClose);
          auto* remove =
              menu->addAction(nb_design::icon("trash", nb_design::Colors::of(this)(Role::Danger)),
                              QStringLiteral("Delete passkey"));
          connect(remove, &QAction::triggered, this,
                  [this, passkey] { askToDeletePasskey(passkey); });
          menu->popup(row->mapToGlobal(at));
        });
        keys->rows()->addWidget(row);
      }
      stack->addWidget(titledSection(QStringLiteral("Passkeys"), keys, column));
    }

    if (item_->notes && !item_->notes->empty()) {
      auto* notesCard = new Card(column);
      notesCard->setObjectName(QStringLiteral("detailNotes"));
      notesCard->rows()->setContentsMargins(16, 12, 16, 12);
      // One selectable line each: every copy of them goes through the self-clearing clipboard.
      for (const auto& line : qstring(item_->notes->view()).split(u'\n')) {
        // split() keeps empty parts, so "a\n\nb" gives three lines and the blank one stays.
        auto* notes = new nb_design::SelectableText(notesCard);
        notes->setText(line);
        notes->setStyle(NBFont::body);
        notesCard->rows()->addWidget(notes);
      }
      stack->addWidget(titledSection(QStringLiteral("Notes"), notesCard, column));
    }
    stack->addStretch(1);
    // The column takes the width up to its 640, and the empty stretch gets the remainder: in a
    // view 900 wide, 260 stay free on the right.
    outer->addWidget(column, 1);
    outer->addStretch(0);
  }
  // setWidget() would delete the former content at once. Taking it out first allows deleteLater(),
  // since a handler of one of its widgets may still be running.
  auto* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content_ = content;
  if (old) old->deleteLater();
}

void ItemDetailView::openEditor() {
  // A second click while the sheet exists does nothing.
  if (!item_ || editor_) return;
  auto* sheet = new ItemEditView(
      *item_, actions_,
      [self = QPointer<ItemDetailView>(this)](nb_kit::ItemDetail edited) -> Task<bool> {
        if (!self) co_return false;
        // Fetched before the co_await, because the view may be gone afterwards.
        auto& actions = self->actions_;
        const bool saved = co_await actions.save(std::move(edited));
        // Reloads after a failed save too, so the view shows what the vault holds. The result is
        // returned even when the view is gone.
        if (self) self->reload();
        co_return saved;
      },
      this);
  editor_ = sheet;
  sheet->open();
}

void ItemDetailView::askToDeletePasskey(const nb_kit::PasskeySummary& passkey) {
  // One question at a time: a newer one replaces the older.
  if (question_) question_->close();
  const auto q = passkeyQuestion(passkey);
  auto* box = new QMessageBox(QMessageBox::Warning, q.title, q.title, QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("confirmDeletePasskey"));
  // The texts contain site and user names, which the default text format could take for markup.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(q.message);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  auto* remove = box->addButton(q.confirm, QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("confirmDeletePasskeyButton"));
  auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Escape and Return both lead to Cancel, so deleting takes a deliberate choice.
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  // The box stays open after this method returns, so the id is copied out of the caller's
  // reference.
  const nb_kit::Bytes id = passkey.credentialID;
  // The connection ends with the view, so view is set when the coroutine starts; after the
  // co_await it must be tested again. Arguments carry the values, as captures would die with the
  // temporary lambda.
  connect(remove, &QAbstractButton::clicked, this, [self = QPointer<ItemDetailView>(this), id] {
    [](QPointer<ItemDetailView> view, nb_kit::Bytes credential) -> Task<void> {
      auto& actions = view->actions_;
      const bool deleted = co_await actions.deletePasskey(std::move(credential));
      if (deleted && view) view->reload();
    }(self, id);
  });
  question_ = box;
  box->open();
}

// ---- ItemDetailColumn ----

ItemDetailColumn::ItemDetailColumn(ItemActions& actions, QWidget* parent)
    : QStackedWidget(parent), actions_(actions) {
  placeholder_ = new nb_design::EmptyState("key", QStringLiteral("Select an item"), {}, this);
  placeholder_->setObjectName(QStringLiteral("selectAnItem"));
  addWidget(placeholder_);
}

void ItemDetailColumn::setSelection(const std::optional<std::string>& id) {
  if (!id) {
    // Covering the detail view hides it, which drops its load and stops its timer; it is kept for
    // the next selection.
    setCurrentWidget(placeholder_);
    return;
  }
  if (!detail_) {
    detail_ = new ItemDetailView(actions_, *id, this);
    addWidget(detail_);
  } else {
    // Set before the view is made current: coming from the placeholder it is still hidden, so the
    // new item is loaded once, by its showEvent(). An already visible view reloads right here.
    detail_->setItemID(*id);
  }
  setCurrentWidget(detail_);
}

}  // namespace nb_vault
