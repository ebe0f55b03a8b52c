#pragma once
// What the soft-token code needs of the application shell: its soft-token
// counter (the number of imported tokens, kept in the shell's archive).
// The shell installs the hook; without it there is no counter and updates
// do nothing (logged once).

#include <cstdint>
#include <functional>

struct SoftTokenHost {
  // ApplicationDelegate RSACounter setRSATokenCount: and saveRSACounter.
  std::function<void(int32_t count)> setRSATokenCount;
  std::function<void()> saveRSACounter;
};

// Replaces the hook (main thread, at start-up and in tests).
void setSoftTokenHost(SoftTokenHost host);

// Sets the counter and saves it.
void updateSoftTokenCounter(int32_t count);
