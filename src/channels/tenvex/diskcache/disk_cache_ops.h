#pragma once
// Installs the disk cache as the Tenvex driver's TwDiskCacheOps.

#include "channels/tenvex/tw_state.h"

class TwDiskCache;

// Tw_setDiskCacheOps with the disk cache's entries; the driver calls it at load.
void TwDiskCache_install();
const TwDiskCacheOps* TwDiskCache_ops();
// The open channel's database, or null.
TwDiskCache* TwDiskCache_database(TwChannelState* tw);
// The host identity that names the host's folder; null goes back to the
// engine's server name ("ORVSRVR").
void TwDiskCache_setHostIdentity(const char* identity);
