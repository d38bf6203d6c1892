// Parts of the Settings window that stand alone: the colour swatches and the delete-account
// sheet.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "nb_design/form.hpp"
#include "nb_design/theme.hpp"
#include "nb_kit/vault_service.hpp"

class QLineEdit;

namespace nb_design {
class NBButton;
class Spinner;
class Text;
}  // namespace nb_design

namespace nb_vault {

// One swatch: the theme's Primary circle (32) in a ring box of 38, checked when selected, with
// the theme's name under it.
class ThemeSwatch : public QAbstractButton {
 public:
  ThemeSwatch(nb_design::NBColorTheme theme, QWidget* parent = nullptr);
  nb_design::NBColorTheme theme() const { return theme_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  nb_design::NBColorTheme theme_;
  bool selected_ = false;
};

// "Colour" over the seven swatches, scrolling sideways when narrow. It only reports the choice.
class ThemeSwatches : public QWidget {
 public:
  ThemeSwatches(nb_design::NBColorTheme selection,
                std::function<void(nb_design::NBColorTheme)> choose, QWidget* parent = nullptr);
  void setSelection(nb_design::NBColorTheme theme);
  nb_design::NBColorTheme selection() const { return selection_; }
  ThemeSwatch* swatch(nb_design::NBColorTheme theme) const;

 private:
  nb_design::NBColorTheme selection_;
  std::function<void(nb_design::NBColorTheme)> choose_;
  std::vector<ThemeSwatch*> swatches_;
};

// Asks for the master password and deletes the account; a failure shows under the field and
// clears it. It cannot be closed while the deletion runs.
class DeleteAccountSheet : public nb_design::Sheet {
 public:
  // Gives none on success, else the text to show.
  using Delete = std::function<nb_kit::Task<std::optional<std::string>>(nb_kit::SecretString)>;
  DeleteAccountSheet(Delete remove, QWidget* parent = nullptr);

  QLineEdit* password() const { return password_; }
  nb_design::NBButton* deleteButton() const { return delete_; }
  nb_design::NBButton* cancelButton() const { return cancel_; }
  bool busy() const { return busy_; }
  std::optional<QString> message() const;
  void run();

 private:
  static nb_kit::Task<void> deleting(QPointer<DeleteAccountSheet> self, Delete remove,
                                     nb_kit::SecretString password);
  void refresh();
  Delete remove_;
  QLineEdit* password_;
  nb_design::Text* message_;
  nb_design::NBButton* delete_;
  nb_design::NBButton* cancel_;
  nb_design::Spinner* spinner_;
  bool busy_ = false;
};

}  // namespace nb_vault
