#pragma once
// The display protocol's sockets: one BSD descriptor behind 27 virtual
// operations, straight UDP to the host, a stream socket for the meta
// handshake, and the DTLS socket that speaks through the gateway's relay.

#include <string>

#include "udp/display/gateway_info.h"

namespace QHCKernel {

struct TurnTunnelContext;

class Socket {
 public:
  explicit Socket(int type);
  Socket(int type, const std::string& host, int port);
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  virtual void create(int type);
  virtual bool selectRead();
  virtual bool selectWrite();
  virtual ~Socket();
  virtual void setBlocking();
  virtual void setNonBlocking();
  virtual bool setReadTimeout(int ms);
  virtual bool setWriteTimeout(int ms);
  virtual bool setReceiveBufferSize(int n);
  virtual bool setSendBufferSize(int n);
  virtual bool connect();
  virtual bool connect(const std::string& host, int port);
  virtual bool isConnected();
  virtual int close();
  virtual bool readyToRead();
  virtual bool readyToWrite();
  virtual void setGatewayInfo(LgpGatewayInfo* info);
  virtual std::string read();
  virtual int read(unsigned char* buffer, int size);
  virtual int recv(unsigned char* buffer, int size);
  virtual bool write(const std::string& data);
  virtual bool write(const unsigned char* begin, const unsigned char* end);
  virtual bool write(const unsigned char* buffer, int length);
  // The 16-bit port field as stored (network order), read as a number.
  virtual int getLocalPort();
  // The last error as the original platform numbers it (35: would block).
  virtual int getError();
  virtual std::string getErrorString(int code);

  int descriptor() const { return descriptor_; }
  int readTimeout() const { return readTimeout_; }

 protected:
  int descriptor_ = -1;
  std::string host_;
  int port_ = -1;
  bool connected_ = false;
  bool blocking_ = true;
  int readTimeout_ = 0;
  int writeTimeout_ = 0;
  int type_ = 0;

 private:
  bool waitReady(bool forRead, int ms);
};

class UDPSocket : public Socket {
 public:
  UDPSocket();
};

class TCPSocket : public Socket {
 public:
  using Socket::Socket;
};

// A stream socket that connects at construction (the meta handshake).
class MetaSocket : public TCPSocket {
 public:
  MetaSocket(const std::string& host, int port);
};

class DTLSSocket : public Socket {
 public:
  DTLSSocket();
  ~DTLSSocket() override;
  void create(int type) override;
  bool selectRead() override;
  bool selectWrite() override;
  void setBlocking() override;
  void setNonBlocking() override;
  bool setReadTimeout(int ms) override;
  bool setWriteTimeout(int ms) override;
  bool setReceiveBufferSize(int n) override;
  bool setSendBufferSize(int n) override;
  bool connect() override;
  bool connect(const std::string& host, int port) override;
  int close() override;
  bool readyToRead() override;
  bool readyToWrite() override;
  void setGatewayInfo(LgpGatewayInfo* info) override;
  std::string read() override;
  int read(unsigned char* buffer, int size) override;
  int recv(unsigned char* buffer, int size) override;
  bool write(const std::string& data) override;
  bool write(const unsigned char* begin, const unsigned char* end) override;
  bool write(const unsigned char* buffer, int length) override;
  int getLocalPort() override;
  int getError() override;

  bool tunnelConnected() const { return tunnelConnected_; }

 private:
  int lastError_ = 0;
  bool tunnelConnected_ = false;
  LgpGatewayInfo* gatewayInfo_ = nullptr;
  TurnTunnelContext* tunnel_ = nullptr;
};

}  // namespace QHCKernel
