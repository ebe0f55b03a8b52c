#pragma once
// Wires the store editor into the store model: the store manager's request
// to edit a store presents an EditStoreController on the root navigation
// controller. Called at start-up (main thread).

namespace platform::ui {
class ViewController;
}

void installStoreEditorLinks();

// Presents an editor for a new store on the root navigation controller, as
// the first-use screen's Add Account does; false without a root screen.
bool presentNewStoreEditor();

// Whether a screen is a store editor or the navigation controller holding one.
bool isStoreEditorScreen(const platform::ui::ViewController* vc);
