// GoogleTest beside the headers of base/precompiled.h, parsed once per build
// into a precompiled header that all test programs share (portivo_precompiled
// in cmake/Portivo.cmake).
#pragma once

#include <gtest/gtest.h>

#include "base/precompiled.h"

#include <random>
