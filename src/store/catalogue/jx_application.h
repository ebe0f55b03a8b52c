#pragma once
// One item of a store's catalogue (JXApplication): a published resource, or
// a folder whose children are the next level of the tree. Items are made by
// the catalogue's rebuild; a folder's children are reordered only under its
// catalogue's lock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "store/apps/morvath_app_resource.h"
#include "store/store_links.h"

class JXApplication : public CatalogueApplication {
 public:
  using Ptr = std::shared_ptr<JXApplication>;
  using List = std::vector<Ptr>;

  // A new item with its appUUID.
  static Ptr application() { return std::make_shared<JXApplication>(); }
  JXApplication();

  std::string appUUID;  // fresh per item; identifies it within the process only
  std::string storeName;
  // An application's innermost folder ("" at the top); a folder's own name.
  std::string category;
  std::string shortDescription;
  std::string keyword;
  std::shared_ptr<MorvathAppResource> resource;  // none for a folder
  std::optional<List> children;                  // none for an application
  bool running = false;

  std::string friendlyAppName() const { return resource && resource->fName ? *resource->fName : ""; }
  std::string uniqueAppName() const override { return resource && resource->inName ? *resource->inName : ""; }
  std::optional<platform::Image> image() const { return resource ? resource->icon() : std::nullopt; }
  bool isCategory() const { return children && !children->empty(); }
  // Kept in the resource, so items sharing it share the flag.
  bool isRecent() const { return resource && resource->recent; }
  void setRecent(bool recent) override {
    if (resource) resource->recent = recent;
  }
  bool isRunning() const override { return running; }
  std::shared_ptr<MorvathAppResource> appResource() const override { return resource; }

  // The debugging dump, four spaces per level.
  std::string description() const override;
  void description(std::string& out, int level) const;
};
