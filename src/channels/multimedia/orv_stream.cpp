// Stream records and the acknowledgement policy.

#include "channels/multimedia/orv_stream.h"

#include <algorithm>
#include <cstdio>

#include "base/bytes.h"
#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"

// Appends at the back, so commands leave in the order they came; the new entry starts with
// markerReceived false. The capacity given to the constructor is just a reservation, so a longer
// queue grows and may move its entries.
int32_t CmdQ::enQCmd(int32_t type, int32_t sampleRef, std::any data) {
  CmdInfo c;
  c.cmdType = type;
  c.referenceId = sampleRef;
  c.cmdData = std::move(data);
  cmdQ.push_back(std::move(c));
  QuavaTraceCatVerbose(kQuavaCatCmd, "%s: cmdType=%d, sampleRef=%d, cmdData=%p. after.", "-[CmdQ enQCmd:sampleRef:data:]",
                       int(type), int(sampleRef), static_cast<const void*>(&cmdQ.back().cmdData));
  return 0;
}
// Drops the oldest command; an empty queue is left alone and still reports 0.
int32_t CmdQ::deQCmd() {
  if (!cmdQ.empty()) cmdQ.erase(cmdQ.begin());
  return 0;
}
// Returns the oldest match, or null. The pointer aims into the vector, so adding or removing a
// command can invalidate it: use it before the queue changes. Commands queued without a reference
// all carry -1 and can't be told apart here.
CmdInfo* CmdQ::idCmdByRef(int32_t referenceId) {
  for (CmdInfo& c : cmdQ)
    if (c.referenceId == referenceId) return &c;
  return nullptr;
}
CmdInfo* CmdQ::idCmdByType(int32_t type) {
  for (CmdInfo& c : cmdQ)
    if (c.cmdType == type) return &c;
  return nullptr;
}
// Removes just the oldest command of this type and says whether there was one. It returns right
// after the erase because the iterator is no longer valid then.
bool CmdQ::removeCmdByType(int32_t type) {
  for (auto it = cmdQ.begin(); it != cmdQ.end(); ++it)
    if (it->cmdType == type) {
      cmdQ.erase(it);
      return true;
    }
  return false;
}
// Drops what stands before the first command of this type and keeps that command at the front.
// With types 1, 3, 2 queued, a call for 2 leaves just 2. When no entry matches, the search ends at
// end() and the whole queue is emptied.
void CmdQ::deQCmdsTill(int32_t type) {
  auto it = std::find_if(cmdQ.begin(), cmdQ.end(), [type](const CmdInfo& c) { return c.cmdType == type; });
  QuavaTraceCatVerbose(kQuavaCatCmd, "%s: cmdsToRemove.count=%d.", "-[CmdQ deQCmdsTill:]", int(it - cmdQ.begin()));
  cmdQ.erase(cmdQ.begin(), it);
}
void CmdQ::printCmdQ() const {
  for (const CmdInfo& c : cmdQ) {
    if (c.cmdType == CMD_SEEK || c.cmdType == CMD_EOS)
      QuavaTraceCatVerbose(kQuavaCatCmd, "%s, ref=%d, marker=%d", QuavaCommandName(uint32_t(c.cmdType)),
                           int(c.referenceId), int(c.markerReceived));
    else
      QuavaTraceCatVerbose(kQuavaCatCmd, "%s", QuavaCommandName(uint32_t(c.cmdType)));
  }
}

// Null pointers are accepted and leave the matching member at its default. The format bytes are
// copied, so the caller's buffer may go afterwards; without them rawFormat stays empty and the
// size checks in the rate and channel readers reject it. streamType is set later, by the derived
// constructors.
OrvStream::OrvStream(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* prop, const uint8_t* raw,
                     const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator)
    : sendAck(MMVD_Cmd_SendSampleAck) {
  sampleTimeStamps.reserve(160);
  if (c) {
    context = *c;
    context.Elements.clear();  // the manager's record keeps the properties
  }
  if (prop) mediaProp = *prop;
  if (prop && raw && prop->MediaFormatByteCount) rawFormat.assign(raw, raw + prop->MediaFormatByteCount);
  if (allocator) bufferRequirements = *allocator;
}

// Picks the reader by major type without needing a stream object, so a rate can be had from a
// property alone. Other major types give 0, the same answer as an unreadable format.
uint64_t OrvStream::bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop,
                                            const std::vector<uint8_t>& raw) {
  if (prop.MajorMediaType == kDadazMajorAudio) return OrvAudioStream::bytesPerSecWithProperty(prop, raw);
  if (prop.MajorMediaType == kDadazMajorVideo) return OrvVideoStream::bytesPerSecWithProperty(prop, raw);
  return 0;
}

void OrvStream::insertSampleTime(int64_t startTime, uint64_t sampleId) {
  std::lock_guard<std::mutex> lock(timesLock_);
  // Keeps the list sorted by start time, which the binary search in ack depends on. upper_bound
  // puts a sample after those with an equal time: a second 20 added to 10, 20, 30 lands before the
  // 30, behind the first 20.
  auto at = std::upper_bound(sampleTimeStamps.begin(), sampleTimeStamps.end(), startTime,
                             [](int64_t t, const SampleTimeInfo& s) { return t < s.startTime; });
  sampleTimeStamps.insert(at, SampleTimeInfo{sampleId, startTime});
}

int32_t OrvStream::ack(int64_t T) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(timesLock_);
    QuavaTraceCatVerbose(kQuavaCatFlowControl, "%s entry: curPlayTime=%llu, streamType=%d, before ack. count=%d",
                         "-[OrvStream ack:]", static_cast<unsigned long long>(T), int(streamType),
                         int(sampleTimeStamps.size()));
    // Finds the last sample that starts at or before T. With starts 0, 33 and 66 and T = 40, pos
    // is index 2 and d is 1. If the first sample starts after T, d is -1 and nothing is sent.
    auto pos = std::upper_bound(sampleTimeStamps.begin(), sampleTimeStamps.end(), T,
                                [](int64_t t, const SampleTimeInfo& s) { return t < s.startTime; });
    long d = long(pos - sampleTimeStamps.begin()) - 1;
    if (d < 0) return 0;
    size_t n = sampleTimeStamps.size();
    // Video acknowledges ahead of what has played, and less so the more samples are waiting: 30
    // waiting add 150 to the id, 120 add 75, 200 or more add 10. The count is taken before the
    // erase below. Audio adds nothing.
    uint64_t advance = 0;
    if (streamType == 0) advance = n < 50 ? 150 : n < 100 ? 90 : n < 150 ? 75 : n < 200 ? 20 : 10;
    id = sampleTimeStamps[size_t(d)].sampleId + advance;
    // Erases the samples before d but keeps d itself, so a later call still finds a played sample
    // even if no further one has started.
    sampleTimeStamps.erase(sampleTimeStamps.begin(), sampleTimeStamps.begin() + d);
    QuavaTraceCatVerbose(kQuavaCatFlowControl, "%s: streamType=%d, after ack: ackId=%llu. indexPlayed=%d. countAfterAck=%u",
                         "-[OrvStream ack:]", int(streamType), static_cast<unsigned long long>(id), int(d),
                         unsigned(sampleTimeStamps.size()));
  }
  // Sent after timesLock_ is released, so the callback can't hold up, or deadlock with, a thread
  // that needs the list. The id is cut to 32 bits here.
  return acknowledge(uint32_t(id));
}

// Shared last step of ack and ackAll. The overlay is told before the send, so it hears of the id
// even if the send then fails; the result is the status from sendAck.
int32_t OrvStream::acknowledge(uint32_t id) {
  if (auto overlay = QuavaDiagnostics_overlay())
    overlay->updateAckedId(id, {context.MajorContextId, context.MinorContextId});
  return sendAck(&context, id, 0, 0);
}

int32_t OrvStream::ackAll() {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(timesLock_);
    if (sampleTimeStamps.empty()) return 0;
    // Takes the id of the sample with the latest start time, which need not be the one inserted
    // last. No advance is added, unlike in ack. An empty list sends nothing and returns 0.
    id = sampleTimeStamps.back().sampleId;
    QuavaTraceCatVerbose(kQuavaCatFlowControl, "%s: remove all %d samples in sampleTimeStamps. sampleTimeStamps.count=%d.",
                         "-[OrvStream ackAll]", int(sampleTimeStamps.size()), 0);
    sampleTimeStamps.clear();
  }
  return acknowledge(uint32_t(id));
}

// Commands 1 to 3 share one queue and so keep their order among themselves, while seek and end of
// stream each have their own. Other commands give null, which the caller must check.
CmdQ* OrvStream::getCmdQForCmd(int32_t command) {
  if (command >= 1 && command <= 3) return &pausePlayStopCmdQ;
  if (command == CMD_SEEK) return &seekCmdQ;
  if (command == CMD_EOS) return &eosCmdQ;
  return nullptr;
}

void OrvStream::printSampleTimes() const {
  // timesLock_ is not recursive, so this must not be called by code that already holds it.
  std::lock_guard<std::mutex> lock(timesLock_);
  QuavaTraceCatVerbose(kQuavaCatFlowControl, "%s: streamType=%d, timeStamp count=%d", "-[OrvStream printSampleTimes]",
                       int(streamType), int(sampleTimeStamps.size()));
  for (size_t i = 0; i < sampleTimeStamps.size(); ++i)
    QuavaTraceCatVerbose(kQuavaCatFlowControl, "%s: i=%d, id=%llu, startTime=%llu", "-[OrvStream printSampleTimes]",
                         int(i), static_cast<unsigned long long>(sampleTimeStamps[i].sampleId),
                         static_cast<unsigned long long>(sampleTimeStamps[i].startTime));
}

std::string OrvStream::GUIDToNSString(const _DADAZ_GUID& g) {
  char text[160];
  // The hex numbers are not zero-padded, so a field of 1 prints as 0x1; the text is for logs and
  // does not have the usual GUID layout.
  std::snprintf(text, sizeof text, "{0x%x, 0x%x, 0x%x, {0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x}}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

OrvVideoStream::OrvVideoStream(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* p, const uint8_t* r,
                               const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* a)
    : OrvStream(c, p, r, a) {
  streamType = 0;
}

// Compares whole subtype GUIDs, so upper and lower case codes differ and both spellings are listed
// for H264 and X264.
bool OrvVideoStream::isFormatIosSupported(const _DADAZ_GUID& subtype) {
  for (uint32_t cc : {DadazFourCC('A', 'V', 'C', '1'), DadazFourCC('H', '2', '6', '4'), DadazFourCC('h', '2', '6', '4'),
                      DadazFourCC('X', '2', '6', '4'), DadazFourCC('x', '2', '6', '4')})
    if (subtype == DadazSubtype(cc)) return true;
  return false;
}

uint64_t OrvVideoStream::bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop,
                                                 const std::vector<uint8_t>& raw) {
  uint64_t bps = 0;
  // The bit rate is the 32-bit value at offset 32, so at least 36 bytes are needed. Shifting by 3
  // turns bits into bytes: 350000 becomes 43750. Other formats or shorter data give 0.
  if ((prop.MediaFormatType == kDadazFormatVideoInfo || prop.MediaFormatType == kDadazFormatVideoInfo2) &&
      raw.size() >= 36)
    bps = base::loadLe32(raw.data() + 32) >> 3;
  QuavaTraceCatVerbose(kQuavaCatMuxer, "%s exit: bytesPerSec=%llu, rawFormat=%s.", "+[OrvVideoStream bytesPerSecWithProperty:rawFormat:]",
                       static_cast<unsigned long long>(bps), GUIDToNSString(prop.MediaFormatType).c_str());
  return bps;
}

OrvAudioStream::OrvAudioStream(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* p, const uint8_t* r,
                               const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* a)
    : OrvStream(c, p, r, a) {
  streamType = 1;
  // Both readers use mediaProp and rawFormat, which the base constructor has already filled.
  // audioConfig keeps its zeros unless both values are usable, so check isAudioConfigValid first:
  // index 0 is also a real rate, 96000.
  int32_t index = getSamplingFreqIndex(), channels = getChannelConfig();
  if (index >= 0 && channels >= 1) {
    audioConfig = {index, channels};
    isAudioConfigValid = true;
  }
}

bool OrvAudioStream::isFormatIosSupported(const _DADAZ_GUID& subtype) {
  return subtype == DadazSubtype(0x1610) || subtype == DadazSubtype(0x00FF) || subtype == DadazSubtype(0x0055);
}

uint64_t OrvAudioStream::bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop,
                                                 const std::vector<uint8_t>& raw) {
  // A WAVEFORMATEX stores its average bytes per second at offset 8, already in bytes, so no shift
  // is needed as for video.
  if (prop.MediaFormatType == kDadazFormatWaveEx && raw.size() >= 12) return base::loadLe32(raw.data() + 8);
  return 0;
}

int32_t OrvAudioStream::getSamplingFreqIndex() const {
  if (!(mediaProp.MediaFormatType == kDadazFormatWaveEx) || rawFormat.size() < 8) return -1;
  // The order matters: the position is the MPEG-4 sampling frequency index, so 44100 gives 4. A
  // rate outside the table gives -1.
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  uint32_t rate = base::loadLe32(rawFormat.data() + 4);
  for (int32_t i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

int32_t OrvAudioStream::getChannelConfig() const {
  if (!(mediaProp.MediaFormatType == kDadazFormatWaveEx) || rawFormat.size() < 4) return 0;
  uint16_t channels = base::loadLe16(rawFormat.data() + 2);
  // One to six channels map to themselves and eight maps to configuration 7. Seven channels, none,
  // or more than eight give 0, which the constructor treats as not valid.
  if (channels >= 1 && channels <= 6) return channels;
  return channels == 8 ? 7 : 0;
}
