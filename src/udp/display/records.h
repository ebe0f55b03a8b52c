#pragma once
// The display record stream: the factory that picks a record class by
// channel number, the records (image, tau, mux, cursor) with their reading
// and applying, the inflate helper and the parser that owns the screen image.
// Rectangles from the host are clipped to the screen before anything is
// allocated, read or drawn.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "udp/display/byte_buffer.h"
#include "udp/display/image.h"
#include "udp/display/nodes.h"

namespace QHCKernel {

// What the records ask of their display connection.
class QHConnectionOps {
 public:
  virtual ~QHConnectionOps() = default;
  virtual uint32_t screenWidth() const = 0;
  virtual uint32_t screenHeight() const = 0;
  virtual uint32_t screenPower() const = 0;
  virtual int cursorCreate(uint8_t id, bool format, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4,
                           uint32_t length, const uint8_t* data) = 0;
  virtual int cursorSetPos(uint8_t lead, uint16_t x, uint16_t y) = 0;
  virtual int cursorSelect(uint8_t id) = 0;
  virtual int cursorDisplay(int unused, bool visible) = 0;
  virtual int backChannelAck(uint8_t kind, uint32_t value) = 0;
  virtual void present(QHRenderContext* image) = 0;
  virtual void firstFrameRendered() = 0;
};

enum ImageType : uint32_t { kJPG = 0, kJPG_T = 1, kZRaw = 2, kScat = 3, kLGP1 = 4, kRaw = 5, kLGP2 = 6, kEMPTY = 255 };

constexpr uint32_t kJfifTemplateSize = 623;
// The built-in JPEG header of "JPG_T" pieces (32 x 32 in the template).
const uint8_t* jfifTemplate();

class QHTauData;

class QHParser {
 public:
  explicit QHParser(QHConnectionOps* connection);
  ~QHParser();
  QHParser(const QHParser&) = delete;
  QHParser& operator=(const QHParser&) = delete;
  void ensureImageBuffer(uint32_t width, uint32_t height);
  void present();
  void finishFrame();
  ScreenImage* image() { return screen_.get(); }

  pthread_mutex_t frameLock;
  pthread_mutex_t imageLock;
  std::map<uint32_t, QHTauData*> taus;
  QHConnectionOps* connection;
  bool renderingStopped = false;
  // A finished frame that was not shown (rendering stopped, or the
  // connection not showing yet); the connection shows it later.
  std::atomic<bool> frameHeld{false};
  bool debugOutlines = false;
  int32_t framesSinceTau = 10000;
  uint32_t tauArea[4] = {};

 private:
  std::unique_ptr<ScreenImage> screen_;
};

class QHData {
 public:
  explicit QHData(uint32_t bodyLength) : bodyLength(bodyLength) {}
  QHData(const QHData&) = delete;
  QHData& operator=(const QHData&) = delete;
  virtual ~QHData();
  // Each kind of record reads its own body: there is no default reading.
  virtual void read(ByteBufferReader& reader, QHTopNode& top) = 0;
  virtual int apply(QHParser& parser);
  virtual std::string toString() const;
  virtual std::string typeName() const = 0;
  virtual bool isImage() const { return false; }

  QHRect rect;
  const uint8_t* payload = nullptr;
  uint32_t framePulse = 0;
  uint8_t channel = 0;
  int32_t payloadLength = 0;
  uint32_t size = 0;
  bool decoded = false;
  uint8_t* buffer = nullptr;
  bool ownsBuffer = false;
  bool deleteAfterApply = false;
  bool freeGeometry = false;
  uint32_t bodyLength;
};

class QHDataImage2 : public QHData {
 public:
  using QHData::QHData;
  ~QHDataImage2() override;
  void read(ByteBufferReader& reader, QHTopNode& top) override { FramePulse(reader, top); }
  void FramePulse(ByteBufferReader& reader, QHTopNode& top);
  int apply(QHParser& parser) override;
  std::string toString() const override;
  std::string typeName() const override;
  bool isImage() const override { return true; }
  ImageSource* firstSource() const { return sources.empty() ? nullptr : sources.front(); }
  RGBA debugColour() const { return colour; }

  QHNode* node = nullptr;
  QHNode* extentNode = nullptr;
  uint32_t phase = 0;
  uint32_t interlaceDimension = 0;
  uint32_t sliceIndex = 0;
  bool interlaced = false;
  bool firstPhase = false;
  uint32_t recordPulse = 0;
  uint32_t flags = 0;
  bool hasFraming = false;
  uint32_t framingPulse = 0;
  std::list<ImageSource*> sources;
  RGBA colour{0xFFFF0000u};
  uint32_t imageType = kEMPTY;

 private:
  void decodePayload(ByteBufferReader& reader, QHTopNode& top);
  void decodeTiles(ByteBufferReader& reader, QHTopNode& top);
  void place(ImageSource* source);
  void bookPhase(QHNode* n, bool scattered);
};

class QHTauData : public QHData {
 public:
  using QHData::QHData;
  ~QHTauData() override;
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
  std::string toString() const override;
  std::string typeName() const override { return "TAU"; }
  bool isImage() const override { return true; }
  void addSlice(QHDataImage2* slice, uint32_t key);
  QHDataImage2* firstSlice() const { return slices.empty() ? nullptr : slices.front(); }

  uint32_t tauKind = 0;
  uint32_t tauId = 0;
  uint32_t sliceCount = 0;
  uint32_t sequence = 0;
  uint32_t tau = 0;
  uint32_t direction = 0;
  std::list<QHDataImage2*> slices;
  std::map<uint32_t, QHDataImage2*> sliceMap;
  bool firstPhase = false;
};

class QHDataMux : public QHData {
 public:
  QHDataMux(uint32_t bodyLength, uint8_t kind) : QHData(bodyLength), muxKind(kind) {}
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
  std::string toString() const override;
  std::string typeName() const override { return "MUX"; }
  uint8_t muxKind;
  uint32_t value = 0;
};

class QHDataCursor : public QHData {
 public:
  using QHData::QHData;
  std::string toString() const override;
  std::string typeName() const override { return "CURSOR"; }
  uint8_t cursorId = 0;
};

class QHDataCursorCreate : public QHDataCursor {
 public:
  using QHDataCursor::QHDataCursor;
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
  uint16_t values[4] = {};
  bool format = false;
  bool compressed = false;
  uint32_t dataLength = 0;
  const uint8_t* data = nullptr;
};

class QHDataCursorSelect : public QHDataCursor {
 public:
  using QHDataCursor::QHDataCursor;
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
};

class QHDataCursorSetPos : public QHDataCursor {
 public:
  using QHDataCursor::QHDataCursor;
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
  uint8_t lead = 0;
  uint16_t x = 0, y = 0;
};

class QHDataCursorDisplay : public QHDataCursor {
 public:
  using QHDataCursor::QHDataCursor;
  void read(ByteBufferReader& reader, QHTopNode& top) override;
  int apply(QHParser& parser) override;
  bool visible = false;
};

QHData* factoryCreateQHData(ByteBufferReader& reader, QHTopNode& top);
// size: expected in, produced out. Null for size 0 or a stream zlib cannot
// start; QHException for overflow or a stream that does not end in size.
uint8_t* inflatePayload(const uint8_t* data, uint32_t dataLength, uint32_t& size);
// The whole life of one record: 1 handled (or skipped), 0 failed (logged).
int processRecord(ByteBufferReader& reader, QHTopNode& top, QHParser& parser);
// Rows between a and b filled by halving, over count pixels from column x.
void interpolateRows(ScreenImage& image, uint32_t a, uint32_t b, uint32_t x, uint32_t count);

}  // namespace QHCKernel
