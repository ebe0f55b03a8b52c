/*
 * Feeds three independent system sources into the callbacks of SystemEventHandlers through watches
 * on the main loop. The constructor stores the handlers and then starts logind, memory pressure
 * and the clock timer in turn. A source that cannot start adds a line to missing, undoes its own
 * part and leaves the others to run. From then on each watch callback reads its descriptor's state
 * and calls the matching handler if one is set. All state sits in Impl, whose address the
 * callbacks hold, so its destructor takes the watches off the loop.
 */
#include "platform/system_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/main_loop.h"

namespace platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr uint64_t kLogindAnswerUsec = 1000000;
// A stall of 150 ms in a 2 s window (unprivileged triggers take whole
// multiples of 2 s).
constexpr const char* kPressureTrigger = "some 150000 2000000";

// Takes both conventions in use here: sd-bus returns a negative error, errno is positive. why(-2)
// and why(2) give the same text.
std::string why(int err) { return std::strerror(err < 0 ? -err : err); }

}  // namespace

struct SystemEvents::Impl {
  SystemEventHandlers handlers;
  // Filled while the constructor runs; a source lost later, in a watch callback, adds nothing.
  std::vector<std::string> missing;
  sd_bus* bus = nullptr;
  sd_bus_slot* lockSlot = nullptr;
  sd_bus_slot* unlockSlot = nullptr;
  MainLoop::WatchId busWatch = 0;
  int pressureFd = -1;
  MainLoop::WatchId pressureWatch = 0;
  int clockFd = -1;
  MainLoop::WatchId clockWatch = 0;

  // sd_bus_get_events returns a negative error or a poll mask. With an error or an empty mask the
  // watch falls back to POLLIN, so an error code is not cast into event bits.
  static short pollEvents(sd_bus* b) {
    int e = sd_bus_get_events(b);
    return e > 0 ? short(e) : short(POLLIN);
  }

  static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    // The two matches that lead here let through Lock and Unlock alone, so whatever is not Lock is
    // Unlock.
    auto& h = std::strcmp(member, "Lock") == 0 ? self->handlers.locked : self->handlers.unlocked;
    if (h) h();
    return 0;
  }

  void startLogind() {
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
      bus = nullptr;
      missing.push_back("logind: no system bus (" + why(r) + ")");
      return;
    }
    // The session is looked for in the environment first, then by this process's own id (pid 0
    // means the caller), and last as "auto", which leaves the choice to logind. sd_pid_get_session
    // allocates its answer, hence the free, which does nothing on null.
    std::string id;
    if (const char* e = std::getenv("XDG_SESSION_ID"); e && *e) id = e;
    char* own = nullptr;
    if (id.empty() && sd_pid_get_session(0, &own) >= 0 && own) id = own;
    std::free(own);
    if (id.empty()) id = "auto";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A bus without logind answers at once; one that would start it is not
    // waited for long at start-up.
    sd_bus_message* call = nullptr;
    r = sd_bus_message_new_method_call(bus, &call, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "GetSession");
    // From here each step runs only if the one before succeeded, so r keeps the first error for
    // the message below, and reply and path stay null after a failure.
    if (r >= 0) r = sd_bus_message_append(call, "s", id.c_str());
    if (r >= 0) r = sd_bus_call(bus, call, kLogindAnswerUsec, &error, &reply);
    sd_bus_message_unref(call);
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    if (r < 0 || !path) {
      missing.push_back("logind: no session " + id + " (" + (error.message ? error.message : why(r)) + ")");
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
      stopLogind();
      return;
    }
    // Copied because path points into the reply, which is released two lines on while the matches
    // still need the text.
    std::string sessionPath = path;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    r = sd_bus_match_signal(bus, &lockSlot, kLogind, sessionPath.c_str(), kSessionInterface, "Lock", onSignal, this);
    if (r >= 0)
      r = sd_bus_match_signal(bus, &unlockSlot, kLogind, sessionPath.c_str(), kSessionInterface, "Unlock", onSignal,
                              this);
    if (r < 0) {
      missing.push_back("logind: the session's signals cannot be followed (" + why(r) + ")");
      stopLogind();
      return;
    }
    busWatch = MainLoop::main().addWatch(sd_bus_get_fd(bus), pollEvents(bus), [this](short revents) {
      if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The bus went away: no more locks to hear.
        MainLoop::main().removeWatch(busWatch);
        busWatch = 0;
        return;
      }
      // One wake-up can stand for several messages, and sd_bus_process handles one step per call,
      // so it is called until nothing is left. onSignal runs inside this loop, which uses bus
      // again afterwards: a locked or unlocked handler must not destroy the SystemEvents.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      // The events the bus waits for change with its state, for example when output is queued.
      MainLoop::main().updateWatch(busWatch, pollEvents(bus));
    });
  }

  // Also cleans up a start that failed half-way, so each member may still be null or 0 here.
  // Everything is reset, which makes a second call from the destructor harmless.
  void stopLogind() {
    if (busWatch) MainLoop::main().removeWatch(busWatch);
    busWatch = 0;
    sd_bus_slot_unref(lockSlot);
    sd_bus_slot_unref(unlockSlot);
    lockSlot = unlockSlot = nullptr;
    if (bus) sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }

  void startPressure() {
    pressureFd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pressureFd < 0) {
      missing.push_back(std::string("memory pressure: /proc/pressure/memory (") + why(errno) + ")");
      return;
    }
    // The terminating zero is written as part of the trigger, hence the + 1. The trigger lasts as
    // long as this descriptor stays open.
    if (::write(pressureFd, kPressureTrigger, std::strlen(kPressureTrigger) + 1) < 0) {
      missing.push_back(std::string("memory pressure: no trigger (") + why(errno) + ")");
      ::close(pressureFd);
      pressureFd = -1;
      return;
    }
    pressureWatch = MainLoop::main().addWatch(pressureFd, POLLPRI, [this](short revents) {
      if (revents & (POLLERR | POLLNVAL)) {
        MainLoop::main().removeWatch(pressureWatch);
        // Zero marks the watch as gone, so the destructor does not remove it again; the descriptor
        // stays open until then.
        pressureWatch = 0;
        return;
      }
      if ((revents & POLLPRI) && handlers.memoryWarning) handlers.memoryWarning();
    });
  }

  // A timer far in the future on the wall clock that the kernel cancels
  // whenever the clock is set.
  bool armClock() {
    itimerspec when{};
    when.it_value.tv_sec = std::time(nullptr) + 10L * 365 * 24 * 3600;
    return ::timerfd_settime(clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
  }

  void startClock() {
    clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (clockFd < 0 || !armClock()) {
      missing.push_back(std::string("clock changes: no timer (") + why(errno) + ")");
      if (clockFd >= 0) ::close(clockFd);
      clockFd = -1;
      return;
    }
    clockWatch = MainLoop::main().addWatch(clockFd, POLLIN, [this](short) {
      uint64_t expirations = 0;
      ssize_t n = ::read(clockFd, &expirations, sizeof expirations);
      // A spurious wake-up: the timer neither expired nor was cancelled and is still armed.
      if (n < 0 && errno == EAGAIN) return;
      // A read that fails with ECANCELED means the clock was set. A plain expiry after ten years
      // reads a count instead and only leads to arming again.
      bool changed = n < 0 && errno == ECANCELED;
      // The timer has no interval and its expiry is absolute, so it is set anew from the present
      // time before the handler hears of the change.
      armClock();
      if (changed && handlers.timeChanged) handlers.timeChanged();
    });
  }

  // Each watch goes before its descriptor is closed, so the loop does not poll a closed or reused
  // number.
  ~Impl() {
    stopLogind();
    if (pressureWatch) MainLoop::main().removeWatch(pressureWatch);
    if (pressureFd >= 0) ::close(pressureFd);
    if (clockWatch) MainLoop::main().removeWatch(clockWatch);
    if (clockFd >= 0) ::close(clockFd);
  }
};

SystemEvents::SystemEvents(SystemEventHandlers handlers) : impl_(std::make_unique<Impl>()) {
  // Stored before any source starts, since the callbacks read the handlers from Impl.
  impl_->handlers = std::move(handlers);
  impl_->startLogind();
  impl_->startPressure();
  impl_->startClock();
}

SystemEvents::~SystemEvents() = default;

const std::vector<std::string>& SystemEvents::missing() const { return impl_->missing; }

}  // namespace platform
