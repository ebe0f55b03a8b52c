#pragma once
// The decoder's quadtree over the remote screen: nodes remember the phases,
// rows and slices of the frame in progress and hold interlaced pieces until
// the frame closes; the top node dispatches every record.

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace QHCKernel {

class ImageSource;
class QHParser;
class QHData;

// Counters the connection may hand the tree.
struct QHStatistics {
  uint64_t frames = 0;
  uint64_t perFrame = 0;
  uint64_t channels[256] = {};
  uint64_t twoWay = 0;
  uint64_t fourWay = 0;
  void channel(uint8_t c) {
    ++channels[c];
    ++perFrame;
  }
};

struct rect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

class QHNodeBase : public rect {
 public:
  virtual ~QHNodeBase();
  virtual uint32_t right() const { return x + w; }
  virtual uint32_t bottom() const { return y + h; }
  virtual std::string toString() const;
  void markRow(uint32_t row, uint32_t phase);

  uint32_t phasing = 0;
  std::list<ImageSource*> pendingSources;
  std::map<uint32_t, uint32_t> phaseMap;
  bool interlaced = false;
  uint32_t dimension = 0;
  bool terminal = false;
  bool sliced = false;
  bool hasFramingPulse = false;
  uint32_t slicedHeight = 0;
  uint32_t totalHeight = 0;
  uint32_t totalWidth = 0;
  uint32_t framingPulse = 0;
  uint32_t rowStep = 0;
};

class QHNode : public QHNodeBase {
 public:
  QHNode() = default;
  QHNode(QHNode* parent, uint32_t quadrant);
  QHNode(const QHNode&) = delete;
  QHNode& operator=(const QHNode&) = delete;
  ~QHNode() override;
  std::string toString() const override;
  virtual void completeFrame(QHParser& parser);
  void clearFrameState();
  void deleteChildren();
  std::string describeChain() const;
  // The child of quadrant q, made when absent ("invalid quadrant" past 3).
  QHNode* child(uint32_t quadrant);

  QHNode* parent = nullptr;
  QHNode* children[4] = {};
  uint32_t depth = 0;
  uint32_t powerWidth = 0;
};

class QHTopNode : public QHNode {
 public:
  explicit QHTopNode(QHParser* parser);
  uint32_t right() const override { return maxW; }
  uint32_t bottom() const override { return maxH; }
  std::string toString() const override;
  void completeFrame(QHParser& parser) override;
  void reset(const rect& r);
  int handleRecord(QHData& record, QHParser& parser);
  // The node of depth d that contains (x, y), or null.
  QHNode* nodeAt(uint32_t x, uint32_t y, uint32_t d);

  QHParser* parser;
  uint32_t lastFramePulse = 0;
  QHStatistics* statisticsSink = nullptr;
  bool firstFrame = true;
  uint32_t maxW = 0;
  uint32_t maxH = 0;
  uint32_t power = 0;
};

// The child of node that holds (x, y), or null (logged) outside it.
QHNode* getNode(QHNode* node, uint32_t x, uint32_t y);
// Largest power a screen may ask for: sides up to 32768.
constexpr uint32_t kMaxPower = 15;

}  // namespace QHCKernel
