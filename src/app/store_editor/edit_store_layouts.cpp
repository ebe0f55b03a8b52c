#include "app/store_editor/edit_store_layouts.h"

#include <map>

#include "platform/device_environment.h"

namespace ui = platform::ui;

namespace {

bool preIos7() { return platform::DeviceEnvironment::current().systemVersionComponent(0) < 7; }

void place(EditStoreRowViews& v, ui::Rect title, ui::Rect value) {
  if (v.title) v.title->setFrame(title);
  if (v.value) v.value->setFrame(value);
}

const std::map<std::string, EditStoreLayoutBuilder>& builders() {
  static const std::map<std::string, EditStoreLayoutBuilder> table = {
      {"EditStoreAttributeCell_iPad",
       [](EditStoreRowViews& v) { place(v, {preIos7() ? 10.0 : 15.0, 12, 102, 20}, {118, 14, 350, 20}); }},
      {"EditStoreAttributeCell_iPhone",
       [](EditStoreRowViews& v) {
         double x = preIos7() ? 9 : 15;
         if (platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation()))
           place(v, {x, 10, 100, 20}, {115, 12, 310, 20});
         else
           place(v, {x, 10, 88, 20}, {115, 12, 200, 20});
       }},
      {"EditStoreCertificateCell_iPad", [](EditStoreRowViews& v) { place(v, {10, 12, 140, 20}, {155, 12, 290, 20}); }},
      {"EditStoreCertificateCell_iPhone", [](EditStoreRowViews& v) { place(v, {9, 10, 120, 20}, {135, 10, 140, 20}); }},
  };
  return table;
}

}  // namespace

const EditStoreLayoutBuilder* editStoreLayout(const std::string& name) {
  auto& table = builders();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

std::string editStoreLayoutName(const std::string& base) {
  return base + (platform::DeviceEnvironment::current().isPad() ? "_iPad" : "_iPhone");
}

bool applyEditStoreLayout(const std::string& base, EditStoreRowViews views) {
  const auto* builder = editStoreLayout(editStoreLayoutName(base));
  if (!builder) return false;
  (*builder)(views);
  return true;
}
