#pragma once
// A scripted catalogue of one application ("Desktop"), for start-up tests
// that need a store start-up keeps.

#include <memory>
#include <string>
#include <vector>

#include "store/store_links.h"

class OneApp : public CatalogueApplication {
 public:
  std::string uniqueAppName() const override { return "Desktop"; }
  void setRecent(bool) override {}
  bool isRunning() const override { return false; }
  std::string description() const override { return "Desktop"; }
};

// Holds the application only when full.
class OneAppCatalogue : public StoreCatalogue {
 public:
  explicit OneAppCatalogue(bool full = true) : full_(full) {}
  void setStore(Store*) override {}
  void parseAppTree(const std::shared_ptr<platform::Archivable>&) override {}
  Applications fullAppList() const override {
    return full_ ? Applications{std::make_shared<OneApp>()} : Applications{};
  }
  std::vector<Applications> fullHierarchicalAppList() const override { return {fullAppList()}; }

 private:
  bool full_;
};
