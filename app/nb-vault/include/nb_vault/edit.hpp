// The edit form's bindings, display-free: optional texts, the Website field over the URL list,
// the sign-in-with choices, the tags field's suggestions, and the rows of the tag chips' flow.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QLayout>
#include <QString>

#include "nb_kit/model.hpp"

namespace nb_vault {

// An absent text shows as empty; an empty text stores absent; anything else is kept as typed.
QString shownText(const std::optional<std::string>& value);
std::optional<std::string> storedText(const QString& text);
QString shownSecret(const std::optional<nb_kit::SecretString>& value);
std::optional<nb_kit::SecretString> storedSecret(const QString& text);

// The Website field edits the first URL only: the others stay, and emptying it removes that one.
QString shownWebsite(const std::vector<std::string>& urls);
void editWebsite(std::vector<std::string>& urls, const QString& text);

// Save is enabled by a title of at least one character, spaces too.
bool canSave(const nb_kit::ItemDetail& item);

struct SignInChoice {
  QString label;
  std::string value;  // the provider id; empty for "Password only"
  friend bool operator==(const SignInChoice&, const SignInChoice&) = default;
};
// "Password only", the known providers, and an unknown stored provider as itself.
std::vector<SignInChoice> signInChoices(const std::optional<nb_kit::SignInWith>& current);
// Choosing a provider keeps the account; "Password only" drops both.
std::optional<nb_kit::SignInWith> chooseProvider(const std::optional<nb_kit::SignInWith>& current,
                                                 const std::string& provider);
// While a provider is set: an empty account removes it.
std::optional<nb_kit::SignInWith> editAccount(const std::optional<nb_kit::SignInWith>& current,
                                              const QString& account);

// The known tags not yet among the item's (ignoring case), in the known order.
std::vector<std::string> tagSuggestions(const std::vector<std::string>& known,
                                        const std::vector<std::string>& tags);
// The entry text after a suggestion is clicked.
QString withSuggestion(const std::vector<std::string>& tags, const std::string& suggestion);

// A layout that wraps its items into rows, `spacing` apart in a row and between rows.
class FlowRow : public QLayout {
 public:
  struct Row {
    std::vector<int> indices;
    int width = 0;
    int height = 0;
    friend bool operator==(const Row&, const Row&) = default;
  };
  // The rows of items of these sizes in `width` (none: one row). An item wider than the width
  // gets a row of its own.
  static std::vector<Row> rows(std::span<const QSize> sizes, std::optional<int> width, int spacing);
  static QSize measure(const std::vector<Row>& rows, int spacing);

  explicit FlowRow(int spacing, QWidget* parent = nullptr);
  ~FlowRow() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSize> sizes() const;
  int spacing_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace nb_vault
