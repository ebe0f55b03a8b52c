/*
 * Passes connection events to the session view through one installed callout table. Code that
 * calls out loads the table pointer once and checks it and the entry, so a missing callout skips
 * that step. Resets are posted to the main thread and frame uploads wait for it; the other
 * callouts run on the caller's thread.
 */
#include "engine/core/lgp_render.h"

#include <algorithm>
#include <array>
#include <exception>

#include "platform/main_loop.h"
#include "runtime/log/trace.h"

namespace {
constexpr int kTraceLgp = 0x1000;
// Only the pointer is atomic: the table is not copied and must outlive its use here.
std::atomic<const LgpViewCallouts*> gCallouts{nullptr};
}  // namespace

void Lgp_setViewCallouts(const LgpViewCallouts* callouts) { gCallouts = callouts; }

void LgpNotifyProtocolChanged() {
  const LgpViewCallouts* c = gCallouts.load();
  if (c && c->protocolChanged) c->protocolChanged();
}

void* LgpFirstRenderCallback(const void* connection, int32_t width, int32_t height) {
  RXP_TRACE(kTraceLgp, 1, "doFirstRenderReceived  Connection = %p", connection);
  const LgpViewCallouts* c = gCallouts.load();
  return c && c->showSession ? c->showSession(width, height) : nullptr;
}

void LgpDispatchMainCallback(const void*, const LgpResetCalls& calls, const uint8_t block[128], void* view) {
  // The posted task can run after this call returns, so it owns a copy of the block.
  std::array<uint8_t, 128> copy;
  std::copy(block, block + 128, copy.begin());
  platform::MainLoop::main().post([calls, copy, view] {
    RXP_TRACE(kTraceLgp, 1, "====doConnectionReset RESET START!!!++++++======");
    try {
      if (calls.writeData) calls.writeData(calls.driver, copy.data(), uint32_t(copy.size()));
      if (calls.redirectInput) calls.redirectInput(calls.driver, 32);
      if (calls.setConnectionActive) calls.setConnectionActive(calls.driver, 0);
      // Loaded when the task runs, so a table swapped since posting is honoured.
      const LgpViewCallouts* c = gCallouts.load();
      if (view && c && c->clearScreen) c->clearScreen(view);
    } catch (const std::exception&) {
      RXP_TRACE(kTraceLgp, 1, "====doConnectionReset  ERROR IN RESET!!!++++++======");
    }
  });
}

void LgpUpdateScreenCallback(void* view, const void*, const std::atomic<bool>* active, const uint8_t* pixels,
                             int32_t width, int32_t height, uint32_t* textureId) {
  RXP_TRACE(kTraceLgp, 1, "doUpdateScreen  MainView = %p, TextID = %u", view, textureId ? unsigned(*textureId) : 0u);
  if (!view) return;
  platform::MainLoop::main().sync([&] {
    const LgpViewCallouts* c = gCallouts.load();
    // Checked on the main thread just before the upload: a connection deactivated during the wait
    // drops its frame. A null flag counts as active.
    if ((!active || active->load()) && c && c->redrawScreen) c->redrawScreen(view, pixels, textureId, width, height);
  });
}
