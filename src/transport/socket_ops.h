#pragma once
// The 12-slot socket-provider table, its helpers, and the keyed list behind
// the socket maps. Addresses are the 128-byte engine form (address.h).

#include <cstdint>

struct WsAddrInfo;

struct SocketOps {
  int (*socket)(int family, int type, int protocol);
  int (*connect)(int s, const uint8_t* address, int length);
  int (*bind)(int s, const uint8_t* address, int length);
  int (*send)(int s, const void* data, int length, int flags);
  int (*sendto)(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
  int (*recv)(int s, void* buffer, int size, int flags);
  int (*recvfrom)(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength);
  int (*closesocket)(int s);
  int (*getaddrinfo)(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result);
  const char* (*nameForAddress)(const uint8_t* address);
  int (*getRealSocket)(int s);
  int (*getSocket)(int s);
};

void SocketOpsClear(SocketOps* table);
void SocketOpsInitBase(SocketOps* table);
SocketOps* SocketOpsOverlay(SocketOps* destination, const SocketOps* source);
SocketOps* SocketOpsDuplicate(const SocketOps* table);
void SocketOpsFree(SocketOps* copy);
const char* SocketOpsNoName(const uint8_t* address);
int SocketOpsIdentitySocket(int s);

// flags: bit 0 the thread's error; bits 0 and 1 together also leave the
// error pending on a mapped TCP socket.
void SetSocketError(int s, int error, int flags);
void SetSocketErrorFrom(const int* error);
int SocketLastError();
// 1 when the peer has closed the descriptor (or it failed), else 0.
int SocketPeerClosed(int descriptor);

struct KeyedListEntry {
  KeyedListEntry* next;
  int32_t key;
  void* value;
  void (*destructor)(void* value);
};
struct KeyedList {
  KeyedListEntry* first;
  int32_t count;
};

KeyedList* KeyedList_create();
void KeyedList_destroy(KeyedList* list);
int KeyedList_insert(KeyedList* list, int32_t key, void* value, void (*destructor)(void*));
int KeyedList_find(const KeyedList* list, int32_t key, void** value);
int KeyedList_remove(KeyedList* list, int32_t key);
int KeyedList_rekey(KeyedList* list, int32_t key, int32_t newKey);
int32_t KeyedList_count(const KeyedList* list);
int KeyedList_keys(const KeyedList* list, int32_t* keys);
