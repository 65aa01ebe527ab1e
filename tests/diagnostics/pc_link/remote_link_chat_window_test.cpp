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

// A datagram holding more chat texts than the log has room left for
// changes the log once: its texts, in order, the earliest lines gone as the
// log's bound would drop them. A datagram larger than the other side ever
// sends (1300 bytes) is dropped unread, whatever it holds.
TEST_F(LinkTest, ADatagramOfManyChatsChangesTheLogOnce) {
  TFRemoteConnection* window = Master();
  QPlainTextEdit* memo = window->Memo;
  ASSERT_EQ(memo->maximumBlockCount(), 2000);
  for (int i = 0; i < 1950; ++i) memo->appendPlainText("old" + QString::number(i));
  // Appends counted by the log's last line (the bound's trimming changes
  // the text too, its last line not).
  int changes = 0;
  QString lastLine = memo->document()->lastBlock().text();
  QObject::connect(memo, &QPlainTextEdit::textChanged, window, [&changes, &lastLine, memo] {
    const QString now = memo->document()->lastBlock().text();
    if (now != lastLine) ++changes;
    lastLine = now;
  });

  std::string oversize;
  for (int i = 0; i < 3000; ++i) oversize += "2;big" + std::to_string(i) + ";";
  std::string chats;
  int count = 0;
  for (; chats.size() + 9 + 6 <= pclink::kDatagramBytes; ++count) chats += "2;c" + std::to_string(count) + ";";
  ASSERT_GT(count, 50) << "more than the log has room left for";
  QUdpSocket peer;
  peer.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(peer.bind(linktest::kSlaveAddress, ports_.udp));
  for (const std::string& datagram : {pclink::MakeBlock(oversize), pclink::MakeBlock(chats)})
    ASSERT_EQ(peer.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), linktest::kMasterAddress,
                                 ports_.udp),
              static_cast<qint64>(datagram.size()));
  const QString last = "c" + QString::number(count - 1);
  ASSERT_TRUE(test::WaitFor([memo, &last] { return memo->document()->lastBlock().text() == last; }));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(memo->blockCount(), 2000);
  EXPECT_EQ(memo->document()->firstBlock().text(), "old" + QString::number(1950 + count - 2000));
  EXPECT_FALSE(memo->toPlainText().contains("big")) << "the datagram above 1300 bytes";
  EXPECT_EQ(window->Sockets().OversizeDatagrams(), 1u);
}

}  // namespace
