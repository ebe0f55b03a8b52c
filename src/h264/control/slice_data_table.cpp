#include "h264/h264d_records.h"

// The slice-data units install themselves here as they are built; SP and SI
// entries stay empty for good.
H264DecSliceDataFn h264d_slice_data_table[H264D_SLICE_DATA_ENTRIES] = {};
