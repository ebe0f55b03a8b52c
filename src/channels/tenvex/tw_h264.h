#pragma once
// The H.264 bitmap path: coded frames arrive in pieces (0xC2 first, 0xC3
// further), are assembled here and handed whole to the session's decoder
// glue, which the session SDK installs.

#include <cstdint>

#include "channels/tenvex/tenvex.h"

// The frame as the decoder glue receives it.
struct TwH264Frame {
  uint32_t received = 0;
  uint32_t total = 0;
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t codecKind = 0;  // 1 or 2; 0: dropped
  uint8_t format = 0;
  uint32_t width = 0, height = 0;
};

// The decoder glue; null members: no decoder (frames are assembled and
// dropped), no external display, the channel's session size.
struct TwH264Glue {
  // Decodes one complete frame; reset 1 asks for a new decoder. Returns a
  // 24-bit RGB picture of the session size when an external display needs
  // it, else null. The picture stays the glue's.
  const uint8_t* (*receiveBitmap)(const TwH264Frame* frame, int reset);
  bool (*isExtDisplayConnected)();
  void (*getSessionResolution)(uint32_t* width, uint32_t* height);
};
void Tw_setH264Glue(const TwH264Glue* glue);

// The largest coded frame accepted for a session of width × height: four
// bytes per pixel, at least 1 MiB.
uint32_t TwH264MaxFrameSize(uint32_t width, uint32_t height);

// Reads one piece from the command reader (positioned after the code byte);
// the decoded picture, or null.
const uint8_t* Tw2ReceiveBitmapH264(TwCommandReader* r, TwChannelState* tw, int first);
int32_t Tw2CmdH264Frame(TwChannelState* tw, int first);
// The process-wide frame record (tests).
const TwH264Frame& Tw_h264Frame();
