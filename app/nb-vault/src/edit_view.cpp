/*
 * Builds the sheet for editing one vault item and runs its save. The sheet works on its own item_,
 * and each control's handler writes the change there at once, so there is no collecting step
 * before saving. SignInWithField and TagsField are given their part of item_ by reference and edit
 * it in place. Saving marks the sheet busy, passes a copy of the item to the onSave callback in a
 * coroutine, and closes the sheet if the callback reports success; otherwise it stays open with
 * the edits intact.
 */
#include "nb_vault/edit_view.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"
#include "nb_vault/edit.hpp"

namespace nb_vault {

using nb_design::qstring;

using nb_design::NBButton;
using nb_design::NBTextField;

namespace {

NBTextField* field(QWidget* parent, const char* id, const QString& placeholder,
                   const QString& value) {
  auto* f = nb_design::identified(new NBTextField(parent), id, placeholder);
  f->setPlaceholderText(placeholder);
  // The text goes in before any caller connects a handler, so showing a stored value doesn't count
  // as an edit.
  f->setText(value);
  return f;
}

}  // namespace

// ---- SignInWithField ----

SignInWithField::SignInWithField(std::optional<nb_kit::SignInWith>& value, QWidget* parent)
    : QWidget(parent), value_(value) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->addWidget(new nb_design::Text(QStringLiteral("Sign in with"), nb_design::Role::Text, this),
                 1);
  picker_ =
      nb_design::identified(new QComboBox(this), "signInWith", QStringLiteral("Sign in with"));
  row->addWidget(picker_);
  layout->addLayout(row);
  accountRow_ = new QWidget(this);
  auto* account = new QHBoxLayout(accountRow_);
  account->setContentsMargins(0, 0, 0, 0);
  account_ =
      field(accountRow_, "signInAccount", QStringLiteral("Account used (optional)"), QString());
  account->addWidget(account_);
  layout->addWidget(accountRow_);
  // activated fires for the user's choices and not for changes made in code, so refresh() can
  // rebuild the picker without coming back here.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    value_ = chooseProvider(value_, picker_->itemData(index).toString().toStdString());
    refresh();
  });
  // textEdited skips setText(), so refresh() filling the account doesn't write it back. Typing
  // doesn't call refresh() either, which would reset the text under the cursor.
  connect(account_, &QLineEdit::textEdited, this,
          [this](const QString& typed) { value_ = editAccount(value_, typed); });
  refresh();
}

// Makes all controls match value_. The entries are rebuilt each time because an unlisted provider
// is offered only while it is the current one; after the user picks another, its entry goes away.
void SignInWithField::refresh() {
  picker_->clear();
  for (const auto& choice : signInChoices(value_))
    picker_->addItem(choice.label, QString::fromStdString(choice.value));
  // Looks the entry up by provider id rather than by position, since the number of entries can
  // change.
  picker_->setCurrentIndex(picker_->findData(value_ ? qstring(value_->provider) : QString()));
  accountRow_->setVisible(value_.has_value());
  account_->setText(value_ && value_->account ? qstring(*value_->account) : QString());
}

// ---- TagsField ----

TagsField::TagsField(std::vector<std::string>& tags, std::vector<std::string> known,
                     QWidget* parent)
    : QWidget(parent), tags_(tags), known_(std::move(known)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  field_ = nb_vault::field(this, "tags", QStringLiteral("work, finance"), QString());
  field_->setAccessibleName(QStringLiteral("Tags"));
  layout->addWidget(field_);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  suggestions_ = scroll;
  auto* strip = new QWidget(scroll);
  strip->setAutoFillBackground(false);
  suggestionRow_ = new QHBoxLayout(strip);
  suggestionRow_->setContentsMargins(0, 0, 0, 0);
  suggestionRow_->setSpacing(6);
  scroll->setWidget(strip);
  layout->addWidget(scroll);
  // textChanged also fires for setText(), unlike textEdited. Clicking a suggestion relies on that
  // to update the tags.
  connect(field_, &QLineEdit::textChanged, this, &TagsField::textChanged);
  // Appearing rewrites the text from the tags, and so the tags from the text.
  field_->setText(qstring(nb_kit::Tags::format(tags_)));
  // Setting text that equals the current text emits nothing, as when there are no tags and the
  // field is already blank. The direct call makes sure the suggestions get built then too.
  textChanged();
}

// The text is the source and the tags are derived from it on every change. The field itself isn't
// rewritten here, so a half-typed tag is left as the user has it.
void TagsField::textChanged() {
  tags_ = nb_kit::Tags::parse(field_->text().toStdString());
  refreshSuggestions();
}

// The row ends in a stretch, which has no widget; the cast yields null for it and it is skipped.
std::vector<NBButton*> TagsField::suggestionButtons() const {
  std::vector<NBButton*> out;
  for (int i = 0; i < suggestionRow_->count(); ++i)
    if (auto* b = qobject_cast<NBButton*>(suggestionRow_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

void TagsField::refreshSuggestions() {
  while (auto* item = suggestionRow_->takeAt(0)) {
    // The button may be the one whose click led here, through setText() and textChanged().
    // deleteLater() lets its signal finish first. The layout item is separate and belongs to us
    // after takeAt(), so it is deleted directly.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  const auto suggestions = tagSuggestions(known_, tags_);
  for (const auto& s : suggestions) {
    auto* b = new NBButton(qstring(s), NBButton::Kind::secondary, false);
    b->setSymbol("plus");
    b->setAccessibleName(qstring(s));
    // The name is captured by value because the suggestions list is local to this call. tags_ is
    // read at the click, so the suggestion is added to whatever is entered by then.
    connect(b, &QAbstractButton::clicked, this,
            [this, s] { field_->setText(withSuggestion(tags_, s)); });
    suggestionRow_->addWidget(b);
  }
  // The stretch takes the spare width and keeps the buttons together at the start of the row.
  suggestionRow_->addStretch(1);
  // Both scroll bars are switched off, so the strip needs just the height of its buttons.
  suggestions_->setFixedHeight(suggestionRow_->sizeHint().height());
  suggestions_->setVisible(!suggestions.empty());
}

// ---- ItemEditView ----

ItemEditView::ItemEditView(nb_kit::ItemDetail item, ItemActions& actions, OnSave onSave,
                           QWidget* parent, std::vector<std::string> knownTags)
    : nb_design::Sheet(parent, QString()),
      item_(std::move(item)),
      actions_(actions),
      onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("itemEdit"));
  setWindowModality(Qt::WindowModal);
  // The sheet deletes itself on closing, so anything that outlasts it, such as saving(), must hold
  // it through a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView(this, 520);
  auto* section = form->addSection();

  auto* title = field(this, "editTitle", QStringLiteral("Title"), qstring(item_.title));
  // Only the title decides whether the item can be saved, so this is the one text handler that
  // calls refresh().
  connect(title, &QLineEdit::textEdited, this, [this](const QString& t) {
    item_.title = t.toStdString();
    refresh();
  });
  section->addRow(title);

  auto* username =
      field(this, "editUsername", QStringLiteral("Username"), shownText(item_.username));
  connect(username, &QLineEdit::textEdited, this,
          [this](const QString& t) { item_.username = storedText(t); });
  section->addRow(username);

  auto* passwordRow = new QWidget(this);
  auto* pr = new QHBoxLayout(passwordRow);
  pr->setContentsMargins(0, 0, 0, 0);
  password_ =
      field(passwordRow, "editPassword", QStringLiteral("Password"), shownSecret(item_.password));
  password_->setSecure(true);
  connect(password_, &QLineEdit::textEdited, this,
          [this](const QString& t) { item_.password = storedSecret(t); });
  pr->addWidget(password_, 1);
  auto* generate = nb_design::identified(
      new NBButton(QStringLiteral("Generate"), NBButton::Kind::secondary, false, passwordRow),
      "generatePassword", QStringLiteral("Generate"));
  connect(generate, &QAbstractButton::clicked, this, [this] {
    // The item is set directly because the setText() below doesn't emit textEdited, and the
    // handler above wouldn't store the new password.
    item_.password = actions_.vault().generatePassword(24, true);
    password_->setText(shownSecret(item_.password));
  });
  pr->addWidget(generate);
  section->addRow(passwordRow);

  auto* website = field(this, "editWebsite", QStringLiteral("Website"), shownWebsite(item_.urls));
  connect(website, &QLineEdit::textEdited, this,
          [this](const QString& t) { editWebsite(item_.urls, t); });
  section->addRow(website);

  auto* totp = field(this, "editTotp", QStringLiteral("One-time password (otpauth:// or secret)"),
                     shownSecret(item_.totp));
  connect(totp, &QLineEdit::textEdited, this,
          [this](const QString& t) { item_.totp = storedSecret(t); });
  section->addRow(totp);

  auto* notes = nb_design::identified(new nb_design::NBTextArea(3, 8, this), "editNotes",
                                      QStringLiteral("Notes"));
  notes->setPlaceholder(QStringLiteral("Notes"));
  notes->setPlainText(shownSecret(item_.notes));
  // QPlainTextEdit has no signal for user edits alone, so this is connected after the initial text
  // is set; otherwise filling the box would already write to the item.
  connect(notes, &QPlainTextEdit::textChanged, this,
          [this, notes] { item_.notes = storedSecret(notes->toPlainText()); });
  section->addRow(notes);

  // This child and the tags field below refer to members of item_, so item_ must stay in place as
  // long as they are in use.
  signInWith_ = new SignInWithField(item_.signInWith, this);
  section->addRow(signInWith_);
  tags_ = new TagsField(item_.tags, std::move(knownTags), this);
  section->addRow(tags_);

  auto* favorite = nb_design::identified(new nb_design::Switch(QStringLiteral("Favorite"), this),
                                         "editFavorite", QStringLiteral("Favorite"));
  favorite->setChecked(item_.favorite);
  connect(favorite, &QAbstractButton::toggled, this, [this](bool on) { item_.favorite = on; });
  section->addRow(favorite);
  layout->addWidget(form, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 12, 20, 16);
  cancel_ = nb_design::identified(
      new NBButton(QStringLiteral("Cancel"), NBButton::Kind::secondary, false, this), "cancelEdit",
      QStringLiteral("Cancel"));
  save_ = nb_design::identified(
      new NBButton(QStringLiteral("Save"), NBButton::Kind::primary, false, this), "saveItem",
      QStringLiteral("Save"));
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(save_, &QAbstractButton::clicked, this, &ItemEditView::save);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  resize(520, 640);
  // Has to come after save_ and cancel_ are created, as it uses both.
  refresh();
}

void ItemEditView::refresh() {
  save_->setEnabled(!busy_ && canSave(item_));
  cancel_->setEnabled(!busy_);
}

// busy_ is set first because refresh() reads it. While busy the sheet refuses to close and both
// buttons are disabled.
void ItemEditView::setBusy(bool busy) {
  busy_ = busy;
  setRefusesClose(busy);
  save_->setBusy(busy);
  refresh();
}

void ItemEditView::save() {
  // Repeats the button's condition so that a call arriving some other way can't start a second
  // save or store an untitled item.
  if (busy_ || !canSave(item_)) return;
  // Comes before the coroutine starts, so that its setBusy(false) is the later call even if onSave
  // finishes without suspending.
  setBusy(true);
  (void)saving(QPointer<ItemEditView>(this), onSave_, item_);
}

// Takes everything by value: the coroutine frame then owns the callback and the item, and neither
// depends on the sheet still existing after the wait.
Task<void> ItemEditView::saving(QPointer<ItemEditView> self, OnSave onSave,
                                nb_kit::ItemDetail item) {
  const bool saved = co_await onSave(std::move(item));
  // The sheet can be destroyed during the wait, for example along with its parent; the result then
  // has nowhere to go.
  if (!self) co_return;
  // Lifts the refusal to close before accept() closes the sheet. After a failed save it also makes
  // the buttons usable for another try.
  self->setBusy(false);
  if (saved) self->accept();
}

}  // namespace nb_vault
