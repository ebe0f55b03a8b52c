#pragma once
// What the request dialog and the alert do alike with their rows (records
// with name, text and secureEntry) and the text fields that show them.

#include <cstddef>
#include <string>

#include "base/secure.h"
#include "platform/ui/text.h"

// The text of the first row with the name; "" when none has it.
template <typename Rows>
std::string rowValueForName(const Rows& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r->name == name) return r->text;
  return {};
}

template <typename Rows>
std::string rowValueForIndex(const Rows& rows, size_t index) {
  return index < rows.size() ? rows[index]->text : std::string();
}

// Ends editing in each row's text field and copies its text into the row.
template <typename Rows, typename FieldAt>
void readBackRows(Rows& rows, FieldAt fieldAt) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (platform::ui::TextField* tf = fieldAt(i)) {
      tf->resignFirstResponder();
      rows[i]->text = tf->text();
    }
  }
}

// Overwrites the secure rows' texts, in the rows and in their fields.
template <typename Rows, typename FieldAt>
void wipeSecureRows(Rows& rows, FieldAt fieldAt) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]->secureEntry) continue;
    if (platform::ui::TextField* tf = fieldAt(i)) tf->wipeText();
    base::secureWipe(rows[i]->text);
    rows[i]->text.clear();
  }
}
