#pragma once
// The transparent-UI channel driver "TUI" (channel "ORVTUI"): the host's
// progress texts while a session starts, shown as launch progress.

#include <cstdint>
#include <string>

#include "runtime/module.h"

int32_t TuiVdLoad(DllLink* link, void*);

// The session SDK installs the launch-progress callout; without it the
// status text is only traced.
void Tui_setStatusCallout(void (*show)(const char* text));

// The decoded status record.
class TUICITransform {
 public:
  virtual ~TUICITransform() = default;
  virtual int parse(const uint8_t* record, uint32_t length) = 0;
  virtual int kind() const = 0;
};

class TUICITransformSI : public TUICITransform {
 public:
  // 0 success, 3 malformed.
  int parse(const uint8_t* record, uint32_t length) override;
  int kind() const override { return 2; }
  const std::string& statusMessage() const { return statusMessage_; }
  const std::string& blockAText() const { return blockAText_; }
  uint32_t blockAValue() const { return blockAValue_; }
  uint32_t blockBFirst() const { return blockBFirst_; }
  uint32_t blockBSecond() const { return blockBSecond_; }
  uint8_t blockBByte() const { return blockBByte_; }
  uint8_t blockCByte8() const { return blockC8_; }
  uint8_t blockCByte9() const { return blockC9_; }
  uint8_t blockCByte11() const { return blockC11_; }

 private:
  std::string statusMessage_, blockAText_;
  uint32_t blockBFirst_ = 0, blockBSecond_ = 0, blockAValue_ = 0;
  uint8_t blockC11_ = 0, blockC8_ = 0, blockC9_ = 0, blockBByte_ = 0;
};
