/*
 * Folds the reader names seen by the PC/SC watch into one connected flag and hands it to the
 * callback given to startWithUSB. A listing enters at listed(), which matches the names against
 * the patterns and passes one result per pattern to readerInterfaceDidChange; that method asks
 * checkReadersConnState for the combined state and calls out only when it differs from the last
 * one reported. mu_ guards the states, the callbacks and the watch pointer, and is free while the
 * watch starts or stops and while a callback runs.
 */
#include "smartcard/card/bai_scard_pcsc.h"

#include <fnmatch.h>

#include "platform/host_prefs.h"
#include "smartcard/diva/diva_log.h"

std::vector<std::string> BAISCardPCSC::configuredPatterns() {
  // Empty pieces are skipped: "a;;b" gives "a" and "b", while ";" gives nothing and so falls back
  // to "*".
  std::string text = platform::HostPrefs::standard().string(kSmartCardReaderPatternsSetting, "*");
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (out.empty()) out.push_back("*");
  return out;
}

BAISCardPCSC::BAISCardPCSC(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
  for (const auto& p : patterns_) states_.push_back({p});
}

bool BAISCardPCSC::running() const {
  std::lock_guard lk(mu_);
  return pcsc_ && !pcsc_->ended();
}

bool BAISCardPCSC::startPcsc() {
  platform::PcscReaderWatch* watch;
  {
    std::lock_guard lk(mu_);
    if (pcsc_) return false;  // stop() first
    states_.clear();
    for (const auto& p : patterns_) states_.push_back({p});
    // 0 equals neither reportable state, so the first complete listing after a start is reported
    // even when no reader is attached.
    lastReported_ = 0;
    // In place before the start: the first listing may come at once.
    pcsc_ = std::make_unique<platform::PcscReaderWatch>();
    watch = pcsc_.get();
  }
  // Called with mu_ free, since listed() locks it on the watch's thread.
  if (watch->start({}, [this] { listed(); })) {
    std::lock_guard lk(mu_);
    lastStartFailure_.clear();
    return true;
  }
  // No reader can be seen without the service: the log says why.
  const std::string why = watch->whyNotStarted();
  std::lock_guard lk(mu_);
  if (why != lastStartFailure_)
    DIVA_LOG(kDivaLogWarning, "-[BAISCardPCSC startPcsc]", "The PC/SC service could not be reached: %s",
             why.c_str());
  lastStartFailure_ = why;
  pcsc_.reset();
  return false;
}

void BAISCardPCSC::startWithUSB(ReaderUpdate usb, ReaderUpdate wireless) {
  if (running()) return;
  // A watch that ended with its service is joined before a new one starts.
  stop({});
  {
    // Kept before the start: the first listing may come at once.
    std::lock_guard lk(mu_);
    usbReaderUpdate_ = std::move(usb);
    wirelessReaderUpdate_ = std::move(wireless);
  }
  if (!startPcsc()) {
    std::lock_guard lk(mu_);
    usbReaderUpdate_ = nullptr;
    wirelessReaderUpdate_ = nullptr;
  }
}

void BAISCardPCSC::listed() {
  std::set<std::string> readers;
  {
    std::lock_guard lk(mu_);
    // After stop() has taken the watch the set stays empty and each pattern counts as detached,
    // but the callbacks are gone by then, so nobody is told.
    if (pcsc_) readers = pcsc_->readers();
  }
  for (const auto& p : patterns_) {
    bool attached = false;
    for (const auto& r : readers) attached = attached || fnmatch(p.c_str(), r.c_str(), 0) == 0;
    readerInterfaceDidChange(p, attached);
  }
}

int BAISCardPCSC::checkReadersConnState() {
  static const char* fn = "-[BAISCardPCSC checkReadersConnState]";
  std::lock_guard lk(mu_);
  size_t reported = 0;
  int attached = 0;
  for (const auto& s : states_) {
    reported += s.reported;
    if (s.attached && ++attached > 1)
      DIVA_LOG(kDivaLogWarning, fn,
               "More than one reader connected simultaneously. This is not officially supported.");
  }
  // With two patterns, one attached and the other not yet heard from gives 0; once the second
  // reports "not attached" the result is 1.
  if (reported < states_.size()) return 0;
  return attached > 0 ? 1 : 2;
}

void BAISCardPCSC::readerInterfaceDidChange(const std::string& pattern, bool attached) {
  static const char* fn = "-[BAISCardPCSC readerInterfaceDidChange:isAttached:]";
  {
    std::lock_guard lk(mu_);
    for (auto& s : states_) {
      if (s.pattern != pattern) continue;
      if (!s.reported || s.attached != attached)
        DIVA_LOG(kDivaLogInfo, fn, "%s reported as %s", pattern.c_str(),
                 attached ? "connected" : "not connected");
      s.reported = true;
      s.attached = attached;
      break;
    }
  }
  // checkReadersConnState takes mu_ itself, and the mutex is not recursive, so the block above
  // must have released it.
  int state = checkReadersConnState();
  if (state == 0) return;
  ReaderUpdate update;
  {
    std::lock_guard lk(mu_);
    // One report per change: each listing repeats the same flag.
    if (state == lastReported_) return;
    lastReported_ = state;
    // Copied so that it runs without the lock and may call back into methods such as running().
    update = usbReaderUpdate_;
  }
  DIVA_LOG(kDivaLogInfo, fn, "USB reader state: %s", state == 1 ? "connected" : "not connected");
  if (update) update(state == 1);
}

void BAISCardPCSC::stop(const std::function<void()>& whenStopped) {
  std::unique_ptr<platform::PcscReaderWatch> watch;
  {
    std::lock_guard lk(mu_);
    // Taking the watch and clearing the callbacks under one lock means a second stop() finds
    // nothing to join and just runs whenStopped.
    watch = std::move(pcsc_);
    usbReaderUpdate_ = nullptr;
    wirelessReaderUpdate_ = nullptr;
  }
  // Joined outside the lock: the watch's thread may be in listed().
  if (watch) {
    watch->stop();
    DIVA_LOG(kDivaLogInfo, "-[BAISCardPCSC pcscDidStop]", "PCSC did stop.");
  }
  if (whenStopped) whenStopped();
}

std::vector<BAISCardPCSC::ReaderInterfaceState> BAISCardPCSC::interfaceStates() const {
  std::lock_guard lk(mu_);
  return states_;
}
