// The session bus as the process finds it, and the refusal to have one
// launched where there is none.
#include "platform/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/secret_service.h"
#include "support/temp_dir.h"

namespace {

class SessionBus : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (sock >= 0) ::close(sock);
    TempDirTest::TearDown();
  }
  static std::string address() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a ? a : "(none)";
  }
  int sock = -1;
};

TEST_F(SessionBus, WithNoneFoundNoneIsLaunchedAndNoneCountsAsNamed) {
  EXPECT_FALSE(platform::sessionBusNamed());
  platform::refuseSessionBusLaunch();
  EXPECT_EQ(address(), "disabled:");
  EXPECT_FALSE(platform::sessionBusNamed());
  // The keychain keeps its key in a file, as without a bus.
  EXPECT_EQ(platform::SecretServiceKeys::sessionService(), nullptr);
  // Asked again, it stays so.
  platform::refuseSessionBusLaunch();
  EXPECT_EQ(address(), "disabled:");
}

TEST_F(SessionBus, ABusNamedOrInTheRuntimeFolderIsLeftAsItIs) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  EXPECT_TRUE(platform::sessionBusNamed());
  platform::refuseSessionBusLaunch();
  EXPECT_EQ(address(), "unix:path=/run/user/1000/bus");

  // A user session's bus in the runtime folder, named by no address.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string path = (tmp.path() / "bus").string();
  ASSERT_LT(path.size(), sizeof at.sun_path);
  std::strcpy(at.sun_path, path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  platform::refuseSessionBusLaunch();
  EXPECT_EQ(address(), "(none)");

  // A plain file of that name is no bus.
  ::close(sock);
  sock = -1;
  std::filesystem::remove(path);
  tmp.write("bus", "");
  platform::refuseSessionBusLaunch();
  EXPECT_EQ(address(), "disabled:");
}

}  // namespace
