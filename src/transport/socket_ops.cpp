#include "transport/socket_ops.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "transport/winsock.h"

namespace {

const SocketOps& baseTable() {
  static const SocketOps base = {mac_socket, mac_connect,     mac_bind,       mac_send,
                                 mac_sendto, mac_recv,        mac_recvfrom,   closesocket,
                                 mac_getaddrinfo, SocketOpsNoName, mac_getRealSocket, SocketOpsIdentitySocket};
  return base;
}

}  // namespace

void SocketOpsClear(SocketOps* table) {
  if (table) *table = SocketOps{};
}

void SocketOpsInitBase(SocketOps* table) {
  if (table) *table = baseTable();
}

SocketOps* SocketOpsOverlay(SocketOps* d, const SocketOps* s) {
  if (!d || !s) return d;
  if (s->socket) d->socket = s->socket;
  if (s->connect) d->connect = s->connect;
  if (s->bind) d->bind = s->bind;
  if (s->send) d->send = s->send;
  if (s->sendto) d->sendto = s->sendto;
  if (s->recv) d->recv = s->recv;
  if (s->recvfrom) d->recvfrom = s->recvfrom;
  if (s->closesocket) d->closesocket = s->closesocket;
  if (s->getaddrinfo) d->getaddrinfo = s->getaddrinfo;
  if (s->nameForAddress) d->nameForAddress = s->nameForAddress;
  if (s->getRealSocket) d->getRealSocket = s->getRealSocket;
  if (s->getSocket) d->getSocket = s->getSocket;
  return d;
}

SocketOps* SocketOpsDuplicate(const SocketOps* table) {
  if (!table) return nullptr;
  auto* copy = new (std::nothrow) SocketOps(*table);
  return copy;
}

void SocketOpsFree(SocketOps* copy) { delete copy; }

const char* SocketOpsNoName(const uint8_t*) { return nullptr; }

int SocketOpsIdentitySocket(int s) { return s; }

void SetSocketError(int s, int error, int flags) {
  if ((flags & 3) == 3 && s != -1 && mac_isTcpSocket(s)) {
    int32_t value = error;
    mac_setsockopt(s, kWsSolSocket, kWsSoError, &value, sizeof value);
  }
  SetLastSocketError(error);
}

void SetSocketErrorFrom(const int* error) {
  if (error) SetLastSocketError(*error);
}

int SocketLastError() { return WSAGetLastError(); }

int SocketPeerClosed(int descriptor) {
  char byte;
  ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return 1;
  if (n < 0) {
    SetLastSocketError(WsErrorFromErrno(errno));
    return WSAGetLastError() != WSAEWOULDBLOCK ? 1 : 0;
  }
  return 0;
}

KeyedList* KeyedList_create() { return new (std::nothrow) KeyedList{nullptr, 0}; }

void KeyedList_destroy(KeyedList* list) {
  if (!list) return;
  while (list->first) KeyedList_remove(list, list->first->key);
  delete list;
}

int KeyedList_insert(KeyedList* list, int32_t key, void* value, void (*destructor)(void*)) {
  if (!list) return -1;
  auto* e = new (std::nothrow) KeyedListEntry{list->first, key, value, destructor};
  if (!e) return -1;
  list->first = e;
  ++list->count;
  return 0;
}

int KeyedList_find(const KeyedList* list, int32_t key, void** value) {
  if (value) *value = nullptr;
  if (!list) return 0;
  for (auto* e = list->first; e; e = e->next) {
    if (e->key == key) {
      if (value) *value = e->value;
      return 1;
    }
  }
  return 0;
}

int KeyedList_remove(KeyedList* list, int32_t key) {
  if (!list) return -1;
  for (KeyedListEntry** p = &list->first; *p; p = &(*p)->next) {
    KeyedListEntry* e = *p;
    if (e->key != key) continue;
    // Unlinked before the destructor runs: it may remove other keys.
    *p = e->next;
    --list->count;
    if (e->destructor && e->value) e->destructor(e->value);
    delete e;
    return 0;
  }
  return -1;
}

int KeyedList_rekey(KeyedList* list, int32_t key, int32_t newKey) {
  if (!list) return 0;
  for (auto* e = list->first; e; e = e->next) {
    if (e->key == key) {
      e->key = newKey;
      return 1;
    }
  }
  return 0;
}

int32_t KeyedList_count(const KeyedList* list) { return list ? list->count : 0; }

int KeyedList_keys(const KeyedList* list, int32_t* keys) {
  if (!list || !keys) return 0;
  int i = 0;
  for (auto* e = list->first; e; e = e->next) keys[i++] = e->key;
  return 0;
}
