#pragma once
// A pool of 20 small ids (0..19).

#include <cstdint>

constexpr int kIdPoolSize = 20;
// What IdPool_alloc answers when every id is taken; 0 is a valid id.
constexpr int kIdPoolNone = -1;

void IdPool_init();
// The lowest free id, now taken; kIdPoolNone when none is free.
int IdPool_alloc();
// Ids of 20 and above (and negative ones) are ignored.
void IdPool_free(int id);
