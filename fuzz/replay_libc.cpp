// The stand-ins for the C library that a libFuzzer program of a target
// defines for itself, defined once for the replayer of every target: each
// acts only while a target that asked for it runs, and is the C library's
// own otherwise.
#define PORTIVO_FUZZ_REPLAYER
#include "support/instant_sleep.h"
#include "support/no_network.h"
