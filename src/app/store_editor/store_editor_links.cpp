/*
 * Fills in the two callbacks of storeLinks() that put a store editor on screen and take it away.
 * presentNewStoreEditor sends its request through the same present callback, so
 * installStoreEditorLinks has to run first. Both directions start from dialogRootController(), and
 * without a root screen nothing is presented or dismissed.
 */
#include "app/store_editor/store_editor_links.h"

#include "app/store_editor/edit_store_controller.h"
#include "auth/dialogs/dialog_host.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/store.h"

namespace ui = platform::ui;

void installStoreEditorLinks() {
  auto& links = storeLinks();
  links.presentStoreEditor = [](const StoreEditorRequest& request) {
    ui::ViewController* root = dialogRootController();
    if (!root) return;
    // Over a screen already presented the editor goes onto that screen's
    // navigation, pushed.
    ui::ViewController* top = root;
    while (request.pushOverPresented && top->presentedViewController()) top = top->presentedViewController();
    auto* topNav = dynamic_cast<ui::NavigationController*>(top);
    // A presented screen may be a plain one sitting inside a navigation controller, so its
    // container is tried as well.
    if (!topNav && top != root) topNav = top->navigationController();
    // The root is never pushed onto, even when it is itself a navigation controller: with nothing
    // presented, top stays root and the editor comes up as a form sheet.
    bool push = top != root && topNav;
    auto editor = EditStoreController::initWithPresentationStyle(push ? 1 : request.presentationStyle);
    editor->store = request.store;
    editor->editMode = request.editMode;
    editor->bazarraCertWarning = request.bazarraCertWarning;
    editor->manualSetup = request.manualSetup;
    editor->setTitle(request.title);
    editor->delegate = request.delegate;
    if (push) {
      topNav->pushViewController(editor, true);
      return;
    }
    auto nav = std::make_shared<ui::NavigationController>(editor);
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    root->presentViewController(nav, true);
  };
  // The delegate hears from the editor while its own dismissal is still
  // ending; what is left to dismiss is looked at once that has finished.
  links.dismissStoreEditor = [](bool animated) {
    platform::MainLoop::main().post([animated] {
      ui::ViewController* root = dialogRootController();
      if (root && root->presentedViewController()) root->dismissViewController(animated);
    });
  };
}

bool presentNewStoreEditor() {
  if (!dialogRootController()) return false;
  StoreEditorRequest request;
  request.editMode = false;
  request.title = platform::localizedString("AddProfileScreenTitleKey");
  auto& present = storeLinks().presentStoreEditor;
  if (!storeLinked(present, "StoreLinks presentStoreEditor")) return false;
  present(request);
  return true;
}

bool isStoreEditorScreen(const ui::ViewController* vc) {
  if (dynamic_cast<const EditStoreController*>(vc)) return true;
  auto* nav = dynamic_cast<const ui::NavigationController*>(vc);
  // Looks at the top of the stack alone, so an editor covered by another pushed screen gives
  // false, as does a null screen.
  return nav && nav->topViewController() && dynamic_cast<const EditStoreController*>(nav->topViewController());
}
