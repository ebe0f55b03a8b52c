#pragma once
// Runs a test on each build of the hot loops: the processor's own (the
// bit-ops build where it has those instructions) and the portable one.
#include <gtest/gtest.h>

#include <string>

#include "base/cpu.h"

namespace wdtest {

class EachBuild : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { base::usePortableCode(GetParam()); }
  void TearDown() override { base::usePortableCode(false); }
};

inline std::string buildName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Portable" : "Native";
}

}  // namespace wdtest

#define WDTEST_EACH_BUILD(Suite) INSTANTIATE_TEST_SUITE_P(, Suite, testing::Bool(), wdtest::buildName)
