// The detail column: ItemDetailView loads the selected item and its passkeys, shows them
// read-only with a live one-time code, copies through the self-clearing clipboard, deletes a
// passkey after a question, and opens the edit sheet. ItemDetailColumn shows it, or "Select an
// item" without a selection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include "nb_kit/records.hpp"
#include "nb_kit_platform/clock.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/item_actions.hpp"

#include <QMessageBox>
class QScrollArea;
class QVBoxLayout;

namespace nb_design {
class EmptyState;
class NBButton;
class PasswordFieldRow;
class TOTPRow;
}  // namespace nb_design

namespace nb_vault {

// The tags under the title, as small chips that wrap.
class TagChips : public QWidget {
  Q_OBJECT

 public:
  explicit TagChips(const std::vector<std::string>& tags, QWidget* parent = nullptr);
};

// One passkey: the name (or relying party), the relying party, and when it was made.
class PasskeyRow : public QWidget {
 public:
  explicit PasskeyRow(const nb_kit::PasskeySummary& passkey, QWidget* parent = nullptr);
};

class ItemDetailView : public QWidget {
  Q_OBJECT

 public:
  ItemDetailView(ItemActions& actions, std::string itemID, QWidget* parent = nullptr);
  ~ItemDetailView() override;

  // Another item: the shown one stays until the new one has loaded.
  void setItemID(std::string itemID);
  const std::string& itemID() const { return itemID_; }
  const std::optional<nb_kit::ItemDetail>& item() const { return item_; }
  const std::vector<nb_kit::PasskeySummary>& passkeys() const { return passkeys_; }
  const std::optional<nb_kit::TotpCode>& code() const { return code_; }
  QString title() const;

  nb_design::NBButton* editButton() const { return edit_; }
  nb_design::PasswordFieldRow* passwordRow() const { return passwordRow_; }
  nb_design::TOTPRow* codeRow() const { return codeRow_; }
  // The open edit sheet and passkey question, if any.
  ItemEditView* editor() const { return editor_; }
  QMessageBox* passkeyQuestionBox() const { return question_; }

  void openEditor();
  void askToDeletePasskey(const nb_kit::PasskeySummary& passkey);
  // Reloads the item and its passkeys.
  void reload();

 Q_SIGNALS:
  void loaded();
  void titleChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  static Task<void> load(QPointer<ItemDetailView> self, std::uint64_t generation);
  void rebuild();
  void restartCode();
  void tick();
  void stopCode();
  void copy(const QString& text);

  ItemActions& actions_;
  std::string itemID_;
  std::uint64_t generation_ = 0;
  std::optional<nb_kit::ItemDetail> item_;
  std::vector<nb_kit::PasskeySummary> passkeys_;
  std::optional<nb_kit::TotpCode> code_;
  std::optional<nb_kit::SecretString> codeSecret_;
  std::optional<nb_kit_platform::Scheduler::TimerId> codeTimer_;
  nb_kit_platform::Scheduler* codeScheduler_ = nullptr;

  nb_design::NBButton* edit_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  nb_design::PasswordFieldRow* passwordRow_ = nullptr;
  nb_design::TOTPRow* codeRow_ = nullptr;
  QPointer<ItemEditView> editor_;
  QPointer<QMessageBox> question_;
};

// The detail view for the selection, or the placeholder; one view is reused for every id.
class ItemDetailColumn : public QStackedWidget {
 public:
  ItemDetailColumn(ItemActions& actions, QWidget* parent = nullptr);
  void setSelection(const std::optional<std::string>& id);
  ItemDetailView* detail() const { return detail_; }
  nb_design::EmptyState* placeholder() const { return placeholder_; }

 private:
  ItemActions& actions_;
  ItemDetailView* detail_ = nullptr;
  nb_design::EmptyState* placeholder_;
};

}  // namespace nb_vault
