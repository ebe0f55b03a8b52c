// The standard and outside headers that most of the code reaches, parsed once
// per build into a precompiled header that every library and fuzz target
// shares (portivo_precompiled in cmake/Portivo.cmake). Only outside
// headers belong here, since the project's own change too often; every file
// still includes what it uses.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
