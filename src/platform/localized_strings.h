#pragma once
// String tables of the application bundle. A table "<name>" is the file
// strings/<name>.strings under the resource folder: PORTIVO_RESOURCES if set,
// else the installed one (share/portivo beside the executable's bin/), else
// the source tree's resources/ compiled in, else resources/ next to the
// executable. Files are UTF-8 lines of  "key" = "value";  with \" \\ \n \t
// \r escapes and /* */ or // comments.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using StringTable = std::map<std::string, std::string>;

// Parses the text of a .strings file. On malformed text answers nullopt and
// sets *error to "line N: what" (when given).
std::optional<StringTable> parseStringsFile(std::string_view text, std::string* error = nullptr);

class LocalizedStrings {
 public:
  // The table the tablet OS uses when a caller names none.
  static constexpr const char* kDefaultTable = "Localizable";

  static LocalizedStrings& main();

  // The text of key in table. A key the table lacks gives defaultValue, or the
  // key itself when defaultValue is empty. Tables load on first use; a
  // missing or malformed file counts as empty and is noted in problems().
  std::string localizedString(const std::string& key, const std::string& defaultValue = {},
                              const std::string& table = kDefaultTable);

  // The folder that holds strings/<table>.strings.
  std::filesystem::path resourceDirectory() const;
  // Points the tables at another folder and forgets loaded tables; an empty
  // path restores the search order above.
  void setResourceDirectoryForTesting(const std::filesystem::path& dir);
  // What went wrong loading tables (one text per file), oldest first.
  std::vector<std::string> problems() const;

 private:
  const StringTable& tableLocked(const std::string& name);
  std::filesystem::path resourceDirectoryLocked() const;

  mutable std::mutex mu_;
  std::filesystem::path override_;
  std::map<std::string, StringTable> tables_;
  std::vector<std::string> problems_;
};

// LocalizedStrings::main().localizedString(key, defaultValue, table).
std::string localizedString(const std::string& key, const std::string& table = LocalizedStrings::kDefaultTable,
                            const std::string& defaultValue = {});

}  // namespace platform
