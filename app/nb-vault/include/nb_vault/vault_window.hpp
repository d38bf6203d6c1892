// The vault window: the sidebar of categories and tags with the account footer, the item list
// with its search and the toolbar, the detail column, and the sheet for a new item. Its state
// (filter, search, sheet, columns) starts afresh with each window; the selected item lives in the
// scene's storage and outlives a lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include "nb_kit/defaults.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/filter.hpp"
#include "nb_vault/item_actions.hpp"

class QListWidget;
class QLineEdit;

namespace nb_kit_flows {
class SyncController;
}
namespace nb_design {
class NBIconButton;
class SymbolLabel;
class Text;
}  // namespace nb_design

namespace nb_vault {

class VaultItemList;
class ItemDetailColumn;

// What the window reads of the application model; the owner calls itemsChanged() and
// serverChanged() when those change.
struct VaultSource {
  std::function<const std::vector<nb_kit::ItemSummary>&()> items;
  std::function<std::string()> serverURL;
  nb_kit_flows::SyncController* sync = nullptr;
  std::function<void()> lock;
  // The window scene's saved state: the selected item's id under kSelectionKey. None: the
  // selection lasts as long as the window.
  std::shared_ptr<nb_kit::Defaults> scene;
  // The sync status strip under the list, and the Settings window's opener.
  std::function<QWidget*()> statusFooter;
  std::function<void()> openSettings;
};

class SidebarAccountFooter : public QWidget {
 public:
  explicit SidebarAccountFooter(std::function<void()> openSettings, QWidget* parent = nullptr);
  void set(const AccountFooter& footer);
  nb_design::Text* line1() const { return line1_; }
  nb_design::Text* line2() const { return line2_; }
  nb_design::SymbolLabel* symbol() const { return symbol_; }

 private:
  nb_design::SymbolLabel* symbol_;
  nb_design::Text* line1_;
  nb_design::Text* line2_;
};

class VaultWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kSelectionKey = "vault.selection";

  VaultWindow(VaultSource source, ItemActions& actions, QWidget* parent = nullptr);
  ~VaultWindow() override;

  void itemsChanged();
  void serverChanged();

  const std::optional<VaultFilter>& filter() const { return filter_; }
  void setFilter(std::optional<VaultFilter> filter);
  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  // Presents and focuses the search field; its text stays.
  void find();
  void newItem();
  void toggleSidebar();
  bool sidebarShown() const;

  QListWidget* sidebar() const { return sidebar_; }
  SidebarAccountFooter* footer() const { return footer_; }
  VaultItemList* list() const { return list_; }
  ItemDetailColumn* detail() const { return detail_; }
  QLineEdit* searchField() const { return searchField_; }
  nb_design::Text* columnTitle() const { return columnTitle_; }
  nb_design::NBIconButton* sidebarButton() const { return sidebarButton_; }
  nb_design::NBIconButton* syncButton() const { return syncButton_; }
  ItemEditView* editor() const { return editor_; }
  QSplitter* splitter() const { return splitter_; }

  // The vault window that has the focus now, if any: the one "Find…" acts on.
  static VaultWindow* focused();

 Q_SIGNALS:
  void focusedChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshSidebar();
  void refreshList();
  void refreshSync();

  VaultSource source_;
  ItemActions& actions_;
  ItemSearch search_items_;
  std::optional<VaultFilter> filter_ = VaultFilter::category(VaultCategory::all);
  QString search_;
  bool updatingSidebar_ = false;

  QSplitter* splitter_;
  QWidget* sidebarColumn_;
  QListWidget* sidebar_;
  SidebarAccountFooter* footer_;
  VaultItemList* list_;
  ItemDetailColumn* detail_;
  QLineEdit* searchField_;
  nb_design::Text* columnTitle_;
  nb_design::NBIconButton* sidebarButton_;
  nb_design::NBIconButton* syncButton_;
  QPointer<ItemEditView> editor_;
};

// The Edit menu's "Find…" (Ctrl+F): enabled while a vault window has the focus, and acting on it.
class VaultCommands : public QObject {
 public:
  explicit VaultCommands(QObject* parent = nullptr);
  QAction* find() const { return find_; }
  void refresh();

 private:
  QAction* find_;
};

}  // namespace nb_vault
