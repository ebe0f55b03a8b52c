#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/main_loop.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(UrlOpener, SchemesOfUrls) {
  struct Case {
    const char* url;
    const char* scheme;
  };
  const Case cases[] = {
      {"ridavozizurov://launch?x=1", "ridavozizurov"},
      {"RidaVozizurov://x", "ridavozizurov"},
      {"com.orvane.workloft://AppMgmt/GoToLaunchPad", "com.orvane.workloft"},
      {"https://example.com/help", "https"},
      {"mailto:a@example.com", "mailto"},
      {"no scheme here", ""},
      {"://nothing", ""},
      {"1abc://digit-first", ""},
      {"a b://space", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlOpener::schemeOf(c.url), c.scheme) << c.url;
}

// A hand-off starts its program per URL; the open answers whether it
// started, and the wait gives each started program's status in order.
TEST(UrlOpener, AHandOffStartsItsProgramPerUrlAndTellsWhetherItStarted) {
  struct Case {
    const char* program;
    bool started;
  };
  const Case cases[] = {{"/bin/true", true}, {"/bin/false", true}, {"/no/such/program", false}};
  UrlOpener opener;
  std::vector<int> expected;
  for (const auto& c : cases) {
    opener.registerHandOff("ridavozizurov", c.program);
    EXPECT_EQ(opener.openURL("ridavozizurov://widgetAppLaunchRequest?nonce=$(false);x"), c.started) << c.program;
    if (c.started) expected.push_back(std::string(c.program) == "/bin/true" ? 0 : 1);
  }
  EXPECT_EQ(opener.waitForHandOffs(), expected);
  EXPECT_TRUE(opener.waitForHandOffs().empty()) << "each is waited for once";
  EXPECT_TRUE(opener.refusedURLs().empty());
}

// Hands a URL to `script` with `setUp` in force (undone by `tearDown`
// straight after the start) and gives the statuses of what it started.
template <typename SetUp, typename TearDown>
std::vector<int> handOffStatuses(const std::string& script, SetUp setUp, TearDown tearDown) {
  testsupport::TempDir dir;
  auto program = dir.write("check", script);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  UrlOpener opener;
  opener.registerHandOff("ridavozizurov", program);
  setUp();
  bool started = opener.openURL("ridavozizurov://launch");
  tearDown();
  if (!started) return {-1};
  return opener.waitForHandOffs();
}

// The program keeps blocked termination signals for its signal thread: a
// program it hands a URL to starts with none blocked, so that it can be ended.
TEST(UrlOpener, AHandedOffProgramStartsWithNoSignalBlocked) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  // Not a shell: the shell clears its mask itself.
  EXPECT_EQ(handOffStatuses(
                "#!/usr/bin/python3\nimport re, sys\n"
                "sys.exit(0 if re.search(r'^SigBlk:\\s*0+$', open('/proc/self/status').read(), re.M) else 1)\n",
                [&] { ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0); },
                [&] { pthread_sigmask(SIG_SETMASK, &old, nullptr); }),
            std::vector<int>{0})
      << "the program saw a blocked signal";
}

// The program ignores SIGPIPE (a write to a peer that went is an error, not
// its end); what it hands a URL to starts with SIGPIPE at its default.
TEST(UrlOpener, AHandedOffProgramStartsWithSigpipeAtItsDefault) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // A shell keeps what was ignored on its entry, so its own status shows it.
  EXPECT_EQ(handOffStatuses("#!/bin/sh\nv=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                            "[ $(( 0x$v & 0x1000 )) -eq 0 ]\n",
                            [&] { ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0); },
                            [&] { sigaction(SIGPIPE, &old, nullptr); }),
            std::vector<int>{0})
      << "the program started with SIGPIPE ignored";
}

TEST(UrlOpener, OwnSchemesGoToHandlersOthersAreRecordedAndRefused) {
  UrlOpener opener;
  std::vector<std::string> handled;
  opener.registerScheme("ridavozizurov", [&](const std::string& url) {
    handled.push_back(url);
    return url.find("launch") != std::string::npos;
  });

  EXPECT_TRUE(opener.canOpenURL("ridavozizurov://"));
  EXPECT_TRUE(opener.canOpenURL("RIDAVOZIZUROV://x"));
  EXPECT_FALSE(opener.canOpenURL("com.orvane.workloft://"));
  EXPECT_FALSE(opener.canOpenURL("garbage"));

  EXPECT_TRUE(opener.openURL("ridavozizurov://launch?app=Notepad"));
  EXPECT_FALSE(opener.openURL("ridavozizurov://unknown")) << "the handler's answer stands";
  EXPECT_FALSE(opener.openURL("https://example.com/help"));
  EXPECT_FALSE(opener.openURL("com.orvane.workloft://AppMgmt/GoToLaunchPad"));
  EXPECT_FALSE(opener.openURL("not a url"));
  // The observer hears each refusal as it comes, and may open another URL.
  std::vector<std::string> told;
  opener.setRefusedObserver([&](const std::string& url) {
    told.push_back(url);
    if (told.size() == 1) opener.openURL("ridavozizurov://launch?from=observer");
  });
  EXPECT_FALSE(opener.openURL("https://example.com/told"));
  opener.setRefusedObserver(nullptr);
  EXPECT_EQ(told, std::vector<std::string>{"https://example.com/told"});
  EXPECT_EQ(handled.back(), "ridavozizurov://launch?from=observer");
  handled.pop_back();

  EXPECT_EQ(handled, (std::vector<std::string>{"ridavozizurov://launch?app=Notepad", "ridavozizurov://unknown"}));
  EXPECT_EQ(opener.refusedURLs(), (std::vector<std::string>{"https://example.com/help",
                                                            "com.orvane.workloft://AppMgmt/GoToLaunchPad",
                                                            "not a url", "https://example.com/told"}));
  opener.clearRefusedURLs();
  EXPECT_TRUE(opener.refusedURLs().empty());

  opener.unregisterScheme("RidaVozizurov");
  EXPECT_FALSE(opener.openURL("ridavozizurov://launch"));
  EXPECT_EQ(handled.size(), 2u);
}

TEST(UrlOpener, HandlerOnALoopRunsThereLater) {
  MainLoop loop;
  UrlOpener opener;
  std::string got;
  opener.registerScheme("orvaneportivo", [&](const std::string& url) {
    EXPECT_TRUE(loop.isLoopThread());
    got = url;
    return true;
  }, &loop);
  EXPECT_TRUE(opener.openURL("orvaneportivo://keyrequest?appid=app1"));
  EXPECT_EQ(got, "");
  EXPECT_TRUE(loop.runUntil([&] { return !got.empty(); }, 5000));
  EXPECT_EQ(got, "orvaneportivo://keyrequest?appid=app1");
}

}  // namespace
}  // namespace platform
