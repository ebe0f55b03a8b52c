#pragma once
// Two small key panels that send nothing themselves: a press reaches the
// panel's delegate with the name of the keyboard manager's action. The
// function-key panel switches its twelve keys between F1-F12 and F13-F20;
// the page-key panel has Page Up, Page Down, Home and End. The keyboard
// toolbar's "Fn" and "PgUp" open them, the keyboard manager their delegate.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

class FunctionKeyViewController;
class PageKeyViewController;

class FunctionKeyDelegate {
 public:
  virtual ~FunctionKeyDelegate() = default;
  // FunctionKeyViewController:withSelector:
  virtual void functionKeyViewControllerWithSelector(FunctionKeyViewController& panel, const std::string& selector) = 0;
};

class PageKeyViewControllerDelegate {
 public:
  virtual ~PageKeyViewControllerDelegate() = default;
  // PageKeyViewController:withSelector:
  virtual void pageKeyViewControllerWithSelector(PageKeyViewController& panel, const std::string& selector) = 0;
};

class FunctionKeyViewController : public platform::ui::ViewController {
 public:
  // initWithNibName:bundle: — the interface is built in code.
  FunctionKeyViewController();
  void loadView() override;
  void viewDidUnload();
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  void toggleFunctionKeys(platform::ui::BarButtonItem* sender);
  void keyPress(platform::ui::BarButtonItem& key);

  void setDelegate(FunctionKeyDelegate* d) { delegate_ = d; }
  bool lowKeys() const { return lowKeys_; }
  const std::vector<std::string>& selectorArray() const { return selectorArray_; }
  platform::ui::Toolbar* toolbar() const { return toolbar_.get(); }
  // The key item of a tag (1-12), null when absent.
  platform::ui::BarButtonItem* key(int tag) const;

 private:
  FunctionKeyDelegate* delegate_ = nullptr;
  std::vector<std::string> selectorArray_;
  bool lowKeys_ = true;
  std::shared_ptr<platform::ui::Toolbar> toolbar_;
  // f1_f13 ... f8_f20, then f9 ... f12.
  std::vector<std::shared_ptr<platform::ui::BarButtonItem>> keys_;
};

class PageKeyViewController : public platform::ui::ViewController {
 public:
  void loadView() override;
  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  void buttonPress(platform::ui::Control& button);

  void setDelegate(PageKeyViewControllerDelegate* d) { delegate_ = d; }
  const std::vector<std::string>& selectorArray() const { return selectorArray_; }
  // The button of a tag (1-4), null when absent.
  platform::ui::Button* button(int tag) const;

 private:
  PageKeyViewControllerDelegate* delegate_ = nullptr;
  std::vector<std::string> selectorArray_;
  std::vector<std::shared_ptr<platform::ui::Button>> buttons_;
};
