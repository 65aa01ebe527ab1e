// The PC-to-PC link end to end. The slave helper program runs the front end
// on a stand-in adapter at the simulated controller's bus; this test program
// is the master working through adapter kind 7. A raw peer on 127.0.0.2 then
// sends what a faulty or foreign other side would.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "platform/ui/form_timer.h"
#include "sim/simulator.h"
#include "tests/diagnostics/pc_link/remote_link_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/simulator_profiles.h"
#include "tests/support/window_test.h"

namespace {

using namespace std::chrono_literals;
using linktest::LinkTest;

bool MemoHas(TFRemoteConnection* window, const QString& text) {
  return window->Memo->toPlainText().split('\n').contains(text);
}

// What reached the master's reply processor (user-interface thread).
std::mutex g_receivedLock;
std::vector<CanFrame> g_received;

class LinkEndToEnd : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    {
      std::lock_guard lock(g_receivedLock);
      g_received.clear();
    }
    SetElaboraCanHook([](const CanFrame& frame) {
      std::lock_guard lock(g_receivedLock);
      g_received.push_back(frame);
    });
  }
  void TearDown() override {
    LinkTest::TearDown();
    SetElaboraCanHook(nullptr);
  }

  static std::string Dump() {
    std::lock_guard lock(g_receivedLock);
    std::string text;
    for (const CanFrame& f : g_received)
      text += " " + std::to_string(f.identifier) + ":" + std::to_string(f.data[0]);
    return text;
  }

  static bool Received(std::uint32_t id, std::uint8_t firstByte) {
    std::lock_guard lock(g_receivedLock);
    for (const CanFrame& f : g_received)
      if (f.identifier == id && f.length > 0 && f.data[0] == firstByte) return true;
    return false;
  }
};

TEST_F(LinkEndToEnd, TheMasterReachesTheSimulatedControllerThroughTheSlaveHelper) {
  test::PrivateBus bus("link");
  sim::Simulator simulator;
  simulator.SetProfileData(test::SimulatorProfiles(0x1021, "SIM", {1, 2, 3, 4}, "word"));
  sim::ControllerConfig controller;
  controller.name = "SIM TRACTION";
  controller.node = 5;
  controller.release = 104;
  controller.capabilities = 0x0010;
  controller.statusFrames = false;
  controller.addressing = sim::Addressing::CanOpen;
  std::string error;
  ASSERT_GE(simulator.AddController(controller, &error), 0) << error;
  ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;

  TFRemoteConnection* master = Master();
  // The test's environment carries the private bus to the slave.
  test::ChildProcess slave(std::string(CORVAN_BIN_DIR) + "/corvan-link-slave",
                           {"--peer", "127.0.0.1", "--bind", "127.0.0.2", "--udp-port", std::to_string(ports_.udp),
                            "--remote-udp-port", std::to_string(ports_.udp), "--tcp-port", std::to_string(ports_.tcp)},
                           {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(slave.Started());

  ASSERT_TRUE(test::WaitFor([&] { return master->Link().ownState.load() == pclink::Connected; })) << slave.Output();
  ASSERT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::NetworkLink);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0) << "kind 7 opens no driver";
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().otherState.load() == pclink::Connected; }));

  // Identification: the release object, asked on the master, answered on the slave's bus.
  CanFrame upload;
  upload.identifier = 0x605;
  upload.length = 8;
  upload.data[0] = 0x40;
  upload.data[1] = 0x70;
  upload.data[2] = 0x1F;
  upload.data[3] = 1;
  ASSERT_EQ(CanFrontEnd::Transmit(0, upload), 0);
  ASSERT_TRUE(test::WaitFor([] { return Received(0x585, 0x43); })) << "the controller's reply came back" << Dump();
  {
    std::lock_guard lock(g_receivedLock);
    for (const CanFrame& f : g_received)
      if (f.identifier == 0x585) {
        EXPECT_EQ(f.data[4], 104) << "the release";
      }
  }
  EXPECT_TRUE(Received(0x605, 0x40)) << "the slave's own transmission is logged and handed on too";

  // A picture: the viewer asks, the slave captures its desktop.
  master->Mirror->setChecked(true);
  master->MirrorClick();
  ASSERT_TRUE(test::WaitFor([] { return FMirror->PicturesShown() >= 1; }));
  EXPECT_EQ(FMirror->BadPictures(), 0U);

  // A click in the middle of the picture presses the slave's button.
  FMirror->PointerX = 500;
  FMirror->PointerY = 500;
  FMirror->PointerFlags = TFMirror::LeftDown | TFMirror::LeftUp;
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(master, "clicked"); })) << "the slave's button answered";
  EXPECT_EQ(FMirror->PointerFlags, 0) << "cleared once sent";

  // The master's Stop with the kind-7 adapter open ends the connection.
  test::Responder().Clear();
  test::Click(master, "Bstop");
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1U) << "the failure is shown once";

  slave.Terminate();
  EXPECT_EQ(slave.Wait(std::chrono::seconds(10)), 0) << slave.Output();
  simulator.Stop();
}

// The other end played by hand on 127.0.0.2.
class RawPeer {
 public:
  explicit RawPeer(const linktest::Ports& ports) : ports_(ports) {
    EXPECT_TRUE(udp_.bind(linktest::kSlaveAddress, ports.udp));
    QObject::connect(&udp_, &QUdpSocket::readyRead, [this] {
      while (udp_.hasPendingDatagrams()) {
        QByteArray data(static_cast<int>(udp_.pendingDatagramSize()), '\0');
        udp_.readDatagram(data.data(), data.size());
        datagrams.push_back(data.toStdString());
        if (answerRequests && datagrams.back().find(";7;") != std::string::npos)
          Send("1;" + std::to_string(state) + ";0;");
      }
    });
    // The slave's status keeps the master's keep-alive up.
    QObject::connect(&status_, &QTimer::timeout, [this] { Send("1;" + std::to_string(state) + ";0;"); });
    status_.start(50);
  }

  void Send(const std::string& payload, QUdpSocket* from = nullptr) {
    const std::string block = pclink::MakeBlock(payload);
    (from ? from : &udp_)->writeDatagram(block.data(), static_cast<qint64>(block.size()), linktest::kMasterAddress,
                                         ports_.udp);
  }
  void SendRaw(const std::string& datagram) {
    udp_.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), linktest::kMasterAddress, ports_.udp);
  }
  bool ConnectTcp(QTcpSocket& socket, const QHostAddress& from) {
    socket.bind(from);
    socket.connectToHost(linktest::kMasterAddress, ports_.tcp);
    return socket.waitForConnected(5000);
  }

  std::vector<std::string> datagrams;
  int state = 2;
  bool answerRequests = false;  // each status request answered at once

 private:
  linktest::Ports ports_;
  QUdpSocket udp_;
  QTimer status_;
};

TEST_F(LinkEndToEnd, ARawPeerIsHeardOnlyWithinTheRulesAndTheLinkOutlivesItsFaults) {
  TFRemoteConnection* master = Master();
  RawPeer peer(ports_);
  QTcpSocket tcp;
  ASSERT_TRUE(peer.ConnectTcp(tcp, linktest::kSlaveAddress));
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().ownState.load() == pclink::Connected; }));
  peer.state = 1;
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 1), 0);

  // A foreign sender: its chat and its TCP connection are refused and counted.
  QUdpSocket foreign;
  ASSERT_TRUE(foreign.bind(QHostAddress("127.0.0.3"), ports_.udp)) << "the link's own port, another address";
  peer.Send("2;spoof;", &foreign);
  QTcpSocket foreignTcp;
  peer.ConnectTcp(foreignTcp, QHostAddress("127.0.0.3"));
  ASSERT_TRUE(test::WaitFor([&] {
    return master->Link().ForeignDatagrams() >= 1 && master->Sockets().RefusedConnections() >= 1;
  }));
  // An oversize count drops its datagram; the next block is read as usual.
  peer.SendRaw("70000;2;big;");
  peer.Send("2;after;");
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(master, "after"); }));
  EXPECT_EQ(master->Link().BadUdpBlocks(), 1U);
  EXPECT_FALSE(MemoHas(master, "spoof"));
  EXPECT_FALSE(MemoHas(master, "big"));

  // The peer's address from another port is another program: not heard.
  QUdpSocket otherPort;
  ASSERT_TRUE(otherPort.bind(linktest::kSlaveAddress, 0));
  peer.Send("2;other port;", &otherPort);
  peer.Send("2;own port;");
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(master, "own port"); }));
  EXPECT_GE(master->Sockets().ForeignPortDatagrams(), 1U);
  EXPECT_FALSE(MemoHas(master, "other port"));

  // A picture nobody asked for is not even decoded; one asked for that is
  // no JPEG, or comes by UDP, is dropped with the rest of its block.
  const std::string badPicture = pclink::MakeBlock("6;5;ABCDE2;lost;");
  tcp.write(badPicture.data(), static_cast<qint64>(badPicture.size()));
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().BadPictures() == 1; }))
      << tcp.state() << " " << master->Link().tcpUp_ << " " << FMirror->BadPictures();
  EXPECT_EQ(FMirror->BadPictures(), 0U) << "not asked: not decoded";
  master->Mirror->setChecked(true);
  ASSERT_TRUE(test::WaitFor([&] { return master->MirrorTag() == 2; }));
  peer.Send("6;5;ABCDE2;lost;");
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().BadPictures() == 2; }));
  EXPECT_EQ(FMirror->BadPictures(), 0U) << "by UDP: not decoded";
  tcp.write(badPicture.data(), static_cast<qint64>(badPicture.size()));
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().BadPictures() == 3; }));
  EXPECT_EQ(FMirror->BadPictures(), 1U);
  master->Mirror->setChecked(false);
  EXPECT_FALSE(MemoHas(master, "lost"));

  // A long chat whose first part is never acknowledged: after 250 ms the rest
  // goes and the master sends again, starting a fresh block.
  peer.datagrams.clear();
  master->EMsgSend->setText(QString(3000, 'a'));
  master->EMsgSendKeyDown();
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().Sender().DroppedBytes() > 0; }));
  master->EMsgSend->setText("next");
  master->EMsgSendKeyDown();
  // Only the chat's datagrams: a picture request the mirror sent before it
  // was switched off may still arrive on a slow machine.
  const auto chats = [&] {
    std::vector<std::string> found;
    for (const std::string& d : peer.datagrams) {
      const auto first = d.find(';');
      if (first != std::string::npos && d.compare(first + 1, 2, "2;") == 0) found.push_back(d);
    }
    return found;
  };
  ASSERT_TRUE(test::WaitFor([&] { return chats().size() >= 2; }));
  const std::vector<std::string> sent = chats();
  EXPECT_EQ(sent.front().size(), pclink::kDatagramBytes);
  EXPECT_EQ(sent.front().substr(0, 5), "3003;");
  EXPECT_EQ(sent[1], pclink::MakeBlock("2;next;")) << "a fresh block, whole";
  EXPECT_EQ(master->Link().ownState.load(), pclink::Connected) << "the link went on";

  // The peer's end of the TCP link stops the master, whose kind-7 connection ends.
  test::Responder().Clear();
  tcp.disconnectFromHost();
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().ownState.load() == pclink::NotConnected; }));
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

// Stop with a long text half sent, or one typed just after Stop (a status
// request added to it): the master's timer runs on until the text's wait
// ends, asking the peer for its status, and the peer, still linked, answers
// every request "connected". The master stays stopped: it asks for no link
// again, notes the text and its timer stops.
TEST_F(LinkEndToEnd, StopHoldsWhileALongTextWaitsAndThePeerAnswersConnected) {
  for (const bool typedAfterStop : {false, true}) {
    SCOPED_TRACE(typedAfterStop ? "1,300 letters typed after Stop" : "2,000 letters half sent at Stop");
    ports_ = linktest::FreePorts();
    TFRemoteConnection* master = Master();
    RawPeer peer(ports_);
    peer.state = 1;  // never a call that, late, would connect the master again after Stop
    peer.answerRequests = true;
    QTcpSocket tcp;
    ASSERT_TRUE(peer.ConnectTcp(tcp, linktest::kSlaveAddress));
    ASSERT_TRUE(test::WaitFor([&] { return master->Link().ownState.load() == pclink::Connected; }));
    const QString text(typedAfterStop ? 1300 : 2000, 't');
    const auto type = [master, &text] {
      master->EMsgSend->setText(text);
      master->EMsgSendKeyDown();
    };
    if (!typedAfterStop) type();
    test::Click(master, "Bstop");
    if (typedAfterStop) type();
    ASSERT_TRUE(test::WaitFor(
        [&] { return MemoHas(master, "[1 own chat text not delivered]") && !master->StatusTimer->Enabled(); }, 30s))
        << master->Memo->toPlainText().right(200).toStdString() << " timer " << master->StatusTimer->Enabled()
        << " busy " << master->Link().Busy() << " fenced " << master->Link().Sender().Fenced() << " waiting "
        << master->Link().Sender().Waiting() << " state " << int(master->Link().ownState.load()) << " lost "
        << master->Link().Sender().LostChats() << " given up " << master->Link().Sender().GivenUp();
    test::Pump();
    EXPECT_EQ(master->Link().ownState.load(), pclink::NotConnected);
    EXPECT_TRUE(master->BConnect->isEnabled());
    EXPECT_EQ(master->Sockets().TcpListenPort(), 0);
    // After the one "not connected", nothing asks for a link, and the peer was asked.
    const auto stopped = [](const std::string& d) {
      return d.find(";" + pclink::StatusMessage(pclink::NotConnected, true)) != std::string::npos;
    };
    const auto last = std::find_if(peer.datagrams.begin(), peer.datagrams.end(), stopped);
    ASSERT_NE(last, peer.datagrams.end());
    EXPECT_EQ(std::count_if(peer.datagrams.begin(), peer.datagrams.end(), stopped), 1);
    EXPECT_TRUE(std::none_of(last, peer.datagrams.end(), [](const std::string& d) {
      return d.find(pclink::StatusMessage(pclink::Requesting, true)) != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(peer.datagrams.begin(), peer.datagrams.end(),
                            [](const std::string& d) { return d.find(";7;") != std::string::npos; }));
    delete FRemoteConnection;
    FRemoteConnection = nullptr;
    delete FMirror;
    FMirror = nullptr;
  }
}

}  // namespace
