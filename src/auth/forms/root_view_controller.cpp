#include "auth/forms/root_view_controller.h"

#include <algorithm>

#include "auth/forms/view_metrics.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/ui/font.h"

namespace ui = platform::ui;
using M = KQAuthUIViewMetrics;

namespace {
bool isPad() { return platform::DeviceEnvironment::current().isPad(); }
constexpr double kHeadingImageSize = 48;
}  // namespace

KQAuthUIRootViewController::KQAuthUIRootViewController(KQElementList navigationBarViewRequirements,
                                                       KQElementList customViewRequirements, std::string titleText,
                                                       KQText cancelButtonText,
                                                       KQAuthUIRootViewControllerDelegate* delegate)
    : navigationBarViewRequirements_(std::move(navigationBarViewRequirements)),
      customViewRequirements_(std::move(customViewRequirements)),
      cancelButtonText_(std::move(cancelButtonText)),
      delegate_(delegate) {
  setTitle(std::move(titleText));
  processNavBarViewAuthRequirements();
  keyCommands().push_back({"Tab", 0, "Next field", [this](const ui::KeyCommand&) { tabForward(); }});
  keyCommands().push_back(
      {"Tab", ui::kModifierShift, "Previous field", [this](const ui::KeyCommand&) { tabBackward(); }});
}

KQAuthUIRootViewController::~KQAuthUIRootViewController() {
  delegate_ = nullptr;
  for (auto* b : {&submitButtonController_, &secondaryButtonController_, &cancelButtonController_})
    if (*b) (*b)->setDelegate(nullptr);
  for (auto& f : textFieldControllerList_) f->setDelegate(nullptr);
}

void KQAuthUIRootViewController::processNavBarViewAuthRequirements() {
  // The first button submits; of the later ones the last is the secondary.
  for (const auto& e : navigationBarViewRequirements_) {
    auto* b = dynamic_cast<KQAuthUIButtonElement*>(e.get());
    if (!b) continue;
    UIButtonData data{b->labelString, b->credentialID, b->credentialType};
    (submitButtonData_ ? secondaryButtonData_ : submitButtonData_) = data;
  }
}

void KQAuthUIRootViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

ui::TableView& KQAuthUIRootViewController::tableView() {
  view();
  return *table_;
}

void KQAuthUIRootViewController::viewDidLoad() {
  if (submitButtonData_) {
    submitButtonController_ = NavigationButtonController::initWithCredentialID(
        submitButtonData_->credentialID, submitButtonData_->credentialType, submitButtonData_->buttonTitle, this);
    navigationItem().setRightBarButtonItem(submitButtonController_->uiBarButton());
  }
  if (secondaryButtonData_) {
    secondaryButtonController_ = NavigationButtonController::initWithCredentialID(
        secondaryButtonData_->credentialID, secondaryButtonData_->credentialType, secondaryButtonData_->buttonTitle,
        this);
  } else if (cancelButtonText_) {
    cancelButtonController_ = NavigationButtonController::initWithCredentialID(
        platform::localizedString("PLACE_HOLDER_CRED_ID"), 0, *cancelButtonText_, this);
  }
  placeLeftButton();
  processCustomViewAuthRequirements();
  if (tableHeaderView_) table_->setTableHeaderView(tableHeaderView_);
}

void KQAuthUIRootViewController::placeLeftButton() {
  auto* left = secondaryButtonController_ ? secondaryButtonController_.get() : cancelButtonController_.get();
  if (left) navigationItem().setLeftBarButtonItem(left->uiBarButton());
  else navigationItem().leftBarButtonItems.clear();
  // A left button takes the back button's place, as on the device; without
  // one there is none either: going back would show the empty root page.
  navigationItem().hidesBackButton = true;
}

std::shared_ptr<KQAuthUILabelController> KQAuthUIRootViewController::addLabel(const KQAuthUILabelElement& e,
                                                                              bool fullWidth, bool readOnlyField) {
  auto c = std::make_shared<KQAuthUILabelController>(e.labelType, e.labelText, e.isHighLighted(), fullWidth,
                                                     readOnlyField);
  otherFieldControllerList_.push_back(c);
  return c;
}

void KQAuthUIRootViewController::processCustomViewAuthRequirements() {
  const double fullWidth = M::ModalViewFullWidth(), margin = M::SectionHeaderMargin();
  double x = M::TableCellLeftMargin(), y = M::UIViewTopMargin();
  labelFieldWidth_ = 0;
  bool rowPlaced = false;
  auto addRow = [&](const std::shared_ptr<KQAuthUIElement>& element, const KQAuthUITextFieldElement& field,
                    const std::shared_ptr<KQAuthUILabelController>& label) {
    tableCredentialList_.push_back(element);
    textFieldControllerList_.push_back(std::make_shared<KQAuthUITextFieldController>(
        field.credentialID, field.credentialType, field.constraintString, field.initialString, field.assistiveText,
        field.isAPasswordField(), field.isAReadOnlyField(), label == nullptr, this));
    rowLabels_.push_back(label);
    rowPlaced = true;
  };

  for (const auto& element : customViewRequirements_) {
    if (auto* label = dynamic_cast<KQAuthUILabelElement*>(element.get())) {
      if (rowPlaced) continue;
      if (label->labelType == kKQLabelHeading) {
        if (!tableHeaderView_) tableHeaderView_ = std::make_shared<ui::View>();
        double top = M::UIViewTopMargin();
        if (label->labelImage) {
          auto image = std::make_shared<ui::ImageView>(label->labelImage);
          image->setFrame({x - 10, M::UIViewTopMargin() - 7, kHeadingImageSize, kHeadingImageSize});
          tableHeaderView_->addSubview(image);
          x += kHeadingImageSize;
          top = M::UIViewTopMargin() + 5;
        }
        auto c = addLabel(*label, true);
        c->layoutFieldWithOrigin(x, top, fullWidth - 2 * x, M::HeadingLabelHeight());
        tableHeaderView_->addSubview(c->viewPtr());
        tableHeaderView_->setFrame({0, M::UIViewTopMargin(), fullWidth, top + c->viewHeight() + margin});
        y = 0;
      } else if (label->labelType == kKQLabelPlain || label->labelType == kKQLabelInformation) {
        auto c = addLabel(*label, true);
        c->layoutFieldWithOrigin(x, y, fullWidth - 2 * x, M::PlainLabelHight());
        if (!sectionHeaderView_) sectionHeaderView_ = std::make_shared<ui::View>(ui::Rect{0, y, fullWidth, 0});
        sectionHeaderView_->addSubview(c->viewPtr());
        y += c->viewHeight() + margin;
        sectionHeaderView_->setFrame({0, sectionHeaderView_->frame().minY(), fullWidth, y});
      }
      continue;
    }
    if (auto* field = dynamic_cast<KQAuthUITextFieldElement*>(element.get())) {
      addRow(element, *field, nullptr);
      continue;
    }
    auto* combined = dynamic_cast<KQAuthUICombinedFieldElement*>(element.get());
    if (!combined || !combined->labelFieldElement || !combined->inputFieldElement) continue;
    const auto& label = *combined->labelFieldElement;
    double width = ui::textWidth(label.labelText, M::PlainLabelFont());
    if (width > labelFieldWidth_) labelFieldWidth_ = isPad() ? width : std::min(width, M::kPhoneLabelColumnMax);
    if (auto* combo = dynamic_cast<KQAuthUIComboBoxElement*>(combined->inputFieldElement.get())) {
      ++numberOfSections_;
      auto data = std::make_shared<KQAuthUIComboBoxData>();
      data->indexNumber = numberOfSections_ - 1;
      data->credentialID = combo->credentialID;
      data->credentialType = combo->credentialType;
      data->displayValues = combo->displayValueList;
      data->selectedValue = combo->initialValue;
      comboBoxDataList_.push_back(data);
      auto header =
          std::make_shared<ui::View>(ui::Rect{0, M::UIViewTopMargin(), fullWidth, 2 * margin + M::PlainLabelHight()});
      auto c = addLabel(label, true);
      c->layoutFieldWithOrigin(x, margin, fullWidth - 2 * x, M::PlainLabelHight());
      header->addSubview(c->viewPtr());
      comboBoxHeaderViewList_.push_back(header);
    } else if (auto* text = dynamic_cast<KQAuthUITextFieldElement*>(combined->inputFieldElement.get())) {
      addRow(element, *text, addLabel(label, false, text->isAReadOnlyField()));
    }
  }
  if (sectionHeaderView_) {
    ui::Rect f = sectionHeaderView_->frame();
    sectionHeaderView_->setFrame({f.minX(), f.minY(), f.size.width, f.size.height + margin});
  }
}

KQAuthUIComboBoxData* KQAuthUIRootViewController::comboDataForSection(int section) const {
  for (const auto& d : comboBoxDataList_)
    if (int(d->indexNumber) == section) return d.get();
  return nullptr;
}

bool KQAuthUIRootViewController::isAComboBoxSection(int section) const { return comboDataForSection(section); }

int KQAuthUIRootViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return int(tableCredentialList_.size());
  auto* d = comboDataForSection(section);
  return d ? int(d->displayValues.size()) : 0;
}

std::shared_ptr<ui::View> KQAuthUIRootViewController::viewForHeader(ui::TableView&, int section) {
  if (section == 0) return sectionHeaderView_;
  for (size_t i = 0; i < comboBoxDataList_.size(); ++i)
    if (int(comboBoxDataList_[i]->indexNumber) == section) return comboBoxHeaderViewList_[i];
  return nullptr;
}

double KQAuthUIRootViewController::heightForHeader(ui::TableView& t, int section) {
  auto v = viewForHeader(t, section);
  return v ? v->frame().size.height : 0;
}

std::shared_ptr<ui::TableViewCell> KQAuthUIRootViewController::createCredentialsCell(ui::IndexPath ip) {
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->setBackgroundColor(ui::Color::white());
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  if (auto* combo = comboDataForSection(ip.section)) {
    const auto& entry = *combo->displayValues[size_t(ip.row)];
    auto& text = cell->textLabel();
    text.setText(entry.display());
    text.setFont(M::PlainLabelFont());
    text.setAdjustsFontSizeToFitWidth(true);
    if (combo->selectedValue && entry.value() == *combo->selectedValue) {
      text.setTextColor(M::selectedCellTextColor());
      cell->setAccessoryType(ui::AccessoryType::Checkmark);
    }
    return cell;
  }
  if (ip.section != 0 || size_t(ip.row) >= textFieldControllerList_.size()) return cell;
  auto& field = *textFieldControllerList_[size_t(ip.row)];
  const double left = M::TableCellLeftMargin(), top = M::TableCellTopMargin();
  if (const auto& label = rowLabels_[size_t(ip.row)]) {
    label->layoutFieldWithOrigin(left, top, labelFieldWidth_, M::PlainLabelHight());
    cell->contentView().addSubview(label->viewPtr());
    field.layoutFieldWithOrigin(labelFieldWidth_ + left + M::LabelandIPFieldSeparation(), top, M::TextFieldWidth(),
                                M::TextFieldHeight());
  } else {
    field.layoutFieldWithOrigin(left, top, M::ModalTableViewCellWidth() - 2 * left, M::TextFieldHeight());
  }
  cell->contentView().addSubview(field.viewPtr());
  return cell;
}

void KQAuthUIRootViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  auto* combo = comboDataForSection(ip.section);
  if (!combo || inputDisabled_) return;
  combo->selectedValue = combo->displayValues[size_t(ip.row)]->value();
  t.reloadRows({ip}, false);
}

void KQAuthUIRootViewController::viewDidAppear(bool) {
  if (!textFieldControllerList_.empty()) textFieldControllerList_.back()->setLastTextField(true);
  focusFieldAtIndex(0);
  KQAnswerMap answers = collectUserCredentials();
  bool allFilled = !answers.empty() && std::none_of(answers.begin(), answers.end(), [](const auto& a) {
    return a.second->userInput().empty();
  });
  // Without a submit button there is nothing to press.
  if (allFilled && submitButtonController_ && !inputDisabled_ && (!delegate_ || delegate_->mayPostAutomatically()))
    navigationButtonTapped(*submitButtonController_);
}

KQAnswerMap KQAuthUIRootViewController::collectUserCredentials() {
  KQAnswerMap answers;
  for (const auto& f : textFieldControllerList_)
    for (auto& [id, answer] : f->getUserCredentials()) answers[id] = answer;
  for (const auto& c : comboBoxDataList_)
    if (c->selectedValue)
      answers[c->credentialID] =
          KQAuthUIUserInput::initWithUserInput(base::SecretString(*c->selectedValue), c->credentialType);
  return answers;
}

void KQAuthUIRootViewController::disableUserInput() {
  inputDisabled_ = true;
  for (const auto& f : textFieldControllerList_) f->disableUserInput();
  if (table_) table_->setAllowsSelection(false);
  for (auto* b : {&submitButtonController_, &secondaryButtonController_, &cancelButtonController_})
    if (*b) (*b)->enableButton(false);
}

void KQAuthUIRootViewController::navigationButtonTapped(NavigationButtonController& button) {
  if (inputDisabled_) return;
  disableUserInput();
  if (&button == cancelButtonController_.get()) {
    if (delegate_) delegate_->cancelPostbackAction();
    return;
  }
  KQAnswerMap answers = collectUserCredentials();
  answers[button.credentialID()] =
      KQAuthUIUserInput::initWithUserInput(base::SecretString(button.buttonTitle()), button.credentialType());
  for (const auto& f : textFieldControllerList_) f->storePasswordKeyForOfflineUse();
  if (delegate_) delegate_->postbackAction(answers);
}

void KQAuthUIRootViewController::textFieldReturns(KQAuthUITextFieldController& field) {
  auto it = std::find_if(textFieldControllerList_.begin(), textFieldControllerList_.end(),
                         [&](const auto& f) { return f.get() == &field; });
  if (it == textFieldControllerList_.end()) return;
  if (it + 1 != textFieldControllerList_.end()) {
    focusFieldAtIndex(uint32_t(it + 1 - textFieldControllerList_.begin()));
  } else if (submitButtonController_) {
    navigationButtonTapped(*submitButtonController_);
  }
}

void KQAuthUIRootViewController::textFieldDidFocus(KQAuthUITextFieldController& field) {
  for (size_t i = 0; i < textFieldControllerList_.size(); ++i)
    if (textFieldControllerList_[i].get() == &field) m_focusedTextFieldIndex_ = uint32_t(i);
}

void KQAuthUIRootViewController::focusFieldAtIndex(uint32_t index) {
  if (index >= textFieldControllerList_.size()) return;
  m_focusedTextFieldIndex_ = index;
  textFieldControllerList_[index]->makeFirstResponder();
}

void KQAuthUIRootViewController::tabForward() {
  size_t n = textFieldControllerList_.size();
  if (n) focusFieldAtIndex(uint32_t((m_focusedTextFieldIndex_ + 1) % n));
}

void KQAuthUIRootViewController::tabBackward() {
  size_t n = textFieldControllerList_.size();
  if (n) focusFieldAtIndex(m_focusedTextFieldIndex_ == 0 ? uint32_t(n - 1) : m_focusedTextFieldIndex_ - 1);
}

void KQAuthUIRootViewController::showConnectingView() {
  auto& item = navigationItem();
  item.rightBarButtonItems.clear();
  item.hidesBackButton = true;
  if (!item.leftBarButtonItems.empty()) {
    indicator_ = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{0, 0, 20, 20});
    indicator_->setColor(isPad() ? ui::Color::gray() : ui::Color::white());
    indicator_->startAnimating();
    item.leftBarButtonItems.front()->setCustomView(indicator_);
  }
  // Setting the title refreshes the bar.
  setTitle(platform::localizedString("CONNECTING_LABEL"));
}

void KQAuthUIRootViewController::hideConnectingView() {
  auto& item = navigationItem();
  if (indicator_) indicator_->stopAnimating();
  for (auto& b : item.leftBarButtonItems) b->setCustomView(nullptr);
  indicator_.reset();
  if (submitButtonController_) item.setRightBarButtonItem(submitButtonController_->uiBarButton());
  placeLeftButton();
  setTitle("");
}
