/*
 * Grows a quadtree on demand as records name tiles, and closes frames over it. When an image
 * record brings a new frame pulse, handleRecord lets the parser finish its taus, has the tree draw
 * pending pieces and bridge missing slices, presents the picture, and only then applies the
 * record. Nodes own their children and their pending sources. The marks in phaseMap must survive
 * until completeFrame has read them, so clearing comes last.
 */
#include "udp/display/nodes.h"

#include <cstdio>

#include "udp/display/image.h"
#include "udp/display/qh_exception.h"
#include "udp/display/qh_helpers.h"
#include "udp/display/records.h"

namespace QHCKernel {

QHNodeBase::~QHNodeBase() {
  for (ImageSource* s : pendingSources) delete s;
}

std::string QHNodeBase::toString() const {
  std::string out = " x: " + std::to_string(x) + " y: " + std::to_string(y) + " w: " + std::to_string(w) +
                    " h: " + std::to_string(h);
  if (interlaced) out += " interlaced, dimension " + std::to_string(dimension);
  if (sliced) out += " sliced " + std::to_string(slicedHeight);
  if (hasFramingPulse) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", phasing);
    out += std::string(" phasing: ") + hex + " framing pulse: " + std::to_string(framingPulse);
  }
  return out;
}

// Sets bit phase + 1 for the row: phase 0 gives 2, phase 3 gives 16. The key may also be a slice
// index, as records with slice mode 3 pass one, so a value outside the node is logged but still
// stored.
void QHNodeBase::markRow(uint32_t row, uint32_t phase) {
  if (row < y || row > y + h) QH_INFO("interesting");
  uint32_t bit = phase >= 31 ? 0 : (2u << phase);
  phaseMap[row] |= bit;
}

// A new child starts with the parent's frame state and then narrows the geometry to one quadrant.
// Half comes from powerWidth and not from w, so the grid stays regular when the visible area is
// cut. With powerWidth 2048 and a visible 1920 x 1080, quadrant 3 starts at 1024,1024 and is 896 x
// 56.
QHNode::QHNode(QHNode* parentNode, uint32_t quadrant) {
  x = parentNode->x;
  y = parentNode->y;
  w = parentNode->w;
  h = parentNode->h;
  phasing = parentNode->phasing;
  phaseMap = parentNode->phaseMap;
  interlaced = parentNode->interlaced;
  dimension = parentNode->dimension;
  terminal = parentNode->terminal;
  sliced = parentNode->sliced;
  hasFramingPulse = parentNode->hasFramingPulse;
  slicedHeight = parentNode->slicedHeight;
  totalHeight = parentNode->totalHeight;
  totalWidth = parentNode->totalWidth;
  framingPulse = parentNode->framingPulse;
  rowStep = parentNode->rowStep;
  parent = parentNode;
  depth = parentNode->depth + 1;
  uint32_t half = parentNode->powerWidth / 2;
  powerWidth = half;
  w = h = half;
  if (quadrant & 1) x += half;
  if (quadrant & 2) y += half;
  // Children past the parent's visible area get 0 in that dimension.
  uint32_t pr = parentNode->right(), pb = parentNode->bottom();
  if (pb < y + half) h = pb > y ? pb - y : 0;
  if (pr < x + w) w = pr > x ? pr - x : 0;
}

QHNode::~QHNode() { deleteChildren(); }

void QHNode::deleteChildren() {
  // The loop variable is a reference so that the slot itself becomes null. Otherwise child() would
  // hand out a deleted node after reset.
  for (QHNode*& c : children) {
    delete c;
    c = nullptr;
  }
}

QHNode* QHNode::child(uint32_t quadrant) {
  if (quadrant > 3) throw QHException("invalid quadrant");
  if (!children[quadrant]) {
    children[quadrant] = new QHNode(this, quadrant);
    children[quadrant]->terminal = true;
    terminal = false;
  }
  return children[quadrant];
}

std::string QHNode::toString() const {
  return std::string(depth, ' ') + " depth: " + std::to_string(depth) + " powerWidth: " + std::to_string(powerWidth) +
         QHNodeBase::toString() + (terminal ? " terminal" : "");
}

std::string QHNode::describeChain() const {
  std::string out = toString() + "\n";
  if (parent) out += parent->describeChain();
  return out;
}

// Works from the leaves up and handles one of three states per node: slices keyed by slot, where
// missing slots are bridged by interpolation; rows keyed by row number, where gaps are only
// logged; or interlaced pieces, which are drawn and deleted here.
void QHNode::completeFrame(QHParser& parser) {
  for (QHNode* c : children)
    if (c) c->completeFrame(parser);
  ScreenImage* screen = parser.image();
  if (totalHeight > h) {
    if (slicedHeight == 0) {
      totalHeight = 0;
    } else {
      uint32_t slots = totalHeight / slicedHeight;
      QH_INFO("sliced height: %d totalHeight %d phaseMap.size: %d slots %d", int(slicedHeight), int(totalHeight),
              int(phaseMap.size()), int(slots));
      // last is the latest slot that arrived, or -1 before the first one; gap says that a slot
      // without an entry was seen since then.
      int64_t last = -1;
      bool gap = false;
      for (uint32_t i = 0; i < slots && screen; ++i) {
        auto it = phaseMap.find(i);
        if (it == phaseMap.end()) {
          gap = true;
          continue;
        }
        if (it->second == 0) continue;
        if (!gap) {
          last = i;
          continue;
        }
        if (last == -1) {
          if (w > 0) copyRow(*screen, uint32_t(y + uint64_t(i) * slicedHeight + 1), y, x, w);
          last = 0;
        }
        uint64_t top = y + uint64_t(last) * slicedHeight;
        // The gap is worked in two halves. With y 0, slices of 8 rows, and slots 0 and 3 present,
        // top is 0 and half is 12, so rows 0 to 12 and then 12 to 24 are interpolated.
        uint64_t half = (uint64_t(i) * slicedHeight - uint64_t(last) * slicedHeight) / 2;
        // Rows are computed in 64 bits, since slot times slice height can pass 32 bits; this test
        // keeps the casts below exact.
        if (top + 2 * half < 0xFFFFFFFFull) {
          if (totalWidth > 0) copyRow(*screen, uint32_t(top), uint32_t(top + half), x, totalWidth);
          if (i > 0) interpolateRows(*screen, uint32_t(top), uint32_t(top + half), x, totalWidth);
          interpolateRows(*screen, uint32_t(top + half), uint32_t(top + 2 * half), x, totalWidth);
        }
        gap = false;
        last = i;
      }
      phaseMap.clear();
      totalHeight = 0;
    }
  } else if (!phaseMap.empty()) {
    if (phaseMap.size() < h) {
      QH_INFO("phaseMap size: %d %s", int(phaseMap.size()), toString().c_str());
      for (uint32_t r = y; r < bottom(); ++r)
        if (!phaseMap.count(r)) QH_INFO("Missing line %d %s", int(r), toString().c_str());
    }
    phaseMap.clear();
  } else if (interlaced) {
    if (!pendingSources.empty() && screen) {
      ImageSource* lastSource = pendingSources.back();
      if (parser.debugOutlines)
        drawOutline(*screen, lastSource->x(), lastSource->y(), lastSource->width(), lastSource->height(),
                    lastSource->colour());
      // With fewer pieces than phases, say 3 of 4, the newest piece is drawn first with 1 as its
      // last argument and the others go over it. It must leave the list here, or the loop below
      // would draw and delete it again.
      if (pendingSources.size() < dimension) {
        lastSource->draw(*screen, *lastSource, 1);
        delete lastSource;
        pendingSources.pop_back();
      }
      for (ImageSource* s : pendingSources) {
        s->draw(*screen, *s, 0);
        delete s;
      }
      pendingSources.clear();
    }
    dimension = 0;
    interlaced = false;
  }
  phasing = 0;
}

// A node that carries a framing pulse keeps its marks, but its children are still visited and
// judged on their own.
void QHNode::clearFrameState() {
  if (!hasFramingPulse) {
    interlaced = sliced = terminal = false;
    dimension = slicedHeight = totalHeight = totalWidth = framingPulse = rowStep = 0;
    phaseMap.clear();
  }
  for (QHNode* c : children)
    if (c) c->clearFrameState();
}

QHTopNode::QHTopNode(QHParser* owner) : parser(owner) {
  if (parser && parser->connection) {
    maxW = parser->connection->screenWidth();
    maxH = parser->connection->screenHeight();
    power = parser->connection->screenPower();
  }
}

std::string QHTopNode::toString() const { return " TOPNode :" + QHNode::toString(); }

void QHTopNode::completeFrame(QHParser& p) {
  QHNode::completeFrame(p);
  clearFrameState();
}

void QHTopNode::reset(const rect& r) {
  // Assigns the four rectangle fields and nothing else of the node.
  static_cast<rect&>(*this) = r;
  // Existing children hold positions derived from the old geometry, so they cannot be kept.
  deleteChildren();
  lastFramePulse = 0;
  powerWidth = r.w;
  if (parser && parser->connection) {
    w = maxW = parser->connection->screenWidth();
    h = maxH = parser->connection->screenHeight();
    power = parser->connection->screenPower();
  } else {
    maxW = r.w;
    maxH = r.h;
    power = 11;
  }
  // 1 << 32 is undefined and a power past the side makes tiles' depths
  // negative: keep the power inside what a screen can be.
  if (power > kMaxPower) {
    QH_ERROR("QHTopNode::reset power %d out of range", int(power));
    power = kMaxPower;
  }
  QH_INFO("QHTopNode::reset maxW %d maxH %d power %d", int(maxW), int(maxH), int(power));
}

int QHTopNode::handleRecord(QHData& record, QHParser& p) {
  if (record.isImage() && record.framePulse != lastFramePulse) {
    if (firstFrame) {
      if (p.connection) p.connection->firstFrameRendered();
      firstFrame = false;
    }
    if (statisticsSink) {
      ++statisticsSink->frames;
      statisticsSink->perFrame = 0;
    }
    // The order matters: taus and tree write the last pixels of the old frame, then it is
    // presented. The record's own sources are drawn in apply, after that.
    p.finishFrame();
    completeFrame(p);
    p.present();
    lastFramePulse = record.framePulse;
  }
  if (statisticsSink) statisticsSink->channel(record.channel);
  return record.apply(p);
}

QHNode* getNode(QHNode* node, uint32_t px, uint32_t py) {
  if (px < node->x || py < node->y) {
    QH_ERROR("getNode: Out of bounds %u %u %s", px, py, node->describeChain().c_str());
    return nullptr;
  }
  // The node's own origin belongs to quadrant 0. Without this line a node of side 1, whose half is
  // 0, would send it to quadrant 3.
  if (px == node->x && py == node->y) return node->child(0);
  uint64_t side = node->powerWidth;
  if (px >= node->x + side || py >= node->y + side) {
    QH_ERROR("Out of bounds 2 %u %u %s", px, py, node->toString().c_str());
    return nullptr;
  }
  // For a node at 0,0 with side 2048, the point 1500,300 is right of 1024 and above it, which
  // selects quadrant 1.
  uint64_t half = side / 2;
  bool right = px >= node->x + half, lower = py >= node->y + half;
  return node->child((right ? 1 : 0) | (lower ? 2 : 0));
}

// Creates missing nodes on the way down. Each step adds one to the depth, so the loop ends at d or
// at the first null from getNode.
QHNode* QHTopNode::nodeAt(uint32_t px, uint32_t py, uint32_t d) {
  if (d > power) return nullptr;
  QHNode* n = this;
  if (d == 0) return n;
  while (n && n->depth < d) n = getNode(n, px, py);
  return n;
}

}  // namespace QHCKernel
