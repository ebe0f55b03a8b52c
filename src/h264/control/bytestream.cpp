// Input gathering, the NAL walk and emulation-prevention removal.
#include <cstring>

#include "h264/control/control.h"

void* h264d_alloc(H264Decoder* dec, size_t size) { return dec->allocator->alloc(dec->allocator, size); }

void h264d_free(H264Decoder* dec, void* block) {
  if (block) dec->allocator->free(dec->allocator, block);
}

namespace {

// (needed + 4351) rounded down to 4 KiB: at least 256 bytes of slack.
uint64_t grownSize(uint64_t needed) { return (needed + 4351) & ~uint64_t{4095}; }

constexpr uint32_t kSlack = 256;
constexpr uint64_t kMaxBuffer = 0x7FFFF000;  // positions stay 32-bit

}  // namespace

int h264d_buffer_reserve(H264Decoder* dec, uint8_t** data, uint32_t* capacity, uint32_t size) {
  if (size <= *capacity) return 1;
  uint64_t want = grownSize(size);
  if (want > kMaxBuffer) return 0;
  void* grown = dec->allocator->realloc(dec->allocator, *data, want);
  if (!grown) return 0;
  *data = static_cast<uint8_t*>(grown);
  *capacity = static_cast<uint32_t>(want);
  return 1;
}

int32_t h264d_append_input(H264Decoder* dec, const uint8_t* bytes, uint32_t count) {
  // Nothing to add: the unread bytes stay where they are rather than being
  // moved once per access unit cut from them.
  if (count == 0) return H264D_OK;
  if (dec->in_read > 0) {
    std::memmove(dec->in_data, dec->in_data + dec->in_read, dec->in_end - dec->in_read);
    dec->in_end -= dec->in_read;
    dec->scan_pos = dec->scan_pos > dec->in_read ? dec->scan_pos - dec->in_read : 0;
    dec->saved_user_pos = dec->saved_user_pos > dec->in_read ? dec->saved_user_pos - dec->in_read : 0;
    dec->in_read = 0;
  }
  uint64_t needed = uint64_t{dec->in_end} + count + kSlack;
  if (needed > dec->in_capacity) {
    if (needed > kMaxBuffer) return H264D_ERR_NOMEM;
    uint64_t want = grownSize(uint64_t{dec->in_end} + count);
    void* grown = dec->allocator->realloc(dec->allocator, dec->in_data, want);
    // A portion that cannot be kept is an error the caller sees, never a
    // silently dropped input.
    if (!grown) return H264D_ERR_NOMEM;
    dec->in_data = static_cast<uint8_t*>(grown);
    dec->in_capacity = static_cast<uint32_t>(want);
  }
  std::memcpy(dec->in_data + dec->in_end, bytes, count);
  dec->in_end += count;
  return H264D_OK;
}

const void* h264d_save_user_data(H264Decoder* dec, const void* user) {
  if (dec->pending_user_data_valid) return user;
  if (!user) {
    if (!dec->saved_user_data_valid) return nullptr;
    dec->saved_user_data_valid = 0;
    std::memcpy(dec->pending_user_data, dec->saved_user_data, dec->user_data_size);
  } else {
    std::memcpy(dec->pending_user_data, user, dec->user_data_size);
  }
  dec->pending_user_data_valid = 1;
  return nullptr;
}

void h264d_reset_input(H264Decoder* dec) {
  dec->in_read = dec->in_end = dec->scan_pos = 0;
  dec->scan_window = 0xFFFFFFFFu;
  dec->slice_seen = 0;
  dec->pending_user_data_valid = 0;
  dec->saved_user_data_valid = 0;
  dec->rest_user_data_valid = 0;
  dec->input_put_back = 0;
  dec->ring_read = dec->ring_write = 0;
}

namespace {

// The unit takes the user data held in a slot, which is then empty.
bool takeHeld(H264Decoder* dec, H264DecAccessUnit* au, int32_t* valid, const uint8_t* held) {
  if (!*valid) return false;
  std::memcpy(au->user_copy, held, dec->user_data_size);
  au->user_data = au->user_copy;
  *valid = 0;
  return true;
}
void takePending(H264Decoder* dec, H264DecAccessUnit* au) {
  takeHeld(dec, au, &dec->pending_user_data_valid, dec->pending_user_data);
}
// A picture's slices given back by the picture cutter keep the user data
// of the unit they came with.
bool takeRest(H264Decoder* dec, H264DecAccessUnit* au) {
  return takeHeld(dec, au, &dec->rest_user_data_valid, dec->rest_user_data);
}

void saveForLater(H264Decoder* dec, const void* user, uint32_t from) {
  std::memcpy(dec->saved_user_data, user, dec->user_data_size);
  dec->saved_user_data_valid = 1;
  dec->saved_user_pos = from;
}

// The access unit whose first slice header became whole at `at` takes the
// user data of the call that brought that byte: this call's, unless this
// call's data begins after it (the input runs a unit behind once the
// picture cutter gave one back), then the one saved from an earlier call.
const void* bindUserData(H264Decoder* dec, const void* user, uint32_t at, uint32_t new_from) {
  if (user && new_from > at && dec->saved_user_data_valid && dec->saved_user_pos <= at &&
      !dec->pending_user_data_valid) {
    h264d_save_user_data(dec, nullptr);  // the saved one becomes the unit's
    saveForLater(dec, user, new_from);
    return nullptr;
  }
  return h264d_save_user_data(dec, user);
}

}  // namespace

int32_t h264d_gather_input(H264Decoder* dec, const uint8_t* data, uint32_t len, const void* user_in,
                           uint32_t* flags, H264DecAccessUnit* au) {
  au->data = nullptr;
  au->len = 0;
  au->user_data = nullptr;
  if (dec->user_data_size == 0) user_in = nullptr;

  if (*flags & H264D_DECODE_WHOLE_AU) {
    au->data = data;
    au->len = len;
    au->user_data = static_cast<const uint8_t*>(user_in);
    return len > 0 ? 1 : 0;
  }

  if (dec->nal_length_size > 0) {
    if (dec->in_end > dec->in_read) {
      int32_t rc = h264d_append_input(dec, data, len);
      if (rc != H264D_OK) return rc;
      au->data = dec->in_data + dec->in_read;
      au->len = dec->in_end - dec->in_read;
      dec->in_read = dec->scan_pos = dec->in_end;
      dec->scan_window = 0xFFFFFFFFu;
      *flags |= H264D_DECODE_SCAN_EPB | H264D_DECODE_IN_PLACE;
    } else {
      au->data = data;
      au->len = len;
    }
    au->user_data = static_cast<const uint8_t*>(user_in);
    return au->len > 0 ? 1 : 0;
  }

  int32_t rc = h264d_append_input(dec, data, len);
  if (rc != H264D_OK) return rc;
  const uint32_t new_from = dec->in_end - len;  // where this call's data begins

  const uint8_t* buf = dec->in_data;
  uint32_t w = dec->scan_window;
  bool boundary = false;
  bool slice_start_seen = false;
  uint32_t old_read = dec->in_read;
  uint32_t i = dec->scan_pos;
  uint32_t last = dec->in_end > 0 ? dec->in_end - 1 : 0;  // one byte of look-ahead
  while (i < last) {
    if ((w & 0xFF) != 0x01) {
      // Only a byte behind a 01 can be a header: jump to the next 01 and
      // bring the window up to it.
      const void* hit = std::memchr(buf + i, 0x01, last - i);
      uint32_t to = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - buf) + 1 : last;
      for (uint32_t k = to - i > 4 ? to - 4 : i; k < to; ++k) w = (w << 8) | buf[k];
      i = to;
      continue;
    }
    w = (w << 8) | buf[i];
    if ((w & 0xFFFFFF00u) != 0x00000100u) {  // not behind a start code
      ++i;
      continue;
    }
    bool slice = (w & 0xFFFFFF1Bu) == 0x00000101u;
    // slice_seen: the kind of the slices met (1 non-IDR, 2 IDR), 4 once one
    // with first_mb_in_slice 0 was among them (slices of one picture may
    // come in any order).
    const int32_t kind = slice ? 1 + int32_t((w >> 2) & 1) : 0;
    const bool starts = slice && (buf[i + 1] & 0x80);
    const int32_t seen = dec->slice_seen & 3;
    // Where IDR and non-IDR slices meet, the later picture's first slice
    // was lost: it begins there all the same.
    const bool other_kind = slice && seen && seen != kind;
    bool new_picture = starts || other_kind;
    if (slice) slice_start_seen = true;
    uint32_t type_word = w & 0xFFFFFF1Fu;
    bool param_set = (type_word == 0x107 || type_word == 0x108) && (buf[i] & 0x60);
    if (other_kind || (seen && (param_set || type_word == 0x106)) || ((dec->slice_seen & 4) && starts)) {
      if (takeRest(dec, au)) {
        // This call's data lies beyond the unit given back.
        if (user_in) saveForLater(dec, user_in, new_from);
      } else {
        takePending(dec, au);
        bindUserData(dec, user_in, i + 1, new_from);
      }
      user_in = nullptr;
      dec->in_read = i - 3;
      dec->scan_window = 0xFFFFFFFFu;
      dec->slice_seen = new_picture ? kind | (starts ? 4 : 0) : 0;
      dec->scan_pos = i + 1;
      boundary = true;
      break;
    }
    if (slice && !seen) {
      user_in = bindUserData(dec, user_in, i + 1, new_from);
      dec->slice_seen = kind;
    }
    if (starts) dec->slice_seen |= 4;
    ++i;
  }
  if (!boundary) {
    dec->scan_window = w;
    dec->scan_pos = i;
    if (!slice_start_seen && user_in) {
      saveForLater(dec, user_in, new_from);
      user_in = nullptr;
    }
  }

  if (boundary) {
    au->data = buf + old_read;
    au->len = dec->in_read - old_read;
    *flags |= H264D_DECODE_SCAN_EPB | H264D_DECODE_IN_PLACE;
    return au->len > 0 ? 1 : 0;
  }
  if (*flags & H264D_DECODE_AU_END) {
    au->data = buf + dec->in_read;
    au->len = dec->in_end - dec->in_read;
    dec->in_read = dec->scan_pos = dec->in_end;
    dec->scan_window = 0xFFFFFFFFu;
    dec->slice_seen = 0;
    if (takeRest(dec, au)) {
    } else if (dec->pending_user_data_valid)
      takePending(dec, au);
    else if (user_in) {
      std::memcpy(au->user_copy, user_in, dec->user_data_size);
      au->user_data = au->user_copy;
    }
    *flags |= H264D_DECODE_SCAN_EPB | H264D_DECODE_IN_PLACE;
    return au->len > 0 ? 1 : 0;
  }
  return 0;
}

int32_t h264d_cut_picture(H264Decoder* dec, H264DecSliceCtx* ctx, const void* user) {
  const uint32_t n = static_cast<uint32_t>(ctx->nal_length_size);
  const uint8_t* p = ctx->nal_data;
  uint32_t left = ctx->nal_left;
  int kind = 0;  // of the slice the cut is before: 1 non-IDR, 2 IDR
  for (;;) {
    const uint8_t* unit;
    uint32_t len, skip;  // skip: the prefix or start code before the unit
    if (n > 0) {
      if (left < n) return H264D_OK;
      len = 0;
      for (uint32_t k = 0; k < n; ++k) len = (len << 8) | p[k];
      if (len > left - n) return H264D_OK;
      skip = n;
    } else {
      const uint32_t sc = h264d_find_start_code(p, left);
      if (sc + 3 >= left) return H264D_OK;
      p += sc;
      left -= sc;
      len = h264d_find_start_code(p + 3, left - 3);
      skip = 3;
    }
    unit = p + skip;
    const int type = len >= 2 ? unit[0] & 31 : 0;
    // With length prefixes every first slice begins a picture (the byte
    // stream's cutter already parted those, and may have left slices of one
    // picture in any order); a slice whose picture fields differ from this
    // picture's is the next picture's, whose first slice was lost.
    const bool first_slice = n > 0 && (type == 1 || type == 5) && (unit[1] & 0x80);
    if (first_slice || h264d_slice_of_other_picture(ctx, dec, unit, len)) {
      kind = type == 5 ? 2 : 1;
      break;
    }
    p = unit + len;
    left -= skip + len;
  }
  const uint32_t rest = left;
  if (n == 0 && (ctx->nal_flags & H264D_DECODE_WHOLE_AU)) {
    // Whole units from the caller have nowhere to go back to: the other
    // picture's slices are dropped rather than decoded into this one, whose
    // reference marking and row progress they would change midway.
    ctx->nal_left -= rest;
    return H264D_OK;
  }
  if (n == 0 && rest > dec->in_read) return H264D_OK;  // not from the instance buffer: never so
  ctx->nal_left -= rest;
  if (n == 0) {
    // The byte stream's units end at in_read: the rest is read again, and
    // the next slice that begins a picture ends it. It keeps this picture's
    // user data; what the cutter holds for the next stays there.
    dec->in_read -= rest;
    dec->scan_pos = dec->in_read;
    dec->scan_window = 0xFFFFFFFFu;
    dec->slice_seen = kind | 4;
    dec->rest_user_data_valid = user && dec->user_data_size ? 1 : 0;
    if (dec->rest_user_data_valid) std::memcpy(dec->rest_user_data, user, dec->user_data_size);
    dec->input_put_back = 1;
    return H264D_OK;
  }
  // Back into the instance buffer: in place when they came from its unread
  // part, else appended.
  if (dec->in_data && dec->in_read >= rest && p == dec->in_data + dec->in_read - rest) {
    dec->in_read -= rest;
    return H264D_OK;
  }
  return h264d_append_input(dec, p, rest);
}

uint32_t h264d_find_start_code(const uint8_t* p, uint32_t len) {
  // Look for the 01 and check the two zeros before it: 01 is rare in coded
  // data, and memchr runs far ahead of a byte loop.
  uint32_t i = 2;
  while (i < len) {
    const void* hit = std::memchr(p + i, 0x01, len - i);
    if (!hit) return len;
    i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
    if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
    ++i;
  }
  return len;
}

uint32_t h264d_find_epb(const uint8_t* p, uint32_t len) {
  uint32_t i = 2;
  while (i < len) {
    const void* hit = std::memchr(p + i, 0x03, len - i);
    if (!hit) return len;
    i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
    if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
    ++i;
  }
  return len;
}

uint32_t h264d_remove_epb(uint8_t* dst, const uint8_t* src, uint32_t len) {
  uint32_t out = 0;
  uint32_t from = 0;  // start of the run not yet copied
  uint32_t search = 0;
  while (search < len) {
    uint32_t at = h264d_find_epb(src + search, len - search);
    if (at == len - search) break;
    at += search;
    // Copy through the two zeros, drop the 03, go on behind it.
    uint32_t n = at + 2 - from;
    std::memmove(dst + out, src + from, n);
    out += n;
    from = at + 3;
    search = from;
  }
  std::memmove(dst + out, src + from, len - from);
  return out + (len - from);
}

uint64_t h264d_rbsp_bit_length(H264DecSliceCtx* ctx, const uint8_t* payload, const uint8_t* payload_end) {
  uint64_t pos = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload_end) + 4) * 8 - 1;
  const uint8_t* p = payload_end;
  while (p > payload) {
    uint8_t b = *--p;
    if (b == 0) {
      pos -= 8;
      continue;
    }
    pos -= static_cast<uint64_t>(__builtin_ctz(b));
    return pos;
  }
  // All-zero payload: a position below its start.
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload) + 4) * 8 - 1 - 8;
}

int h264d_next_nal(H264DecSliceCtx* ctx) {
  for (;;) {
    const uint8_t* unit;
    uint32_t unit_len;
    if (ctx->nal_length_size > 0) {
      uint32_t n = static_cast<uint32_t>(ctx->nal_length_size);
      if (ctx->nal_left < n) return -1;
      uint32_t len = 0;
      for (uint32_t k = 0; k < n; ++k) len = (len << 8) | ctx->nal_data[k];
      if (len > ctx->nal_left - n) return -1;
      unit = ctx->nal_data + n;
      unit_len = len;
      ctx->nal_data += n + len;
      ctx->nal_left -= n + len;
    } else {
      if (ctx->nal_left < 3) return -1;
      if (ctx->nal_left == 3) {
        ctx->nal_data += 3;
        ctx->nal_left = 0;
        continue;
      }
      uint32_t sc = h264d_find_start_code(ctx->nal_data, ctx->nal_left);
      if (sc + 3 > ctx->nal_left) {
        ctx->nal_data += ctx->nal_left;
        ctx->nal_left = 0;
        return -1;
      }
      unit = ctx->nal_data + sc + 3;
      uint32_t rest = ctx->nal_left - sc - 3;
      uint32_t next = h264d_find_start_code(unit, rest);
      unit_len = next;
      ctx->nal_data = unit + next;
      ctx->nal_left = rest - next;
    }
    if (unit_len < 2) continue;

    const uint8_t* payload = unit;
    uint32_t flags = ctx->nal_flags;
    uint32_t epb_at = unit_len;
    bool scanned = false;
    if ((flags & H264D_DECODE_SCAN_EPB) && unit_len >= 3) {
      epb_at = h264d_find_epb(unit, unit_len);
      scanned = true;
    }
    if (scanned && epb_at == unit_len) {
      // No emulation prevention: parsed where it lies.
    } else if (flags & H264D_DECODE_IN_PLACE) {
      // Only ever set for the decoder's own buffers.
      uint8_t* w = const_cast<uint8_t*>(unit);
      unit_len = h264d_remove_epb(w, w, unit_len);
    } else {
      if (uint64_t{unit_len} + kSlack > ctx->nal_buf_capacity &&
          !h264d_buffer_reserve(ctx->dec, &ctx->nal_buf, &ctx->nal_buf_capacity, unit_len + kSlack))
        continue;  // this unit is skipped
      if (!scanned) epb_at = h264d_find_epb(unit, unit_len);
      if (epb_at < unit_len)
        unit_len = h264d_remove_epb(ctx->nal_buf, unit, unit_len);
      else
        std::memcpy(ctx->nal_buf, unit, unit_len);
      payload = ctx->nal_buf;
    }
    h264d_bs_start(&ctx->bs, payload + 1, payload + unit_len);
    ctx->rbsp_stop = h264d_rbsp_bit_length(ctx, payload + 1, payload + unit_len);
    return payload[0];
  }
}
