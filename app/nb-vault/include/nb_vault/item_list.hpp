// The content column's list: a list model over the displayed items, the delegate that draws each
// as an ItemRow, and VaultItemList with its context menu, Delete and Ctrl+C, the confirmation
// before a delete, selection upkeep and the empty state laid over it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include "nb_vault/filter.hpp"
#include "nb_vault/item_actions.hpp"

#include <QMessageBox>

namespace nb_design {
class EmptyState;
}

namespace nb_vault {

class ItemListModel : public QAbstractListModel {
 public:
  enum Roles { IdRole = Qt::UserRole + 1, FavoriteRole, SubtitleRole };
  using QAbstractListModel::QAbstractListModel;
  void setItems(std::vector<nb_kit::ItemSummary> items);
  const std::vector<nb_kit::ItemSummary>& items() const { return items_; }
  // The row of the item with this id; -1 when it is not listed.
  int rowOf(const std::string& id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<nb_kit::ItemSummary> items_;
};

// Draws a row as the design system's ItemRow on Surface, PrimarySoft when selected, with Border
// hairlines; every row has the height of a row with a subtitle, so the view lays out at once.
class ItemRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  static int rowHeight();
};

// The row menu's entries for an item: "Copy password", "Favourite" or "Unfavourite", "Delete".
struct RowMenu {
  QString favoriteTitle;
  std::string_view favoriteSymbol;
};
RowMenu rowMenu(const nb_kit::ItemSummary& item);
// The question asked before a delete.
struct DeleteQuestion {
  QString title;
  QString message;
};
DeleteQuestion deleteQuestion(const QString& title);

class VaultItemList : public QWidget {
  Q_OBJECT

 public:
  VaultItemList(ItemActions& actions, QWidget* parent = nullptr);

  // The rows; a selection that is no longer listed is dropped (not on the first call).
  void setItems(std::vector<nb_kit::ItemSummary> items);
  void setEmpty(const EmptyList& empty);
  const std::optional<std::string>& selection() const { return selection_; }
  void setSelection(std::optional<std::string> id);

  QListView* view() const { return view_; }
  ItemListModel* model() const { return model_; }
  nb_design::EmptyState* emptyState() const { return empty_; }
  // The open delete question, if any (tests answer it).
  QMessageBox* deleteQuestionBox() const { return question_; }

  // The row actions, started on the main thread.
  void copyPassword(const std::string& id);
  void toggleFavorite(const std::string& id);
  // Asks first; deletes on "Delete".
  void askToDelete(const std::string& id);
  // The menu of a row (tests trigger its actions).
  QMenu* rowMenuFor(int row);

 Q_SIGNALS:
  void selectionChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncViewSelection();
  void placeEmpty();

  ItemActions& actions_;
  ItemListModel* model_;
  QListView* view_;
  nb_design::EmptyState* empty_;
  std::optional<std::string> selection_;
  bool itemsSet_ = false;
  bool syncing_ = false;
  QPointer<QMessageBox> question_;
};

}  // namespace nb_vault
