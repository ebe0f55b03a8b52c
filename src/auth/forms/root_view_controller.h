/*
 * The page is its own table's data source and delegate, and it also receives the taps of its
 * buttons and the return and focus events of its text fields. Requirements arrive as two element
 * lists, one for the navigation bar and one for the table, and are held here as button data, field
 * controllers and choice-list data that the table callbacks and accessors draw on. Section 0 holds
 * the field rows, and each choice list has a section of its own. Row controllers are kept apart
 * from the cells, so a rebuilt cell does not need a new controller.
 */
#pragma once
// The login-form page: a grouped table of headings, labels, text fields and
// single-choice lists, with the form's buttons in the navigation bar. It
// collects the answers (credential identifier -> what the user gave) and
// hands them to its delegate, the rendering controller. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/forms/form_delegates.h"
#include "auth/forms/form_subviews.h"
#include "auth/forms/view_elements.h"
#include "platform/ui/scroll.h"

class KQAuthUIRootViewController : public platform::ui::ViewController,
                                   public platform::ui::TableViewDataSource,
                                   public platform::ui::TableViewDelegate,
                                   public NavigationButtonDelegateProtocol,
                                   public KQAuthUITextFieldDelegate {
 public:
  KQAuthUIRootViewController(KQElementList navigationBarViewRequirements, KQElementList customViewRequirements,
                             std::string titleText, KQText cancelButtonText,
                             KQAuthUIRootViewControllerDelegate* delegate);
  ~KQAuthUIRootViewController() override;

  void showConnectingView();
  void hideConnectingView();
  KQAnswerMap collectUserCredentials();
  void disableUserInput();
  void focusFieldAtIndex(uint32_t index);
  void tabForward();
  void tabBackward();
  bool isAComboBoxSection(int section) const;
  std::shared_ptr<platform::ui::TableViewCell> createCredentialsCell(platform::ui::IndexPath ip);

  void navigationButtonTapped(NavigationButtonController& button) override;
  void textFieldReturns(KQAuthUITextFieldController& field) override;
  void textFieldDidFocus(KQAuthUITextFieldController& field) override;

  platform::ui::TableView& tableView();
  double labelFieldWidth() const { return labelFieldWidth_; }
  uint32_t focusedTextFieldIndex() const { return m_focusedTextFieldIndex_; }
  // The optional itself is returned, so a caller has to test it before reading a title or
  // credential identifier.
  const std::optional<UIButtonData>& submitButtonData() const { return submitButtonData_; }
  const std::optional<UIButtonData>& secondaryButtonData() const { return secondaryButtonData_; }
  // This and the next two accessors lend a raw pointer that the page's shared_ptr keeps alive. The
  // result is null while that button has no controller.
  NavigationButtonController* submitButtonController() const { return submitButtonController_.get(); }
  NavigationButtonController* secondaryButtonController() const { return secondaryButtonController_.get(); }
  NavigationButtonController* cancelButtonController() const { return cancelButtonController_.get(); }
  // Refers to the page's own vector, so the reference must not outlive the page, and iterators
  // into it do not survive a change to the list.
  const std::vector<std::shared_ptr<KQAuthUITextFieldController>>& textFieldControllerList() const {
    return textFieldControllerList_;
  }
  const std::vector<std::shared_ptr<KQAuthUIComboBoxData>>& comboBoxDataList() const { return comboBoxDataList_; }
  const KQElementList& tableCredentialList() const { return tableCredentialList_; }
  std::shared_ptr<platform::ui::View> tableHeaderView() const { return tableHeaderView_; }
  std::shared_ptr<platform::ui::View> sectionHeaderView() const { return sectionHeaderView_; }
  // Null until an indicator has been created, so callers test it first.
  platform::ui::ActivityIndicatorView* connectingIndicator() const { return indicator_.get(); }
  // Only the pointer is stored. Whoever owns the delegate must replace it here before destroying
  // the delegate if the page lives longer.
  void setDelegate(KQAuthUIRootViewControllerDelegate* d) { delegate_ = d; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  // The table counts in int while the page keeps an unsigned count, hence the cast.
  int numberOfSections(platform::ui::TableView& t) override { return int(numberOfSections_); }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  // Every cell request goes through createCredentialsCell, so a row that is built again follows
  // the same path as the first time.
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override {
    return createCredentialsCell(ip);
  }
  double heightForHeader(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& t, int section) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 private:
  void processNavBarViewAuthRequirements();
  void processCustomViewAuthRequirements();
  std::shared_ptr<KQAuthUILabelController> addLabel(const KQAuthUILabelElement& e, bool fullWidth,
                                                    bool readOnlyField = false);
  void placeLeftButton();
  KQAuthUIComboBoxData* comboDataForSection(int section) const;

  double labelFieldWidth_ = 0;
  uint32_t m_focusedTextFieldIndex_ = 0;
  KQElementList navigationBarViewRequirements_, customViewRequirements_;
  std::optional<UIButtonData> submitButtonData_, secondaryButtonData_;
  KQText cancelButtonText_;
  std::shared_ptr<NavigationButtonController> submitButtonController_, secondaryButtonController_,
      cancelButtonController_;
  std::shared_ptr<platform::ui::View> tableHeaderView_, sectionHeaderView_;
  std::vector<std::shared_ptr<platform::ui::View>> comboBoxHeaderViewList_;
  // Starts at one because section 0, with the field rows, comes before the sections of the choice
  // lists.
  uint32_t numberOfSections_ = 1;
  std::vector<std::shared_ptr<KQAuthUITextFieldController>> textFieldControllerList_;
  std::vector<std::shared_ptr<KQAuthUILabelController>> otherFieldControllerList_;
  // Per row of section 0: the field's controller (one per row, kept when the
  // table builds the row again) and the label beside it, if any.
  std::vector<std::shared_ptr<KQAuthUILabelController>> rowLabels_;
  KQElementList tableCredentialList_;
  std::vector<std::shared_ptr<KQAuthUIComboBoxData>> comboBoxDataList_;
  // Not owned, and without a default value, so the constructor has to set it.
  KQAuthUIRootViewControllerDelegate* delegate_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> indicator_;
  bool inputDisabled_ = false;
};
