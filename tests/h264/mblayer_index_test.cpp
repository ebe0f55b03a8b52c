// The macroblock layer's block arithmetic against the shared records: the
// cache index it computes (so that loops over constant blocks fold) is the
// one the slice context's table gives every 4x4 block of the three planes.
#include <gtest/gtest.h>

#include "h264/mblayer/mb_layer.h"

TEST(H264MbLayerIndex, CacheIndexIsTheSharedTablesForEveryBlock) {
  for (int b = 0; b < 48; ++b) EXPECT_EQ(h264d_mb::cacheIndex(b), nb_cache_index[b]) << "block " << b;
  static_assert(h264d_mb::cacheIndex(0) == 12 && h264d_mb::cacheIndex(15) == 39 && h264d_mb::cacheIndex(47) == 119);
}
