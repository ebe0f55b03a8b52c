#pragma once
// One item of a store's catalogue (JXApplication): the published resource it
// wraps, or none for a folder. So far the holder the resource-list refresh
// reads (its resource's icon hash and data); the catalogue's own work grows
// it into the launch pad's item.

#include <memory>
#include <string>

#include "store/apps/morvath_app_resource.h"
#include "store/store_links.h"

class JXApplication : public CatalogueApplication {
 public:
  std::shared_ptr<MorvathAppResource> resource;
  bool running = false;

  std::shared_ptr<MorvathAppResource> appResource() const override { return resource; }
  // The resource's inName.
  std::string uniqueAppName() const override { return resource && resource->inName ? *resource->inName : ""; }
  // Kept in the resource, so items sharing it share the flag.
  void setRecent(bool recent) override {
    if (resource) resource->recent = recent;
  }
  bool isRunning() const override { return running; }
  std::string description() const override { return "uniqueAppName: " + uniqueAppName() + "\n"; }
};
