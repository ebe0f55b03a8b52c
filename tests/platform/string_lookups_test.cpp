// Walks every string-table lookup in src/ and checks that its key has a text:
// a key without one is shown to the user as the key itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/localized_strings.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with comments blanked; string and character literals stay.
std::string withoutComments(const std::string& s) {
  // Blanks go into a copy of the same length and newlines stay, so an offset or a line counted in
  // the result is the one in the file; lookupsIn counts its line numbers on that.
  std::string out = s;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      char q = s[i];
      for (++i; i < s.size() && s[i] != q; ++i)
        if (s[i] == '\\') ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      for (; i < s.size() && s[i] != '\n'; ++i) out[i] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
      for (; i < end; ++i)
        if (s[i] != '\n') out[i] = ' ';
      // i stands one past the comment here, so it goes back one to make up for the outer loop's
      // step; otherwise the character after the comment would be missed.
      --i;
    }
  }
  return out;
}

// The arguments of the call whose '(' is at open, split at top-level commas.
std::vector<std::string> callArguments(const std::string& s, size_t open) {
  // Starts with one empty argument, so a call without arguments still gives one entry and callers
  // may use args.front(). For f(a, g(b, c)) the result is "a" and " g(b, c)": the inner comma is
  // at depth 1, and spaces are left for trimmed.
  std::vector<std::string> args(1);
  int depth = 0;
  for (size_t i = open + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      size_t start = i;
      for (++i; i < s.size() && s[i] != c; ++i)
        if (s[i] == '\\') ++i;
      // A literal is copied whole with its quotes, so a comma or bracket within it neither splits
      // nor nests, and literalsIn can still find it.
      args.back() += s.substr(start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      // A closing bracket at depth 0 is the partner of the one at open. Which kind of bracket
      // stood there is not looked at, so collectColumns can split a table or a row at its '{' the
      // same way.
      if (depth == 0) return args;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return args;
}

// Gives the contents of the string literals in order, without their quotes. \n and \t become the
// real characters and another escape gives the character after the backslash. Adjacent literals
// stay separate entries, which is why callers that want a single value check for a size of 1.
std::vector<std::string> literalsIn(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
    } else if (text[i] == '"') {
      std::string lit;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          char e = text[++i];
          lit += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          lit += text[i];
        }
      }
      found.push_back(lit);
    }
  }
  return found;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One file as allLookups reads it. names and columns are filled before the search for lookups
// starts, as lookupsIn resolves constants and row fields through them.
struct SourceFile {
  fs::path path;
  std::string text;                          // comments blanked
  std::map<std::string, std::string> names;  // constant name -> its literal
  // Field name -> the literals of that column in the file's tables of structs
  // (`constexpr Row kRows[] = {{1, "Key"}, ...};`), for keys looked up as `row.field`.
  std::map<std::string, std::vector<std::string>> columns;
};

// Where a lookup takes its key and its table from. wrappersIn fills in a table for each function
// it finds, so an empty one means a direct call of localizedString.
struct Wrapper {
  size_t keyArgument = 0;
  std::string table;  // empty: the table named at the call, else the default
};

// One key that one call may look up; a call choosing between two literals gives two of these with
// the same where.
struct Lookup {
  std::string where, key, table;
};

// Every table the program ships: the .strings files of resources/strings.
const std::vector<std::string>& tables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(testsupport::sourcePath("resources/strings")))
      if (e.path().extension() == ".strings") n.push_back(e.path().stem().string());
    return n;
  }();
  return names;
}

// Constants of the form  NAME = "literal";  (constexpr const char*, std::string, ...).
void collectConstants(SourceFile& f) {
  const std::string& s = f.text;
  for (size_t i = s.find('='); i != std::string::npos; i = s.find('=', i + 1)) {
    // Comparisons are left out: ==, !=, <= and >= by the character before the sign, and the first
    // sign of == by the one after it. The test for i == 0 comes first because i - 1 is read next.
    if (i == 0 || s[i - 1] == '=' || s[i - 1] == '!' || s[i - 1] == '<' || s[i - 1] == '>' ||
        (i + 1 < s.size() && s[i + 1] == '='))
      continue;
    size_t v = s.find_first_not_of(" \t\n", i + 1);
    if (v == std::string::npos || s[v] != '"') continue;
    size_t end = s.find_first_of(";,}", v);
    if (end == std::string::npos) continue;
    auto lits = literalsIn(s.substr(v, end - v));
    // Two adjacent literals make one constant in C++ but two entries here, so such a constant is
    // dropped rather than kept by half.
    if (lits.size() != 1) continue;
    size_t n = s.find_last_not_of(" \t\n", i - 1);
    // The name must end right before the sign. In `kName[] = "x"` a bracket stands there, and in
    // `s += "x"` a plus, so neither is taken.
    if (n == std::string::npos || !isIdent(s[n])) continue;
    size_t b = n;
    while (b > 0 && isIdent(s[b - 1])) --b;
    f.names[s.substr(b, n - b + 1)] = lits.front();
  }
}

// The literal at each field's place in every row of the file's arrays of a
// struct the file defines.
void collectColumns(SourceFile& f) {
  const std::string& s = f.text;
  for (size_t at = s.find("struct "); at != std::string::npos; at = s.find("struct ", at + 1)) {
    if (at > 0 && isIdent(s[at - 1])) continue;
    size_t nb = s.find_first_not_of(" \t\n", at + 7);
    if (nb == std::string::npos) break;
    size_t ne = nb;
    while (ne < s.size() && isIdent(s[ne])) ++ne;
    size_t open = s.find_first_not_of(" \t\n", ne);
    if (ne == nb || open == std::string::npos || s[open] != '{') continue;
    size_t close = s.find('}', open);
    if (close == std::string::npos) break;
    std::string type = s.substr(nb, ne - nb);
    // Plain data members only: `const char* title;`, `int32_t kind = 0;`.
    std::vector<std::string> fields;
    std::string body = s.substr(open + 1, close - open - 1);
    // A parenthesis means a function or a constructor, and then splitting at ';' would not give
    // one field per part.
    if (body.find('(') != std::string::npos) continue;
    std::stringstream members(body);
    // The field's name is the last identifier before an '=': `const char* text = nullptr` is cut
    // to `const char* text` and gives `text`. The fields must stay in the order of their
    // declaration, since cells are matched to them by position.
    for (std::string m; std::getline(members, m, ';');) {
      m = trimmed(m.substr(0, m.find('=')));
      if (m.empty()) continue;
      size_t e = m.size();
      while (e > 0 && !isIdent(m[e - 1])) --e;
      size_t b = e;
      while (b > 0 && isIdent(m[b - 1])) --b;
      fields.push_back(m.substr(b, e - b));
    }
    // Arrays of the type: `type name[] = {` or `type name[N] = {`.
    for (size_t use = s.find(type, close); use != std::string::npos; use = s.find(type, use + type.size())) {
      if ((use > 0 && isIdent(s[use - 1])) || isIdent(s[use + type.size()])) continue;
      size_t n = s.find_first_not_of(" \t\n", use + type.size());
      size_t ident = n;
      while (ident < s.size() && isIdent(s[ident])) ++ident;
      if (n == std::string::npos || ident == n) continue;
      size_t bracket = s.find_first_not_of(" \t\n", ident);
      if (bracket == std::string::npos || s[bracket] != '[') continue;
      size_t eq = s.find_first_not_of(" \t\n", s.find(']', bracket) + 1);
      if (eq == std::string::npos || s[eq] != '=') continue;
      size_t table = s.find_first_not_of(" \t\n", eq + 1);
      if (table == std::string::npos || s[table] != '{') continue;
      for (const auto& row : callArguments(s, table)) {
        std::string r = trimmed(row);
        if (r.empty() || r.front() != '{') continue;
        auto cells = callArguments(r, 0);
        for (size_t c = 0; c < cells.size() && c < fields.size(); ++c) {
          auto lits = literalsIn(trimmed(cells[c]));
          // A number or nullptr has no literal and adds nothing, so a column is not aligned with
          // the rows. Rows {1, "A", "B"} and {2, "C", nullptr} of fields kind, title and text give
          // title A and C, and text just B.
          if (lits.size() == 1) f.columns[fields[c]].push_back(lits.front());
        }
      }
    }
  }
}

// The table an argument names, if any.
std::string tableNamed(const std::string& arg, const SourceFile& f) {
  std::string a = trimmed(arg);
  auto lits = literalsIn(a);
  std::string name = lits.size() == 1 ? lits.front() : "";
  if (name.empty()) {
    // A constant is looked up without its qualifier: `ns::kTable` is cut after the last ':' to
    // `kTable`.
    auto c = f.names.find(a.substr(a.rfind(':') == std::string::npos ? 0 : a.rfind(':') + 1));
    if (c != f.names.end()) name = c->second;
  }
  // Only the name of a shipped table counts, so that a fallback text passed in the same call is
  // not taken for one.
  for (const auto& t : tables())
    if (name == t) return name;
  return {};
}

// Functions that hand their parameter to a lookup: `std::string loc(const
// std::string& key) { return platform::localizedString(key); }` and the like.
std::map<std::string, Wrapper> wrappersIn(const SourceFile& f) {
  std::map<std::string, Wrapper> found;
  const std::string& s = f.text;
  for (size_t at = s.find("localizedString("); at != std::string::npos; at = s.find("localizedString(", at + 1)) {
    size_t ret = s.rfind("return", at);
    size_t brace = s.rfind('{', at);
    // The nearest '{' must come before the nearest `return`, and the next test lets no ';' or '}'
    // stand between that brace and the call: the return has to be the body's first statement.
    if (ret == std::string::npos || brace == std::string::npos || brace > ret) continue;
    if (s.find_first_of(";}", brace + 1) < at) continue;
    size_t close = s.find_last_not_of(" \t\n", brace - 1);
    if (close == std::string::npos || s[close] != ')') continue;
    // The parameter list before the body and the function's name.
    int depth = 0;
    size_t open = close;
    for (; open > 0; --open) {
      if (s[open] == ')') ++depth;
      if (s[open] == '(' && --depth == 0) break;
    }
    size_t ne = s.find_last_not_of(" \t\n", open - 1);
    if (ne == std::string::npos || !isIdent(s[ne])) continue;
    size_t nb = ne;
    while (nb > 0 && isIdent(s[nb - 1])) --nb;
    std::string name = s.substr(nb, ne - nb + 1);
    if (name == "localizedString") continue;
    auto params = callArguments(s, open);
    auto args = callArguments(s, at + std::string("localizedString").size());
    std::string keyArg = trimmed(args.front());
    for (size_t p = 0; p < params.size(); ++p) {
      std::string param = trimmed(params[p]);
      size_t e = param.size();
      while (e > 0 && !isIdent(param[e - 1])) --e;
      size_t b = e;
      while (b > 0 && isIdent(param[b - 1])) --b;
      // The parameter has to be passed on unchanged: for `loc(const std::string& key)` the name
      // `key` is compared with the whole first argument of the lookup, so `key + x` does not
      // match.
      if (b == e || param.substr(b, e - b) != keyArg) continue;
      Wrapper w;
      w.keyArgument = p;
      for (size_t i = 1; i < args.size(); ++i)
        if (auto t = tableNamed(args[i], f); !t.empty()) w.table = t;
      // The default is written in here, so that lookupsIn does not search the arguments of the
      // wrapper's caller for a table.
      if (w.table.empty()) w.table = "Localizable";
      found[name] = w;
    }
  }
  return found;
}

// Walks the text identifier by identifier. At a call of a lookup or a wrapper it takes the key
// argument and tries in turn literals, a row's field, a local set from a row's field, and named
// constants. A key that none of these resolves gives no entry and no complaint, which is why the
// test over src/ also asks for known keys and a minimum count.
std::vector<Lookup> lookupsIn(const SourceFile& f, const std::map<std::string, Wrapper>& wrappers,
                              const std::map<std::string, std::string>& globals) {
  std::vector<Lookup> found;
  const std::string& s = f.text;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      char q = s[i];
      for (++i; i < s.size() && s[i] != q; ++i)
        if (s[i] == '\\') ++i;
      continue;
    }
    if (!isIdent(s[i]) || (i > 0 && isIdent(s[i - 1]))) continue;
    size_t e = i;
    while (e < s.size() && isIdent(s[e])) ++e;
    std::string name = s.substr(i, e - i);
    size_t open = s.find_first_not_of(" \t", e);
    // Goes on after the name rather than after the call, so a lookup nested in another's arguments
    // is found too.
    i = e - 1;
    if (open == std::string::npos || s[open] != '(') continue;
    Wrapper w;
    if (name == "localizedString") {
      w.table.clear();
    } else if (name == "Host_getLocalizedString") {
      w = {1, "Localizable"};
    } else if (auto it = wrappers.find(name); it != wrappers.end()) {
      w = it->second;
    } else {
      continue;
    }
    auto args = callArguments(s, open);
    if (w.keyArgument >= args.size()) continue;
    std::string table = w.table;
    if (table.empty()) {
      for (size_t a = 1; a < args.size(); ++a)
        if (auto t = tableNamed(args[a], f); !t.empty()) table = t;
      if (table.empty()) table = "Localizable";
    }
    const std::string arg = trimmed(args[w.keyArgument]);
    // A key put together at run time (`code + "_RECOM"`) is no key to check.
    std::string outside;
    for (size_t c = 0; c < arg.size(); ++c) {
      if (arg[c] == '"') {
        for (++c; c < arg.size() && arg[c] != '"'; ++c)
          if (arg[c] == '\\') ++c;
        continue;
      }
      outside += arg[c];
    }
    if (outside.find('+') != std::string::npos) continue;
    std::vector<std::string> keys = literalsIn(arg);
    // A row's field (`k.title`, `row->text`): every key of that column.
    size_t dot = arg.rfind('.'), arrow = arg.rfind("->");
    if (keys.empty() && (dot != std::string::npos || arrow != std::string::npos)) {
      // The later of the two marks is the one before the field: in `a.row->text` the arrow is
      // last, so the name starts two characters on; after a dot, one.
      size_t b = dot == std::string::npos || (arrow != std::string::npos && arrow > dot) ? arrow + 2 : dot + 1;
      if (auto c = f.columns.find(arg.substr(b)); c != f.columns.end()) keys = c->second;
    }
    // A local that a row's field was put in (`titleKey = k.title;`).
    if (keys.empty() && !arg.empty() && std::all_of(arg.begin(), arg.end(), isIdent)) {
      for (size_t at = s.find(arg + " = "); at != std::string::npos; at = s.find(arg + " = ", at + 1)) {
        if (at > 0 && isIdent(s[at - 1])) continue;
        size_t v = at + arg.size() + 3, end = s.find(';', v);
        std::string rhs = trimmed(s.substr(v, end == std::string::npos ? std::string::npos : end - v));
        size_t d = rhs.rfind('.');
        if (d == std::string::npos || !std::all_of(rhs.begin() + long(d) + 1, rhs.end(), isIdent)) continue;
        if (auto c = f.columns.find(rhs.substr(d + 1)); c != f.columns.end()) keys = c->second;
      }
    }
    if (keys.empty()) {
      // A named constant (kName), or ?: between named constants.
      std::string word;
      // Runs one step past the end so that a constant that ends the argument is dealt with like
      // one followed by a space.
      for (size_t c = 0; c <= arg.size(); ++c) {
        if (c < arg.size() && isIdent(arg[c])) {
          word += arg[c];
          continue;
        }
        if (word.size() > 1 && word[0] == 'k' && std::isupper(static_cast<unsigned char>(word[1]))) {
          if (auto k = f.names.find(word); k != f.names.end())
            keys.push_back(k->second);
          else if (auto g = globals.find(word); g != globals.end())
            keys.push_back(g->second);
        }
        word.clear();
      }
    }
    size_t line = 1 + size_t(std::count(s.begin(), s.begin() + long(open), '\n'));
    std::string where = fs::relative(f.path, testsupport::sourceDir()).string() + ":" + std::to_string(line);
    for (auto& k : keys) found.push_back({where, k, table});
  }
  return found;
}

// Reads all the files first and searches for lookups after that, because a source file may use
// constants and wrappers from headers that the walk reaches later.
std::vector<Lookup> allLookups(const fs::path& root = testsupport::sourcePath("src")) {
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    if (entry.path().filename().string().rfind("localized_strings", 0) == 0) continue;
    SourceFile f;
    f.path = entry.path();
    f.text = withoutComments(testsupport::TempDir::read(entry.path()));
    collectConstants(f);
    collectColumns(f);
    files.push_back(std::move(f));
  }
  std::map<std::string, std::string> globals;
  std::map<std::string, std::map<std::string, Wrapper>> headerWrappers;  // "area/x.h" -> wrappers
  for (auto& f : files) {
    if (f.path.extension() != ".h") continue;
    for (auto& [n, v] : f.names) globals.emplace(n, v);
    auto w = wrappersIn(f);
    // Keyed as an #include spells it, relative to root, so the text search below can match. Only
    // headers a file includes itself bring their wrappers, and insert does not replace a wrapper
    // of the file's own with the same name.
    if (!w.empty()) headerWrappers[fs::relative(f.path, root).string()] = w;
  }
  std::vector<Lookup> lookups;
  for (auto& f : files) {
    auto wrappers = wrappersIn(f);
    for (auto& [header, w] : headerWrappers)
      if (f.text.find("#include \"" + header + "\"") != std::string::npos) wrappers.insert(w.begin(), w.end());
    auto found = lookupsIn(f, wrappers, globals);
    lookups.insert(lookups.end(), found.begin(), found.end());
  }
  return lookups;
}

TEST(LocalizedStringsInSource, EveryKeyLookedUpHasAText) {
  LocalizedStrings strings;
  strings.setResourceDirectoryForTesting(testsupport::sourcePath("resources"));
  const auto lookups = allLookups();
  // The walk itself must see the lookups it is meant to see.
  std::set<std::string> seen;
  for (auto& l : lookups) seen.insert(l.table + "/" + l.key);
  for (const char* known : {"Localizable/EditStoreErrorTitleKey", "Localizable/RequiredFieldErrorTitleKey",
                            "Localizable/ASyncHTTPInvalidSSLCert", "Localizable/DefaultClientName",
                            "Localizable/AddFavoriteScreenTitleKey", "ZoxSdk_Localizable/GestureTapAndHoldKey",
                            "QZAPIFramework/QZAPIConnection_NilResponse"})
    EXPECT_TRUE(seen.count(known)) << "the walk missed " << known;
  // Keys held in a table of rows and looked up by field.
  for (const char* known : {"Localizable/DOX_DownloadError_NotEnoughSpace_Text",
                            "Localizable/DOX_GeneralError_UnrecognizedQZAPIError_Title"})
    EXPECT_TRUE(seen.count(known)) << "the walk missed " << known;
  EXPECT_GT(lookups.size(), 200u);

  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the a and b of absent would belong to the number.
  const std::string absent = "\x01" "absent";
  for (auto& l : lookups)
    EXPECT_NE(strings.localizedString(l.key, absent, l.table), absent)
        << l.where << ": \"" << l.key << "\" has no text in " << l.table << ".strings";
  EXPECT_TRUE(strings.problems().empty()) << strings.problems().front();
}

// A key in a table of rows, looked up by its field through a wrapper, is
// checked like a key written at the call.
TEST(LocalizedStringsInSource, FindsTheKeysOfATableOfRows) {
  testsupport::TempDir dir;
  // The wrapper `text` hands on its first parameter; titleOf reaches the title column through a
  // dot and textOf the text column through an arrow. The nullptr cell adds no key, so two rows
  // give three keys.
  dir.write("src/area/errors.cpp", R"(
struct Row {
  int kind;
  const char* title;
  const char* text = nullptr;
};
constexpr Row kRows[] = {
    {1, "DOX_GeneralError_NotLoggedIn_Title", "DOX_GeneralError_NotLoggedIn_Text"},
    {2, "FixtureTitleWithoutText", nullptr},
};
std::string text(const char* key) { return platform::localizedString(key, ""); }
std::string titleOf(const Row& r) { return text(r.title); }
std::string textOf(const Row* r) { return text(r->text); }
)");
  LocalizedStrings strings;
  strings.setResourceDirectoryForTesting(testsupport::sourcePath("resources"));
  const std::string absent = "\x01" "absent";
  std::set<std::string> keys, missing;
  for (auto& l : allLookups(dir / "src")) {
    keys.insert(l.key);
    if (strings.localizedString(l.key, absent, l.table) == absent) missing.insert(l.key);
  }
  EXPECT_EQ(keys, (std::set<std::string>{"DOX_GeneralError_NotLoggedIn_Title", "DOX_GeneralError_NotLoggedIn_Text",
                                         "FixtureTitleWithoutText"}));
  EXPECT_EQ(missing, std::set<std::string>{"FixtureTitleWithoutText"});
}

}  // namespace
}  // namespace platform
