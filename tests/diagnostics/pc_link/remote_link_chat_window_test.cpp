// The chat log of the link's window fed by datagrams from the peer's address:
// however many chat texts come, the log changes in bounded batches and keeps
// its bounds; what is dropped is counted and noted.

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QUdpSocket>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/pc_link/chat_inbox.h"
#include "platform/ui/form_timer.h"
#include "tests/diagnostics/pc_link/remote_link_fixture.h"

namespace {

using linktest::LinkTest;

// A block of as many chat texts "<prefix><n>" as fit one datagram.
std::string ChatDatagram(const std::string& prefix, std::size_t& texts) {
  std::string payload;
  texts = 0;
  for (;; ++texts) {
    const std::string message = pclink::ChatMessage(prefix + std::to_string(texts));
    if (payload.size() + message.size() + 6 > pclink::kDatagramBytes) break;
    payload += message;
  }
  return pclink::MakeBlock(payload);
}

// The lines each change of the log added (its block count going up).
struct LogChanges {
  explicit LogChanges(QPlainTextEdit* memo) {
    QTextDocument* log = memo->document();
    last = log->blockCount();
    QObject::connect(log, &QTextDocument::blockCountChanged, memo, [this](int now) {
      if (now > last) added.push_back(now - last);
      last = now;
    });
  }
  int last;
  std::vector<int> added;
};

std::vector<QString> Lines(QPlainTextEdit* memo) {
  std::vector<QString> lines;
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) lines.push_back(b.text());
  return lines;
}

// Datagrams full of chat texts handed on as the socket hands them, one after
// another with no pass of the event loop between them, so that no showing
// falls among them: the log changes once, at the next showing, with the
// first texts and a note of the rest, and stays within its bounds.
TEST_F(LinkTest, AFloodOfChatDatagramsChangesTheLogOnceWithANoteOfWhatWasDropped) {
  TFRemoteConnection* window = Master();
  QPlainTextEdit* memo = window->Memo;
  for (int i = 0; i < TFRemoteConnection::kChatLogLines - 10; ++i) memo->appendPlainText("old" + QString::number(i));
  const LogChanges changes(memo);

  constexpr int kDatagrams = 400;
  std::size_t sent = 0;
  for (int d = 0; d < kDatagrams; ++d) {
    std::size_t texts = 0;
    const std::string datagram = ChatDatagram("d" + std::to_string(d) + ".", texts);
    ASSERT_GT(texts, 100u);
    sent += texts;
    window->Sockets().events.datagram(datagram, "127.0.0.2");
  }
  EXPECT_TRUE(changes.added.empty()) << "nothing shown while the datagrams are read";
  const QString note = QString::fromStdString(pclink::DroppedChatNote(sent - pclink::kChatTextsPerShowing));
  ASSERT_TRUE(test::WaitFor([&] { return memo->document()->lastBlock().text() == note; }));
  test::Pump();
  EXPECT_FALSE(window->ChatTimer->Enabled()) << "nothing left to show";
  EXPECT_EQ(changes.added, std::vector<int>{static_cast<int>(pclink::kChatTextsPerShowing) + 1});
  EXPECT_EQ(window->DroppedChatTexts(), sent - pclink::kChatTextsPerShowing);
  const std::vector<QString> lines = Lines(memo);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(TFRemoteConnection::kChatLogLines));
  for (std::size_t i = 0; i < pclink::kChatTextsPerShowing; ++i)
    EXPECT_EQ(lines[lines.size() - 1 - pclink::kChatTextsPerShowing + i], "d0." + QString::number(i));
}

// The same on loopback, with real datagrams read by the socket as they come:
// however the showings fall, each adds at most its bound of texts and a
// note, the log keeps its bounds, a datagram above 1300 bytes is dropped
// unread, and the peer's next chat, a long text among short ones, arrives
// whole and in order once the flood is over.
TEST_F(LinkTest, ChatDatagramsOnLoopbackAreShownInBoundedBatchesAndTheNextChatWhole) {
  TFRemoteConnection* window = Master();
  QPlainTextEdit* memo = window->Memo;
  const LogChanges changes(memo);
  QUdpSocket peer;
  peer.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(peer.bind(linktest::kSlaveAddress, ports_.udp));
  const auto send = [&](const std::string& datagram) {
    ASSERT_EQ(peer.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), linktest::kMasterAddress,
                                 ports_.udp),
              static_cast<qint64>(datagram.size()));
  };

  std::string oversize;
  for (int i = 0; i < 3000; ++i) oversize += pclink::ChatMessage("big" + std::to_string(i));
  send(pclink::MakeBlock(oversize));
  constexpr int kDatagrams = 60;
  std::size_t sent = 0;
  for (int d = 0; d < kDatagrams; ++d) {
    std::size_t texts = 0;
    send(ChatDatagram("d" + std::to_string(d) + ".", texts));
    sent += texts;
  }
  ASSERT_TRUE(test::WaitFor([&] {
    return window->Sockets().Datagrams() == static_cast<std::uint64_t>(kDatagrams) && !window->ChatTimer->Enabled();
  })) << window->Sockets().Datagrams() << " datagrams read";
  EXPECT_EQ(window->Sockets().OversizeDatagrams(), 1u);
  ASSERT_FALSE(changes.added.empty());
  EXPECT_LE(*std::max_element(changes.added.begin(), changes.added.end()),
            static_cast<int>(pclink::kChatTextsPerShowing) + 1);
  EXPECT_GT(window->DroppedChatTexts(), 0u);
  EXPECT_LE(window->DroppedChatTexts(), sent);
  EXPECT_LE(memo->blockCount(), TFRemoteConnection::kChatLogLines);
  EXPECT_FALSE(memo->toPlainText().contains("big")) << "the datagram above 1300 bytes";

  // As the other side sends them: the long text in 1300-byte parts.
  const std::string longText(5000, 'L');
  const std::vector<std::string> chat = {"is the bus up?", longText, "thanks"};
  std::string block;
  for (const std::string& text : chat) block += pclink::ChatMessage(text);
  block = pclink::MakeBlock(block);
  for (std::size_t at = 0; at < block.size(); at += pclink::kDatagramBytes)
    send(block.substr(at, pclink::kDatagramBytes));
  ASSERT_TRUE(test::WaitFor([&] { return memo->document()->lastBlock().text() == "thanks"; }));
  const std::vector<QString> lines = Lines(memo);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "is the bus up?");
  EXPECT_EQ(lines[lines.size() - 2], QString::fromStdString(longText));
  EXPECT_LE(memo->document()->characterCount(), TFRemoteConnection::kChatLogCharacters);
}

// The own text goes to the log at once, after the texts that came before it.
TEST_F(LinkTest, TheOwnTextComesAfterWhatArrivedBeforeIt) {
  TFRemoteConnection* window = Master();
  window->Sockets().events.datagram(pclink::MakeBlock(pclink::ChatMessage("from the peer")), "127.0.0.2");
  window->EMsgSend->setText("own reply");
  window->EMsgSendKeyDown();
  const std::vector<QString> lines = Lines(window->Memo);
  EXPECT_EQ(lines, (std::vector<QString>{"from the peer", "own reply"}));
}

// A text of the peer's that came in part only, and an own one the peer
// never acknowledged, are noted in the log.
TEST_F(LinkTest, ATextCameInPartOrNotDeliveredIsNoted) {
  TFRemoteConnection* window = Master();  // no one at the peer's address
  const std::string block = pclink::MakeBlock(pclink::ChatMessage(std::string(2000, 'p')));
  window->Sockets().events.datagram(block.substr(0, pclink::kDatagramBytes), "127.0.0.2");
  window->Sockets().events.datagram(pclink::MakeBlock(pclink::StatusMessage(1, false)), "127.0.0.2");
  EXPECT_TRUE(test::WaitFor([window] { return Lines(window->Memo).back() == "[1 chat text dropped]"; }));
  window->EMsgSend->setText(QString(2000, 'o'));
  window->EMsgSendKeyDown();
  // Its part's wait, then the fence no status of the peer's ends.
  EXPECT_TRUE(test::WaitFor([window] { return Lines(window->Memo).back() == "[1 own chat text not delivered]"; },
                            std::chrono::seconds(30)));
  EXPECT_EQ(Lines(window->Memo).size(), 3u);
}

// A long text typed into a link that is down (stopped, or never started)
// is noted once its wait ends, and the status timer, started for it, stops
// again; a short one goes as one datagram that nothing acknowledges.
TEST_F(LinkTest, ATextTypedIntoALinkThatIsDownIsNoted) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "after Stop" : "never started");
    TFRemoteConnection* window = stopped ? Master() : nullptr;
    if (stopped) {
      test::Click(window, "Bstop");
      ASSERT_TRUE(test::WaitFor([window] { return !window->StatusTimer->Enabled(); }));
    } else {
      window = &NewMasterWindow();
      window->show();
    }
    window->EMsgSend->setText(QString(2000, 'd'));
    window->EMsgSendKeyDown();
    EXPECT_TRUE(window->StatusTimer->Enabled());
    EXPECT_TRUE(test::WaitFor([window] { return Lines(window->Memo).back() == "[1 own chat text not delivered]"; },
                              std::chrono::seconds(30)));
    EXPECT_TRUE(test::WaitFor([window] { return !window->StatusTimer->Enabled(); }));
    EXPECT_EQ(window->Lstatus->text(), "not connected");
    EXPECT_TRUE(window->BConnect->isEnabled());
    delete FRemoteConnection;
    FRemoteConnection = nullptr;
  }
}

// After Stop, its timer stopped, the window reads the first part of a long
// text of the peer's: the timer starts again for it, so the block whose rest
// never comes is dropped and noted at its tick, and the timer stops again.
TEST_F(LinkTest, APeersLongTextBegunAfterStopEndsAtItsTick) {
  TFRemoteConnection* window = Master();
  test::Click(window, "Bstop");
  ASSERT_TRUE(test::WaitFor([window] { return !window->StatusTimer->Enabled(); }));
  const std::string block = pclink::MakeBlock(pclink::ChatMessage(std::string(2000, 'p')));
  window->Sockets().events.datagram(block.substr(0, pclink::kDatagramBytes), "127.0.0.2");
  EXPECT_TRUE(window->StatusTimer->Enabled());
  EXPECT_TRUE(test::WaitFor([window] { return Lines(window->Memo).back() == "[1 chat text dropped]"; },
                            std::chrono::seconds(30)));
  EXPECT_TRUE(test::WaitFor([window] { return !window->StatusTimer->Enabled(); }));
  EXPECT_EQ(window->Link().ownState.load(), pclink::NotConnected);
}

// Another program on the link's port (a second corvan on the PC): the
// window says so, and Connect starts nothing.
TEST_F(LinkTest, APortTakenIsSaidAndNoLinkTried) {
  LinkSockets first;  // the other copy's
  first.SetOptions(linktest::Options(linktest::kMasterAddress, ports_));
  ASSERT_TRUE(first.OpenUdp());
  TFRemoteConnection& window = NewMasterWindow();
  window.ERemoteHost->setText("127.0.0.2");
  window.show();
  test::Pump();
  EXPECT_FALSE(window.Sockets().UdpBound());
  const QString note = QString("[UDP port %1 is in use by another program: no link]").arg(ports_.udp);
  EXPECT_EQ(Lines(window.Memo).back(), note);
  test::Click(&window, "BConnect");
  test::Pump();
  EXPECT_EQ(window.Lstatus->text(), "not connected");
  EXPECT_FALSE(window.StatusTimer->Enabled());
  EXPECT_TRUE(window.BConnect->isEnabled());
  EXPECT_EQ(Lines(window.Memo), (std::vector<QString>{note, note}));
}

// Long texts without end keep the log within its characters: whole lines
// go off the top, the newest stays whole. (No one acknowledges the first:
// those beyond the bound of what may wait are refused, each noted.)
TEST_F(LinkTest, TheChatLogKeepsItsCharacterBound) {
  TFRemoteConnection* window = Master();
  QPlainTextEdit* memo = window->Memo;
  const int perText = 30000;  // what the chat's input takes
  const int texts = TFRemoteConnection::kChatLogCharacters / perText + 5;
  window->hide();  // laying out such lines on screen is no part of it
  for (int i = 0; i < texts; ++i) {
    window->EMsgSend->setText(QString(perText, QChar('a' + i % 26)));
    window->EMsgSendKeyDown();
  }
  EXPECT_LE(memo->document()->characterCount(), TFRemoteConnection::kChatLogCharacters);
  EXPECT_GE(memo->document()->characterCount(), TFRemoteConnection::kChatLogCharacters - perText - 1);
  EXPECT_EQ(memo->document()->lastBlock().text(), "[1 own chat text not delivered]");
  EXPECT_EQ(memo->document()->lastBlock().previous().text(), QString(perText, QChar('a' + (texts - 1) % 26)));
  EXPECT_EQ(memo->document()->firstBlock().text().size(), perText) << "whole lines only";
}

}  // namespace
