/*
 * Shows the vault's items as a list with painted rows, a context menu, keyboard commands and a
 * delete confirmation. The widget keeps the selection as an item id, not a row, so it can outlive
 * a model reset. setItems() and setSelection() push that id into the view, while the view's
 * selection signal brings the user's picks back; the syncing_ flag keeps a push from echoing as a
 * pick. Commands are handed to ItemActions without waiting for their results.
 */
#include "nb_vault/item_list.hpp"

#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/theme.hpp"

namespace nb_vault {

using nb_design::qstring;

using nb_design::Colors;
using nb_design::Role;

namespace {

nb_design::ItemRow::Data rowData(const nb_kit::ItemSummary& item) {
  nb_design::ItemRow::Data data;
  data.title = qstring(item.title);
  if (item.username) data.subtitle = qstring(*item.username);
  data.favorite = item.favorite;
  return data;
}

constexpr int kRowPadding = 16;

}  // namespace

// ---- model ----

void ItemListModel::setItems(std::vector<nb_kit::ItemSummary> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

// Searches from the front and returns -1 for an id that isn't in the list; callers use that as
// their test for an item that has gone.
int ItemListModel::rowOf(const std::string& id) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].id == id) return static_cast<int>(i);
  return -1;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself an item and has no rows below it.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return qstring(item.title);
    case Qt::AccessibleTextRole:
      return nb_design::ItemRow::accessibleText(rowData(item));
    case IdRole:
      return qstring(item.id);
    case FavoriteRole:
      return item.favorite;
    case SubtitleRole:
      // A missing username gives an invalid QVariant rather than an empty string. paint() tests
      // for that and leaves the subtitle unset.
      return item.username ? QVariant(qstring(*item.username)) : QVariant();
    default:
      return {};
  }
}

// ---- delegate ----

int ItemRowDelegate::rowHeight() {
  // Measured from a sample row with two texts, so a row without a username gets the same height as
  // one that has it.
  return nb_design::ItemRow::sizeHint({QStringLiteral("A"), QStringLiteral("a"), false, false}, 320)
      .height();
}

// No width of its own: the view gives each row the viewport's width, which the width of the first
// row hinted before the scroll bar appeared would overflow.
QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {0, rowHeight()};
}

void ItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const Colors colors = Colors::of(option.widget);
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->save();
  painter->fillRect(option.rect, colors(selected ? Role::PrimarySoft : Role::Surface));
  // QRect::bottom() is top + height - 1, so the one-pixel divider covers the row's own last line:
  // a row at top 0 with height 50 has it at y = 49.
  painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                    colors(Role::Border));
  nb_design::ItemRow::Data data;
  data.title = index.data(Qt::DisplayRole).toString();
  const QVariant subtitle = index.data(ItemListModel::SubtitleRole);
  if (subtitle.isValid()) data.subtitle = subtitle.toString();
  data.favorite = index.data(ItemListModel::FavoriteRole).toBool();
  // Only the content is inset; the background and divider above span the whole row. A row 320 wide
  // leaves 288 for the content.
  nb_design::ItemRow::paint(*painter, option.rect.adjusted(kRowPadding, 0, -kRowPadding, 0), data,
                            colors);
  painter->restore();
}

// ---- presenter parts ----

RowMenu rowMenu(const nb_kit::ItemSummary& item) {
  if (item.favorite) return {QStringLiteral("Unfavourite"), "star.slash"};
  return {QStringLiteral("Favourite"), "star"};
}

DeleteQuestion deleteQuestion(const QString& title) {
  return {QStringLiteral("Delete \u201c%1\u201d?").arg(title),
          QStringLiteral("It is removed from this computer and, at the next sync, from your other "
                         "devices.")};
}

// ---- the list ----

VaultItemList::VaultItemList(ItemActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions) {
  setObjectName(QStringLiteral("itemList"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model_ = new ItemListModel(this);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("itemListView"));
  view_->setAccessibleName(QStringLiteral("Items"));
  view_->setModel(model_);
  view_->setItemDelegate(new ItemRowDelegate(view_));
  // The view may then measure one row and reuse the result, which holds because sizeHint() ignores
  // the index.
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Key presses go to the focused view, not to this widget. The filter sees them before the view's
  // own handling does.
  view_->installEventFilter(this);
  layout->addWidget(view_);
  empty_ = new nb_design::EmptyState("key", {}, {}, this);
  empty_->hide();

  // The selection model comes with setModel(), so this connection has to follow it.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // During a push selection_ already holds the wanted value. Without this return, a push for an
    // id that has no row would clear the view and then wipe selection_ as if the user had
    // deselected it.
    if (syncing_) return;
    const auto rows = view_->selectionModel()->selectedRows();
    std::optional<std::string> id;
    if (!rows.isEmpty()) id = rows.first().data(ItemListModel::IdRole).toString().toStdString();
    if (id == selection_) return;
    selection_ = std::move(id);
    Q_EMIT selectionChanged();
  });
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = view_->indexAt(at);
    if (!index.isValid()) return;
    // The position is in viewport coordinates, as indexAt() expects, so it is mapped from the
    // viewport and not from the view.
    if (QMenu* menu = rowMenuFor(index.row())) menu->popup(view_->viewport()->mapToGlobal(at));
  });
}

// The first call keeps a selection whose item is missing, so an id chosen before the items were
// loaded isn't lost. Later calls treat a missing id as a removed item: they clear the selection
// and emit the signal. An id "x" absent from the first list stays selected, but is dropped if the
// second list lacks it too.
void VaultItemList::setItems(std::vector<nb_kit::ItemSummary> items) {
  model_->setItems(std::move(items));
  const bool upkeep = itemsSet_;
  itemsSet_ = true;
  if (upkeep && selection_ && model_->rowOf(*selection_) < 0) {
    selection_.reset();
    // The view is brought in line before the signal, so a slot that looks at either finds the same
    // state.
    syncViewSelection();
    Q_EMIT selectionChanged();
  } else {
    syncViewSelection();
  }
  empty_->setVisible(model_->rowCount() == 0);
  placeEmpty();
}

void VaultItemList::setEmpty(const EmptyList& empty) {
  empty_->set(empty.symbol, empty.title, empty.description);
  placeEmpty();
}

// Accepts an id that isn't in the list. The view then shows no selection until a later setItems()
// brings the item in. Setting the current value again emits nothing.
void VaultItemList::setSelection(std::optional<std::string> id) {
  if (id == selection_) return;
  selection_ = std::move(id);
  syncViewSelection();
  Q_EMIT selectionChanged();
}

void VaultItemList::syncViewSelection() {
  syncing_ = true;
  const int row = selection_ ? model_->rowOf(*selection_) : -1;
  if (row >= 0) {
    const QModelIndex index = model_->index(row);
    // Moves the current index along with the selection, so arrow keys continue from the selected
    // row.
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    view_->selectionModel()->clear();
  }
  syncing_ = false;
}

// The empty state lies over the view outside the layout, so it has to be placed by hand after a
// resize or a change of text. It leaves 16 pixels on each side unless its hint needs more, and
// never exceeds the widget. Width 300 with hint 200 gives w = 268 at x = 16; width 200 with hint
// 240 gives w = 200 at x = 0.
void VaultItemList::placeEmpty() {
  const QSize hint = empty_->sizeHint();
  const int w = std::min(width(), std::max(hint.width(), width() - 32));
  empty_->setGeometry((width() - w) / 2, (height() - hint.height()) / 2, w, hint.height());
  empty_->raise();
}

void VaultItemList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeEmpty();
}

void VaultItemList::copyPassword(const std::string& id) {
  (void)actions_.copyPassword(id);
}

void VaultItemList::toggleFavorite(const std::string& id) {
  (void)actions_.toggleFavorite(id);
}

void VaultItemList::askToDelete(const std::string& id) {
  const int row = model_->rowOf(id);
  // The item can have been removed while the menu was open; then there is nothing to ask about.
  if (row < 0) return;
  // At most one question stands at a time: a new request closes the earlier box.
  if (question_) question_->close();
  const auto question =
      deleteQuestion(qstring(model_->items()[static_cast<std::size_t>(row)].title));
  auto* box = new QMessageBox(QMessageBox::Warning, question.title, question.message,
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("confirmDeleteItem"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The item's title is part of the text, and a title containing markup must appear as typed.
  box->setTextFormat(Qt::PlainText);
  box->setText(question.title);
  box->setInformativeText(question.message);
  auto* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("confirmDelete"));
  auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelDelete"));
  // Return and Escape both land on Cancel, so deleting takes a deliberate choice.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // Captures the id, not the row: the items may be replaced while the box is open, and the row
  // could then belong to another item.
  connect(remove, &QAbstractButton::clicked, this, [this, id] { (void)actions_.deleteItem(id); });
  question_ = box;
  box->open();
}

QMenu* VaultItemList::rowMenuFor(int row) {
  if (row < 0 || row >= model_->rowCount()) return nullptr;
  const auto& item = model_->items()[static_cast<std::size_t>(row)];
  // A copy, because item refers into the model's vector, which setItems() can replace while the
  // menu is still open.
  const std::string id = item.id;
  const Colors colors = Colors::of(this);
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* copy =
      menu->addAction(nb_design::icon("key", colors(Role::Text)), QStringLiteral("Copy password"));
  connect(copy, &QAction::triggered, this, [this, id] { copyPassword(id); });
  const auto fav = rowMenu(item);
  auto* favorite =
      menu->addAction(nb_design::icon(fav.favoriteSymbol, colors(Role::Text)), fav.favoriteTitle);
  connect(favorite, &QAction::triggered, this, [this, id] { toggleFavorite(id); });
  menu->addSeparator();
  auto* remove =
      menu->addAction(nb_design::icon("trash", colors(Role::Danger)), QStringLiteral("Delete"));
  connect(remove, &QAction::triggered, this, [this, id] { askToDelete(id); });
  return menu;
}

bool VaultItemList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      if (selection_) copyPassword(*selection_);
      // Consumed even with nothing selected. Otherwise the view would run its own copy, which puts
      // the current row's display text, here the title, on the clipboard.
      return true;
    }
    // With a modifier held, these keys go on to the view as usual.
    if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) &&
        key->modifiers() == Qt::NoModifier) {
      if (selection_) askToDelete(*selection_);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace nb_vault
