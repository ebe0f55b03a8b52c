// Discovery datagrams and the session's framed messages (invitations among
// them) as a nearby device may send them: each either decodes and encodes
// back to the same bytes, or is refused with a reason; a stream split at any
// point gives the same messages.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/peer_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);
  if (mode & 1) {
    std::string why;
    auto d = platform::decodePeerDatagram(in, &why);
    if (!d) {
      if (why.empty()) std::abort();
      return 0;
    }
    if (platform::encodePeerDatagram(*d) != std::vector<uint8_t>(in.begin(), in.end())) std::abort();
    return 0;
  }
  // The stream whole, then fed in pieces of a size the input picks.
  size_t piece = 1 + (mode >> 1) % 97;
  std::vector<platform::PeerMessage> whole, pieces;
  bool wholeBad = false, piecesBad = false;
  {
    std::vector<uint8_t> buffer(in.begin(), in.end());
    platform::PeerMessage m;
    platform::PeerFrameResult r;
    std::string why;
    while ((r = platform::takePeerMessage(buffer, m, &why)) == platform::PeerFrameResult::Message) whole.push_back(m);
    wholeBad = r == platform::PeerFrameResult::Bad;
    if (wholeBad && why.empty()) std::abort();
  }
  {
    std::vector<uint8_t> buffer;
    platform::PeerMessage m;
    for (size_t at = 0; at < in.size() && !piecesBad; at += piece) {
      buffer.insert(buffer.end(), in.begin() + at, in.begin() + std::min(in.size(), at + piece));
      platform::PeerFrameResult r;
      while ((r = platform::takePeerMessage(buffer, m, nullptr)) == platform::PeerFrameResult::Message)
        pieces.push_back(m);
      piecesBad = r == platform::PeerFrameResult::Bad;
    }
  }
  if (whole.size() != pieces.size() || wholeBad != piecesBad) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    auto a = platform::encodePeerMessage(whole[i]);
    if (a != platform::encodePeerMessage(pieces[i])) std::abort();
  }
  return 0;
}
