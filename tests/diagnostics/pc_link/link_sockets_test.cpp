// The link's sockets on loopback: what one pass of the event loop reads,
// and how often a refused mirror connection is tried again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/pc_link/link_sockets.h"
#include "tests/diagnostics/pc_link/remote_link_fixture.h"
#include "tests/support/window_test.h"

namespace {

using linktest::LinkTest;

// Datagrams that come faster than they are read do not keep the thread's
// event loop in the socket's reading, every timer waiting: one pass reads a
// bounded number, and the rest follow at the next passes.
TEST_F(LinkTest, APassOfTheEventLoopReadsABoundedNumberOfDatagrams) {
  const linktest::Ports& ports = ports_;
  LinkSockets sockets;
  sockets.SetOptions(linktest::Options(linktest::kMasterAddress, ports));
  ASSERT_TRUE(sockets.OpenUdp());
  std::size_t handed = 0;
  sockets.events.datagram = [&handed](std::string_view, const std::string&) { ++handed; };

  QUdpSocket sender;
  sender.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(sender.bind(linktest::kSlaveAddress, ports.udp));
  constexpr std::size_t kSent = 200;
  const std::string datagram = "2;9;";
  for (std::size_t i = 0; i < kSent; ++i)
    ASSERT_EQ(sender.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), linktest::kMasterAddress,
                                   ports.udp),
              static_cast<qint64>(datagram.size()));

  // One pass at a time until a pass reads: it reads some, not all of them.
  bool late = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
  deadline.start(10000);
  while (handed == 0 && !late) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_GT(handed, 0u) << "no pass read any";
  EXPECT_LE(handed, 64u) << "one pass read them all";
  EXPECT_TRUE(test::WaitFor([&handed] { return handed == kSent; })) << handed << " of " << kSent << " read";
  sockets.events = {};
}

// Nothing listens on the master's picture port: the slave's connection is
// refused, and the master's statuses (twenty a second) that each ask for it
// again try it at most once a second.
TEST_F(LinkTest, ARefusedMirrorConnectionIsTriedAgainAtMostOnceASecond) {
  LinkSockets sockets;
  sockets.SetOptions(linktest::Options(linktest::kSlaveAddress, ports_));  // ports_.tcp: free, no listener
  std::uint32_t now = 1000;
  sockets.SetClock([&now] { return now; });
  int errors = 0;
  sockets.events.tcpError = [&errors] { ++errors; };
  sockets.ConnectTo(linktest::kMasterAddress.toString().toStdString());
  ASSERT_TRUE(test::WaitFor([&errors] { return errors == 1; })) << "the connection was not refused";
  for (int status = 0; status < 19; ++status) {
    now += 50;
    sockets.ConnectTo(linktest::kMasterAddress.toString().toStdString());
  }
  EXPECT_EQ(sockets.ConnectAttempts(), 1u);
  now += 50;  // a second after the refusal
  sockets.ConnectTo(linktest::kMasterAddress.toString().toStdString());
  EXPECT_EQ(sockets.ConnectAttempts(), 2u);
  ASSERT_TRUE(test::WaitFor([&errors] { return errors == 2; }));
  sockets.events = {};
}

}  // namespace
