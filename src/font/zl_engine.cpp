// The "ORVFONT" entry table, the engine's start and end.

#include "font/zl_internal.h"

namespace {

bool gInitialised = false;

// The entries are positional and follow the member order of OrvFontTable. Several neighbours share
// a signature, such as select and unselect or init and exit, so a swap would still compile.
const OrvFontTable kOrvFont = {
    ZL_SelectFont,          ZL_UnselectFont,        ZL_CreateFontIndirect,     ZL_DisplayGlyphEx,
    ZL_GetGlyphDims,        ZL_Font_Kbd_Init,       ZL_Font_Kbd_Exit,          ZLGetKbdLayoutHandle,
    ZLSetActiveKbdLayout,   ZLConvertScanCodeToUnicode, ZLUnloadKbdLayout,     ZLTakeKbdPendingValue,
    ZLIsVirtualKeyDown,
};

}  // namespace

bool ZL_isInitialised() { return gInitialised; }

int32_t FontLoad(const OrvFontTable** out) {
  if (out) *out = &kOrvFont;
  return 0;
}

int32_t FontUnload() { return 0; }

int32_t ZL_Font_Kbd_Init() {
  if (!ZL_cacheSettings().ready) return -1;
  gInitialised = true;
  ZLInitChecksumTable();
  ZLEnumFiles(zl::fontCacheCallback, nullptr, ZL_cachePath("*.zlf"));
  ZLEnumFiles(zl::langListCallback, nullptr, ZL_cachePath("*.lid"));
  LoadRangeListFromFile();
  return 0;
}

// The caches are written before they are freed, since freeing empties the lists the writers walk.
// fontsReset frees the glyph cache once more and finds it empty.
int32_t ZL_Font_Kbd_Exit() {
  ZLWriteFontCacheToDisk();
  ZLFreeFontCache();
  ZLWriteLangIdListToDisk();
  FreeLangIdLists();
  SaveRangeListToFile();
  DeallocateRangeList();
  zl::fontsReset();
  zl::destroyMemoryContext();
  gInitialised = false;
  return 0;
}
