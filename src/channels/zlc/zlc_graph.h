#pragma once
// The drawing table the echo draws through: "ORVGRAPH" as registered (the
// render-hook layer's table while it is loaded, so that exclusions and the
// caret context are honoured), else the graphics layer's own.

#include "engine/runtime/library_registry.h"
#include "graphics/graph.h"

inline const OrvGraphTable& zlcGraph() {
  const void* table = nullptr;
  if (LibRegistry_get("ORVGRAPH", nullptr, &table, nullptr) == 0 && table)
    return *static_cast<const OrvGraphTable*>(table);
  return Graph_layerTable();
}
