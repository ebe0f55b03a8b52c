#pragma once
// A debugging aid: an object's declared properties and their values as
// text, one "\n<name> = <value>" line each, in the order its class lists
// them. Objects offer their own class's properties (not their bases').

#include <string>
#include <utility>
#include <vector>

class ICHDescribable {
 public:
  virtual ~ICHDescribable() = default;
  virtual std::vector<std::pair<std::string, std::string>> declaredProperties() const = 0;
};

class ICHObjectPrinter {
 public:
  static std::string descriptionForObject(const ICHDescribable& object);
};
