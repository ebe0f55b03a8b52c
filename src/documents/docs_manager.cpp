#include "documents/docs_manager.h"

bool DOXUtility_isDocsFeatureEnabled() { return false; }

DocsManager& DocsManager::sharedDocsManager() {
  static DocsManager m;
  return m;
}
