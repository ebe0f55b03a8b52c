#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "runtime/time.h"
#include "runtime/timer.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    ASSERT_EQ(Time_getMilliseconds(), 0u);
  }
  void TearDown() override { platform::setClock(nullptr); }

  static TimerGroup* groupOf(TimerHandle t) { return t->group; }
  static void pass(TimerHandle any) {
    EventSource* s = &groupOf(any)->header;
    s->passProc(s->passData, s);
  }

  platform::ManualClock clock_;
};

struct Log {
  std::vector<std::string> fired;
};

struct Named {
  Log* log;
  std::string name;
  TimerHandle self = nullptr;
  int disableResult = -1;
  int reenableResult = -1;
  int destroyResult = -1;
  enum { None, DisableSelf, DestroySelf } action = None;
};

void record(void* data, EngineTimer* t) {
  auto* n = static_cast<Named*>(data);
  n->log->fired.push_back(n->name);
  if (n->action == Named::DisableSelf) {
    n->disableResult = Tmr_setEnabled(t, 0);
    n->reenableResult = Tmr_setEnabled(t, 1);
  } else if (n->action == Named::DestroySelf) {
    n->destroyResult = Tmr_destroy(&n->self);
  }
}

TEST_F(TimerTest, CreateRefusesBadParameters) {
  TimerHandle h = reinterpret_cast<TimerHandle>(1);
  EXPECT_EQ(Tmr_create(1, 10, nullptr, nullptr, &h), 1);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<TimerHandle>(1);
  EXPECT_EQ(Tmr_create(0, 10, nullptr, record, &h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Tmr_create(1, 10, nullptr, record, nullptr), 1);
}

TEST_F(TimerTest, GroupPassFiresDueTimersInArmingOrderOncePerPass) {
  Log log;
  Named a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, zero{&log, "zero"};
  ASSERT_EQ(Tmr_create(1, 10, &b, record, &b.self), 0);
  ASSERT_EQ(Tmr_create(1, 10, &a, record, &a.self), 0);
  ASSERT_EQ(Tmr_create(1, 30, &c, record, &c.self), 0);
  ASSERT_EQ(Tmr_create(1, 0, &zero, record, &zero.self), 0);
  EXPECT_EQ(a.self->group, b.self->group);  // one group per id
  EXPECT_EQ(a.self->state, TMR_DISABLED);
  Tmr_setEnabled(a.self, 1);  // armed first: fires first at the same due time
  Tmr_setEnabled(b.self, 1);
  Tmr_setEnabled(c.self, 1);
  Tmr_setEnabled(zero.self, 1);
  EventSource& src = a.self->group->header;
  EXPECT_EQ(src.waitMs, 0u);
  EXPECT_EQ(src.kind, kEventSourceKindTimerGroup);

  pass(a.self);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"zero"}));
  EXPECT_EQ(src.waitMs, 0u);  // the period-0 timer is due again at once
  log.fired.clear();
  clock_.advanceMs(10);
  pass(a.self);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"zero", "a", "b"}));
  log.fired.clear();
  clock_.advanceMs(25);  // t=35: a, b (due 20) and c (due 30)
  pass(a.self);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"zero", "a", "b", "c"}));
  // Re-armed from the end of their callbacks: a and b at 45, c at 65.
  EXPECT_EQ(a.self->due, 45u);
  EXPECT_EQ(c.self->due, 65u);
  for (Named* n : {&a, &b, &c, &zero}) EXPECT_EQ(Tmr_destroy(&n->self), 0);
}

TEST_F(TimerTest, DisableInsideCallbackTakesEffectAfterIt) {
  Log log;
  Named a{&log, "a"};
  a.action = Named::DisableSelf;
  ASSERT_EQ(Tmr_create(1, 5, &a, record, &a.self), 0);
  Tmr_setEnabled(a.self, 1);
  clock_.advanceMs(5);
  pass(a.self);
  EXPECT_EQ(a.disableResult, 2);
  EXPECT_EQ(a.reenableResult, 0);
  EXPECT_EQ(a.self->state, TMR_DISABLED);
  clock_.advanceMs(50);
  pass(a.self);
  EXPECT_EQ(log.fired.size(), 1u);
  EXPECT_EQ(a.self->group->header.waitMs, kEventSourceNoWait);
  Tmr_destroy(&a.self);
}

TEST_F(TimerTest, DestroyInsideCallbackIsRefusedAndTheTimerKeepsFiring) {
  Log log;
  Named a{&log, "a"};
  a.action = Named::DestroySelf;
  ASSERT_EQ(Tmr_create(1, 5, &a, record, &a.self), 0);
  Tmr_setEnabled(a.self, 1);
  clock_.advanceMs(5);
  pass(a.self);
  EXPECT_EQ(a.destroyResult, 2);
  ASSERT_NE(a.self, nullptr);
  clock_.advanceMs(5);
  pass(a.self);
  EXPECT_EQ(log.fired.size(), 2u);
  a.action = Named::None;
  EXPECT_EQ(Tmr_destroy(&a.self), 0);
  EXPECT_EQ(a.self, nullptr);
}

TEST_F(TimerTest, LastTimerRetiresTheGroup) {
  Log log;
  Named a{&log, "a"}, b{&log, "b"};
  ASSERT_EQ(Tmr_create(7, 5, &a, record, &a.self), 0);
  // Only group 1 joins the engine loop's list; another id is never taken as
  // an address.
  EXPECT_EQ(Thrd_engineLoopSources(), nullptr);
  EXPECT_EQ(Tmr_destroy(&a.self), 0);
  ASSERT_EQ(Tmr_create(1, 5, &b, record, &b.self), 0);
  EXPECT_EQ(Thrd_engineLoopSources(), &b.self->group->header);
  EXPECT_EQ(Tmr_destroy(&b.self), 0);
  EXPECT_EQ(Thrd_engineLoopSources(), nullptr);
  EXPECT_EQ(Tmr_destroy(nullptr), 0);
  EXPECT_EQ(Tmr_destroy(&b.self), 0);
}

TEST_F(TimerTest, PeriodChangeRetimesArmedTimersOnly) {
  Log log;
  Named a{&log, "a"}, b{&log, "b"};
  ASSERT_EQ(Tmr_create(1, 100, &a, record, &a.self), 0);
  ASSERT_EQ(Tmr_create(1, 100, &b, record, &b.self), 0);
  Tmr_setEnabled(a.self, 1);
  clock_.advanceMs(40);
  Tmr_setPeriod(a.self, 10);
  EXPECT_EQ(a.self->due, 50u);
  EXPECT_EQ(a.self->group->header.waitMs, 10u);
  Tmr_setPeriod(b.self, 10);
  EXPECT_EQ(b.self->due, 100u);  // disabled: only the period is kept
  Tmr_setEnabled(b.self, 1);
  EXPECT_EQ(b.self->due, 50u);
  Tmr_destroy(&a.self);
  Tmr_destroy(&b.self);
}

// A check due at a tick stays due there: set inside the callback, the next
// firing ignores how long the callback went on after it; armed, it moves at
// once. Later firings follow the period; a period change retimes from the
// clock again.
struct Pinning {
  platform::ManualClock* clock;
  uint32_t dueTick;
  uint32_t period;
  uint32_t workAfterMs;
  int calls = 0;
};

void pinNext(void* data, EngineTimer* t) {
  auto* p = static_cast<Pinning*>(data);
  if (++p->calls > 1) return;
  Tmr_setNextDue(t, p->dueTick, p->period);
  p->clock->advanceMs(p->workAfterMs);
}

TEST_F(TimerTest, ANextDueSetAtATickHoldsWhateverTheCallbackTakes) {
  Pinning p{&clock_, 50, 20, 30};
  TimerHandle t = nullptr;
  ASSERT_EQ(Tmr_create(1, 10, &p, pinNext, &t), 0);
  Tmr_setEnabled(t, 1);
  clock_.advanceMs(10);
  pass(t);  // runs to tick 40 and asks for tick 50
  EXPECT_EQ(t->due, 50u);
  EXPECT_EQ(t->group->header.dueTick, 50u);
  clock_.advanceMs(10);
  pass(t);
  EXPECT_EQ(p.calls, 2);
  EXPECT_EQ(t->due, 70u);  // the period again
  // Armed: the tick is taken at once.
  Tmr_setNextDue(t, 60, 20);
  EXPECT_EQ(t->due, 60u);
  p.calls = 0;
  p.dueTick = 500;
  clock_.advanceMs(10);
  pass(t);
  EXPECT_EQ(t->due, 500u);
  Tmr_setPeriod(t, 5);
  EXPECT_EQ(t->due, 95u);
  Tmr_destroy(&t);
}

TEST_F(TimerTest, DueTimesSaturateAtTheClockCeiling) {
  Log log;
  Named a{&log, "a"};
  clock_.advanceMs(uint64_t(UINT32_MAX) - 50);
  ASSERT_EQ(Tmr_create(1, 100, &a, record, &a.self), 0);
  Tmr_setEnabled(a.self, 1);
  EXPECT_EQ(a.self->due, UINT32_MAX);  // not wrapped to 49, which would fire at once
  pass(a.self);
  EXPECT_TRUE(log.fired.empty());
  clock_.advanceMs(1000);
  EXPECT_EQ(Time_getMilliseconds(), UINT32_MAX);
  pass(a.self);
  EXPECT_EQ(log.fired.size(), 1u);
  Tmr_destroy(&a.self);
}

}  // namespace
