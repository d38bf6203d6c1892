// Pieces the sync screens share: a sheet's bar (its title and Cancel), a navigation row, a
// labelled value row.
#pragma once

#include <string_view>

#include <QAbstractButton>
#include <QString>

#include "nb_design/form.hpp"
#include "nb_design/theme.hpp"

class QVBoxLayout;

namespace nb_design {
class NBButton;
class Text;
}  // namespace nb_design

namespace nb_sync_screens::detail {

// Lays out a sheet: a bar with the title and (when `cancel` is given) a "Cancel" button at the
// leading end that rejects the sheet, then `content` filling the rest.
nb_design::NBButton* frameSheet(nb_design::Sheet* sheet, const QString& title, QWidget* content,
                                bool cancel);

// A row that opens a page: an optional symbol, the title, an optional value in Text2 and a
// chevron. The whole row is the button.
class NavRow : public QAbstractButton {
 public:
  NavRow(std::string_view symbol, const QString& title, QWidget* parent = nullptr);
  void setValue(const QString& value);
  const QString& value() const { return value_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  QString value_;
};

}  // namespace nb_sync_screens::detail
