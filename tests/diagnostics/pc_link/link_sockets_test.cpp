// The link's UDP socket on loopback: what one pass of the event loop reads.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>
#include <cstddef>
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

}  // namespace
