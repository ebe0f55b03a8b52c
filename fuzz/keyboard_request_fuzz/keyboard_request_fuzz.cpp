// The host's keyboard requests from arbitrary bytes: a dictionary of the
// request's keys (and strangers) with values of every width and kind, into
// showKeyboardwithScroll, setKeyboardFlags and setEditField, then the state
// read back must stay inside its tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"

namespace {

class Screen : public RXPSessionInputViewDelegate {
 public:
  SessionKeyboardManager* keyboardManager() override { return nullptr; }
  RXPSessionInputView* sessionInputView() override { return nullptr; }
  double containerViewWidth() const override { return 1024; }
  double containerViewHeight() const override { return 768; }
  platform::ui::Point lastTouchPoint() const override { return touch; }
  void setLastEditFieldRect(platform::ui::Rect r) override { field = r; }
  platform::ui::Rect lastEditFieldRect() const override { return field; }
  platform::ui::Point getScrollPointForRect(platform::ui::Rect r) override { return {0, r.origin.y + 40}; }
  platform::ui::Point touch;
  platform::ui::Rect field;
};

const char* const kKeys[] = {"kybdtype", "kybdflags", "kybdautocap", "kybdreturnkey", "left",
                             "top",      "right",     "bottom",      "height",        "x"};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
};

sdk::RequestDictionary dictionary(Reader& r) {
  sdk::RequestDictionary d;
  for (int count = r.byte() % 12; count > 0 && r.n; --count) {
    const std::string key = kKeys[r.byte() % std::size(kKeys)];
    switch (r.byte() % 6) {
      case 0: d.set(key, int32_t(r.u32())); break;
      case 1: d.set(key, int16_t(r.u32())); break;
      case 2: d.set(key, r.u32()); break;
      case 3: d.set(key, uint16_t(r.u32())); break;
      case 4: d.set(key, bool(r.byte() & 1)); break;
      default: d.set(key, std::string(size_t(r.byte() % 8), 'a')); break;
    }
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  Screen screen;
  screen.touch = {double(r.byte()), double(r.u32() % 2000)};
  SessionKeyboardManager keyboard(&screen);
  while (r.n) {
    switch (r.byte() % 4) {
      case 0: {
        const sdk::RequestDictionary d = dictionary(r);
        keyboard.showKeyboardwithScroll(&d);
        break;
      }
      case 1: keyboard.setKeyboardFlags(int32_t(r.u32())); break;
      case 2: {
        const sdk::RequestDictionary d = dictionary(r);
        keyboard.setEditField(&d);
        break;
      }
      default: keyboard.showKeyboardwithScroll(nullptr); break;
    }
    int32_t type = -1, flags = -1, caps = -1, ret = -1;
    keyboard.getKeyboardState(&type, &flags, &caps, &ret);
    if (type < 0 || type > 9 || (flags & ~0x76) || caps < 0 || caps > 3 || ret < 0 || ret > 9) std::abort();
    const platform::ui::Rect f = screen.field;
    if (f.size.width < 0 || f.size.height < 0) std::abort();  // inside-out fields are empty
  }
  return 0;
}
