#pragma once
// The Bluetooth LE mouse of tests/app/ble_mouse.py on python3-dbusmock's
// BlueZ, on a system bus of the test's own (its socket in the given
// folder); the program under test finds it through env().

#include <string>

#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace apptest {

struct BleMouseBus {
  testsupport::PeerProcess daemon, bluez, mouse;
  std::string address;

  // "" once the mouse is on the bus; with vanish its object goes at the
  // line the test sends after the mouse played.
  std::string start(const testsupport::TempDir& dir, bool vanish) {
    address = "unix:path=" + (dir / "system_bus").string();
    if (auto e = daemon.start({{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                                "--print-address"},
                               std::nullopt,
                               std::string("unix:path")});
        !e.empty())
      return e;
    testsupport::PeerOptions mock;
    mock.argv = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"};
    mock.extraEnv = {env()};
    if (auto e = bluez.start(mock); !e.empty()) return e;
    testsupport::PeerOptions o;
    o.argv = {"/usr/bin/python3", testsupport::sourcePath("tests/app/ble_mouse.py").string()};
    if (vanish) o.argv.push_back("vanish");
    o.extraEnv = {env()};
    o.readyText = "ble mouse: ready";
    o.withStdin = true;
    if (auto e = mouse.start(o); !e.empty()) return e + mouse.output();
    return "";
  }
  std::string env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address; }
};

}  // namespace apptest
