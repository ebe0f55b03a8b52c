#pragma once
// The drawing table the echo draws through: "ORVGRAPH" as registered (the
// render-hook layer's table while it is loaded, so that exclusions and the
// caret context are honoured), else the graphics layer's own; and the font
// engine's table, "ORVFONT", while it is registered.

#include "engine/font/zl_engine.h"
#include "engine/runtime/library_registry.h"
#include "graphics/graph.h"

inline const OrvGraphTable& zlcGraph() {
  const void* table = nullptr;
  if (LibRegistry_get("ORVGRAPH", nullptr, &table, nullptr) == 0 && table)
    return *static_cast<const OrvGraphTable*>(table);
  return Graph_layerTable();
}

inline const OrvFontTable* zlcFont() {
  LibRegistryEntry* e = nullptr;
  if (LibRegistry_find("ORVFONT", &e) != 0 || !e) return nullptr;
  return static_cast<const OrvFontTable*>(e->table);
}
