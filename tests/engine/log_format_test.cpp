/*
 * Checks the text side of logging without writing a log file: level names, CSV rows, console
 * lines, file name stamps, target names, masked URL queries and placeholder expansion. Most tests
 * build a message with fixed fields and compare the formatter's whole output with a literal. The
 * rows for performance messages and the header for their files are checked together, since their
 * columns have to line up.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/log/orv_log.h"
#include "runtime/log/orv_log_backend.h"

namespace {

// Fixed fields let the expected lines be written out in full. The time ends in 123 milliseconds,
// so the fraction in a stamp can be recognised as .123.
OrvLogMessage message(const std::string& text, int level, int context = 1) {
  OrvLogMessage m;
  m.text = text;
  m.level = level;
  m.context = context;
  m.tag = "Main";
  m.file = "main.cpp";
  m.function = "run";
  m.line = 12;
  m.threadId = "1a2b";
  m.appState = 0;
  m.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  return m;
}

TEST(LogFormat, LevelNames) {
  struct {
    int level;
    const char* name;
  } cases[] = {{1, "CRITICAL"}, {2, "ERROR"}, {3, "WARNING"}, {4, "INFO"}, {5, "DETAIL"}, {6, "DEBUG1"},
               {7, "DEBUG2"},   {15, "DEBUG10"}, {0, "DEBUG1"}, {16, "DEBUG1"}, {-2, "DEBUG1"}};
  for (const auto& c : cases) EXPECT_EQ(OrvLogMessageFormatter::messageClassForLevel(c.level), c.name) << c.level;
}

TEST(LogFormat, FileLineOfADiagnosticsMessage) {
  // The first argument is the context the formatter accepts: 1 for diagnostics, 2 for performance
  // messages. A message of the other context yields no line.
  OrvLogMessageFormatter f(1, "Portivo", 1);
  // The stamp comes from the formatter itself, so the expected row does not spell out a date and
  // zone offset.
  std::string stamp = OrvLogMessageFormatter::formattedStringFromDate(message("", 4).timestamp);
  EXPECT_EQ(f.fileMessageFromMessage(message("Hello", 4)),
            "\" " + stamp + " \",Main,INFO (4),\"Hello\",Active,1a2b,Portivo,main.cpp,run,12");
  auto m = message("x", 5);
  m.appState = 2;
  // The tag is quoted only when it needs to be, here for its comma, whereas the message text is
  // quoted even when it is a plain word.
  m.tag = "a,b";
  EXPECT_EQ(f.fileMessageFromMessage(m), "\" " + stamp + " \",\"a,b\",DETAIL (5),\"x\",Background,1a2b,Portivo,main.cpp,run,12");
  EXPECT_NE(stamp.find(".123"), std::string::npos) << stamp;
  // Diagnostics and performance messages stay apart.
  EXPECT_FALSE(f.formatLogMessage(message("perf", 4, 2)).has_value());
  EXPECT_TRUE(f.formatLogMessage(message("diag", 4, 1)).has_value());
}

TEST(LogFormat, PerformanceMessages) {
  // The text before the marker is the real message, and the fields after it are event name, type
  // and context. Type 1 reads as Stop and 0 as Start; an unknown type such as 9 gives an empty
  // string.
  auto args = OrvLogMessageFormatter::perfArgsFromMessage("LoadedxorvPerfArgs:Launch:1:42");
  EXPECT_EQ(args["orvPerfEventName"], "Launch");
  EXPECT_EQ(args["orvPerfEventType"], "Stop");
  EXPECT_EQ(args["orvPerfEventContext"], "42");
  EXPECT_EQ(args["orvActualLogMsg"], "Loadedx");
  EXPECT_EQ(OrvLogMessageFormatter::perfArgsFromMessage("aorvPerfArgs:E:9:1")["orvPerfEventType"], "");

  OrvLogMessageFormatter perf(2, "Portivo", 1);
  std::string line = perf.fileMessageFromMessage(message("LoadedxorvPerfArgs:Launch:0:42", 4, 2));
  EXPECT_NE(line.find(",INFO (4),Launch,Start,42,\"Loadedx\",Active,"), std::string::npos) << line;
  EXPECT_FALSE(perf.formatLogMessage(message("diag", 4, 1)).has_value());

  OrvLogFileManager manager("Perf", 2, "Portivo");
  // Context 2 selects the header with three event columns between the level and the message, the
  // same place where the row above carries Launch, Start and 42.
  EXPECT_EQ(manager.headersForLogFile(),
            "Timestamp,Module,Message Class (Log Level),Event name,Event type,Event context,Message,Application "
            "state,Thread ID,App,File,Function,Line\n");
}

TEST(LogFormat, ConsoleLines) {
  OrvLogMessageFormatter f(1, "Portivo", 2);
  auto m = message("Hello", 3);
  // This console type leaves out the time and application name; the terminal type puts both in
  // front. The A stands for the state that file rows spell as Active.
  EXPECT_EQ(f.consoleMessageFromMessage(m), "[Main:WARNING:1a2b]A:run: Hello");
  f.setConsoleType(OrvLogMessageFormatter::kConsoleTerminal);
  std::string stamp = OrvLogMessageFormatter::formattedStringFromDate(m.timestamp);
  EXPECT_EQ(f.consoleMessageFromMessage(m), stamp + " Portivo[Main:WARNING:1a2b]A:run: Hello");
  EXPECT_EQ(*f.formatLogMessage(m), stamp + " Portivo[Main:WARNING:1a2b]A:run: Hello");
}

TEST(LogFormat, FileNameStamp) {
  std::string s = OrvLogFileManager::formattedStringFromDate(message("", 1).timestamp);
  // yyyy-MM-dd-HH-mm-ss+zzzz
  ASSERT_EQ(s.size(), 24u) << s;
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], '-');
  EXPECT_TRUE(s[19] == '+' || s[19] == '-');
}

TEST(LogFormat, TargetTexts) {
  // The index is a bit mask: 1 is file, 2 console, 4 remote. Mode 5 is therefore "file,remote",
  // while 9 is out of range and gives an empty text although its file bit is set.
  const char* texts[] = {"", "file", "console", "file,console", "remote", "file,remote", "console,remote",
                         "file,console,remote"};
  for (int mode = 0; mode < 8; ++mode) EXPECT_EQ(OrvLogManager::logTargetStringFromMode(mode), texts[mode]);
  EXPECT_EQ(OrvLogManager::logTargetStringFromMode(9), "");
  EXPECT_EQ(OrvLogManager::defaultLogTargetString(), "file,console");
  struct {
    const char* text;
    int mode;
  } cases[] = {{"Console", 2}, {"FILE and console", 3}, {"remote", 1}, {nullptr, 1}, {"file", 1}, {"", 1}};
  for (const auto& c : cases) EXPECT_EQ(OrvLogManager::logTargetFromString(c.text), c.mode) << (c.text ? c.text : "null");
}

TEST(LogFormat, UrlQueriesAreObfuscated) {
  // Values become *** and the names stay. A part that does not split into exactly one name and one
  // value, such as "pin" or "a=b=c", is dropped whole. The fragment is kept, and a URL with an
  // empty query comes back unchanged.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/p?user=bob&pin", "https://h/p?user=***"},
      {"https://h/p?a=1&b=2#frag", "https://h/p?a=***&b=***#frag"},
      {"https://h/p", "https://h/p"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p?a=b=c&d=e", "https://h/p?d=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvStringByObfuscatingQueryParameters(c.in), c.out) << c.in;
}

TEST(LogFormat, PlaceholdersAndThreadNumber) {
  // OrvLogFormat takes a va_list, which only a variadic function can start, hence this wrapper.
  auto fmt = [](const char* f, ...) {
    va_list args;
    va_start(args, f);
    std::string s = OrvLogFormat(f, args);
    va_end(args);
    return s;
  };
  EXPECT_EQ(fmt("%@ is %d%%", "obj", 5), "obj is 5%");
  // A long argument must come through whole and not be cut at some buffer size.
  EXPECT_EQ(fmt("%s", std::string(3000, 'y').c_str()).size(), 3000u);
  auto n = OrvLogManager::currentThreadNum();
  ASSERT_TRUE(n.has_value());
  EXPECT_FALSE(n->empty());
}

}  // namespace
