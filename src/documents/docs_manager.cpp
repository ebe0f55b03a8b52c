#include "documents/docs_manager.h"

#include "platform/host_prefs.h"

// A setting of the standard preferences, off unless set.
bool DOXUtility_isDocsFeatureEnabled() {
  return platform::HostPrefs::standard().boolean(docs::kDocsFeatureEnabledKey, false);
}

DocsManager& DocsManager::sharedDocsManager() {
  static DocsManager m;
  return m;
}
