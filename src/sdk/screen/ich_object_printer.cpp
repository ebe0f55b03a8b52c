#include "sdk/screen/ich_object_printer.h"

std::string ICHObjectPrinter::descriptionForObject(const ICHDescribable& object) {
  std::string out;
  for (const auto& [name, value] : object.declaredProperties()) out += "\n" + name + " = " + value;
  return out;
}
