// The multimedia log. Levels and switches are plain atomics written by open,
// close and the setters; a line is prefix, message and line feed on the one
// shared stream.

#include "channels/multimedia/quava_log.h"

#include <plist/plist.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/host_paths.h"

namespace {

std::atomic<int> gLevels[kQuavaCategoryCount];
std::atomic<bool> gConsole{false}, gFile{false}, gImmediate{false};
std::mutex gFileLock;  // guards the stream pointer, not the lines' order
// Null until QUAVALogOpen succeeds and again after close. gFile can be on while this is null;
// writeLine then skips the file part.
FILE* gStream = nullptr;
std::string gPath;

// The order must match the QuavaCategory values, since QuavaLogApplyConfig uses one index for both
// gLevels and these keys.
const char* const kLevelKeys[kQuavaCategoryCount] = {
    "quava_trace_generic_level",    "quava_trace_protocol_level",    "quava_trace_vd_level",
    "quava_trace_muxer_level",      "quava_trace_csf_level",         "quava_trace_mediaplayer_level",
    "quava_trace_cmd_level",        "quava_trace_flowcontrol_level", "quava_trace_httpserver_level",
    "quava_trace_developerdefined_level"};

// A missing key and a node that is neither integer nor boolean both read as 0. The node still
// belongs to the dictionary, so it is not freed here.
int64_t intValue(plist_t dict, const char* key) {
  plist_t n = plist_dict_get_item(dict, key);
  if (!n) return 0;
  if (plist_get_node_type(n) == PLIST_UINT) {
    uint64_t v = 0;
    plist_get_uint_val(n, &v);
    return int64_t(v);
  }
  if (plist_get_node_type(n) == PLIST_BOOLEAN) {
    uint8_t b = 0;
    plist_get_bool_val(n, &b);
    return b;
  }
  return 0;
}
// An integer is accepted as a switch too: 0 is off, any other value on.
bool boolValue(plist_t dict, const char* key) {
  plist_t n = plist_dict_get_item(dict, key);
  if (!n) return false;
  if (plist_get_node_type(n) == PLIST_BOOLEAN) {
    uint8_t b = 0;
    plist_get_bool_val(n, &b);
    return b != 0;
  }
  return intValue(dict, key) != 0;
}

void writeLine(const char* message) {
  if (gFile) {
    // Held for the whole line, so prefix, message and line feed stay together and QUAVALogClose
    // cannot close the stream halfway.
    std::lock_guard<std::mutex> lock(gFileLock);
    if (gStream) {
      using namespace std::chrono;
      auto now = system_clock::now();
      std::time_t t = system_clock::to_time_t(now);
      std::tm tm{};
      // The time is broken down in UTC, which is why the format can carry a fixed +0000.
      gmtime_r(&t, &tm);
      char date[40];
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &tm);
      // The part of the second in milliseconds: 42 ms past 12:00:05 gives "12:00:05 +0000: 042:"
      // in the prefix.
      int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
      std::fprintf(gStream, "%s: %03d:   ", date, ms);
      std::fputs(message, gStream);
      std::fputc('\n', gStream);
      // Without immediate flush, lines may wait in the stdio buffer until it fills or the log is
      // closed.
      if (gImmediate) std::fflush(gStream);
    }
  }
  if (gConsole) std::fprintf(stderr, "QUAVA: %s\n", message);
}

// Formats into a stack buffer first and repeats into a heap buffer only for long lines. The first
// pass works on a copy because vsnprintf uses up its argument list, and args is still needed for
// the second.
void writeV(const char* format, va_list args) {
  if (!gFile && !gConsole) return;
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminator, so 1023 characters still fit, while 1024 were cut and need the
  // 1025-byte buffer below.
  if (size_t(n) < sizeof small) return writeLine(small);
  std::vector<char> big(size_t(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  writeLine(big.data());
}

// A higher level lets more through: level 3 passes thresholds 2 and 3 but not 4. An out-of-range
// category never passes, which also keeps the index inside gLevels.
bool passes(int category, int threshold) {
  if (category < 0 || category >= kQuavaCategoryCount) return false;
  return gLevels[category].load(std::memory_order_relaxed) >= threshold;
}

}  // namespace

// The level test comes before the argument list is touched, so a line that is switched off costs
// no formatting.
#define QUAVA_WRITER(name, test)              \
  void name(const char* format, ...) {        \
    if (!(test)) return;                      \
    va_list args;                             \
    va_start(args, format);                   \
    writeV(format, args);                     \
    va_end(args);                             \
  }
// With threshold 0 the category is not looked at, so even an out-of-range one is written.
#define QUAVA_CAT_WRITER(name, threshold)              \
  void name(int category, const char* format, ...) {   \
    if (threshold > 0 && !passes(category, threshold)) \
      return;                                          \
    va_list args;                                      \
    va_start(args, format);                            \
    writeV(format, args);                              \
    va_end(args);                                      \
  }

void QuavaTraceV(const char* format, va_list args) { writeV(format, args); }
// No level applies here, but writeV still drops the line when both file and console are off.
QUAVA_WRITER(QuavaTrace, true)
QUAVA_WRITER(QuavaTraceWarn, passes(kQuavaCatGeneric, 2))
QUAVA_WRITER(QuavaTraceDetail, passes(kQuavaCatGeneric, 3))
QUAVA_WRITER(QuavaTraceVerbose, passes(kQuavaCatGeneric, 4))
QUAVA_CAT_WRITER(QuavaTraceCat, 0)
QUAVA_CAT_WRITER(QuavaTraceCatWarn, 2)
QUAVA_CAT_WRITER(QuavaTraceCatDetail, 3)
QUAVA_CAT_WRITER(QuavaTraceCatVerbose, 4)

int QuavaLogLevel(int category) {
  return category >= 0 && category < kQuavaCategoryCount ? gLevels[category].load() : 0;
}

bool QuavaLogApplyConfig(const uint8_t* data, size_t size) {
  // The parser takes a 32-bit length, so the size is bounded before the cast.
  if (!data || size == 0 || size > 0x7FFFFFFF) return false;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(data), uint32_t(size), &root);
  if (!root) return false;
  bool ok = plist_get_node_type(root) == PLIST_DICT;
  if (ok) {
    // A key that is absent sets its level to 0, so a configuration replaces the earlier settings
    // and does not merge with them.
    for (int i = 0; i < kQuavaCategoryCount; ++i) gLevels[i] = int(int32_t(intValue(root, kLevelKeys[i])));
    gConsole = boolValue(root, "quava_trace_console_enabled");
    // This only sets the switch; the stream itself is opened by QUAVALogOpen.
    gFile = boolValue(root, "quava_trace_file_enabled");
    gImmediate = boolValue(root, "quava_trace_file_immediate_flush_enabled");
  }
  plist_free(root);
  return ok;
}

void QUAVALogOpen() {
  // Cleared before the file is read, so a missing or unreadable configuration leaves all three
  // off. The levels keep their values in that case.
  gConsole = gFile = gImmediate = false;
  std::filesystem::path docs = platform::HostPaths::privateFiles();
  std::ifstream in(docs / "QuavaTraceConfig.plist", std::ios::binary);
  if (in) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QuavaLogApplyConfig(bytes.data(), bytes.size());
  }
  if (gFile) {
    std::lock_guard<std::mutex> lock(gFileLock);
    // A second open keeps the stream that is already there.
    if (!gStream) {
      // Beside the configuration just read, wherever the data folder is now.
      gPath = (docs / "QUAVA.log").string().substr(0, 1023);
      // Mode "w+" empties an existing file, so each newly opened log starts blank.
      gStream = std::fopen(gPath.c_str(), "w+");
      // Without a file the line goes nowhere; the console copy still works.
      if (!gStream) gFile = false;
    }
  }
  // Traced after the block above has released gFileLock, because writeLine takes that same
  // non-recursive mutex.
  QuavaTraceDetail("%s: START.", "QUAVALogOpen");
}

void QUAVALogClose() {
  if (!gFile) return;
  // Has to precede the lock below for the same reason: writeLine locks gFileLock itself.
  QuavaTraceDetail("END.");
  std::lock_guard<std::mutex> lock(gFileLock);
  if (gStream) {
    if (!gImmediate) std::fflush(gStream);
    std::fclose(gStream);
    // Later lines then skip the file, and a later QUAVALogOpen can open it again.
    gStream = nullptr;
  }
}

void QUAVALogSetFileEnabled(bool on) { gFile = on; }
void QUAVALogSetConsoleEnabled(bool on) { gConsole = on; }

const char* QuavaStatusName(int32_t status) {
  // Compared as unsigned so that negative codes match the constants: -2147467259 is 0x80004005 and
  // gives "DADAZ_E_FAIL".
  switch (uint32_t(status)) {
    case 0x00000000: return "DADAZ_S_OK";
    case 0x00040000: return "DADAZ_S_SESSION_DISCONNECT";
    case 0x00040001: return "DADAZ_S_SESSION_RECONNECT";
    case 0x00040002: return "DADAZ_S_END_OF_STREAM";
    case 0x00040003: return "DADAZ_S_BUFFERING_STARTED";
    case 0x00040004: return "DADAZ_S_BUFFERING_STOPPED";
    case 0x80004001: return "DADAZ_E_NOTIMPL";
    case 0x80004002: return "DADAZ_E_NOINTERFACE";
    case 0x80004003: return "DADAZ_E_POINTER";
    case 0x80004004: return "DADAZ_E_ABORT";
    case 0x80004005: return "DADAZ_E_FAIL";
    case 0x8000FFFF: return "DADAZ_E_UNEXPECTED";
    case 0x80070006: return "DADAZ_E_HANDLE";
    case 0x8007000E: return "DADAZ_E_OUTOFMEMORY";
    case 0x80070057: return "DADAZ_E_INVALIDARG";
    default: return "(unknown)";
  }
}

const char* QuavaCommandName(uint32_t command) {
  static const char* const k[] = {"CMD_EXIT",         "CMD_RUN",          "CMD_PAUSE",
                                  "CMD_STOP",         "CMD_FLUSH",        "CMD_WINDOWOWNER",
                                  "CMD_WINDOWSTYLE",  "CMD_MESSAGEDRAIN", "CMD_WINDOWSTYLEEX",
                                  "CMD_SETWINDOWPOSITION", "CMD_CREATE_STREAM", "CMD_DEL_STREAM",
                                  "CMD_SEEK",         "CMD_EOS",          "CMD_SET_WINDOW_CLIPPING"};
  // The bound is the table's length and must change with it. Command 7 gives "CMD_MESSAGEDRAIN",
  // command 15 the fallback.
  return command < 15 ? k[command] : "(Unknown)";
}

const char* QuavaPropertyName(uint32_t type) {
  static const char* const k[] = {"DADAZ_TYPE_MEDIA_PROPERTY_ALLOCATOR",     "DADAZ_TYPE_MEDIA_PROPERTY_TYPE",
                                  "DADAZ_TYPE_MEDIA_PROPERTY_PRIORITY",      "DADAZ_TYPE_MEDIA_PROPERTY_DEVICE",
                                  "DADAZ_TYPE_MEDIA_PROPERTY_PREROLL_AMOUNT", "DADAZ_TYPE_MEDIA_PROPERTY_FILENAME",
                                  "DADAZ_TYPE_MEDIA_PROPERTY_SEGMENT",       "DADAZ_TYPE_MEDIA_PROPERTY_CHARACTERISTICS"};
  return type < 8 ? k[type] : "(unknown)";
}

const char* QuavaControlName(uint32_t type) {
  static const char* const k[] = {"DADAZ_TYPE_MEDIA_CONTROL_PLAY",
                                  "DADAZ_TYPE_MEDIA_CONTROL_PAUSE",
                                  "DADAZ_TYPE_MEDIA_CONTROL_STOP",
                                  "DADAZ_TYPE_MEDIA_CONTROL_FLUSH",
                                  "DADAZ_TYPE_MEDIA_CONTROL_END_OF_STREAM",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_PARENT",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_POSITION",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_CLIPPING",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SEAMLESS",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCALING",
                                  "DADAZ_TYPE_MEDIA_CONTROL_VIDEO_WINDOW_SCROLLING",
                                  "DADAZ_TYPE_MEDIA_CONTROL_AUDIO_VOLUME",
                                  "DADAZ_TYPE_MEDIA_CONTROL_AUDIO_BALANCE",
                                  "DADAZ_TYPE_MEDIA_CONTROL_SAMPLE_ACK",
                                  "DADAZ_TYPE_MEDIA_CONTROL_SEEK"};
  // The table has 15 entries, so 14 is the last valid type.
  return type < 15 ? k[type] : "(unknown)";
}

const char* QuavaCapabilityName(uint32_t type) {
  static const char* const k[] = {"DADAZ_CAPABILITY_MEDIA_STREAM_SECONDS_TO_BUFFER",
                                  "DADAZ_CAPABILITY_MAJOR_MEDIA_TYPE_SUPPORT",
                                  "",
                                  "DADAZ_CAPABILITY_C2H_MEDIA_STREAMS",
                                  "DADAZ_CAPABILITY_C2H_CONTROL",
                                  "DADAZ_CAPABILITY_FLOW_CONTROL_V3",
                                  "DADAZ_CAPABILITY_MULTICAST",
                                  "DADAZ_CAPABILITY_SEEK"};
  // Types index the table directly: 5 gives "DADAZ_CAPABILITY_FLOW_CONTROL_V3", and 8 or more the
  // fallback.
  return type < 8 ? k[type] : "(unknown)";
}
