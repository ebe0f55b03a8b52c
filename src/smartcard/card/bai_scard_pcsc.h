#pragma once
// Whether a reader is attached, as one flag, from pcscd's reader list
// (platform::PcscReaderWatch). The readers that count are those whose names
// fit one of the reader-name patterns of the setting "SmartCardReaderPatterns"
// (shell patterns separated by ';', default "*"); each pattern stands for one
// reader interface. Reports run on the watch's thread and only when the flag
// changes.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/pcsc_reader_watch.h"

inline constexpr const char* kSmartCardReaderPatternsSetting = "SmartCardReaderPatterns";

class BAISCardPCSC {
 public:
  using ReaderUpdate = std::function<void(bool connected)>;

  struct ReaderInterfaceState {
    std::string pattern;
    bool attached = false;
    bool reported = false;
  };

  // The patterns of the setting.
  static std::vector<std::string> configuredPatterns();

  explicit BAISCardPCSC(std::vector<std::string> patterns = configuredPatterns());
  ~BAISCardPCSC() { stop({}); }
  BAISCardPCSC(const BAISCardPCSC&) = delete;
  BAISCardPCSC& operator=(const BAISCardPCSC&) = delete;

  // Starts the watch unless it runs; the callbacks are kept only when it
  // started. A watch whose service went away counts as not running, so a
  // later start follows a pcscd that came back.
  void startWithUSB(ReaderUpdate usb, ReaderUpdate wireless);
  bool startPcsc();
  bool running() const;
  // 0 while some interface has not reported, 1 when one is attached, 2 when
  // none is.
  int checkReadersConnState();
  // One report of an interface (by pattern): what each listing gives.
  void readerInterfaceDidChange(const std::string& pattern, bool attached);
  // Stops the watch and drops the callbacks; whenStopped runs before the
  // return (there is no later stop report to wait for).
  void stop(const std::function<void()>& whenStopped);

  std::vector<ReaderInterfaceState> interfaceStates() const;

 private:
  void listed();

  const std::vector<std::string> patterns_;
  mutable std::mutex mu_;
  std::vector<ReaderInterfaceState> states_;
  ReaderUpdate usbReaderUpdate_;
  ReaderUpdate wirelessReaderUpdate_;  // kept; no wireless reader reports
  int lastReported_ = 0;
  std::unique_ptr<platform::PcscReaderWatch> pcsc_;
  std::string lastStartFailure_;  // logged once until it changes (the UI asks again every few seconds)
};
