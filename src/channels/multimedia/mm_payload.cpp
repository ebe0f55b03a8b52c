// Samples: the host's transmits parsed across packets and delivered through
// the session manager; the client's transmits, control packets and sample
// acknowledgements.

#include <cstring>

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "engine/core/status.h"

namespace {

// Carries media samples both ways between channel packets and the session manager. Inbound,
// MMVD_Cmd_Payload feeds each packet body to CPayloadStateMachine_Process, which steps through the
// states below, gathers fixed-size fields in p->fixed and sample bytes in p->sampleData, and hands
// on each finished sample or reference. The parser lives in the instance, so a command may break
// off at a packet's end in the middle of a field and go on with the next packet. Outbound, a
// message is sized first, then cut into a packet chain, filled in wire order and queued.
enum : uint32_t {
  kPsmHeader = 1,
  kPsmSample = 2,
  kPsmElement = 3,
  kPsmData = 4,
  kPsmReference = 5,
  kPsmSkip = 7,  // an element of another type, passed over by its length
};
constexpr uint32_t kTransmitHeaderSize = 12;

// Every finished element ends here, whether delivered, empty or skipped. The test keeps the
// unsigned count from wrapping below zero.
void sampleDone(CPayloadStateMachine* p) {
  if (p->expected > 0) --p->expected;
  p->state = kPsmElement;
}

void traceSample(const _DADAZ_MEDIA_SAMPLE& s) {
  if (QuavaLogLevel(kQuavaCatProtocol) < 4) return;
  QuavaTraceCatVerbose(kQuavaCatProtocol,
                       "DADAZ_MEDIA_SAMPLE, StartTime = %.2fs, StopTime = %.2fs, ByteCount = %u, PropertyFlags = 0x%08x, "
                       "TypeFlags = 0x%08x, StreamType = %s",
                       double(s.StartTime) / 10000000.0, double(s.StopTime) / 10000000.0, unsigned(s.ByteCount),
                       unsigned(s.SamplePropertyFlags), unsigned(s.TypeSpecificFlags),
                       s.StreamType == 0 ? "media" : "control");
}

// Assigning a fresh state frees a half-received sample and puts back the header state with
// expected = 1, which the next command has to start from.
void resetParser(CPayloadStateMachine* p) { *p = CPayloadStateMachine{}; }

}  // namespace

// All progress is kept in p, so packets must come in order with the same p until the result is 1
// or 2. The caller then resets p, because a failure leaves the state where it stopped.
int32_t CPayloadStateMachine_Process(CPayloadStateMachine* p, const uint8_t* data, uint32_t length) {
  static const char* fn = "CPayloadStateMachine_Process";
  ++p->packets;
  uint32_t at = 0;
  while (at < length) {
    switch (p->state) {
      case kPsmHeader: {
        // False means the packet ran out inside the field: at now equals length, so leaving the
        // switch also ends the loop, and the bytes held in p->fixed wait for the next packet.
        if (!MMVD_Collect(p, data, length, at, kTransmitHeaderSize)) break;
        p->major = base::loadLe32(p->fixed);
        p->minor = base::loadLe32(p->fixed + 4);
        p->headerWord = base::loadLe32(p->fixed + 8);
        // A header word of 0x0002000C gives a header length of 12 and 2 samples.
        p->expected = (p->headerWord >> 16) & 0xFF;
        QuavaTraceCatDetail(kQuavaCatProtocol,
                            "(H2C) MMVD_CMD_TRANSMIT, MajorContextHandle: %u, MinorContextHandle: %u, SampleCount = %u",
                            unsigned(p->major), unsigned(p->minor), unsigned(p->expected));
        uint32_t headerLength = p->headerWord & 0xFFFF;
        p->state = kPsmElement;
        if (headerLength > kTransmitHeaderSize) {
          // Extra header bytes are passed over without counting a sample.
          p->skip = headerLength - kTransmitHeaderSize;
          // The end of the skip goes through sampleDone, which takes one off. A 20-byte header
          // with 2 samples sets skip to 8 and expected to 3, and the elements then start at 2.
          ++p->expected;
          p->state = kPsmSkip;
        }
        break;
      }
      case kPsmElement: {
        if (!MMVD_Collect(p, data, length, at, 8)) break;
        p->elementLength = base::loadLe32(p->fixed);
        p->elementType = base::loadLe32(p->fixed + 4);
        if (p->elementType == 0) {
          p->state = kPsmSample;
        } else if (p->elementType == 1) {
          p->state = kPsmReference;
        } else if (p->elementLength >= 8) {
          QuavaTrace("%s: element type %u skipped (%u bytes)", fn, unsigned(p->elementType),
                     unsigned(p->elementLength));
          p->skip = p->elementLength - 8;
          p->state = kPsmSkip;
          // An element of length 8 has no data to pass over. If the packet ends here too, the loop
          // does not run again, and the command would otherwise look unfinished in the skip state.
          if (p->skip == 0) sampleDone(p);
        } else {
          QuavaTrace("%s: element type %u of length %u; command dropped", fn, unsigned(p->elementType),
                     unsigned(p->elementLength));
          return 2;
        }
        break;
      }
      case kPsmSample: {
        if (!MMVD_Collect(p, data, length, at, uint32_t(kDadazMediaSampleSize))) break;
        _DADAZ_MEDIA_SAMPLE s;
        nuxi_in_DADAZ_MEDIA_SAMPLE(p->fixed, &s);
        traceSample(s);
        // An empty sample counts as done but is not delivered. Waiting for its data would leave
        // the command unfinished if the packet ended here.
        if (s.ByteCount == 0) {
          sampleDone(p);
          break;
        }
        // This has to come before the buffer is allocated, since ByteCount is the host's figure.
        // With 100 bytes left in the last packet, a ByteCount of 200 is refused.
        if (!MMVD_ElementFits(p, s.ByteCount, kMmvdMaxSampleBytes, length, at)) {
          QuavaTrace("%s: a sample of %u bytes, more than the command holds (at most %u); command dropped", fn,
                     unsigned(s.ByteCount), unsigned(kMmvdMaxSampleBytes));
          return 2;
        }
        p->sample = std::make_unique<_DADAZ_MEDIA_SAMPLE>(s);
        try {
          p->sampleData.assign(s.ByteCount, 0);
        } catch (const std::bad_alloc&) {
          return 2;
        }
        p->byteCount = s.ByteCount;
        p->received = 0;
        p->state = kPsmData;
        QuavaTraceCatVerbose(kQuavaCatVd, "%s: pPSM->m_pCurrentSampleData=%p, size=%d. pPSM->m_pCurrentSampleInfo=%p.",
                             fn, static_cast<void*>(p->sampleData.data()), int(p->byteCount),
                             static_cast<void*>(p->sample.get()));
        break;
      }
      case kPsmData: {
        // Takes what the sample still lacks or what the packet still holds, whichever is less: a
        // sample of 1000 bytes with 600 in this packet takes the other 400 from later ones.
        uint32_t k = std::min(p->byteCount - p->received, length - at);
        std::memcpy(p->sampleData.data() + p->received, data + at, k);
        p->received += k;
        at += k;
        if (p->received == p->byteCount) {
          COrvSessionManager_processSample(p->major, p->minor, std::move(p->sample), std::move(p->sampleData));
          // Both members are emptied whatever the call did with them, so the next element starts
          // without old data.
          p->sample.reset();
          p->sampleData = {};
          sampleDone(p);
        }
        break;
      }
      case kPsmReference: {
        if (!MMVD_Collect(p, data, length, at, 4)) break;
        uint32_t ref = base::loadLe32(p->fixed);
        QuavaTraceCatDetail(kQuavaCatProtocol, "DADAZ_MEDIA_SAMPLE_REFERENCE, ReferenceId = %u", unsigned(ref));
        COrvSessionManager_processSampleReference(p->major, p->minor, ref);
        sampleDone(p);
        break;
      }
      case kPsmSkip: {
        uint32_t k = std::min(p->skip, length - at);
        p->skip -= k;
        at += k;
        if (p->skip == 0) sampleDone(p);
        break;
      }
      default:
        return 2;
    }
    // This break leaves the loop, not the switch. A plain header with a count of 0 ends here at
    // once, and bytes after the last expected element are not read.
    if (p->state == kPsmElement && p->expected == 0) break;
  }
  return p->expected == 0 && p->state == kPsmElement ? 1 : 0;
}

int32_t MMVD_Cmd_Payload(MmvdInstance* inst) {
  static const char* fn = "MMVD_Cmd_Payload";
  if (inst->skipDiscarded("VDMM: MMVD_Cmd_Payload")) return 0;
  if (!inst->payloadParser) inst->payloadParser = std::make_unique<CPayloadStateMachine>();
  CPayloadStateMachine* p = inst->payloadParser.get();
  // Set anew for each packet before parsing, because MMVD_ElementFits reads it to tell whether
  // more bytes can come.
  p->lastPacket = !inst->morePackets();
  int32_t result = CPayloadStateMachine_Process(p, inst->body(), inst->bodyLength());
  if (result == 0 && !inst->morePackets()) {
    // The command ended before its samples did: what is missing never comes.
    QuavaTrace("%s: transmit ended with %u samples missing", fn, unsigned(p->expected));
    result = 2;
  }
  if (result == 0) return 0;
  // Only a command with packets still to come needs the discard; set on its last packet, it would
  // swallow the start of the next command.
  if (result == 2 && inst->morePackets()) inst->discard = 1;
  resetParser(p);
  return 0;
}

// Sends one sample as a transmit of its own. Null data is accepted only with a ByteCount of 0.
int32_t MMVD_Cmd_Transmit(const MmaStrmContext* context, const _DADAZ_MEDIA_SAMPLE& sample, const uint8_t* data) {
  static const char* fn = "MMVD_Cmd_Transmit";
  if (!context || !context->pVDInstance || (sample.ByteCount && !data)) return CLIENT_ERROR_BAD_PARAMETER;
  MmvdInstance* inst = context->pVDInstance;
  QuavaTraceCatDetail(kQuavaCatProtocol,
                      "(C2H) MMVD_CMD_TRANSMIT, MajorContextHandle: %u, MinorContextHandle: %u, SampleCount = 1, ByteCount = %u",
                      unsigned(context->MajorContextId), unsigned(context->MinorContextId), unsigned(sample.ByteCount));
  // 52 is the 12-byte header, the 8-byte element header and the 32-byte record. The sum is 64-bit
  // so that a huge ByteCount reaches the size check without wrapping.
  auto chain = MMVD_BuildPacketChain(52 + uint64_t(sample.ByteCount), inst->maxPacketSize, MMVD_CMD_C2H_TRANSMIT);
  if (chain.empty()) {
    QuavaTrace("%s: Failed to allocate packets!", fn);
    return CLIENT_ERROR;
  }
  MmvdChainWriter w(chain);
  w.le32(context->MajorContextId);
  w.le32(context->MinorContextId);
  w.le16(12);
  w.u8(1);
  w.u8(0);
  // The element length counts its own header and the record: 100 data bytes give 140 here and a
  // payload of 152.
  w.le32(sample.ByteCount + 40);
  w.le32(0);
  uint8_t record[kDadazMediaSampleSize];
  nuxi_out_DADAZ_MEDIA_SAMPLE(sample, record);
  w.write(record, sizeof record);
  w.write(data, sample.ByteCount);
  MMVD_QueueChain(inst, std::move(chain));
  // Reached only once the chain has been handed to the queue; the failure paths above return
  // without this call.
  if (inst->statusProc) inst->statusProc(inst->statusArg, 0);
  return 0;
}

// The chain is sized from the same elements that are written below, so the two must stay in step.
// A kind other than 7 is refused.
int32_t MMVD_Cmd_GenericWrite(const MmaStrmContext* context, uint32_t kind, const std::vector<MmaElement>& elements) {
  static const char* fn = "MMVD_Cmd_GenericWrite";
  if (!context || !context->pVDInstance || kind != 7) return CLIENT_ERROR_BAD_PARAMETER;
  const uint64_t payload = 12 + MMVD_ElementBytes(elements);
  auto chain = MMVD_BuildPacketChain(payload, context->pVDInstance->maxPacketSize, MMVD_CMD_C2H_CONTROL);
  if (chain.empty()) {
    QuavaTrace("%s: Unable to allocate %d bytes for response packets.", fn, int(payload));
    return CLIENT_ERROR;
  }
  MmvdChainWriter w(chain);
  w.le32(context->MajorContextId);
  w.le32(context->MinorContextId);
  w.le16(12);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  w.elements(elements);
  MMVD_QueueChain(context->pVDInstance, std::move(chain));
  return 0;
}

// Context is not checked here; MMVD_Cmd_GenericWrite does that and its code is returned.
int32_t MMVD_Cmd_SendSampleAck(const MmaStrmContext* context, uint32_t sampleId, uint32_t third, uint32_t fourth) {
  QuavaTraceCatDetail(kQuavaCatProtocol, "(C2H) DADAZ_TYPE_MEDIA_CONTROL_SAMPLE_ACK, SampleId: %d", int(sampleId));
  MmaElement e;
  e.type = DADAZ_TYPE_MEDIA_CONTROL_SAMPLE_ACK;
  // Zero-filled because bytes 4 to 7 are not written below and go out as 0.
  e.data.assign(16, 0);
  base::storeLe32(e.data.data(), sampleId);
  base::storeLe32(e.data.data() + 8, third);
  base::storeLe32(e.data.data() + 12, fourth);
  return MMVD_Cmd_GenericWrite(context, 7, {e});
}
