#pragma once
// Two ends of the PC-to-PC link on one machine: the master on 127.0.0.1, the
// other end on 127.0.0.2, on ports found free for the test. Header-only.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QUdpSocket>
#include <cstdint>

#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "diagnostics/pc_link/link_sockets.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "tests/support/window_test.h"

namespace linktest {

inline const QHostAddress kMasterAddress{QStringLiteral("127.0.0.1")};
inline const QHostAddress kSlaveAddress{QStringLiteral("127.0.0.2")};

struct Ports {
  std::uint16_t udp = 0;  // the same on both addresses
  std::uint16_t tcp = 0;  // the master's
};

// Ports free now on both loopback addresses (the sockets that found them are closed again).
inline Ports FreePorts() {
  Ports ports;
  for (int attempt = 0; attempt < 20 && ports.udp == 0; ++attempt) {
    QUdpSocket first, second;
    if (!first.bind(kMasterAddress, 0)) continue;
    if (second.bind(kSlaveAddress, first.localPort())) ports.udp = first.localPort();
  }
  QTcpServer server;
  if (server.listen(kMasterAddress, 0)) ports.tcp = server.serverPort();
  EXPECT_NE(ports.udp, 0);
  EXPECT_NE(ports.tcp, 0);
  return ports;
}

inline LinkSocketOptions Options(const QHostAddress& local, const Ports& ports) {
  LinkSocketOptions o;
  o.localAddress = local;
  o.udpPort = ports.udp;
  o.remoteUdpPort = ports.udp;
  o.tcpPort = ports.tcp;
  return o;
}

// Leaves the program-wide state of the link as a test found it: the global
// windows, the hooks and the front end (the master's link-up selects kind 7).
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own sockets on loopback, as the link's, ask no system proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    CanFrontEnd::ResetForTesting();
    test::Responder().Clear();
    ports_ = FreePorts();
  }
  void TearDown() override {
    delete FRemoteConnection;
    FRemoteConnection = nullptr;
    delete FMirror;
    FMirror = nullptr;
    RemoteLinkWindowHooks() = RemoteLinkHooks{};
    CanFrontEnd::ResetForTesting();
    test::Responder().Clear();
    test::Pump();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
  }

  // The global window on 127.0.0.1, as master, not shown yet.
  TFRemoteConnection& NewMasterWindow() {
    FRemoteConnection = new TFRemoteConnection();
    FRemoteConnection->SetSocketOptions(Options(kMasterAddress, ports_));
    FRemoteConnection->Master->setChecked(true);
    return *FRemoteConnection;
  }

  // The global master window, shown, on 127.0.0.1, connecting to `peer`.
  TFRemoteConnection* Master(const char* peer = "127.0.0.2") {
    FMirror = new TFMirror();
    NewMasterWindow().ERemoteHost->setText(peer);
    FRemoteConnection->show();
    test::Pump();
    EXPECT_TRUE(FRemoteConnection->Sockets().UdpBound());
    test::Click(FRemoteConnection, "BConnect");
    return FRemoteConnection;
  }

  Ports ports_;
};

}  // namespace linktest
