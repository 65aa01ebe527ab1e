#include "diagnostics/pc_link/link_sockets.h"

#include <QByteArray>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "platform/os/ticks.h"

namespace {

// What one read takes at most; a larger arrival waits for the next read.
constexpr qint64 kTcpReadChunk = 1 << 20;
constexpr int kUdpReceiveBuffer = 4 << 20;
// What one pass of the event loop reads at most: a saturated bus's messages
// come in some 200 datagrams a second of at most 1300 bytes.
constexpr int kDatagramsPerPass = 64;
constexpr std::size_t kBytesPerPass = pclink::kMaxUdpBlock;

std::string AddressText(const QHostAddress& address) {
  bool ok = false;
  const quint32 v4 = address.toIPv4Address(&ok);  // also an IPv4 address mapped into IPv6
  return ok ? QHostAddress(v4).toString().toStdString() : address.toString().toStdString();
}

}  // namespace

LinkSockets::LinkSockets(QObject* parent) : QObject(parent) {}

LinkSockets::~LinkSockets() {
  events = {};
  CloseTcp();
}

bool LinkSockets::OpenUdp() {
  if (udp_ && udp_->state() == QAbstractSocket::BoundState && udp_->localAddress() == options_.localAddress &&
      udp_->localPort() == options_.udpPort)
    return true;
  delete udp_;
  udp_ = new QUdpSocket(this);
  udp_->setProxy(QNetworkProxy::NoProxy);  // two PCs of one network: never through a proxy
  connect(udp_, &QUdpSocket::readyRead, this, &LinkSockets::ReadDatagrams);
  if (!udp_->bind(options_.localAddress, options_.udpPort)) return false;
  // A saturated bus on the slave is some 400 KB/s of messages: room for the
  // moments the user-interface thread is busy elsewhere.
  udp_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kUdpReceiveBuffer);
  return true;
}

bool LinkSockets::UdpBound() const { return udp_ && udp_->state() == QAbstractSocket::BoundState; }

void LinkSockets::ReadDatagrams() {
  // A pass reads a bounded amount and goes back to the event loop: datagrams
  // that come faster than they are read would otherwise keep it here, every
  // timer of the thread waiting. What is left is read at the next pass (the
  // socket reports it again) or dropped by the system when its buffer is full.
  std::size_t bytes = 0;
  for (int n = 0; n < kDatagramsPerPass && bytes < kBytesPerPass && udp_ && udp_->hasPendingDatagrams(); ++n) {
    const qint64 size = udp_->pendingDatagramSize();
    // The other side never sends a datagram above 1300 bytes (a longer block
    // goes in acknowledged parts): a larger one is no part of the link, and
    // read it would cost the thread its many blocks. Dropped unread.
    if (size < 0 || size > static_cast<qint64>(pclink::kDatagramBytes)) {
      ++oversize_;
      udp_->receiveDatagram(0);
      continue;
    }
    bytes += static_cast<std::size_t>(size);
    const QNetworkDatagram datagram = udp_->receiveDatagram(size);
    // The other side sends from the port it listens on: any other port is
    // another program on that machine.
    if (datagram.senderPort() != options_.remoteUdpPort) {
      ++foreignPort_;
      continue;
    }
    const QByteArray data = datagram.data();
    ++datagrams_;
    if (events.datagram)
      events.datagram(std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                      AddressText(datagram.senderAddress()));
  }
}

void LinkSockets::SendDatagram(const std::string& bytes) {
  if (!udp_ || remote_.isNull()) return;
  if (udp_->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), remote_, options_.remoteUdpPort) < 0 &&
      udp_->error() == QAbstractSocket::HostNotFoundError && events.invalidHost)
    events.invalidHost();
}

void LinkSockets::Listen() {
  // A status that arrives while the link is being set up connects again: a
  // server already listening keeps listening and keeps its connection.
  if (server_ && server_->isListening() && !client_) return;
  CloseTcp();
  client_ = false;
  server_ = new QTcpServer(this);
  server_->setProxy(QNetworkProxy::NoProxy);
  server_->setMaxPendingConnections(4);
  connect(server_, &QTcpServer::newConnection, this, &LinkSockets::Accept);
  if (!server_->listen(options_.localAddress, options_.tcpPort) && events.tcpError) events.tcpError();
}

std::uint16_t LinkSockets::TcpListenPort() const { return server_ ? server_->serverPort() : 0; }

void LinkSockets::Accept() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    const std::string from = AddressText(socket->peerAddress());
    // Pictures only from the peer, and on the first connection only.
    if (tcp_ || !events.acceptTcpFrom || !events.acceptTcpFrom(from)) {
      ++refused_;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    AttachTcp(socket);
    if (events.tcpUp) events.tcpUp();
  }
}

void LinkSockets::ConnectTo(const std::string& address) {
  const QHostAddress host(QString::fromStdString(address));
  if (client_ && tcp_ && tcp_->state() != QAbstractSocket::UnconnectedState && tcp_->peerName() == host.toString())
    return;
  // A master that refuses (nothing listening yet) is not asked at every status.
  const std::uint32_t now = clock_ ? clock_() : os::SteadyMs();
  if (failedAt_ && static_cast<std::int32_t>(now - *failedAt_) < static_cast<std::int32_t>(kRetryMs)) return;
  failedAt_.reset();
  CloseTcp();
  client_ = true;
  ++attempts_;
  auto* socket = new QTcpSocket(this);
  socket->setProxy(QNetworkProxy::NoProxy);
  AttachTcp(socket);
  clientConnected_ = false;
  connect(socket, &QTcpSocket::connected, this, [this, socket] {
    if (socket != tcp_) return;
    clientConnected_ = true;
    if (events.tcpUp) events.tcpUp();
  });
  if (options_.localAddress != QHostAddress::AnyIPv4 && options_.localAddress != QHostAddress::Any)
    socket->bind(options_.localAddress);
  socket->connectToHost(host.toString(), options_.tcpPort);
}

void LinkSockets::AttachTcp(QTcpSocket* socket) {
  tcp_ = socket;
  socket->setReadBufferSize(kTcpReadChunk);
  connect(socket, &QTcpSocket::readyRead, this, &LinkSockets::ReadTcp);
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (socket != tcp_) return;
    DropTcp(socket);
    if (events.tcpDown) events.tcpDown();
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    // The peer closing is a disconnect, reported above.
    if (socket != tcp_ || error == QAbstractSocket::RemoteHostClosedError) return;
    if (client_ && !clientConnected_) failedAt_ = clock_ ? clock_() : os::SteadyMs();
    if (events.tcpError) events.tcpError();
  });
}

void LinkSockets::ReadTcp() {
  // Only the master reads pictures; the slave's client has nothing to read.
  while (tcp_ && !client_ && tcp_->bytesAvailable() > 0) {
    const QByteArray data = tcp_->read(kTcpReadChunk);
    if (data.isEmpty()) break;
    if (events.tcpData) events.tcpData(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  }
  if (tcp_ && client_) tcp_->readAll();
}

void LinkSockets::SendTcp(const std::string& bytes) {
  if (tcp_ && tcp_->state() == QAbstractSocket::ConnectedState)
    tcp_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

bool LinkSockets::TcpSendIdle() const { return !tcp_ || tcp_->bytesToWrite() == 0; }

void LinkSockets::DropTcp(QTcpSocket* socket) {
  if (!socket) return;
  if (socket == tcp_) tcp_ = nullptr;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void LinkSockets::CloseTcp() {
  DropTcp(tcp_);
  if (server_) {
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
  }
}
