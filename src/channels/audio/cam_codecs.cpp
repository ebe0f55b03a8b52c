// Speex, Vorbis and Ogg through their libraries.

#include "channels/audio/cam_codecs.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/bytes.h"

namespace {

// Turns buffers of PCM into compressed bytes and back, with codec state kept from one call to the
// next. The Speex pair works frame by frame on the caller's buffers. The Vorbis pair sits on the
// Ogg pair: decoding goes from pushed bytes to pages, packets, blocks and samples, and encoding
// takes the same path the other way. A codec yields data after a successful start, except the
// Vorbis decoder, which begins with feed. The counter below is shared by all Vorbis encoders and
// gives each started one its own Ogg serial number.
std::atomic<int> gOggSerial{0};

// Asked of the library rather than named: the library is opened at its first
// call, so nothing may refer to its data at start. The parentheses keep the
// header's macro, which names the narrowband table, out.
const SpeexMode* modeFor(uint32_t rate) {
  return (speex_lib_get_mode)(rate == 8000 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB);
}

}  // namespace

// ------------------------------------------------------------ Speex

SpeexDecoder::~SpeexDecoder() {
  // The bits and the state are freed separately because start can fail between them: when
  // speex_decoder_init returns null, the bits already exist.
  if (bitsReady_) speex_bits_destroy(&bits_);
  if (state_) speex_decoder_destroy(state_);
}

int32_t SpeexDecoder::start(uint32_t rate) {
  frameSize_ = rate == 8000 ? 160 : 320;
  mode_ = *modeFor(rate);
  speex_bits_init(&bits_);
  bitsReady_ = true;
  state_ = speex_decoder_init(&mode_);
  if (!state_) return kCodecStreamError;
  speex_decoder_ctl(state_, SPEEX_GET_LOOKAHEAD, &lookahead_);
  return 0;
}

uint32_t SpeexDecoder::decode(const uint8_t* input, uint32_t length, int16_t* output, uint32_t capacity) {
  uint32_t at = 0, written = 0;  // written in samples
  // Capacity is in bytes, frameSize_ and written in samples: at 8000 a capacity of 640 leaves room
  // for 320 samples, which is two frames.
  const uint32_t room = capacity / 2;
  while (length - at >= 2) {
    uint32_t n = base::loadLe16(input + at);
    // The loop condition has assured the two prefix bytes, so this subtraction cannot wrap below
    // zero.
    if (n > length - at - 2) break;
    if (written + uint32_t(frameSize_) > room) break;
    speex_bits_read_from(&bits_, reinterpret_cast<const char*>(input + at + 2), int(n));
    // The position moves on before the result is looked at, so a corrupt frame is stepped over and
    // not read again.
    at += 2 + n;
    int rc = speex_decode_int(state_, &bits_, output + written);
    if (rc == -1) break;
    if (rc != 0) continue;  // a corrupt frame is skipped
    written += uint32_t(frameSize_ - lookahead_);
    lookahead_ = 0;
  }
  return written * 2;
}

SpeexEncoder::~SpeexEncoder() {
  if (bitsReady_) speex_bits_destroy(&bits_);
  if (state_) speex_encoder_destroy(state_);
}

int32_t SpeexEncoder::start(uint32_t rate, int32_t complexity, int32_t quality) {
  mode_ = *modeFor(rate);
  speex_bits_init(&bits_);
  bitsReady_ = true;
  state_ = speex_encoder_init(&mode_);
  if (!state_) return kCodecStreamError;
  speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
  return 0;
}

uint32_t SpeexEncoder::encode(const int16_t* input, uint32_t length, uint8_t* output, uint32_t capacity) {
  const uint32_t frameBytes = 2u * uint32_t(frameSize_);
  uint32_t written = 0;
  // A tail shorter than one frame is neither encoded nor kept for the next call. Before start
  // frameBytes is 0, and the test for it keeps the loop from running.
  for (uint32_t at = 0; frameBytes && length - at >= frameBytes; at += frameBytes) {
    if (capacity - written < 2) break;
    // Without the reset the bits of earlier frames would be written again under this frame's
    // prefix.
    speex_bits_reset(&bits_);
    speex_encode_int(state_, const_cast<int16_t*>(input + at / 2), &bits_);
    int n =
        speex_bits_write(&bits_, reinterpret_cast<char*>(output + written + 2), int(capacity - written - 2));
    // The prefix goes in last because the length is known only after the write: a 20-byte frame is
    // stored as 22 bytes.
    base::storeLe16(output + written, uint16_t(n));
    written += 2 + uint32_t(n);
    // The next frame takes about as much as this one.
    if (capacity - written < 2 + uint32_t(n)) break;
  }
  return written;
}

// ------------------------------------------------------------ Ogg

OggStreamDecoder::OggStreamDecoder() { ogg_sync_init(&sync_); }

OggStreamDecoder::~OggStreamDecoder() {
  // Only startStream sets up stream_, while sync_ exists from the constructor on.
  if (started_) ogg_stream_clear(&stream_);
  ogg_sync_clear(&sync_);
}

void OggStreamDecoder::push(const uint8_t* bytes, size_t length) {
  if (!length) return;
  // The library lends its own storage, and ogg_sync_wrote then commits it, so the caller's bytes
  // are not needed after push returns.
  char* buffer = ogg_sync_buffer(&sync_, long(length));
  if (!buffer) return;
  std::memcpy(buffer, bytes, length);
  ogg_sync_wrote(&sync_, long(length));
}

// The page points into the storage of sync_, so it must be used before the next push or pageOut.
int OggStreamDecoder::pageOut(ogg_page* page) {
  int rc;
  // Negative: bytes skipped to find the next page; try again.
  while ((rc = ogg_sync_pageout(&sync_, page)) < 0) {
  }
  if (rc == 1) endOfStream_ = ogg_page_eos(page) != 0;
  return rc;
}

void OggStreamDecoder::startStream(const ogg_page& page) {
  ogg_stream_init(&stream_, ogg_page_serialno(&page));
  started_ = true;
  // The page that named the serial number also carries the first packet; left out here, the first
  // Vorbis header would be lost.
  ogg_stream_pagein(&stream_, const_cast<ogg_page*>(&page));
}

int OggStreamDecoder::nextPacket(ogg_packet* packet) {
  for (;;) {
    int rc = ogg_stream_packetout(&stream_, packet);
    if (rc == 1) return 1;
    if (rc < 0) continue;  // a gap in the stream: go on with what follows
    ogg_page page;
    if (pageOut(&page) != 1) return -1;
    // The library refuses a page with another serial number, so pages of other logical streams
    // fall away and the loop asks for the next one.
    ogg_stream_pagein(&stream_, &page);
  }
}

OggStreamEncoder::~OggStreamEncoder() {
  if (ready_) ogg_stream_clear(&stream_);
}

void OggStreamEncoder::start(int32_t threshold, int serial) {
  threshold_ = threshold;
  ogg_stream_init(&stream_, serial);
  ready_ = true;
}

void OggStreamEncoder::addPacket(ogg_packet* packet) { ogg_stream_packetin(&stream_, packet); }

int OggStreamEncoder::read(uint8_t* output, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (pageOffset_ >= page_.size()) {
    page_.clear();
    pageOffset_ = 0;
    long pending = stream_.body_fill - stream_.body_returned;
    long lacing = stream_.lacing_fill - stream_.lacing_returned;
    // With a threshold of 400, 400 waiting bytes are held and 401 go out; 255 lacing values also
    // force a page. Until the first page is out, anything waiting is flushed at once.
    bool hold = pending <= threshold_ && lacing <= 254 && (lacing == 0 || firstPageOut_);
    ogg_page page;
    if (hold || !ogg_stream_flush(&stream_, &page)) return 1;
    firstPageOut_ = true;
    page_.insert(page_.end(), page.header, page.header + page.header_len);
    page_.insert(page_.end(), page.body, page.body + page.body_len);
    if (page_.size() <= capacity) {
      std::memcpy(output, page_.data(), page_.size());
      *produced = uint32_t(page_.size());
      page_.clear();
      return 0;
    }
  }
  // A page larger than the output is handed out in pieces: 4500 bytes at a capacity of 2000 take
  // three calls, of 2000, 2000 and 500.
  uint32_t n = uint32_t(std::min<size_t>(capacity, page_.size() - pageOffset_));
  std::memcpy(output, page_.data() + pageOffset_, n);
  pageOffset_ += n;
  *produced = n;
  return n ? 0 : 1;
}

// ------------------------------------------------------------ Vorbis

VorbisDecoder::VorbisDecoder() {
  vorbis_info_init(&info_);
  vorbis_comment_init(&comment_);
}

VorbisDecoder::~VorbisDecoder() {
  // The block refers to the dsp state and that to info_, so they are cleared in this order.
  if (synthesis_) {
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
  }
  vorbis_comment_clear(&comment_);
  vorbis_info_clear(&info_);
}

int32_t VorbisDecoder::feed(const uint8_t* input, size_t length) {
  if (!ogg_) ogg_ = std::make_unique<OggStreamDecoder>();
  ogg_->push(input, length);
  while (!ogg_->started()) {
    ogg_page page;
    // Until a whole page has arrived, the bytes stay in the sync buffer and later calls add to
    // them.
    if (ogg_->pageOut(&page) != 1) return 1;
    ogg_->startStream(page);
    serial_ = ogg_page_serialno(&page);
  }
  return 0;
}

int32_t VorbisDecoder::decode(uint8_t* output, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (!ogg_ || !ogg_->started()) return 1;
  float** pcm = nullptr;
  int available = synthesis_ ? vorbis_synthesis_pcmout(&dsp_, &pcm) : 0;
  // Samples a full output left behind come first, before the next packet.
  while (available <= 0) {
    ogg_packet packet;
    if (ogg_->nextPacket(&packet) != 1) return 1;
    // The first three packets are the Vorbis headers; synthesis can be set up only once all of
    // them have been read.
    if (packets_ < 3) {
      if (vorbis_synthesis_headerin(&info_, &comment_, &packet) < 0) return kCodecStreamError;
      if (++packets_ == 3) {
        if (vorbis_synthesis_init(&dsp_, &info_) != 0) return kCodecStreamError;
        vorbis_block_init(&dsp_, &block_);
        synthesis_ = true;
      }
      continue;
    }
    ++packets_;
    if (vorbis_synthesis(&block_, &packet) != 0) return kCodecStreamError;
    vorbis_synthesis_blockin(&dsp_, &block_);
    // The first audio packet gives no samples, as Vorbis overlaps neighbouring blocks; the loop
    // then takes another packet.
    available = vorbis_synthesis_pcmout(&dsp_, &pcm);
  }
  const int channels = info_.channels;
  // Only whole sample frames are delivered: 24576 bytes of stereo hold 6144.
  int frames = std::min<int>(available, int(capacity / (2u * uint32_t(channels))));
  uint8_t* o = output;
  for (int i = 0; i < frames; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      int32_t v = int32_t(pcm[ch][i] * 32768.f);
      // A sample of 1.0 scales to 32768, one above the 16-bit range, and would turn negative if it
      // were not clamped.
      v = std::clamp(v, -32768, 32767);
      o[0] = uint8_t(v);
      o[1] = uint8_t(uint32_t(v) >> 8);
      o += 2;
    }
  }
  // Only the delivered frames are marked as read; the rest come back from vorbis_synthesis_pcmout
  // in the next call.
  vorbis_synthesis_read(&dsp_, frames);
  *produced = uint32_t(frames) * uint32_t(channels) * 2u;
  return *produced ? 0 : 1;
}

VorbisEncoder::VorbisEncoder() {
  vorbis_info_init(&info_);
  vorbis_comment_init(&comment_);
}

VorbisEncoder::~VorbisEncoder() {
  if (analysis_) {
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
  }
  vorbis_comment_clear(&comment_);
  vorbis_info_clear(&info_);
}

int32_t VorbisEncoder::start(int32_t threshold, int channels, uint32_t rate, float quality) {
  if (vorbis_encode_init_vbr(&info_, channels, long(rate), quality) != 0) return kCodecStreamError;
  ogg_ = std::make_unique<OggStreamEncoder>();
  ogg_->start(threshold, ++gOggSerial);
  vorbis_analysis_init(&dsp_, &info_);
  vorbis_block_init(&dsp_, &block_);
  analysis_ = true;
  ogg_packet header, comment, code;
  // The three headers must enter the stream before any audio packet, because a decoder needs them
  // first.
  vorbis_analysis_headerout(&dsp_, &comment_, &header, &comment, &code);
  ogg_->addPacket(&header);
  ogg_->addPacket(&comment);
  ogg_->addPacket(&code);
  return 0;
}

void VorbisEncoder::write(const uint8_t* pcm, uint32_t length) {
  if (!analysis_) return;
  const int channels = info_.channels;
  int frames = int(length / (2u * uint32_t(channels)));
  // Zero frames must not reach vorbis_analysis_wrote, which takes a count of 0 as the end of the
  // stream.
  if (frames <= 0) return;
  float** buffer = vorbis_analysis_buffer(&dsp_, frames);
  for (int i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch) {
      const uint8_t* s = pcm + 2 * (size_t(i) * size_t(channels) + size_t(ch));
      buffer[ch][i] = float(int16_t(uint16_t(s[0] | s[1] << 8))) / 32768.f;
    }
  vorbis_analysis_wrote(&dsp_, frames);
}

int VorbisEncoder::read(uint8_t* output, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (!analysis_) return 1;
  for (;;) {
    // Pages already due go out before more audio is analysed. Each new packet returns here, since
    // it may push the stream over the page threshold.
    if (ogg_->read(output, capacity, produced) == 0) return 0;
    ogg_packet packet;
    while (vorbis_bitrate_flushpacket(&dsp_, &packet) != 1) {
      // No further block means that more PCM is needed; what has been written so far stays in the
      // dsp state.
      if (vorbis_analysis_blockout(&dsp_, &block_) != 1) return 1;
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
    }
    ogg_->addPacket(&packet);
  }
}
