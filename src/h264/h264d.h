#pragma once
// The H.264 decoder's outside surface: one caller-allocated instance record,
// the allocator the caller lends it, the output records, the decode flags and
// the result codes. C-style on purpose: the decode glue and the colour
// converter share these layouts unchanged.

#include <cstddef>
#include <cstdint>

struct H264DecSps;
struct H264DecPps;
struct H264DecSliceCtx;
struct H264DecPicture;
struct H264DecRefSet;
struct H264DecMutex;
struct H264DecSemaphore;
struct H264DecThread;

// Every buffer of the decoder comes from these callbacks; each receives the
// record itself so that the caller can hang its own context on it.
struct H264DecAllocator {
  void* (*alloc)(H264DecAllocator* self, size_t size);
  void (*free)(H264DecAllocator* self, void* block);  // a null block is ignored
  // Null block allocates; on failure returns null and the old block stays valid.
  void* (*realloc)(H264DecAllocator* self, void* block, size_t size);
};

// The allocator of the decode glue: the system's malloc, free and realloc.
extern H264DecAllocator ScreenH264_allocator;

// Four pointer-sized words; the planes share the pitch of H264DecOutputFormat.
struct H264DecOutPicture {
  uint8_t* luma;
  uint8_t* cb;
  uint8_t* cr;
  void* handle;
};

enum : uint32_t {
  H264D_PIC_INTERLACED = 0x1,
  H264D_PIC_BOTTOM_FIRST = 0x2,
  H264D_PIC_REPEAT_FIRST = 0x8,
  H264D_PIC_DOUBLING = 0x10,
  H264D_PIC_TRIPLING = 0x20,
  // Some macroblocks were not decoded (a slice lost or damaged): the
  // picture and those predicted from it are wrong until the next key frame.
  H264D_PIC_INCOMPLETE = 0x40,
  // Most of the picture was concealed (with H264D_PIC_INCOMPLETE): not fit
  // to be shown as the stream's picture.
  H264D_PIC_CONCEALED = 0x80,
};

struct H264DecPictureInfo {
  uint32_t flags;
  uint32_t reserved;
};

// Same layout as the colour converter's image format record.
struct H264DecOutputFormat {
  uint16_t reserved0;
  uint16_t valid;
  uint32_t sample_aspect;  // 16.16
  int32_t width;
  int32_t height;
  int32_t pitch;  // bytes
  uint64_t format_flags;
  uint32_t fourcc;
  int32_t container_bits;
  uint64_t channel_mask[4];
  uint32_t reserved1;
  void* palette;
};

// format_flags bits.
constexpr uint64_t H264D_FMT_NO_LEFT_CROP = 0x400;
constexpr uint64_t H264D_FMT_KNOWN = 0x800;
constexpr uint64_t H264D_FMT_FULL_RANGE = 0x40000;
constexpr uint64_t H264D_FMT_BT709 = 0x80000;
constexpr uint64_t H264D_FMT_420_8 = 0x400000;
constexpr uint64_t H264D_FMT_FIELDS = 0x10000000;
constexpr uint64_t H264D_FMT_420_9 = 0x80000000ull;
constexpr uint64_t H264D_FMT_420_10 = 1ull << 32;
constexpr uint64_t H264D_FMT_444_8 = 1ull << 33;
constexpr uint64_t H264D_FMT_444_9 = 1ull << 34;
constexpr uint64_t H264D_FMT_444_10 = 1ull << 35;

struct H264DecStreamInfo {
  int32_t max_width;
  int32_t max_height;
  int32_t max_profile_idc;
  int32_t max_level_idc;
  int32_t max_num_ref_frames;
};

enum : uint32_t {
  H264D_DECODE_SKIP_NONREF = 0x1,
  H264D_DECODE_NO_DEBLOCK = 0x2,
  H264D_DECODE_SCAN_EPB = 0x4,
  H264D_DECODE_IN_PLACE = 0x8,
  H264D_DECODE_WHOLE_AU = 0x10,
  H264D_DECODE_AU_END = 0x20,
  H264D_DECODE_USERDATA_FIFO = 0x40,
  H264D_DECODE_USERDATA_ALWAYS = 0x80,
  H264D_DECODE_NO_DEBLOCK_NONREF = 0x100,
  H264D_DECODE_MBAFF_INTERLACED = 0x200,
  H264D_DECODE_START_AT_I = 0x400,
  H264D_DECODE_ORDER = 0x800,
  H264D_DECODE_INTRA_ONLY = 0x1000,
  H264D_DECODE_WAIT = 0x2000,
  H264D_DECODE_KEEP_OUTPUT = 0x4000,
  H264D_DECODE_CONFIG = 0x8000,
};

enum : int32_t {
  H264D_OK = 0,
  H264D_ERR_NOMEM = -2,
  H264D_ERR_DATA = -3,
  H264D_ERR_ARG = -5,
  H264D_ERR_NOOUTPUT = -6,
  H264D_ERR_SKIPPED = -17,
  H264D_ERR_LIMITS = 514,
  H264D_ERR_SLICEGROUPS = 516,
  H264D_ERR_WIDTH = 518,
  H264D_ERR_BITDEPTH = 521,
  H264D_ERR_CHROMA = 522,
  // The sequence is valid but this build has no slice-data units for it:
  // refused at its first picture, so it never shows as empty pictures.
  H264D_ERR_DEPTH_UNDECODED = 523,  // samples of 9 or 10 bits
  H264D_ERR_444_UNDECODED = 524,    // 4:4:4 chroma without units (none today)
  H264D_ERR_MBAFF_UNDECODED = 525,  // MBAFF frames
};

// A short English text for a result of h264d_decode (logs, test tools).
const char* h264d_result_text(int32_t result);

using H264DecThreadStartCb = void (*)(void* arg);
using H264DecExtAlloc = void* (*)(void* arg, int32_t pitch, int32_t luma_samples, int32_t x0, int32_t x1,
                                  int32_t y0, int32_t y1, int32_t serial, uint8_t** plane_base);
using H264DecExtFree = void (*)(void* arg, void* handle);

constexpr int H264D_MAX_USER_DATA = 32;

// What h264d_get_output_format reports of one picture's sequence; kept with
// each picture so that pictures of an earlier size, output after a size
// change, are described by their own.
struct H264DecPictureFormat {
  int32_t width;   // cropped
  int32_t height;  // cropped
  int32_t stride;  // samples
  uint32_t sample_aspect;
  uint64_t format_flags;
  uint8_t bit_depth_minus8;
  uint8_t valid;
};
constexpr int H264D_MAX_WORKERS = 16;

// Caller-allocated; h264d_open clears it, h264d_close clears it again.
struct H264Decoder {
  H264DecAllocator* allocator;
  H264DecSps* active_sps;
  int32_t plane_samples;
  H264DecSliceCtx* free_contexts;
  H264DecPicture* picture_pool;
  int32_t plane_stagger;

  // Input buffer (the byte stream gatherer).
  uint8_t* in_data;
  uint32_t in_capacity;
  uint32_t in_read;
  uint32_t in_end;
  uint32_t scan_pos;
  uint32_t scan_window;
  int32_t slice_seen;
  int32_t input_put_back;  // the last unit's later picture went back to be read again

  uint8_t decode_state;
  int8_t start_kind;  // 0 none yet, 1 IDR, -1 other I picture
  uint8_t sei_pic_struct;

  int32_t nal_length_size;
  uint32_t user_data_size;

  // Output order.
  int32_t reorder_depth;
  int32_t depth_estimation;
  int32_t last_output_key;
  int32_t depth_raise_key;
  int32_t start_key;
  int32_t start_count;

  H264DecSps* sps_list;
  H264DecPps* pps_list;

  // Picture order count state.
  int32_t poc_msb;
  int32_t prev_poc_msb;
  int32_t prev_poc_lsb;
  int32_t prev_frame_num;
  int32_t frame_num_offset;

  uint8_t second_field_done;
  uint8_t output_pending;
  uint8_t current_skipped;

  H264DecPicture* current_picture;
  H264DecPicture* kept_picture;
  H264DecPicture* stand_in_ref;  // grey planes for missing references
  int32_t waiting_count;
  H264DecPicture* waiting[16];
  // Pictures taken from `waiting` for output, oldest first, that a worker
  // may still be decoding: which picture comes out next is chosen when the
  // single-threaded decoder would choose it, never by which is done first.
  int32_t chosen_count;
  H264DecPicture* chosen[16];
  uint8_t output_chose;  // the last output step chose a picture
  H264DecRefSet* short_refs;
  H264DecRefSet* long_refs;
  // What pooled pictures were made for (plane size, macroblock width and
  // height); a picture of another geometry is freed instead of pooled.
  int32_t pool_plane_samples;
  int32_t pool_layout;
  int32_t pool_width_mbs;
  int32_t pool_height_mbs;

  // Worker machinery.
  void* context_block;
  int32_t context_count;
  int32_t worker_count;
  H264DecMutex* mutex;
  H264DecSliceCtx* work_queue;
  int32_t stop;
  int32_t worker_stack_stagger;
  H264DecThread* workers[H264D_MAX_WORKERS];
  H264DecSemaphore* free_context_sem;
  H264DecSemaphore* work_sem;
  H264DecThreadStartCb thread_start_cb;
  void* thread_start_arg;
  int32_t last_intra_worker;
  uint32_t cpu_flags;
  // Set by h264d_close: every row wait gives up.
  int32_t abort;

  H264DecExtAlloc ext_alloc;
  H264DecExtFree ext_free;
  void* ext_arg;

  // User data.
  int32_t ring_read;
  int32_t ring_write;
  uint8_t ring[16][H264D_MAX_USER_DATA];
  int32_t pending_user_data_valid;
  uint8_t pending_user_data[H264D_MAX_USER_DATA];
  int32_t saved_user_data_valid;
  uint8_t saved_user_data[H264D_MAX_USER_DATA];
  uint32_t saved_user_pos;  // where the data of the call it came with begins
  int32_t rest_user_data_valid;  // for the slices the picture cutter gave back
  uint8_t rest_user_data[H264D_MAX_USER_DATA];

  uint8_t bit_depth_minus8;
  uint8_t sample_shift;

  // The format of the picture output last (valid once one was).
  H264DecPictureFormat output_format;
};

int32_t h264d_open(H264Decoder* dec, uint32_t cpu_flags, H264DecAllocator* allocator, uint32_t user_data_size,
                   H264DecThreadStartCb thread_start_cb, void* thread_start_arg);
int32_t h264d_decode(H264Decoder* dec, const uint8_t* data, uint32_t len, const void* user_in,
                     H264DecOutPicture* out_pic, void* out_user, H264DecPictureInfo* out_info, uint32_t flags);
int32_t h264d_get_output_format(H264Decoder* dec, H264DecOutputFormat* format);
void h264d_close(H264Decoder* dec);
int32_t h264d_decode_config(H264Decoder* dec, const uint8_t* data, uint32_t len, int32_t mode);
void h264d_set_picture_allocator(H264Decoder* dec, H264DecExtAlloc ext_alloc, H264DecExtFree ext_free,
                                 void* ext_arg);
int32_t h264d_get_stream_info(H264Decoder* dec, H264DecStreamInfo* info);
int32_t h264d_reset_decoding(H264Decoder* dec);
// Access units handed over whose decoding has not finished (queued or on a
// worker); pictures done and held for output order are not counted. 0 without
// workers.
int32_t h264d_frames_decoding(H264Decoder* dec);
