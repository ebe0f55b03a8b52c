#pragma once
// Runs one input through both builds of the hot loops (the bit-ops build,
// where the processor has it, and the portable one) and stops the run when
// their transcripts differ: the two must agree on every verdict and byte.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/cpu.h"

namespace fuzzsupport {

using Transcript = std::vector<uint8_t>;

template <typename Run>
void onEachBuild(Run run) {
  base::usePortableCode(true);
  Transcript portable = run();
  base::usePortableCode(false);
  Transcript native = run();
  if (portable != native) {
    std::fprintf(stderr, "the portable and bit-ops builds disagree\n");
    std::abort();
  }
}

inline void record(Transcript& t, const uint8_t* data, uint32_t length) { t.insert(t.end(), data, data + length); }

}  // namespace fuzzsupport
