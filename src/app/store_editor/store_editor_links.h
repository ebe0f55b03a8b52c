#pragma once
// Wires the store editor into the store model: the store manager's request
// to edit a store presents an EditStoreController on the root navigation
// controller. Called at start-up (main thread).

namespace platform::ui {
class ViewController;
}

void installStoreEditorLinks();

// Whether a screen is a store editor or the navigation controller holding one.
bool isStoreEditorScreen(const platform::ui::ViewController* vc);
