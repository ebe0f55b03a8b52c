#pragma once
// The host's side of the mobile-device channel "ORVMOB" for the test host:
// its requests and readers of the client's answers and events.

#include <cstdint>
#include <string>
#include <vector>

namespace testhost::mpvc {

using Bytes = std::vector<uint8_t>;

// {u16 size with the 6-byte header, u16 command, u16 transaction} + payload.
Bytes Packet(uint16_t command, const Bytes& payload = {}, uint16_t transaction = 0);
// A capability list {offset 4, count} of empty blocks with these ids.
Bytes BindRequest(const std::vector<uint16_t>& ids);
Bytes BindCommit();

Bytes DeviceString(uint16_t infoId);
Bytes DeviceBool(uint16_t infoId);
Bytes ViewportOriginSet(int32_t x, int32_t y, uint16_t flags);
// The fields in the request's order: bottom before right.
Bytes ViewportSet(uint16_t fieldFlags, uint16_t zoom, int32_t left, int32_t top, int32_t bottom, int32_t right);
Bytes KeyboardShow(uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey, int32_t left, int32_t top,
                   int32_t right, int32_t bottom);
Bytes PickerShow(uint32_t controlId, int32_t left, int32_t top, int32_t right, int32_t bottom, const Bytes& items,
                 uint16_t currentIndex, const std::string& title);
Bytes PhoneCall(uint16_t transaction, uint32_t uniqueId, const std::string& number);
Bytes TextMessage(uint16_t transaction, uint32_t uniqueId, const std::string& number, const std::string& text);
Bytes UserNotification(uint32_t id, uint16_t flags, const std::string& text);
Bytes FilterSet(uint16_t command, uint16_t flag);
Bytes VideoContext(uint32_t id, uint16_t type, const Bytes& context);
Bytes PictureTake(uint32_t pictureId, uint16_t format);
Bytes CapturePicture(uint64_t captureId, uint16_t quality, uint16_t encoding, uint16_t camera, uint32_t width,
                     uint32_t height, uint16_t thumbType, uint16_t thumbWidth, uint16_t thumbHeight);
Bytes CaptureVideo(uint64_t captureId, uint16_t quality, uint16_t encoding, uint16_t camera, uint32_t width,
                   uint32_t height, uint32_t durationLimit);
Bytes CaptureRemove(uint64_t captureId);
// A request of one u32 (picture id, control id) after the header.
Bytes WithU32(uint16_t command, uint32_t value);

// The client's packets of a stream, split by their sizes; false when the
// stream does not end on a packet boundary.
bool SplitPackets(const Bytes& stream, std::vector<Bytes>* packets);
uint16_t CommandOf(const Bytes& packet);

struct Capability {
  uint16_t id;
  Bytes data;  // after the block's 4-byte head
};
// A bind response's blocks in order; false when malformed.
bool ReadBindResponse(const Bytes& packet, std::vector<Capability>* blocks);
// The text at {u16 length with NUL, u16 offset} of `at`; false when outside.
bool ReadText(const Bytes& packet, size_t at, std::string* text);

}  // namespace testhost::mpvc

namespace testhost {
class TestHost;
struct HostOptions;
namespace mpvc {
// The scenario "mobile-device" after accept(); without `driven` it ends
// before the steps that a person (a drive) takes on the device.
bool PlayMobileDevice(TestHost& host, const HostOptions& options, bool driven);
// The desktop and the bind, then a camera picture (id 7, JPEG) and a JPEG
// capture (0x1A2B), each waited for; the statuses the client answered.
bool PlayBadPicture(TestHost& host, const HostOptions& options, uint32_t* pictureStatus, uint32_t* captureStatus);
}  // namespace mpvc
}  // namespace testhost
