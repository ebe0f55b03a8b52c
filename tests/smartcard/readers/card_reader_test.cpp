// The reader layer and the card-presence thread against pcscd with the
// virtual reader (vpcd) and the card emulator (vicc), and the card logic
// over them with the card's keys on a SoftHSM2 token.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "card_fixture.h"
#include "platform/host_prefs.h"
#include "smartcard/card/bai_scard_pcsc.h"
#include "smartcard/card/bai_smart_card.h"
#include "smartcard/card/bai_wired_card.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/diva/diva_log.h"
#include "support/pcsc_peers.h"

namespace {

constexpr auto kWait = std::chrono::seconds(30);

// What a callback reported, in order, with a bounded wait for more.
template <typename T>
class Reports {
 public:
  void add(T v) {
    std::lock_guard lk(mu_);
    items_.push_back(v);
    cv_.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWait, [&] { return items_.size() >= n; });
  }
  // Waits for the last report to be v.
  bool waitForLast(const std::function<bool(const T&)>& pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWait, [&] { return !items_.empty() && pred(items_.back()); });
  }
  std::vector<T> items() {
    std::lock_guard lk(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

std::mutex g_linesMu;
std::vector<std::string> g_lines;

void keepLines(const std::string& prefix, int, int, const char*, const char*, int, const std::string& format,
               va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, format.c_str(), args);
  std::lock_guard lk(g_linesMu);
  g_lines.push_back(prefix + buf);
}

size_t lineCount(const std::string& text) {
  std::lock_guard lk(g_linesMu);
  size_t n = 0;
  for (const auto& l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

class CardReader : public ::testing::Test {
 protected:
  void SetUp() override { divaSetLogger(keepLines); }
  void TearDown() override { divaSetLogger(nullptr); }
};

TEST_F(CardReader, NoReaderThenReaderCardInAndOutEachOnceAndCancelEndsTheThread) {
  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(false), "");
  Reports<bool> readers;
  // One interface: the first virtual reader.
  BAISCardPCSC pcsc({testsupport::PcscDaemon::readerName()});
  pcsc.startWithUSB([&](bool c) { readers.add(c); }, {});
  ASSERT_TRUE(pcsc.running());
  ASSERT_TRUE(readers.waitFor(1));

  // pcscd's serial readers come with the service: a reader attached is a
  // service started again with it; the watch follows it after a start.
  pcscd.stop();
  for (int i = 0; i < 3000 && pcsc.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(pcsc.running());
  ASSERT_EQ(pcscd.start(), "");
  pcsc.startWithUSB([&](bool c) { readers.add(c); }, {});
  ASSERT_TRUE(readers.waitFor(2));
  EXPECT_EQ(readers.items(), (std::vector<bool>{false, true}));
  EXPECT_EQ(pcsc.checkReadersConnState(), 1);

  Reports<bool> cards;
  BAIWiredCard monitor;
  ASSERT_TRUE(monitor.startMonitoring([&](bool present) { cards.add(present); }));
  ASSERT_TRUE(cards.waitFor(1));
  testsupport::VirtualCard vicc;
  ASSERT_EQ(vicc.start(pcscd.readerPort()), "");
  ASSERT_TRUE(cards.waitFor(2));
  vicc.stop();
  ASSERT_TRUE(cards.waitFor(3));
  EXPECT_EQ(cards.items(), (std::vector<bool>{false, true, false}));

  // Stopped while it waits for the next change: the cancel ends it.
  for (int i = 0; i < 3000 && !monitor.isPolling(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(monitor.isPolling());
  EXPECT_FALSE(monitor.threadStoppedPolling());
  monitor.stopMonitoring();
  EXPECT_TRUE(monitor.threadStoppedPolling());
  EXPECT_GE(monitor.lastCancelCount(), 1);
  EXPECT_EQ(lineCount("Polling loop: Exit because SCardGetStatusChange returned SCARD_E_CANCELLED"), 1u);
  // Nothing more was reported by either.
  pcsc.stop({});
  EXPECT_EQ(readers.items().size(), 2u);
  EXPECT_EQ(cards.items().size(), 3u);
}

TEST_F(CardReader, InterfacesReportAsOneFlag) {
  BAISCardPCSC pcsc({"Virtual PCD 00 00", "Other *"});
  // Fed by hand: the listing of each interface.
  struct Step {
    const char* pattern;
    bool attached;
    int state;
  } steps[] = {
      {"Virtual PCD 00 00", true, 0},                         // the other has not reported
      {"Other *", false, 1},           {"Other *", true, 1},  // two attached: still one flag
      {"Virtual PCD 00 00", false, 1}, {"Other *", false, 2},
  };
  for (const auto& s : steps) {
    pcsc.readerInterfaceDidChange(s.pattern, s.attached);
    EXPECT_EQ(pcsc.checkReadersConnState(), s.state) << s.pattern << s.attached;
  }
  EXPECT_GE(lineCount("More than one reader connected simultaneously"), 1u);
  bool called = false;
  pcsc.stop([&] { called = true; });
  EXPECT_TRUE(called);  // no service: the stop still reports
  // No service: a start fails and the log says why, once until the reason
  // changes (the card screen asks again every few seconds).
  pcsc.startWithUSB([](bool) {}, {});
  pcsc.startWithUSB([](bool) {}, {});
  EXPECT_FALSE(pcsc.running());
  EXPECT_EQ(lineCount("The PC/SC service could not be reached: SCardEstablishContext: "), 1u);

  // The interfaces are the setting's patterns.
  EXPECT_EQ(BAISCardPCSC::configuredPatterns(), std::vector<std::string>{"*"});
  platform::HostPrefs::standard().setString(kSmartCardReaderPatternsSetting, "Virtual PCD 00 0?;;Other *");
  EXPECT_EQ(BAISCardPCSC::configuredPatterns(), (std::vector<std::string>{"Virtual PCD 00 0?", "Other *"}));
}

// The card logic with the reader layer, the presence thread and the token.
class CardLogic : public cardtest::SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    if (HasFatalFailure()) return;
    makeIdentityCard();
    platform::HostPrefs::standard().setString(kSmartCardModuleSetting, cardtest::kSoftHsmModule);
    divaSetLogger(keepLines);
    observer.addObserverUsingBlock(
        [this](const SmartCardState& s, const std::optional<base::Error>&) { states.add(s); });
  }
  void TearDown() override {
    divaSetLogger(nullptr);
    if (HasFailure()) {
      std::lock_guard lk(g_linesMu);
      for (const auto& l : g_lines) std::fprintf(stderr, "%s\n", l.c_str());
    }
    SoftTokenTest::TearDown();
  }
  std::vector<int32_t> values() {
    std::vector<int32_t> v;
    for (const auto& s : states.items()) v.push_back(s.state());
    return v;
  }
  bool waitForState(int32_t value) {
    return states.waitForLast([value](const SmartCardState& s) { return s.state() == value; });
  }
  SmartCardObserver observer;
  Reports<SmartCardState> states;
  std::vector<std::string> pins;
};

TEST_F(CardLogic, ReaderCardPinLogOnRemovalAndAReaderAttachedAgain) {
  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(), "");
  BAISmartCard card(&observer, [this](const base::SecretString& pin) { pins.push_back(pin.reveal()); },
                    {testsupport::PcscDaemon::readerName()});
  card.connectReaders();
  ASSERT_TRUE(waitForState(kSmartcardReaderWithoutCard));
  testsupport::VirtualCard vicc;
  ASSERT_EQ(vicc.start(pcscd.readerPort()), "");
  ASSERT_TRUE(waitForState(kSmartcardReaderWithValidCard));
  EXPECT_EQ(values(), (std::vector<int32_t>{1, 2, 4}));

  card.checkCard("Identity", std::nullopt);
  ASSERT_TRUE(waitForState(kSmartcardReaderWithCorrectCard));
  // A wrong PIN: the same state with the tries left (the token does not
  // tell a count: -1, which is no blocked card).
  card.authCard(base::SecretString("9999"));
  card.drain();
  auto wrong = states.items().back();
  EXPECT_EQ(wrong.state(), kSmartcardReaderWithCorrectCard);
  EXPECT_EQ(wrong.numberOfPinPromptsLeft(), -1);
  EXPECT_TRUE(pins.empty());

  card.authCard(base::SecretString(cardtest::kPin));
  ASSERT_TRUE(waitForState(kSmartcardReaderWithAuthenticatedCard));
  auto in = states.items().back();
  ASSERT_TRUE(in.certificate() && in.privateKey());
  EXPECT_TRUE(in.privateKey()->rawPtr());
  EXPECT_EQ(pins, std::vector<std::string>{cardtest::kPin});

  vicc.stop();
  ASSERT_TRUE(waitForState(kSmartcardReaderWithoutCard));
  card.drain();
  EXPECT_EQ(values(), (std::vector<int32_t>{1, 2, 4, 10, 10, 12, 2}));
  // Released right after the removal was published.
  EXPECT_EQ(in.privateKey()->rawPtr(), nullptr);
  EXPECT_EQ(in.certificate()->rawPtr(), nullptr);

  // The service and its reader go, and come back: a new presence thread
  // follows the reader attached again.
  pcscd.stop();
  ASSERT_TRUE(waitForState(kSmartcardReaderUnknownState));
  ASSERT_EQ(pcscd.start(), "");
  card.connectReaders();
  ASSERT_TRUE(waitForState(kSmartcardReaderWithoutCard));
  ASSERT_EQ(vicc.start(pcscd.readerPort()), "");
  ASSERT_TRUE(waitForState(kSmartcardReaderWithValidCard));

  // A reset while the card is examined: whatever the examination
  // published, the reset ends with no reader and no PKCS#11 left open.
  card.checkCard("Identity", std::nullopt);
  card.resetEverything();
  card.drain();
  EXPECT_EQ(states.items().back().state(), kSmartcardReaderUnknownState);
  EXPECT_EQ(card.currentState().state(), kSmartcardReaderUnknownState);
  // The reader layer is gone; an examination now releases and reports.
  size_t before = states.items().size();
  card.checkCard("Identity", std::nullopt);
  card.drain();
  EXPECT_EQ(states.items().size(), before + 1);
  EXPECT_EQ(lineCount("PCSC is not running"), 1u);
}

}  // namespace
