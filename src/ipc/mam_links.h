#pragma once
// Installs what the store record asks of the managed-app library through
// its links (StoreLinks): the single sign-on's store selection, shared
// pasteboard, wipe and launches, the policies and their checks, the group
// keys and the offline challenge's verifier. The application calls it at
// start-up; a hook a caller already installed (a test's script) stays.

namespace ipc {

void installManagedAppLinks();

}  // namespace ipc
