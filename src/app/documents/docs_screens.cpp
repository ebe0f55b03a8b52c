#include "app/documents/docs_screens.h"

#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"

namespace ui = platform::ui;

namespace docs {

StowboxModel* currentModel() {
  const auto& store = DocsManager::sharedDocsManager().currentDocsStore();
  return store ? store->stowboxModel.get() : nullptr;
}

StowboxElementRef resolve(const StowboxNodeRef& node) {
  auto* m = currentModel();
  return m && node ? m->resolve(node) : nullptr;
}

bool sameNode(const StowboxNodeRef& a, const StowboxNodeRef& b) { return a && b && a->isEqualToStowboxNode(*b); }

std::string text(const std::string& key) { return platform::localizedString(key); }

std::shared_ptr<const platform::Image> image(const std::string& name) { return platform::resourceImage(name); }

std::shared_ptr<const platform::Image> elementIcon(const StowboxSystemElement& e) {
  if (auto* f = dynamic_cast<const StowboxSystemElementFile*>(&e)) return image(f->iconName());
  if (auto* f = dynamic_cast<const StowboxSystemElementFolder*>(&e)) return image(f->iconName());
  return DOXUtility_iconForType(e.extension);
}

std::shared_ptr<ui::AlertView> showAlert(const std::string& title, const std::string& message,
                                         const std::string& button, ui::AlertViewDelegate* delegate) {
  auto a = std::make_shared<ui::AlertView>(title, message, delegate, button);
  ui::AlertView::showUntilDismissed(a);
  return a;
}

std::shared_ptr<ui::AlertView> showErrorAlert(const StowboxErrorRef& error, ui::AlertViewDelegate* delegate) {
  return showAlert(error ? error->errorTitle() : std::string(), error ? error->errorText() : std::string(),
                   text("OK"), delegate);
}

std::string trim(const std::string& s, const char* chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::vector<std::string> splitRecipients(const std::string& s) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == ';' || c == ',') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

}  // namespace docs

#include "app/application_delegate.h"

namespace docs {

ui::ViewController* rootController() {
  if (auto* app = ApplicationDelegate::sharedInstance(); app && app->nav()) return app->nav().get();
  auto* w = ui::Window::keyWindow();
  return w ? w->rootViewController() : nullptr;
}

ui::View* overlayHost() {
  auto* root = rootController();
  if (!root) return nullptr;
  if (auto* n = dynamic_cast<ui::NavigationController*>(root); n && n->visibleViewController())
    return &n->visibleViewController()->view();
  return &root->view();
}

}  // namespace docs
