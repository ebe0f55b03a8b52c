#include "engine/core/status.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

char gWarningText[260];

int32_t notify(void* session, int32_t status, int32_t ownAnswer) {
  RXP_TRACE(kTraceEngine, 1, "Call NotifyUI.");
  UiStatusProc ui = Eng_state().uiStatus;
  return ui ? ui(session, status, nullptr) : ownAnswer;
}

void slowDown(RXPEngSession* s) {
  if (s && s->pollTimer) {
    s->slowPoll = 1;
    Eng_waitIdle(s);
  }
}

}  // namespace

void Eng_waitIdle(RXPEngSession* s) {
  if (!s || !s->pollTimer) return;
  s->idleWait = 1;
  if (s->idleDueTick == kEventSourceNoWait) {
    Tmr_setPeriod(s->pollTimer, kEventSourceNoWait);
    return;
  }
  // The check is due at its tick: one reading of the clock here, none later
  // (the poll timer may still be running and re-arm after this returns).
  uint32_t now = Time_getMilliseconds();
  uint32_t due = std::max(s->idleDueTick, Time_addSaturating(now, Eng_state().idlePollDelay));
  Tmr_setNextDue(s->pollTimer, due, due - now);
}

void Eng_pollFast(RXPEngSession* s) {
  if (!s || !s->pollTimer || (!s->slowPoll && !s->idleWait)) return;
  s->slowPoll = 0;
  s->idleWait = 0;
  Tmr_setPeriod(s->pollTimer, 0);
}

int32_t StatusMsgProc(void* session, int32_t status) {
  RXPEngState& e = Eng_state();
  RXPEngSession* cur = e.current;
  if (status != 0 && status != CLIENT_STATUS_NO_DATA) Ae_Trace_Event(84, 0, uint32_t(status));
  switch (status) {
    case 0:
      if (cur && cur->slowPoll && !e.srDisconnected.load()) Eng_pollFast(cur);
      return 0;
    case CLIENT_STATUS_CONNECTED: {
      NCS_state().negotiated = 1;
      if (!e.terminalConnection) {
        notify(session, CLIENT_STATUS_DELETE_CONNECT_DIALOG, 0);
        wdSetFocus();
      }
      uint8_t seamless[16] = {};
      wdGetSeamlessInfo(seamless, sizeof seamless);
      IsTwiModeEnabled();
      notify(session, CLIENT_STATUS_MAINWNDSHOW, 0);
      return notify(session, status, 0);
    }
    case CLIENT_STATUS_CONNECTION_BROKEN_HOST:
    case CLIENT_STATUS_CONNECTION_BROKEN_CLIENT:
      e.wdReady = 0;
      return notify(session, status, 0);
    case CLIENT_STATUS_TTY_CONNECTED:
      if (e.terminalConnection) {
        notify(session, CLIENT_STATUS_DELETE_CONNECT_DIALOG, 0);
        wdSetFocus();
      }
      return notify(session, status, 0);
    case CLIENT_STATUS_NO_DATA:
      slowDown(cur);
      return 0;
    case CLIENT_STATUS_QUERY_CLOSE:
      if (!e.uiStatus) RXP_TRACE(kTraceEngine, 1, "CLIENT_STATUS_QUERY_CLOSE case TRUE.");
      return notify(session, status, 1);
    case 26: case 27: case 28: case 29: case 30:
      return 0;
    case CLIENT_STATUS_NO_IDLE_GRACE:
      e.noGrace = 1;
      return 0;
    case CLIENT_STATUS_CGP_DISCONNECT:
      if (cur && cur->pollTimer) {
        ErrorDialog(0, 0x8000, "CLIENT_STATUS_CGP_DISCONNECT", nullptr);
        slowDown(cur);
      }
      e.srDisconnected = 1;
      return notify(session, status, 0);
    case CLIENT_STATUS_CGP_RECONNECT:
      ErrorDialog(0, 0x8000, "CLIENT_STATUS_CGP_RECONNECT", nullptr);
      e.srDisconnected = 0;
      return notify(session, status, 0);
    case CLIENT_STATUS_CGP_WARNING:
      Eng_configString("Address", "MissedKeepaliveWarningMsg", "NULL", gWarningText, sizeof gWarningText);
      ErrorDialog(0, 0x8000, "CLIENT_STATUS_CGP_WARNING", gWarningText);
      std::memset(gWarningText, 0, sizeof gWarningText);
      return notify(session, status, 0);
    case CLIENT_STATUS_CGP_UNWARN:
    case CLIENT_STATUS_CGP_DISCONNECT_WARN:
      ErrorDialog(0, 0x8000,
                  status == CLIENT_STATUS_CGP_UNWARN ? "CLIENT_STATUS_CGP_UNWARN" : "CLIENT_STATUS_CGP_DISCONNECT_WARN",
                  gWarningText);
      return notify(session, status, 0);
    default:
      // 45-48 and 58 go to the seamless channel's hook, which does nothing here.
      RXP_TRACE(kTraceEngine, 1, "default case. message(%d).", int(status));
      return notify(session, status, 0);
  }
}
