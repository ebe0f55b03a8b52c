// Embedded objects of a rich-edit line: the echo cannot draw them, so it
// keeps a placeholder cell for each and a copy of its current picture taken
// from the shadow surface, drawn in its place while the user types.

#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 3, "%s", text); }

}  // namespace

void ZLCEditOleInfo(EditIpState* s, const uint8_t* p, uint16_t n) {
  if (!s->fActive) {
    trace("ZLCEditOleInfo is not active in ZLCEditOleInfo");
    return;
  }
  uint32_t count = p[2], at = base::loadLe16(p + 4);
  // Both tables hold 50 objects; the array must lie inside the record.
  if (count > kEditMaxObjects) {
    RXP_TRACE(kTraceZlc, 1, "Object description of %u objects is more than 50, refused", unsigned(count));
    return;
  }
  if (count && at + 10u * count > n) {
    RXP_TRACE(kTraceZlc, 1, "Objects at %u run past the %u-byte record, refused", unsigned(at), unsigned(n));
    return;
  }
  bool pending = s->fUpdateLocked != 0;
  if (pending) {
    trace("Adding to pending OLE info");
  } else {
    trace("Adding to actual OLE info");
    FreeEmbeddedObjects(s, true);
  }
  EditObjectInfo& table = pending ? s->PendingObjectInfo : s->ObjectInfo;
  table.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* o = p + at + 10 * i;
    EditObject& e = table.objects[i];
    e.cp = base::loadLe32(o);
    e.width = base::loadLe16(o + 4);
    e.height = base::loadLe16(o + 6);
    e.flags = o[8];
    RXP_TRACE(kTraceZlc, 3, "Object %d : cp=%d,Width=%d,Height=%d", int(i), int(e.cp), int(e.width), int(e.height));
  }
  if (pending) {
    s->fPendingObjectInfoReady = 1;
    return;
  }
  s->fObjectInfoReady = 1;
  AddOleInfoToString(s);
  LoadEmbeddedObjectImagesFromShadowDC(s);
}

int AddOleInfoToString(EditIpState* s) {
  if (!s->fActive || !s->fObjectInfoReady) {
    trace("IP not active of OLE info not ready in AddOleInfoToString");
    return 0;
  }
  EditTextInfo& t = s->TextInfo;
  if (!t.pEditTxt) {
    trace("Creating text buffer in AddOleInfoToString");
    t.pEditTxt = ZlcEdit_allocCells(10);
    if (!t.pEditTxt) {
      trace("host_malloc failed creating text buffer in AddOleInfoToString");
      return 0;
    }
    t.szEditTxt = 0;
    t.szMalloc = 10;
  }
  for (uint32_t i = 0; i < s->ObjectInfo.count && i < kEditMaxObjects; ++i) {
    uint32_t cp = s->ObjectInfo.objects[i].cp;
    // A placeholder past the array is dropped, never written.
    if (cp >= t.szMalloc) {
      RXP_TRACE(kTraceZlc, 1, "Placeholder at %u is beyond the %u cells, dropped", unsigned(cp),
                unsigned(t.szMalloc));
      continue;
    }
    RXP_TRACE(kTraceZlc, 3, "Adding OLE placeholder to %d", int(cp));
    t.pEditTxt[cp].wch = 0;
    t.pEditTxt[cp].hFont = 0;
    t.pEditTxt[cp].iObject = i;
  }
  return 1;
}

int UpdateEmbeddedObjectLocations(EditIpState* s) {
  EditTextInfo& t = s->TextInfo;
  int32_t xStart = 0, xCaret = 0;
  GraphRect line{};
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) {
    trace("ComputeLineAttributes Failed in UpdateEmbeddedObjectLocations");
    return 0;
  }
  int32_t base = GetLineBase2(s);
  // The caret records are relative to the control already.
  t.CaretError = s->CaretInfo.left - xCaret;
  if (line.top == line.bottom) {
    line.top = s->CaretInfo.top;
    line.bottom = s->CaretInfo.bottom;
  } else {
    line.top += base;
    line.bottom += base;
  }
  const OrvFontTable* f = zlcFont();
  int64_t x = 0;
  uint32_t n = t.pEditTxt ? t.szEditTxt : 0;
  for (uint32_t i = 0; i < n; ++i) {
    EditCell& c = t.pEditTxt[i];
    int32_t advance = 0;
    if (c.wch == 0 && c.iObject < kEditMaxObjects) {
      EditObject& o = s->ObjectInfo.objects[c.iObject];
      o.x = int32_t(x);
      o.y = ((o.flags & 1) ? line.bottom : base) - o.height;
      advance = o.width;
    } else if (c.wch == 9) {
      uint32_t w = 0;
      if (!GetTabWidthEdit(s, uint32_t(x), &w)) return 0;
      advance = int32_t(w);
    } else {
      if (!c.hFont || !f) return 0;
      f->selectFont(c.hFont);
      uint32_t rows = 0;
      if (f->getGlyphDims(c.wch, &advance, &rows, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        trace("ZL_GetGlyphDims Failed in UpdateEmbeddedObjectLocations");
        return 0;
      }
    }
    x += advance;
  }
  return 1;
}

int LoadEmbeddedObjectImagesFromShadowDC(EditIpState* s) {
  if (!s->fActive) return 0;
  UpdateEmbeddedObjectLocations(s);
  HGDC shadow = nullptr;
  if (SRCCGetGlobalDC(&shadow) != 0 || !shadow) {
    trace("Error getting globalDC in LoadEmbeddedObjectImagesFromShadowDC");
    return 0;
  }
  // Pictures of an earlier take are released first.
  FreeEmbeddedObjects(s, true);
  int32_t ox = 0, oy = 0;
  GetOffsetPointFromHostId(s->HostWindowId, &ox, &oy);
  ox += s->Rect.left;
  oy += s->Rect.top;
  const OrvGraphTable& g = zlcGraph();
  for (uint32_t i = 0; i < s->ObjectInfo.count && i < kEditMaxObjects; ++i) {
    EditObject& o = s->ObjectInfo.objects[i];
    if (o.width <= 0 || o.height <= 0) continue;
    if (g.createCompatible(shadow, &o.hDC) != kGraphOk || !o.hDC) {
      o.hDC = nullptr;
      return 0;
    }
    GBitmapInfo info{o.width, o.height, 8, nullptr};
    if (g.bitmapCreate(o.hDC, &info, nullptr, &o.hBitmap) != kGraphOk || !o.hBitmap) {
      trace("bitmap_Create returned error code in LoadEmbeddedObjectImagesFromShadowDC");
      o.hBitmap = nullptr;
      return 0;
    }
    g.selectBitmap(o.hDC, o.hBitmap);
    g.bitBlt(o.hDC, 0, 0, o.width, o.height, shadow, o.x + ox, o.y + oy, 0xCC, nullptr);
  }
  return 1;
}

int FreeEmbeddedObjects(EditIpState* s, bool fFree) {
  const OrvGraphTable& g = zlcGraph();
  for (EditObject& o : s->ObjectInfo.objects) {
    if (fFree) {
      if (o.hDC) {
        g.selectBitmap(o.hDC, nullptr);
        g.destroy(&o.hDC);
      }
      if (o.hBitmap) g.bitmapDestroy(&o.hBitmap);
    }
    o.hDC = nullptr;
    o.hBitmap = nullptr;
  }
  return 1;
}
