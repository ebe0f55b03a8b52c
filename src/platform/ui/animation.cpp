#include "platform/ui/animation.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "platform/main_loop.h"
#include "platform/ui/view.h"

namespace platform::ui {

namespace {

struct Track {
  View* view;
  std::optional<std::pair<Rect, Rect>> frame;
  std::optional<std::pair<double, double>> alpha;
};

struct Group {
  uint64_t startMs;
  uint64_t durationMs;
  unsigned options;
  std::vector<Track> tracks;
  Animator::Completion completion;
  bool cancelled = false;
  bool done = false;
};

struct State {
  std::vector<std::shared_ptr<Group>> running;
  std::vector<std::shared_ptr<Group>> open;  // blocks being run
  int suppressed = 0;
};

State& state() {
  static State s;
  return s;
}

uint64_t nowMs() { return platform::clock().monotonicMs(); }

double progress(const Group& g) {
  uint64_t now = nowMs();
  if (now <= g.startMs) return 0;
  if (g.durationMs == 0) return 1;
  double t = std::min(1.0, double(now - g.startMs) / double(g.durationMs));
  if (g.options & kAnimationCurveLinear) return t;
  return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

Track& trackFor(Group& g, View* v) {
  for (auto& t : g.tracks)
    if (t.view == v) return t;
  g.tracks.push_back({v, std::nullopt, std::nullopt});
  return g.tracks.back();
}

void finish(const std::shared_ptr<Group>& g) {
  if (g->done) return;
  g->done = true;
  auto& run = state().running;
  std::erase(run, g);
  if (g->completion) g->completion(!g->cancelled);
}

// A newer animation of the same property takes over from an older one.
void supersede(View* v, bool frame) {
  for (auto& g : state().running)
    for (auto& t : g->tracks)
      if (t.view == v) {
        if (frame) t.frame.reset();
        else t.alpha.reset();
      }
}

}  // namespace

void Animator::animate(double durationS, double delayS, unsigned options, const std::function<void()>& animations,
                       Completion completion) {
  auto g = std::make_shared<Group>();
  g->startMs = nowMs() + uint64_t(std::max(0.0, delayS) * 1000 + 0.5);
  g->durationMs = uint64_t(std::max(0.0, durationS) * 1000 + 0.5);
  g->options = options;
  g->completion = std::move(completion);
  state().open.push_back(g);
  if (animations) animations();
  state().open.pop_back();
  state().running.push_back(g);
  // A block that ran longer than the delay and duration together leaves
  // nothing to wait for; unsigned, the difference wrapped to a timer that
  // never fired, and the group stayed running.
  const uint64_t endMs = g->startMs + g->durationMs, now = nowMs();
  uint64_t total = endMs > now ? endMs - now : 0;
  // Completions never run inside the caller, even for zero durations.
  if (total == 0) {
    MainLoop::main().post([g] { finish(g); });
  } else {
    MainLoop::main().addTimer(total, [g] { finish(g); });
  }
}

void Animator::performWithoutAnimation(const std::function<void()>& block) {
  ++state().suppressed;
  block();
  --state().suppressed;
}

bool Animator::inAnimationBlock() { return !state().open.empty() && state().suppressed == 0; }

void Animator::noteFrame(View* v, const Rect& from, const Rect& to) {
  Rect start = presentedFrame(v).value_or(from);
  supersede(v, true);
  Track& t = trackFor(*state().open.back(), v);
  t.frame = std::make_pair(t.frame ? t.frame->first : start, to);
}

void Animator::noteAlpha(View* v, double from, double to) {
  double start = presentedAlpha(v).value_or(from);
  supersede(v, false);
  Track& t = trackFor(*state().open.back(), v);
  t.alpha = std::make_pair(t.alpha ? t.alpha->first : start, to);
}

std::optional<Rect> Animator::presentedFrame(const View* v) {
  for (auto& g : state().running)
    for (auto& t : g->tracks)
      if (t.view == v && t.frame) {
        double p = progress(*g);
        if (p >= 1) return std::nullopt;
        auto [a, b] = *t.frame;
        auto mix = [p](double x, double y) { return x + (y - x) * p; };
        return Rect{mix(a.minX(), b.minX()), mix(a.minY(), b.minY()), mix(a.size.width, b.size.width),
                    mix(a.size.height, b.size.height)};
      }
  return std::nullopt;
}

std::optional<double> Animator::presentedAlpha(const View* v) {
  for (auto& g : state().running)
    for (auto& t : g->tracks)
      if (t.view == v && t.alpha) {
        double p = progress(*g);
        if (p >= 1) return std::nullopt;
        return t.alpha->first + (t.alpha->second - t.alpha->first) * p;
      }
  return std::nullopt;
}

void Animator::removeAllAnimations(View* v) {
  auto groups = state().running;
  for (auto& g : groups) {
    bool touched = false;
    for (auto& t : g->tracks)
      if (t.view == v) t.frame.reset(), t.alpha.reset(), touched = true;
    if (!touched) continue;
    bool any = false;
    for (auto& t : g->tracks) any = any || t.frame || t.alpha;
    if (!any) {
      g->cancelled = true;
      finish(g);
    }
  }
}

void Animator::viewDestroyed(View* v) {
  for (auto& g : state().running) std::erase_if(g->tracks, [v](const Track& t) { return t.view == v; });
  for (auto& g : state().open) std::erase_if(g->tracks, [v](const Track& t) { return t.view == v; });
}

size_t Animator::runningCount() { return state().running.size(); }

}  // namespace platform::ui
