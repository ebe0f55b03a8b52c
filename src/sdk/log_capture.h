#pragma once
// Copies this process's new system-log messages into the application log
// while the engine trace is on. The system log is the systemd journal; a
// message is copied once, in journal order, as "NSLog: TEXT. Time: TIME.".
// Without a journal the capture says so once and copies nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class ZoxSdkAslLogCapture {
 public:
  static void start();
  static void stop();
  static bool isCapturing();

  // Reads these journal files instead of the system's (tests).
  static void setJournalFilesForTesting(const std::filesystem::path& file);
  // Sees each line the capture writes (tests).
  static void setLineObserverForTesting(std::function<void(const std::string& line)> observer);
  // How many messages were copied since start.
  static uint64_t copiedCount();
  // Formats seconds since 1970 as "MM/dd/yyyy hh:mm:ss.SSS" (local time).
  static std::string formatTime(double seconds);
};
