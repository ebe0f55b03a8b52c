#pragma once
// What the application asks of the documents area so far: the feature
// switch (off: no documents account logs on and the documents tab stays
// unused), the one documents manager with the side panel's active tab, and
// the names of the notifications the documents screens observe.

namespace docs {
inline constexpr const char* kRefreshDocsBlade = "RefreshDocsBlade";
inline constexpr const char* kDocsTabSelected = "DocsTabSelected";
// The setting that turns the documents area on (a boolean, off by default).
inline constexpr const char* kDocsFeatureEnabledKey = "DOXDocsFeatureEnabled";
}  // namespace docs

bool DOXUtility_isDocsFeatureEnabled();

class DocsManager {
 public:
  static DocsManager& sharedDocsManager();
  // The tablet side panel's active tab: 1 applications, 2 settings, 3
  // documents (0 before any). Main thread.
  void setGtabType(int tabType) { gtabType_ = tabType; }
  int gtabType() const { return gtabType_; }

 private:
  int gtabType_ = 0;
};
