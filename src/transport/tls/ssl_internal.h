#pragma once
// What the TLS layer's own sources share.

#include "runtime/log/trace.h"
#include "transport/tls/ssl_socket.h"

constexpr int kTraceSsl = 0x200;
constexpr int kWsaeNotSock = 10038;

#define SSL_TRACE(format, ...) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", format __VA_OPT__(, ) __VA_ARGS__)

int SslMapInsert(int key, SSLCONDATA* record);
// Re-keys the record to newSocket and keeps the caller's identifier leading
// to it through an alias record; 0 or a TLS library status.
int SslRekeyWithAlias(SSLCONDATA* record, int callerSocket, int newSocket);
SslPseudoAddressFn SslPseudoAddressProvider();
// Seconds left of the negotiation under way on this thread.
double SslNegotiationSecondsLeft();
