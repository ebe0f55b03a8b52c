#pragma once
// The store editor's labelled text-field row (address, description, user
// name, password, domain): a bold label on the left, the field beside it,
// placed per device, system and orientation.

#include <memory>
#include <string>

#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

class EditStoreAttributeCell : public platform::ui::TableViewCell {
 public:
  explicit EditStoreAttributeCell(const std::string& reuseIdentifier,
                                  platform::ui::CellStyle style = platform::ui::CellStyle::Default);

  platform::ui::Label& cellDescription() { return *cellDescription_; }
  platform::ui::TextField& textField() { return *textField_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::Label> cellDescription_;
  std::shared_ptr<platform::ui::TextField> textField_;
};
