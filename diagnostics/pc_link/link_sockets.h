#pragma once
// The PC-to-PC link's sockets: UDP for messages (port 6767 on both sides),
// TCP for pictures (port 1010; the master listens, the slave connects). They
// live on the user-interface thread; every socket error is reported to the
// window through the callbacks and never raised. Ports and the local
// address are settable so that two links can meet on one machine
// (127.0.0.1 and 127.0.0.2).

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/pc_link/remote_link.h"

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

struct LinkSocketOptions {
  QHostAddress localAddress = QHostAddress::AnyIPv4;
  std::uint16_t udpPort = 6767;        // where this side listens
  std::uint16_t remoteUdpPort = 6767;  // where the other side listens
  std::uint16_t tcpPort = 1010;        // below 1024: root or CAP_NET_BIND_SERVICE on the master
};

class LinkSockets : public QObject, public pclink::LinkTransport {
 public:
  struct Events {
    std::function<void(std::string_view data, const std::string& sender)> datagram;
    std::function<void(std::string_view data)> tcpData;
    std::function<bool(const std::string& address)> acceptTcpFrom;  // only the peer
    std::function<void()> tcpUp;
    std::function<void()> tcpDown;
    std::function<void()> tcpError;
    std::function<void()> invalidHost;
  };

  explicit LinkSockets(QObject* parent = nullptr);
  ~LinkSockets() override;

  void SetOptions(const LinkSocketOptions& options) { options_ = options; }
  // Milliseconds that space connection attempts after a failed one; empty:
  // the steady clock.
  void SetClock(std::function<std::uint32_t()> clock) { clock_ = std::move(clock); }
  const LinkSocketOptions& Options() const { return options_; }
  Events events;

  // Binds the UDP socket (again, when the options changed); false when the
  // port is taken.
  bool OpenUdp();
  void SetRemoteHost(const std::string& address) { remote_ = QHostAddress(QString::fromStdString(address)); }
  void Listen();  // master
  // Slave. Each status of the master's asks for the connection: after one
  // failed, the next is tried kRetryMs after it at the earliest.
  void ConnectTo(const std::string& address);
  static constexpr std::uint32_t kRetryMs = 1000;
  std::uint32_t ConnectAttempts() const { return attempts_; }
  void CloseTcp();  // server and client inactive

  void SendDatagram(const std::string& bytes) override;
  void SendTcp(const std::string& bytes) override;
  bool TcpSendIdle() const override;

  bool UdpBound() const;
  std::uint16_t TcpListenPort() const;
  std::uint32_t RefusedConnections() const { return refused_; }
  std::uint32_t OversizeDatagrams() const { return oversize_; }  // above 1300 bytes, dropped
  // From a port other than the one the other side listens and sends on.
  std::uint32_t ForeignPortDatagrams() const { return foreignPort_; }
  std::uint64_t Datagrams() const { return datagrams_; }  // handed on to the link

 private:
  void ReadDatagrams();
  void Accept();
  void AttachTcp(QTcpSocket* socket);
  void ReadTcp();
  void DropTcp(QTcpSocket* socket);

  LinkSocketOptions options_;
  QHostAddress remote_;
  QUdpSocket* udp_ = nullptr;
  QTcpServer* server_ = nullptr;
  QPointer<QTcpSocket> tcp_;  // the server's first connection or the client socket
  bool client_ = false;
  std::function<std::uint32_t()> clock_;
  bool clientConnected_ = false;
  std::optional<std::uint32_t> failedAt_;  // when the last client connection failed to come up
  std::uint32_t attempts_ = 0;
  std::uint32_t refused_ = 0;
  std::uint32_t oversize_ = 0;
  std::uint32_t foreignPort_ = 0;
  std::uint64_t datagrams_ = 0;
};
