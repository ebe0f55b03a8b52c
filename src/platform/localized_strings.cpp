#include "platform/localized_strings.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/gcc_false_positive.h"
#include "platform/atomic_file.h"
#include "platform/install_layout.h"

namespace platform {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  bool run(StringTable& out) {
    for (;;) {
      if (!skipSpaceAndComments()) return false;
      if (pos_ >= t_.size()) return true;
      std::string key, value;
      if (!token(key, "key")) return false;
      if (!skipSpaceAndComments()) return false;
      if (!expect('=')) return false;
      if (!skipSpaceAndComments()) return false;
      if (!token(value, "value")) return false;
      if (!skipSpaceAndComments()) return false;
      if (!expect(';')) return false;
      out[std::move(key)] = std::move(value);
    }
  }

  std::string error() const { return "line " + std::to_string(line_) + ": " + error_; }

 private:
  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  bool skipSpaceAndComments() {
    while (pos_ < t_.size()) {
      char c = t_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (t_.compare(pos_, 2, "//") == 0) {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
      } else if (t_.compare(pos_, 2, "/*") == 0) {
        size_t startLine = line_;
        pos_ += 2;
        for (;;) {
          if (pos_ + 1 >= t_.size()) {
            line_ = startLine;
            return fail("unterminated comment");
          }
          if (t_[pos_] == '*' && t_[pos_ + 1] == '/') {
            pos_ += 2;
            break;
          }
          if (t_[pos_] == '\n') ++line_;
          ++pos_;
        }
      } else {
        break;
      }
    }
    return true;
  }

  PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
  bool expect(char c) {
    if (pos_ >= t_.size()) return fail(std::string("expected '") + c + "' at end of file");
    if (t_[pos_] != c) return fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }
  PORTIVO_GCC_STRING_FALSE_POSITIVE_END

  static bool bareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '$' || c == ':' || c == '/';
  }

  // A quoted string, or a bare word of letters, digits and _.-$:/
  bool token(std::string& out, const char* what) {
    if (pos_ >= t_.size()) return fail(std::string("expected a ") + what + " at end of file");
    if (t_[pos_] != '"') {
      size_t start = pos_;
      while (pos_ < t_.size() && bareChar(t_[pos_])) {
        // "//" starts a comment even right after a bare word.
        if (t_.compare(pos_, 2, "//") == 0 || t_.compare(pos_, 2, "/*") == 0) break;
        ++pos_;
      }
      if (pos_ == start) return fail(std::string("expected a quoted ") + what);
      out.assign(t_.substr(start, pos_ - start));
      return true;
    }
    size_t startLine = line_;
    ++pos_;
    for (;;) {
      if (pos_ >= t_.size()) {
        line_ = startLine;
        return fail(std::string("unterminated ") + what);
      }
      char c = t_[pos_++];
      if (c == '"') return true;
      if (c == '\n') ++line_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= t_.size()) {
        line_ = startLine;
        return fail(std::string("unterminated ") + what);
      }
      char e = t_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\'': out.push_back('\''); break;
        default: return fail(std::string("unknown escape \\") + (e >= 0x20 && e < 0x7f ? std::string(1, e) : "?"));
      }
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  size_t line_ = 1;
  std::string error_;
};

}  // namespace

std::optional<StringTable> parseStringsFile(std::string_view text, std::string* error) {
  Parser p(text);
  StringTable table;
  if (!p.run(table)) {
    if (error) *error = p.error();
    return std::nullopt;
  }
  return table;
}

LocalizedStrings& LocalizedStrings::main() {
  // Lives for the process: a queue's thread that still ends its work while
  // the process exits (a failed save's alert) must find its texts.
  static LocalizedStrings* instance = new LocalizedStrings;
  return *instance;
}

std::filesystem::path LocalizedStrings::resourceDirectory() const {
  std::lock_guard lock(mu_);
  return resourceDirectoryLocked();
}

std::filesystem::path LocalizedStrings::resourceDirectoryLocked() const {
  if (!override_.empty()) return override_;
  if (const char* env = std::getenv("PORTIVO_RESOURCES"); env && *env) return env;
  if (auto installed = installedResources(); !installed.empty()) return installed;
  std::error_code ec;
#ifdef PORTIVO_SOURCE_RESOURCES
  if (std::filesystem::is_directory(PORTIVO_SOURCE_RESOURCES, ec)) return PORTIVO_SOURCE_RESOURCES;
#endif
  return executableDirectory() / "resources";
}

void LocalizedStrings::setResourceDirectoryForTesting(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  override_ = dir;
  tables_.clear();
  problems_.clear();
}

std::vector<std::string> LocalizedStrings::problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

const StringTable& LocalizedStrings::tableLocked(const std::string& name) {
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  StringTable& table = tables_[name];
  // Table names come from our own code, but a name with a path in it must
  // not reach outside the strings folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    problems_.push_back("bad string table name \"" + name + "\"");
    return table;
  }
  auto file = resourceDirectoryLocked() / "strings" / (name + ".strings");
  auto bytes = readFile(file);
  if (!bytes) {
    problems_.push_back(file.string() + ": cannot be read");
    return table;
  }
  std::string error;
  auto parsed = parseStringsFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
  if (!parsed) {
    problems_.push_back(file.string() + ": " + error);
    return table;
  }
  table = std::move(*parsed);
  return table;
}

std::string LocalizedStrings::localizedString(const std::string& key, const std::string& defaultValue,
                                              const std::string& table) {
  std::lock_guard lock(mu_);
  const StringTable& t = tableLocked(table.empty() ? std::string(kDefaultTable) : table);
  if (auto it = t.find(key); it != t.end()) return it->second;
  return defaultValue.empty() ? key : defaultValue;
}

std::string localizedString(const std::string& key, const std::string& table, const std::string& defaultValue) {
  return LocalizedStrings::main().localizedString(key, defaultValue, table);
}

}  // namespace platform
