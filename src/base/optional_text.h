#pragma once
// Optional texts as records and replies carry them: none and empty read
// alike.

#include <optional>

namespace base {

// YES when the text (or secret) is there and not empty.
template <typename Text>
bool nonEmpty(const std::optional<Text>& text) {
  return text && !text->empty();
}

}  // namespace base
