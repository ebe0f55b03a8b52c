#pragma once
// The name servers of the account-discovery tests: dnsmasq answering only
// the SRV records given, and a UDP socket that never answers.

#include <string>
#include <vector>

#include "support/peer.h"

namespace discoverytest {

// dnsmasq on 127.0.0.1:*port with no upstream and no hosts file; each entry
// is a --srv-host value ("_service._tcp.domain,target,port[,priority[,weight]]"),
// each address an --address value ("/domain/127.0.0.1").
inline std::string startDnsmasq(testsupport::PeerProcess& peer, uint16_t* port,
                                const std::vector<std::string>& srvHosts,
                                const std::vector<std::string>& addresses = {}) {
  // dnsmasq also listens on TCP at its port, which a free UDP port does not
  // promise: another test's TCP listener may hold it, so try a few ports.
  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = testsupport::reservedLoopbackUdpPort();
    testsupport::PeerOptions o;
    o.argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
              "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces",
              "--port=" + std::to_string(*port), "--pid-file=", "--log-facility=-", "--log-queries"};
    for (auto& s : srvHosts) o.argv.push_back("--srv-host=" + s);
    for (auto& a : addresses) o.argv.push_back("--address=" + a);
    o.readyText = "started, version";
    why = peer.start(o);
    if (why.find("Address already in use") == std::string::npos) return why;
  }
  return why;
}

// A UDP socket on 127.0.0.1:*port that reads every query and answers none.
inline std::string startSilentDns(testsupport::PeerProcess& peer, uint16_t* port) {
  *port = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerOptions o;
  o.argv = {"python3", "-c",
            "import socket, sys\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
            "print('silent ready', flush=True)\n"
            "while True: s.recvfrom(4096)\n",
            std::to_string(*port)};
  o.readyText = "silent ready";
  return peer.start(o);
}

}  // namespace discoverytest
