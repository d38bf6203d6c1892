/*
 * Builds the main vault window: a toolbar over a sidebar of filters, an item list and a detail
 * column, plus the application-wide Find action. The data comes in through the callbacks of
 * source_. itemsChanged takes one snapshot of the items into search_items_, and the sidebar and
 * the list are both worked out from it, so a new filter or search text needs no new fetch. The
 * selection runs one way, from the list to the scene store and the detail. Living windows enter
 * themselves in a shared list, which focused() scans to find the window that Find should act on.
 */
#include "nb_vault/vault_window.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWindow>

#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/item_list.hpp"

namespace nb_vault {

using nb_design::NBFont;
using nb_design::Role;
using nb_design::Text;

namespace {

// Data keys of a sidebar row. A header row sets HeaderRole and leaves the other three unset;
// ordinary rows do the reverse, so an absent HeaderRole reads as false.
enum SidebarRole { FilterRole = Qt::UserRole + 1, CountRole, SymbolRole, HeaderRole };

// A sidebar row: the symbol in the theme's Primary, the title in Text, the badge in Text2; the
// selected row on PrimarySoft.
class SidebarDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The header gets two more pixels because paint moves its caption down, away from the
    // categories above.
    return {option.rect.width(), index.data(HeaderRole).toBool() ? 34 : 32};
  }
  // Draws from both edges inwards: the symbol takes a fixed place on the left, the badge its own
  // width on the right, and the title what is left between them. The view uses the same painter
  // for the next rows, so each way out has to restore it.
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto c = nb_design::Colors::of(option.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The inset of 1 above and below turns a row of 32 into a highlight 30 high, with a gap of 2
    // between neighbours.
    const QRect r = option.rect.adjusted(8, 1, -8, -1);
    if (index.data(HeaderRole).toBool()) {
      p->setFont(nb_design::styleFont(NBFont::captionCaps));
      p->setPen(c(Role::Text2));
      p->drawText(r.adjusted(8, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                  index.data(Qt::DisplayRole).toString().toUpper());
      p->restore();
      return;
    }
    // The base class's paint is not called, so the selected background exists only if it is drawn
    // here, and before the symbol and the text that lie on it.
    if (option.state.testFlag(QStyle::State_Selected)) {
      p->setPen(Qt::NoPen);
      p->setBrush(c(Role::PrimarySoft));
      p->drawRoundedRect(QRectF(r), 8, 8);
    }
    p->setFont(nb_design::iconFont(18));
    p->setPen(c(Role::Primary));
    p->drawText(QRect(r.left() + 8, r.top(), 20, r.height()), Qt::AlignCenter,
                nb_design::ligature(index.data(SymbolRole).toString().toStdString()));
    const int count = index.data(CountRole).toInt();
    // The edge up to which the title may reach; a badge moves it left. For a row 200 wide at x 0,
    // r runs from 8 to 191 and this is 183. A badge 14 wide starts at 169 and leaves 161, so the
    // title starts at 44 and is 117 wide.
    int right = r.right() - 8;
    p->setFont(nb_design::styleFont(NBFont::footnote));
    if (count > 0) {
      const QString badge = QString::number(count);
      const int w = QFontMetrics(p->font()).horizontalAdvance(badge);
      p->setPen(c(Role::Text2));
      p->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                  badge);
      right -= w + 8;
    }
    const QFont font = nb_design::styleFont(NBFont::body);
    p->setFont(font);
    p->setPen(c(Role::Text));
    // A long badge in a narrow row could make the width negative; it is held at 0, and the title
    // is then cut short to fit.
    const QRect title(r.left() + 36, r.top(), std::max(0, right - r.left() - 36), r.height());
    p->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                              Qt::ElideRight, title.width()));
    p->restore();
  }
};

// The id becomes the object name, by which the tests find a button. With a null id the button
// stays unnamed.
nb_design::NBIconButton* toolbarIcon(std::string_view symbol, const QString& title, const char* id,
                                     QWidget* parent) {
  auto* b = new nb_design::NBIconButton(symbol, title, Role::Primary, parent);
  if (id) b->setObjectName(QString::fromLatin1(id));
  return b;
}

// The living windows in the order they were made. The pointers own nothing: the constructor of
// VaultWindow adds one and the destructor takes it out. There is no lock, so it belongs to the GUI
// thread like the widgets themselves.
std::vector<VaultWindow*>& windows() {
  static std::vector<VaultWindow*> all;
  return all;
}

}  // namespace

// ---- SidebarAccountFooter ----

SidebarAccountFooter::SidebarAccountFooter(std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("sidebarAccountFooter"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 12);
  layout->setSpacing(8);
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("footerDivider"));
  divider->setFrameShape(QFrame::HLine);
  // A hairline in the border colour, as the forms draw theirs, not the style's dark rule.
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  nb_design::keepTextRole(divider, Role::Border);
  layout->addWidget(divider);
  auto* status = new QHBoxLayout;
  status->setSpacing(8);
  symbol_ = new nb_design::SymbolLabel("laptopcomputer", 20, Role::Text2, this);
  status->addWidget(symbol_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(0);
  line1_ = new Text({}, NBFont::subheadStrong, Role::Text, this);
  line2_ = new Text({}, NBFont::footnote, Role::Text2, this);
  // Wrapped, so that a long server name or the local state stays inside a narrow sidebar.
  line1_->setWordWrap(true);
  line2_->setWordWrap(true);
  lines->addWidget(line1_);
  lines->addWidget(line2_);
  // The stretch gives the two lines all the width beside the symbol, which the wrapping needs to
  // work with.
  status->addLayout(lines, 1);
  layout->addLayout(status);
  auto* settings =
      nb_design::identified(new nb_design::NBButton(QStringLiteral("Settings\u2026"),
                                                    nb_design::NBButton::Kind::quiet, false, this),
                            "openSettings", QStringLiteral("Settings\u2026"));
  settings->setSymbol("gear");
  // The callback may be empty, in which case the button is shown but a click does nothing.
  connect(settings, &QAbstractButton::clicked, this, [openSettings = std::move(openSettings)] {
    if (openSettings) openSettings();
  });
  layout->addWidget(settings, 0, Qt::AlignLeft);
}

// Writes every part on each call, so nothing of the signed-in state is left over after signing
// out, or the other way round.
void SidebarAccountFooter::set(const AccountFooter& footer) {
  symbol_->setSymbol(footer.symbol);
  symbol_->setRole(footer.primary ? Role::Primary : Role::Text2);
  line1_->setText(footer.line1);
  line1_->setToolTip(footer.line1);
  line2_->setText(footer.line2);
}

// ---- VaultWindow ----

VaultWindow::VaultWindow(VaultSource source, ItemActions& actions, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), actions_(actions) {
  setObjectName(QStringLiteral("vaultWindow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The toolbar.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("vaultToolbar"));
  auto* tools = new QHBoxLayout(bar);
  tools->setContentsMargins(8, 6, 8, 6);
  tools->setSpacing(4);
  sidebarButton_ =
      toolbarIcon("sidebar.left", QStringLiteral("Hide Sidebar"), "toggleSidebar", bar);
  connect(sidebarButton_, &QAbstractButton::clicked, this, &VaultWindow::toggleSidebar);
  tools->addWidget(sidebarButton_);
  tools->addStretch(1);
  searchField_ =
      nb_design::identified(new nb_design::NBTextField(bar), "search", QStringLiteral("Search"));
  searchField_->setPlaceholderText(QStringLiteral("Search"));
  searchField_->setClearButtonEnabled(true);
  searchField_->setFixedWidth(240);
  connect(searchField_, &QLineEdit::textChanged, this, &VaultWindow::setSearch);
  tools->addWidget(searchField_);
  auto* add = toolbarIcon("plus", QStringLiteral("New item"), "newItem", bar);
  connect(add, &QAbstractButton::clicked, this, &VaultWindow::newItem);
  tools->addWidget(add);
  syncButton_ =
      toolbarIcon("arrow.triangle.2.circlepath", QStringLiteral("Sync now"), "syncNow", bar);
  // The state is asked again at the moment of the click, so a controller that is missing, signed
  // out or already syncing starts nothing. The result is dropped; isSyncingChanged brings the
  // button up to date.
  connect(syncButton_, &QAbstractButton::clicked, this, [this] {
    if (source_.sync && source_.sync->isLoggedIn() && !source_.sync->isSyncing())
      (void)source_.sync->sync(nb_kit_flows::SyncController::Trigger::manual);
  });
  tools->addWidget(syncButton_);
  auto* lock = toolbarIcon("lock", QStringLiteral("Lock"), "lock", bar);
  connect(lock, &QAbstractButton::clicked, this, [this] {
    if (source_.lock) source_.lock();
  });
  tools->addWidget(lock);
  layout->addWidget(bar);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  // Dragging the handle cannot squeeze a column to nothing, so the sidebar goes away only through
  // toggleSidebar, which keeps the button's title in step.
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(1);

  // The sidebar.
  sidebarColumn_ = new QWidget(splitter_);
  sidebarColumn_->setMinimumWidth(170);
  sidebarColumn_->setMaximumWidth(280);
  auto* side = new QVBoxLayout(sidebarColumn_);
  side->setContentsMargins(0, 8, 0, 0);
  side->setSpacing(0);
  sidebar_ = new QListWidget(sidebarColumn_);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setAccessibleName(QStringLiteral("Sidebar"));
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
  sidebar_->setBackgroundRole(QPalette::Window);
  sidebar_->viewport()->setBackgroundRole(QPalette::Window);
  // The filter travels through the row as text: refreshSidebar stores its rawValue and parse turns
  // it back here. With no row selected the filter is none, which setFilter takes as a value like
  // the others.
  connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
    // Rebuilding the rows changes the selection too. Without this check refreshSidebar would reset
    // the filter that it is about to show.
    if (updatingSidebar_) return;
    const auto selected = sidebar_->selectedItems();
    std::optional<VaultFilter> filter;
    if (!selected.isEmpty())
      filter = VaultFilter::parse(selected.first()->data(FilterRole).toString().toStdString());
    setFilter(filter);
  });
  side->addWidget(sidebar_, 1);
  footer_ = new SidebarAccountFooter(source_.openSettings, sidebarColumn_);
  side->addWidget(footer_);

  // The content column.
  auto* content = new QWidget(splitter_);
  content->setMinimumWidth(260);
  content->setMaximumWidth(440);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  columnTitle_ = new Text({}, NBFont::headline, Role::Text, content);
  columnTitle_->setObjectName(QStringLiteral("columnTitle"));
  columnTitle_->setContentsMargins(16, 10, 16, 10);
  column->addWidget(columnTitle_);
  list_ = new VaultItemList(actions_, content);
  column->addWidget(list_, 1);
  // Both the callback and the widget it returns may be absent; the column then ends with the list.
  if (source_.statusFooter) {
    if (QWidget* status = source_.statusFooter()) column->addWidget(status);
  }

  detail_ = new ItemDetailColumn(actions_, splitter_);
  // The order of these calls is the order from left to right, and the index in setStretchFactor
  // and the three sizes below count on it. Only the detail has a stretch factor, so it takes the
  // extra width when the window grows.
  splitter_->addWidget(sidebarColumn_);
  splitter_->addWidget(content);
  splitter_->addWidget(detail_);
  splitter_->setStretchFactor(2, 1);
  splitter_->setSizes({200, 320, 480});
  layout->addWidget(splitter_, 1);

  // The stored selection is put back before the signal is connected, so restoring it does not
  // write it again. For the same reason the detail has to be told by hand.
  if (source_.scene) list_->setSelection(source_.scene->string(kSelectionKey));
  detail_->setSelection(list_->selection());
  // No selection removes the key instead of storing an empty text, so the next launch starts with
  // nothing selected.
  connect(list_, &VaultItemList::selectionChanged, this, [this] {
    if (const auto& id = list_->selection(); source_.scene && id) {
      source_.scene->set(kSelectionKey, *id);
    } else if (source_.scene) {
      source_.scene->remove(kSelectionKey);
    }
    detail_->setSelection(list_->selection());
  });

  auto* hide = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), this);
  connect(hide, &QShortcut::activated, this, &VaultWindow::toggleSidebar);
  auto* syncKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  // The shortcut belongs to the window and works even while the button is hidden, and click() does
  // not look at visibility. The check keeps Ctrl+R quiet when signed out.
  connect(syncKey, &QShortcut::activated, syncButton_, [this] {
    if (syncButton_->isVisible() && syncButton_->isEnabled()) syncButton_->click();
  });
  if (source_.sync) {
    connect(source_.sync, &nb_kit_flows::SyncController::isLoggedInChanged, this,
            &VaultWindow::refreshSync);
    connect(source_.sync, &nb_kit_flows::SyncController::isSyncingChanged, this,
            &VaultWindow::refreshSync);
  }
  // The signals tell only of later changes, so the first state is filled in by hand. This has to
  // follow the building of the widgets that the refreshes write to, and the window joins the
  // shared list only when it is complete.
  refreshSync();
  serverChanged();
  itemsChanged();
  windows().push_back(this);
}

VaultWindow::~VaultWindow() {
  // Without this, focused() would follow a pointer to a deleted window.
  std::erase(windows(), this);
}

void VaultWindow::refreshSync() {
  // Also false when there is no controller, which is why the code below may use source_.sync after
  // testing signedIn alone.
  const bool signedIn = source_.sync && source_.sync->isLoggedIn();
  syncButton_->setVisible(signedIn);
  syncButton_->setEnabled(signedIn && !source_.sync->isSyncing());
  footer_->set(accountFooter(source_.serverURL ? source_.serverURL() : std::string(), signedIn));
}

void VaultWindow::serverChanged() {
  // The footer shows the server, and refreshSync reads its address anew on each call.
  refreshSync();
}

void VaultWindow::itemsChanged() {
  // The snapshot has to be replaced first, since both refreshes read it. Without an items callback
  // the vault counts as empty.
  search_items_ = ItemSearch(source_.items ? source_.items() : std::vector<nb_kit::ItemSummary>{});
  refreshSidebar();
  refreshList();
}

// Makes all rows again from the snapshot and marks the one that matches filter_. The flag covers
// the whole rebuild, from clear() to setSelected, because both ends change the selection.
void VaultWindow::refreshSidebar() {
  updatingSidebar_ = true;
  sidebar_->clear();
  const auto bar = nb_vault::sidebar(search_items_.items());
  QListWidgetItem* selected = nullptr;
  const auto add = [&](const SidebarRow& row) {
    auto* item = new QListWidgetItem(row.title, sidebar_);
    item->setData(FilterRole, QString::fromStdString(row.filter.rawValue()));
    item->setData(CountRole, row.count);
    item->setData(SymbolRole,
                  QString::fromUtf8(row.symbol.data(), static_cast<qsizetype>(row.symbol.size())));
    // The delegate paints the count, so a screen reader learns it only from here: a row "Work"
    // with 3 items reads "Work, 3", and a count of 0 is left out as in the painted badge.
    item->setData(
        Qt::AccessibleTextRole,
        row.count > 0 ? QStringLiteral("%1, %2").arg(row.title).arg(row.count) : row.title);
    if (filter_ && *filter_ == row.filter) selected = item;
  };
  for (const auto& row : bar.categories)
    add(row);
  if (!bar.tags.empty()) {
    auto* header = new QListWidgetItem(QStringLiteral("Tags"), sidebar_);
    header->setData(HeaderRole, true);
    header->setData(Qt::AccessibleTextRole, header->text());
    // Without flags the header can be neither selected nor reached by keyboard, so the selection
    // handler does not meet a row that has no filter.
    header->setFlags(Qt::NoItemFlags);
    for (const auto& row : bar.tags)
      add(row);
  }
  // Stays null when no filter is set or no row matches it any more, as after the last item with a
  // tag is gone; filter_ is left as it is.
  if (selected) selected->setSelected(true);
  updatingSidebar_ = false;
}

void VaultWindow::refreshList() {
  columnTitle_->setText(title(filter_));
  // The second argument says whether the vault holds items at all, whatever the filter and search
  // leave, so that an empty vault can be told from a search without hits.
  list_->setEmpty(emptyList(search_, !search_items_.items().empty(), filter_));
  list_->setItems(search_items_.displayed(filter_, search_));
}

// Reached from the sidebar's handler and open to other callers. The sidebar is rebuilt as well, so
// the highlight follows a filter that was not set by a click.
void VaultWindow::setFilter(std::optional<VaultFilter> filter) {
  if (filter == filter_) return;
  filter_ = std::move(filter);
  refreshSidebar();
  refreshList();
}

void VaultWindow::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  // setText sends textChanged and so calls this method again. search_ already holds the text by
  // then and the second call returns at once; the assignment has to stay above this line.
  if (searchField_->text() != text) searchField_->setText(text);
  refreshList();
}

void VaultWindow::find() {
  searchField_->setFocus(Qt::ShortcutFocusReason);
}

bool VaultWindow::sidebarShown() const {
  // Asks about the sidebar in relation to the splitter. Plain isVisible() would say no whenever
  // the window itself is hidden, and toggling would then go the wrong way.
  return sidebarColumn_->isVisibleTo(splitter_);
}

void VaultWindow::toggleSidebar() {
  // Holds the state from before the change, so the title names what the next click does: a sidebar
  // that was shown is now hidden, and the button offers "Show Sidebar".
  const bool shown = sidebarShown();
  sidebarColumn_->setVisible(!shown);
  sidebarButton_->set("sidebar.left",
                      shown ? QStringLiteral("Show Sidebar") : QStringLiteral("Hide Sidebar"),
                      Role::Primary);
}

void VaultWindow::newItem() {
  // One sheet at a time. editor_ reads as null again once the sheet has gone, which lets the next
  // one open.
  if (editor_) return;
  auto* sheet = new ItemEditView(
      blankLogin(nb_design::env().now()), actions_,
      [this](nb_kit::ItemDetail item) -> Task<bool> { return actions_.save(std::move(item)); },
      this, nb_kit::Tags::all(search_items_.items()));
  editor_ = sheet;
  sheet->open();
}

// focused() depends on visibility, so showing or hiding can change its answer even while the same
// top-level window stays active.
void VaultWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Q_EMIT focusedChanged();
}

void VaultWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Q_EMIT focusedChanged();
}

// Visibility alone is not enough, as several windows may be shown at once; the top-level window
// around this one has to be the active one too. Null when some other window is active.
VaultWindow* VaultWindow::focused() {
  for (auto* w : windows())
    if (w->isVisible() && w->window()->isActiveWindow()) return w;
  return nullptr;
}

// ---- VaultCommands ----

VaultCommands::VaultCommands(QObject* parent) : QObject(parent) {
  find_ = new QAction(QStringLiteral("Find\u2026"), this);
  find_->setObjectName(QStringLiteral("find"));
  find_->setShortcut(QKeySequence::Find);
  // The shortcut works from every window of the application, so the handler looks up the focused
  // vault window when it fires and keeps no pointer that could outlive a window.
  find_->setShortcutContext(Qt::ApplicationShortcut);
  connect(find_, &QAction::triggered, this, [] {
    if (auto* w = VaultWindow::focused()) w->find();
  });
  // Moving within a window and moving between windows are reported by different signals, so both
  // are followed. The call after them sets the state for the time before the first change.
  connect(qApp, &QApplication::focusChanged, this, &VaultCommands::refresh);
  connect(qApp, &QGuiApplication::focusWindowChanged, this, &VaultCommands::refresh);
  refresh();
}

void VaultCommands::refresh() {
  // A disabled action does not answer its shortcut either.
  find_->setEnabled(VaultWindow::focused() != nullptr);
}

}  // namespace nb_vault
