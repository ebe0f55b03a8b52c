#pragma once
// Outside libFuzzer one program replays every target (fuzz/replay_main.cpp):
// each target's entry point is renamed to its own, and a stand-in for the C
// library that a libFuzzer program defines for itself (no_network.h,
// instant_sleep.h) is defined once in the replayer instead, acting only
// while a target that asked for it runs.
#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

using FuzzEntry = int (*)(const uint8_t*, size_t);

enum ReplayTrait : unsigned {
  kNoNetwork = 1u << 0,      // no name looked up, nothing reached
  kLoopbackPeers = 1u << 1,  // ...but loopback, where the harness's peers are
  kInstantSleep = 1u << 2,   // usleep returns at once
};

// Called from a target's static initialiser: `entry` asks for `traits`.
bool askTraits(FuzzEntry entry, unsigned traits);

// The traits of the target now running (in a libFuzzer program, the
// program's own, fixed at compile time).
unsigned activeTraits();

}  // namespace fuzzsupport

namespace fuzzsupport {

// The replayer's table of targets, generated from the build's list.
struct ReplayTarget {
  const char* name;
  FuzzEntry entry;
};
extern const ReplayTarget kReplayTargets[];
extern const size_t kReplayTargetCount;

}  // namespace fuzzsupport
