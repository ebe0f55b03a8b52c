#pragma once
// The TCP proxy service: a session-reliability channel that carries one
// proxied TCP connection, named by a "host:port" address and a protocol type.

#include "transport/cgp/cgp_core.h"

constexpr const char* kTcpProxyServiceName = "Orvane.TcpProxyService";

struct TcpProxyConnection;

struct TcpProxyUPCallbacks {
  uint32_t size;
  CGPSTATUS (*UPConnectionClosed)(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t peerServiceStatus);
  CGPSTATUS (*UPConnectionRequest)(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t channelId, const char* address,
                                   uint16_t protocolType, uint16_t* responseStatus);
  CGPSTATUS (*UPConnectionResponse)(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t serviceStatus);
  CGPSTATUS (*UPDataArrived)(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER*);
};

struct TcpProxyCalls {
  uint32_t size;
  CGPSTATUS (*TcpProxyCloseConnection)(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t serviceStatus);
  CGPSTATUS (*TcpProxyAbandonConnection)(CGPSESSIONHANDLE, TcpProxyConnection*);
  CGPSTATUS (*TcpProxyOpenConnection)(CGPSESSIONHANDLE, const char* address, uint16_t protocolType,
                                      TcpProxyConnection** out, uint16_t* outChannelId);
  CGPSTATUS (*TcpProxyChannelSendData)(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER*, uint32_t flag);
};

using TcpProxyEntryPoint = CGPSTATUS (*)(const TcpProxyUPCallbacks*, const TcpProxyCalls**);

CGPSTATUS TcpProxyServiceLoad(CgpServiceHandle handle, const CgpServiceLoadRecord* record, CgpServiceDescriptor* out);
CGPSTATUS TcpProxyEntryPointForUP(const TcpProxyUPCallbacks* callbacks, const TcpProxyCalls** out);
void TcpProxyReset();

// Connection state: 0 created for a peer's request, 1 opening, 2 open,
// 3 close sent, 4 closed by the peer; -1 for an invalid handle.
int TcpProxyConnectionState(const TcpProxyConnection*);
uint16_t TcpProxyConnectionChannelId(const TcpProxyConnection*);
// Builds the channel parameter block; 0 when the address is too long.
size_t TcpProxyBuildParams(const char* address, uint16_t protocolType, uint8_t* out, size_t capacity);
