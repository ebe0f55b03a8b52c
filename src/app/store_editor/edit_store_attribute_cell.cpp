/*
 * Builds a table row from a bold label and a text field, adds both to the content view with empty
 * frames, and leaves their placement to each layout pass.
 */
#include "app/store_editor/edit_store_attribute_cell.h"

#include "app/store_editor/edit_store_layouts.h"

namespace ui = platform::ui;

EditStoreAttributeCell::EditStoreAttributeCell(const std::string& reuseIdentifier, ui::CellStyle style)
    : ui::TableViewCell(style, reuseIdentifier) {
  cellDescription_ = std::make_shared<ui::Label>(ui::Rect{});
  cellDescription_->setFont(ui::Font::boldSystem(15));
  cellDescription_->setAdjustsFontSizeToFitWidth(true);
  cellDescription_->setBackgroundColor(ui::Color::clear());
  contentView().addSubview(cellDescription_);

  textField_ = std::make_shared<ui::TextField>();
  textField_->setFrame({});
  // A starting value: the editor's prepare() replaces the tag with the row's identifier whenever
  // it sets the row up.
  textField_->setTag(1);
  textField_->setAutocorrectionType(ui::AutocorrectionType::No);
  textField_->setAutocapitalizationType(ui::AutocapitalizationType::None);
  textField_->setReturnKeyType(ui::ReturnKeyType::Next);
  textField_->setClearButtonMode(ui::ViewMode::WhileEditing);
  textField_->setFont(ui::Font::system(15));
  contentView().addSubview(textField_);
}

void EditStoreAttributeCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // The layout receives the label first and the field second.
  applyEditStoreLayout("EditStoreAttributeCell", {cellDescription_.get(), textField_.get()});
}
