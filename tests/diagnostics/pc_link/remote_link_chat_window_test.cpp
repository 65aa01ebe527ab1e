// The chat log of the link's window fed by datagrams on loopback.

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QUdpSocket>
#include <string>

#include "tests/diagnostics/pc_link/remote_link_fixture.h"

namespace {

using linktest::LinkTest;

// A datagram holding more chat texts than the log keeps changes the log
// once: its last texts, in order, the earlier ones gone as the log's bound
// would drop them.
TEST_F(LinkTest, ADatagramOfManyChatsChangesTheLogOnce) {
  TFRemoteConnection* window = Master();
  QPlainTextEdit* memo = window->Memo;
  ASSERT_EQ(memo->maximumBlockCount(), 2000);
  int changes = 0;
  QObject::connect(memo, &QPlainTextEdit::textChanged, window, [&changes] { ++changes; });

  std::string chats;
  for (int i = 0; i < 3000; ++i) chats += "2;c" + std::to_string(i) + ";";
  const std::string datagram = pclink::MakeBlock(chats);
  ASSERT_LT(datagram.size(), 65507u);
  QUdpSocket peer;
  peer.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(peer.bind(linktest::kSlaveAddress, ports_.udp));
  ASSERT_EQ(peer.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), linktest::kMasterAddress,
                               ports_.udp),
            static_cast<qint64>(datagram.size()));
  ASSERT_TRUE(test::WaitFor([memo] { return memo->document()->lastBlock().text() == "c2999"; }));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(memo->blockCount(), 2000);
  EXPECT_EQ(memo->document()->firstBlock().text(), "c1000");
}

}  // namespace
