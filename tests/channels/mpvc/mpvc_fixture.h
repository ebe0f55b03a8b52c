#pragma once
// The mobile-device driver against a recording winstation driver and a
// scripted device behind its callouts; the host's packets come from
// tools/testhost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/mpvc/mpvc.h"
#include "channels/vd/vd_frame.h"
#include "mpvc_host.h"
#include "support/recording_winstation.h"

namespace mpvc_test {

using testhost::mpvc::Bytes;

// Little-endian pieces for writing expected packets by hand.
Bytes u16(uint16_t v);
Bytes u32(uint32_t v);
Bytes u64(uint64_t v);
Bytes text(const std::string& s);  // with its NUL
Bytes cat(std::initializer_list<Bytes> parts);

// What the scripted device answers; reset before every test.
struct Device {
  bool tablet = true, tablet2 = false, mobileKeyword = false;
  int32_t automaticKeyboard = 1, nativeCombobox = 1;
  int32_t keyboardShown = 1, keyboardHidden = 1;
  bool pickerHidden = true;
  int32_t pickerVisible = 1;
  int32_t originX = 70000, originY = -5;
  std::vector<std::string> calls;  // every request the device saw, in order
  Bytes pickerItems;
};
extern Device gDevice;
// The scripted device's callouts (the winstation driver's channel is 17).
const MpvcHostCallouts& ScriptedDevice();

// The winstation driver, channel 17, answering 2,050 for the largest write.
using recording_wd::gWd;

class MpvcFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void arrive(const Bytes& b);
  // Lets the engine's queue build what the handlers and posters posted.
  void settle();
  int32_t poll() { return ModuleCall(&link, 5, nullptr, nullptr); }
  // Binds with no capabilities and drops the answer.
  void bind();
  // Everything the client wrote since the last call, as packets.
  std::vector<Bytes> sent();
  DllLink link{}, wdLink{};
};

}  // namespace mpvc_test
