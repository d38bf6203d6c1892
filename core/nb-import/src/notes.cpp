// Fields that have no place of their own in an item are kept as "label: value" lines in its notes.
#include "nb_base/unicode.hpp"
#include "nb_import/import.hpp"
#include "reader_text.hpp"

namespace nb_import {

void push_field_line(nb_base::SecretString& text, std::string_view label, std::string_view value) {
  if (nb_base::trim_white_space(value).empty()) return;
  label = nb_base::trim_white_space(label);
  text += label.empty() ? std::string_view("Field") : label;
  text += ": ";
  text += value;
  text += "\n";
}

void append_to_notes(nb_base::SecretString& text, nb_model::Item& item, std::string_view heading) {
  if (text.view().find(": ") != std::string_view::npos) {
    const std::string_view current = item.notes ? item.notes->view() : std::string_view();
    const std::string_view before = trim_end(current);
    const std::string_view lines = trim_end(text.view());
    nb_base::SecretString notes;
    notes.reserve(before.size() + 2 + heading.size() + 1 + lines.size());
    if (!before.empty()) {
      notes += before;
      notes += "\n\n";
    }
    notes += heading;
    notes += "\n";
    notes += lines;
    item.notes = std::move(notes);
  }
  text.clear();
  text = nb_base::SecretString();  // releases the storage
}

}  // namespace nb_import
