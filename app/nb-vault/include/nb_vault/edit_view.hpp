// The edit sheet of an item: its own copy of the item, the fields that edit it, and Save, which
// hands the copy to the presenter and closes only once the save has succeeded, so that a failed
// save keeps every edit for another try.
#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "nb_design/form.hpp"
#include "nb_vault/item_actions.hpp"

class QComboBox;
class QHBoxLayout;

namespace nb_design {
class NBButton;
class NBTextArea;
class NBTextField;
class Switch;
}  // namespace nb_design

namespace nb_vault {

// The sign-in-with picker and, while a provider is chosen, the account used.
class SignInWithField : public QWidget {
 public:
  SignInWithField(std::optional<nb_kit::SignInWith>& value, QWidget* parent = nullptr);
  QComboBox* picker() const { return picker_; }
  nb_design::NBTextField* account() const { return account_; }

 private:
  void refresh();
  std::optional<nb_kit::SignInWith>& value_;
  QComboBox* picker_;
  QWidget* accountRow_;
  nb_design::NBTextField* account_;
};

// Comma-separated tags, parsed as typed, with one-click suggestions of the vault's other tags.
class TagsField : public QWidget {
 public:
  TagsField(std::vector<std::string>& tags, std::vector<std::string> known,
            QWidget* parent = nullptr);
  nb_design::NBTextField* field() const { return field_; }
  std::vector<nb_design::NBButton*> suggestionButtons() const;

 private:
  void textChanged();
  void refreshSuggestions();
  std::vector<std::string>& tags_;
  std::vector<std::string> known_;
  nb_design::NBTextField* field_;
  QWidget* suggestions_;
  QHBoxLayout* suggestionRow_;
};

class ItemEditView : public nb_design::Sheet {
 public:
  // `onSave` saves the copy and tells whether it worked; the sheet closes only then.
  using OnSave = std::function<Task<bool>(nb_kit::ItemDetail)>;
  ItemEditView(nb_kit::ItemDetail item, ItemActions& actions, OnSave onSave,
               QWidget* parent = nullptr, std::vector<std::string> knownTags = {});

  const nb_kit::ItemDetail& draft() const { return item_; }
  bool busy() const { return busy_; }
  nb_design::NBButton* saveButton() const { return save_; }
  nb_design::NBButton* cancelButton() const { return cancel_; }
  TagsField* tagsField() const { return tags_; }
  SignInWithField* signInWithField() const { return signInWith_; }
  void save();

 private:
  static Task<void> saving(QPointer<ItemEditView> self, OnSave onSave, nb_kit::ItemDetail item);
  void setBusy(bool busy);
  void refresh();

  nb_kit::ItemDetail item_;
  ItemActions& actions_;
  OnSave onSave_;
  bool busy_ = false;
  nb_design::NBTextField* password_;
  TagsField* tags_;
  SignInWithField* signInWith_;
  nb_design::NBButton* save_;
  nb_design::NBButton* cancel_;
};

}  // namespace nb_vault
