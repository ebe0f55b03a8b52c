// Where the data root is, and that without a home of the user's own there is
// none rather than a shared folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Clears the three variables the root is derived from, so the developer's own environment cannot
// influence a case, and puts them back afterwards.
class HostPathsRoot : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* v : {"PORTIVO_HOME", "XDG_DATA_HOME", "HOME"}) {
      const char* old = std::getenv(v);
      // The value is copied because the pointer from getenv may not survive the unsetenv that
      // follows; nullopt records that the variable was not set.
      saved_.push_back({v, old ? std::optional<std::string>(old) : std::nullopt});
      unsetenv(v);
    }
    // An empty path lifts the fixed test root, so that the lookup through environment and account
    // takes place.
    HostPaths::setRootForTesting({});
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1);
    HostPaths::setAccountHomeForTesting({});
    HostPaths::setRootForTesting(tmp.path());
    TempDirTest::TearDown();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HostPathsRoot, FromTheEnvironmentThenTheAccountAndNeverTmp) {
  // Each row removes the source that won in the row before. PORTIVO_HOME is used as it stands,
  // XDG_DATA_HOME gets "portivo" appended, and the two homes get ".local/share/portivo".
  struct Case {
    const char* name;
    const char* portivoHome;
    const char* xdg;
    const char* home;
    const char* account;  // the passwd entry's home; null: no entry
    const char* root;     // under tmp; null: no root
  };
  const Case cases[] = {
      {"PORTIVO_HOME first", "p", "x", "h", "a", "p"},
      {"then XDG_DATA_HOME", nullptr, "x", "h", "a", "x/portivo"},
      {"then HOME", nullptr, nullptr, "h", "a", "h/.local/share/portivo"},
      {"then the passwd entry", nullptr, nullptr, nullptr, "a", "a/.local/share/portivo"},
      {"empty HOME counts as none", nullptr, nullptr, "", "a", "a/.local/share/portivo"},
      {"no home at all", nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  auto at = [&](const char* rel) { return (tmp.path() / rel).string(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [name, value] : {std::pair{"PORTIVO_HOME", c.portivoHome}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}}) {
      // Null unsets the variable while "" sets it to an empty value, which keeps the empty HOME
      // row distinct from the row without HOME.
      if (!value) unsetenv(name);
      else setenv(name, *value ? at(value).c_str() : "", 1);
    }
    std::string account = c.account ? at(c.account) : "";
    HostPaths::setAccountHomeForTesting([account] { return account; });
    // With no source left, asking for the root or anything below it throws; rootKnown answers the
    // same question without throwing.
    if (!c.root) {
      EXPECT_FALSE(HostPaths::rootKnown());
      EXPECT_THROW(HostPaths::root(), NoDataRoot);
      EXPECT_THROW(HostPaths::library(), NoDataRoot);
      continue;
    }
    EXPECT_TRUE(HostPaths::rootKnown());
    EXPECT_EQ(HostPaths::root().string(), at(c.root));
    struct stat st {};
    // The stat succeeds only because asking for the library path creates the directory, with
    // access for the owner alone.
    ASSERT_EQ(stat(HostPaths::library().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace platform
