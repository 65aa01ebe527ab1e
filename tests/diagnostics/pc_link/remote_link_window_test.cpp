// The PC-to-PC link window and the mirror window, driven by their controls:
// two link windows meet on loopback and chat; the mirror shows a picture of a
// fake desktop and turns clicks into thousandths.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "diagnostics/pc_link/jpeg_codec.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "platform/ui/form_timer.h"
#include "tests/diagnostics/pc_link/remote_link_fixture.h"
#include "tests/support/window_test.h"

namespace {

using linktest::LinkTest;

bool MemoHas(TFRemoteConnection* window, const QString& text) {
  return window->Memo->toPlainText().split('\n').contains(text);
}

// The other end: a second link window on 127.0.0.2 with no host typed.
std::unique_ptr<TFRemoteConnection> Slave(const linktest::Ports& ports) {
  auto slave = std::make_unique<TFRemoteConnection>();
  slave->SetSocketOptions(linktest::Options(linktest::kSlaveAddress, ports));
  slave->show();
  test::Pump();
  EXPECT_TRUE(slave->Sockets().UdpBound());
  return slave;
}

TEST_F(LinkTest, APeerTakenFromItsStatusLinksUpAsSlaveAndTheTwoChat) {
  std::vector<std::string> asked;
  int controlsOn = 0;
  RemoteLinkWindowHooks().AcceptPeer = [&asked](const std::string& address) {
    asked.push_back(address);
    return true;
  };
  RemoteLinkWindowHooks().Abilita_oggetti_comunicazioni = [&controlsOn] { ++controlsOn; };
  auto slave = Slave(ports_);
  slave->Master->setChecked(true);  // the master's status turns it round
  TFRemoteConnection* master = Master();
  EXPECT_EQ(test::Text(master, "Lstatus"), "request connection");
  EXPECT_FALSE(master->BConnect->isEnabled());
  EXPECT_TRUE(master->Bstop->isEnabled());

  ASSERT_TRUE(test::WaitFor([&] {
    return master->Link().ownState.load() == pclink::Connected && slave->Link().ownState.load() == pclink::Connected;
  }));
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(test::Text(slave.get(), "ERemoteHost"), "127.0.0.1");
  EXPECT_FALSE(slave->Master->isChecked()) << "the opposite of the master's role";
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::NetworkLink) << "the master's adapter is the link";
  EXPECT_EQ(controlsOn, 1);
  EXPECT_EQ(slave->Link().ForeignDatagrams(), 0U);

  slave->EMsgSend->setText("hello; master");
  QTest::keyClick(slave->EMsgSend, Qt::Key_Return);
  EXPECT_TRUE(slave->EMsgSend->text().isEmpty());
  EXPECT_TRUE(MemoHas(slave.get(), "hello; master")) << "the own text as typed";
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(master, "hello, master"); })) << "\";\" travels as \",\"";
  master->EMsgSend->setText("hello slave");
  QTest::keyClick(master->EMsgSend, Qt::Key_Enter);
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(slave.get(), "hello slave"); }));
  // Typed in a hurry, a long text among them: all whole, in order, none dropped.
  const QString longText(5000, 'L');
  for (const QString& text : {QString("first"), longText, QString("third")}) {
    slave->EMsgSend->setText(text);
    QTest::keyClick(slave->EMsgSend, Qt::Key_Return);
  }
  ASSERT_TRUE(test::WaitFor([&] { return master->Memo->document()->lastBlock().text() == "third"; }));
  const QStringList masterLog = master->Memo->toPlainText().split('\n');
  EXPECT_EQ(masterLog.mid(masterLog.size() - 3), (QStringList{"first", longText, "third"}));
  EXPECT_EQ(master->DroppedChatTexts(), 0u);
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(master, "Lotherstatus") == "connected"; }));
  test::CheckLayout(master, "RemoteLinkChat");

  // Each side's last status (state 0) asks the other for nothing: both stay stopped.
  test::Click(slave.get(), "Bstop");
  ASSERT_TRUE(test::WaitFor([&] { return !master->StatusTimer->Enabled() && !slave->StatusTimer->Enabled(); }))
      << "the TCP link's end stops the master too";
  test::Pump();
  EXPECT_EQ(master->Link().ownState.load(), pclink::NotConnected);
  EXPECT_EQ(slave->Link().ownState.load(), pclink::NotConnected);
  EXPECT_TRUE(master->BConnect->isEnabled());
}

TEST_F(LinkTest, APeerTheUserRefusesIsNeverTakenNorAskedForAgain) {
  int asked = 0;
  RemoteLinkWindowHooks().AcceptPeer = [&asked](const std::string&) {
    ++asked;
    return false;
  };
  auto slave = Slave(ports_);
  TFRemoteConnection* master = Master();
  ASSERT_TRUE(test::WaitFor([&] { return slave->Link().ForeignDatagrams() >= 3; }));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(slave->Link().Peer().empty());
  EXPECT_EQ(slave->Link().ownState.load(), pclink::NotConnected);
  EXPECT_EQ(master->Link().ownState.load(), pclink::Requesting);
  EXPECT_TRUE(slave->ERemoteHost->text().isEmpty());
}

// Unknown senders are asked about one at a time: one that calls while a
// question is open, or before the gap after it has passed, is not asked
// then; a refused address is not asked again until the window has been
// closed.
TEST_F(LinkTest, OneQuestionAtATimeAndARefusalHoldsUntilTheWindowCloses) {
  std::uint32_t now = 1000;
  RemoteLinkWindowHooks().Now = [&now] { return now; };
  const auto slave = Slave(ports_);
  TFRemoteConnection& window = *slave;
  const std::string status = pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, true));
  std::vector<std::string> asked;
  RemoteLinkWindowHooks().AcceptPeer = [&](const std::string& address) {
    asked.push_back(address);
    // Another sender, and the same one, call while the question is open.
    window.Link().OnDatagram(status, "127.0.0.4");
    window.Link().OnDatagram(status, address);
    return false;
  };
  window.Link().OnDatagram(status, "127.0.0.3");
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.3"});
  window.Link().OnDatagram(status, "127.0.0.4");
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.3"}) << "not within the gap";
  now += 3000;
  window.Link().OnDatagram(status, "127.0.0.3");
  window.Link().OnDatagram(status, "127.0.0.4");
  window.Link().OnDatagram(status, "127.0.0.3");
  window.Link().OnDatagram(status, "127.0.0.4");
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.3", "127.0.0.4"})) << "each once, one after the other";
  EXPECT_TRUE(window.Link().Peer().empty());

  window.close();
  window.show();
  test::Pump();
  window.Link().OnDatagram(status, "127.0.0.3");
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.3"})) << "closed: asked again";
}

// Invented sender addresses by the hundred: at most one question in each
// gap, however many call, and the real peer is asked once a gap is open,
// after any number of refusals.
TEST_F(LinkTest, AFloodOfSendersAsksOnceAGapAndNeverShutsThePeerOut) {
  std::uint32_t now = 0xFFFFF000;  // the clock wraps during the test
  RemoteLinkWindowHooks().Now = [&now] { return now; };
  const auto slave = Slave(ports_);
  TFRemoteConnection& window = *slave;
  const std::string status = pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, true));
  const std::string peer = "127.0.0.1";
  std::vector<std::string> asked;
  RemoteLinkWindowHooks().AcceptPeer = [&](const std::string& address) {
    asked.push_back(address);
    return address == peer;
  };
  const auto invented = [](int n) { return "10.9." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); };

  for (int n = 0; n < 300; ++n) window.Link().OnDatagram(status, invented(n));
  EXPECT_EQ(asked, std::vector<std::string>{invented(0)}) << "one question for 300 senders at once";
  window.Link().OnDatagram(status, peer);
  now += 2999;
  window.Link().OnDatagram(status, peer);
  EXPECT_EQ(asked.size(), 1U) << "the real peer too waits for the gap";

  // One invented sender in each gap, 300 in all, more than the refusals kept.
  asked.clear();
  for (int n = 1; n <= 300; ++n) {
    now += 3000;
    window.Link().OnDatagram(status, invented(n));
    window.Link().OnDatagram(status, invented(n + 1000));  // within the gap just begun
  }
  ASSERT_EQ(asked.size(), 300U);
  EXPECT_EQ(asked.back(), invented(300));
  EXPECT_TRUE(window.Link().Peer().empty());

  now += 3000;
  window.Link().OnDatagram(status, invented(300));  // refused: no question, the gap stays open
  window.Link().OnDatagram(status, peer);
  EXPECT_EQ(asked.back(), peer);
  EXPECT_EQ(asked.size(), 301U);
  EXPECT_EQ(window.Link().Peer(), peer);
}

// By keyboard alone, opened three times as Help -> RemoteControl opens it:
// with no link the host holds the keyboard (the host typed before
// selected) and Return connects; with the link up the chat does and Return
// sends. Never the control used last.
TEST_F(LinkTest, EachOpeningGivesTheKeyboardToTheHostOrWhileLinkedToTheChat) {
  RemoteLinkWindowHooks().AcceptPeer = [](const std::string&) { return true; };
  auto slave = Slave(ports_);
  FMirror = new TFMirror();
  TFRemoteConnection* master = &NewMasterWindow();
  const auto open = [master] {
    master->show();
    master->activateWindow();
    return test::WaitFor([master] { return master->isActiveWindow(); });
  };
  const auto close = [master] {
    test::CloseByWindowSystem(master);
    return test::WaitFor([master] { return !master->isVisible(); });
  };

  ASSERT_TRUE(open());
  EXPECT_EQ(QApplication::focusWidget(), master->ERemoteHost);
  test::TypeInto(master, "127.0.0.2");
  test::PressKeyIn(master, Qt::Key_Return);
  ASSERT_TRUE(test::WaitFor([&] {
    return master->Link().ownState.load() == pclink::Connected && slave->Link().ownState.load() == pclink::Connected;
  }));
  ASSERT_TRUE(close());

  ASSERT_TRUE(open());
  EXPECT_EQ(QApplication::focusWidget(), master->EMsgSend) << "linked: the chat";
  test::TypeInto(master, "hello");
  test::PressKeyIn(master, Qt::Key_Return);
  ASSERT_TRUE(test::WaitFor([&] { return MemoHas(slave.get(), "hello"); }));
  EXPECT_EQ(test::Text(master, "ERemoteHost"), "127.0.0.2");
  test::ClickOn(master->Bstop);
  ASSERT_TRUE(test::WaitFor([&] { return master->Link().ownState.load() == pclink::NotConnected; }));
  ASSERT_TRUE(close());

  ASSERT_TRUE(open());
  EXPECT_EQ(QApplication::focusWidget(), master->ERemoteHost) << "not the Stop button used last";
  EXPECT_EQ(master->ERemoteHost->selectedText(), "127.0.0.2");
  test::TypeInto(master, "127.0.0.2");
  test::PressKeyIn(master, Qt::Key_Return);
  EXPECT_EQ(master->Link().ownState.load(), pclink::Requesting);
  EXPECT_FALSE(master->BConnect->isEnabled());
}

TEST_F(LinkTest, AnUnknownHostNameShowsNotFoundAndConnectsNothing) {
  TFRemoteConnection* master = Master("");
  EXPECT_EQ(test::Text(master, "LRemoteHostIp"), "not found");
  EXPECT_TRUE(master->BConnect->isEnabled());
  EXPECT_EQ(master->Link().ownState.load(), pclink::NotConnected);
  EXPECT_FALSE(master->StatusTimer->Enabled());
}

// A typed host name is looked up when Connect starts an attempt and at no
// other time: not for the statuses of the peer while the link requests a
// connection (each runs Connect's steps), however many a datagram holds,
// and not for a stranger's status before a peer is taken, which the name's
// address, not known before an attempt, cannot match.
TEST_F(LinkTest, TheTypedHostIsLookedUpOncePerAttemptNeverForADatagram) {
  std::vector<std::string> lookedUp;
  RemoteLinkWindowHooks().LookUpHost = [&lookedUp](const std::string& name, const auto& answer) {
    lookedUp.push_back(name);
    answer(name == "peer.test" ? "127.0.0.2" : "");
  };
  int asked = 0;
  RemoteLinkWindowHooks().AcceptPeer = [&asked](const std::string&) {
    ++asked;
    return true;
  };
  TFRemoteConnection& window = NewMasterWindow();
  window.show();
  test::Pump();
  window.ERemoteHost->setText("peer.test");
  std::string statuses;  // one datagram of as many statuses as it holds
  const std::string status = pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, false));
  while (statuses.size() + status.size() <= pclink::kDatagramBytes) statuses += status;

  for (const char* sender : {"127.0.0.2", "127.0.0.3"}) window.Link().OnDatagram(statuses, sender);
  EXPECT_TRUE(lookedUp.empty()) << "a status before any attempt";
  EXPECT_TRUE(window.Link().Peer().empty());
  EXPECT_EQ(asked, 0) << "a typed host is the only peer: no question";

  test::Click(&window, "BConnect");
  EXPECT_EQ(lookedUp, std::vector<std::string>{"peer.test"});
  EXPECT_EQ(test::Text(&window, "LRemoteHostIp"), "127.0.0.2");
  ASSERT_EQ(window.Link().ownState.load(), pclink::Requesting);
  for (const char* sender : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) window.Link().OnDatagram(statuses, sender);
  EXPECT_EQ(lookedUp.size(), 1u) << "the peer's statuses while the link requests a connection";
  EXPECT_EQ(window.Link().Peer(), "127.0.0.2");
  EXPECT_EQ(window.Link().ownState.load(), pclink::Requesting);
  EXPECT_FALSE(window.BConnect->isEnabled());

  test::Click(&window, "Bstop");
  test::Click(&window, "BConnect");
  EXPECT_EQ(lookedUp.size(), 2u) << "the next attempt looks it up again";
  EXPECT_EQ(asked, 0);
}

// After Stop the last peer's statuses start an attempt only while the text
// typed now names that peer without a lookup: its address, or the name the
// last attempt of this opening looked up. Another host typed, or a name
// not looked up in this opening, leaves the link stopped (as the master it
// would put its frames on that peer's bus); with nothing typed (blanks
// count as nothing, as when a peer is first taken) the peer that called is
// taken again.
TEST_F(LinkTest, AfterStopThePeersStatusConnectsOnlyWhileTheTypedTextNamesIt) {
  std::vector<std::string> lookedUp;
  RemoteLinkWindowHooks().LookUpHost = [&lookedUp](const std::string& name, const auto& answer) {
    lookedUp.push_back(name);
    answer(name == "peer.test" || name == "alias.test" ? "127.0.0.2" : "");
  };
  const struct Case {
    const char* attempt;  // typed for the first attempt
    const char* now;      // typed after Stop
    bool reopened;        // the window closed and opened again after Stop
    bool connects;
  } cases[] = {
      {"127.0.0.2", "127.0.0.9", false, false},   {"127.0.0.2", "127.0.0.2", false, true},
      {"127.0.0.2", "", false, true},             {"127.0.0.2", "  ", false, true},
      {"127.0.0.2", "127.0.0.2", true, true},
      {"peer.test", "peer.test", false, true},    {"peer.test", "alias.test", false, false},
      {"peer.test", "peer.test", true, false},    {"peer.test", "127.0.0.9", false, false},
  };
  const std::string status = pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, false));  // it calls
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attempt) + " then " + c.now + (c.reopened ? ", reopened" : ""));
    auto window = std::make_unique<TFRemoteConnection>();
    window->SetSocketOptions(linktest::Options(linktest::kMasterAddress, ports_));
    window->Master->setChecked(true);
    window->show();
    test::Pump();
    window->ERemoteHost->setText(c.attempt);
    test::Click(window.get(), "BConnect");
    ASSERT_EQ(window->Link().ownState.load(), pclink::Requesting);
    ASSERT_EQ(window->Link().Peer(), "127.0.0.2");
    test::Click(window.get(), "Bstop");
    window->ERemoteHost->setText(c.now);
    if (c.reopened) {
      test::CloseByWindowSystem(window.get());
      ASSERT_TRUE(test::WaitFor([&window] { return !window->isVisible(); }));
      window->show();
      test::Pump();
    }
    const std::size_t lookUps = lookedUp.size();

    for (int i = 0; i < 10; ++i) window->Link().OnDatagram(status, "127.0.0.2");
    EXPECT_EQ(static_cast<int>(window->Link().ownState.load()), c.connects ? pclink::Requesting : pclink::NotConnected);
    EXPECT_EQ(window->BConnect->isEnabled(), !c.connects);
    EXPECT_EQ(window->Sockets().TcpListenPort(), c.connects ? ports_.tcp : 0);
    EXPECT_EQ(lookedUp.size(), lookUps) << "a status costs no lookup";
    if (c.connects) {
      EXPECT_EQ(test::Text(window.get(), "LRemoteHostIp"), "127.0.0.2");
      if (QString(c.now).trimmed().isEmpty()) EXPECT_EQ(test::Text(window.get(), "ERemoteHost"), "127.0.0.2");
    }
  }
}

// Each opening shows its own state: a host not found at the last opening
// is not "not found" at the next, before anything is looked up; a link
// that goes on across the openings shows its address and state.
TEST_F(LinkTest, EachOpeningShowsItsOwnStateNotTheLastOpeningsNotFound) {
  RemoteLinkWindowHooks().LookUpHost = [](const std::string&, const auto& answer) { answer(""); };
  TFRemoteConnection& window = NewMasterWindow();
  const auto reopen = [&window] {
    test::CloseByWindowSystem(&window);
    EXPECT_TRUE(test::WaitFor([&window] { return !window.isVisible(); }));
    window.show();
    test::Pump();
  };
  window.show();
  test::Pump();
  window.ERemoteHost->setText("no.such.host");
  test::Click(&window, "BConnect");
  ASSERT_EQ(test::Text(&window, "LRemoteHostIp"), "not found");

  reopen();
  EXPECT_EQ(test::Text(&window, "LRemoteHostIp"), "") << "the last opening's";
  EXPECT_EQ(test::Text(&window, "Lstatus"), "not connected");
  EXPECT_TRUE(window.BConnect->isEnabled());

  window.ERemoteHost->setText("127.0.0.2");
  test::Click(&window, "BConnect");
  ASSERT_EQ(window.Link().ownState.load(), pclink::Requesting);
  reopen();
  EXPECT_EQ(test::Text(&window, "LRemoteHostIp"), "127.0.0.2") << "the attempt goes on";
  EXPECT_EQ(test::Text(&window, "Lstatus"), "request connection");
  EXPECT_FALSE(window.BConnect->isEnabled());
}

// A host name is looked up beside the window's thread: until the answer
// the window takes typing and Stop, and connects nothing; an answer is
// taken only for the latest lookup of the text typed now, never after Stop,
// another text or a close.
TEST_F(LinkTest, AHostLookupLeavesTheWindowResponsiveAndOnlyTheLatestAnswerConnects) {
  struct Asked {
    std::string name;
    std::function<void(const std::string&)> answer;
  };
  std::vector<Asked> asked;  // answered by the test, when it chooses
  RemoteLinkWindowHooks().LookUpHost = [&asked](const std::string& name, auto answer) {
    asked.push_back({name, std::move(answer)});
  };
  TFRemoteConnection& window = NewMasterWindow();
  window.show();
  test::Pump();
  const auto idle = [&window] {
    EXPECT_EQ(window.Link().ownState.load(), pclink::NotConnected);
    EXPECT_EQ(window.Sockets().TcpListenPort(), 0);
    EXPECT_TRUE(window.Link().Peer().empty());
    EXPECT_FALSE(window.LookingUp());
    EXPECT_TRUE(window.BConnect->isEnabled());
  };

  window.ERemoteHost->setText("slow.test");
  test::Click(&window, "BConnect");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(window.LookingUp());
  EXPECT_EQ(window.Link().ownState.load(), pclink::NotConnected);
  EXPECT_FALSE(window.BConnect->isEnabled());
  EXPECT_TRUE(window.Bstop->isEnabled()) << "Stop ends the lookup";
  QTest::keyClicks(window.EMsgSend, "typed meanwhile");
  EXPECT_EQ(window.EMsgSend->text(), "typed meanwhile");

  window.ERemoteHost->setText("other.test");  // another host typed: the lookup is not for it
  EXPECT_FALSE(window.LookingUp());
  EXPECT_TRUE(window.BConnect->isEnabled());
  test::Click(&window, "BConnect");
  ASSERT_EQ(asked.size(), 2u);
  asked[0].answer("127.0.0.9");  // for the text typed before
  test::Pump();
  EXPECT_TRUE(window.LookingUp());
  EXPECT_EQ(window.Link().ownState.load(), pclink::NotConnected);
  EXPECT_EQ(test::Text(&window, "LRemoteHostIp"), "");

  test::Click(&window, "Bstop");
  asked[1].answer("127.0.0.9");  // after Stop
  test::Pump();
  idle();

  test::Click(&window, "BConnect");
  test::CloseByWindowSystem(&window);
  ASSERT_TRUE(test::WaitFor([&window] { return !window.isVisible(); }));
  asked[2].answer("127.0.0.9");  // after a close
  test::Pump();
  idle();
  window.show();
  test::Pump();

  test::Click(&window, "BConnect");
  test::Click(&window, "BConnect");  // a second click while it runs asks nothing more
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3].name, "other.test");
  asked[3].answer("127.0.0.2");
  EXPECT_EQ(test::Text(&window, "LRemoteHostIp"), "127.0.0.2");
  EXPECT_EQ(window.Link().ownState.load(), pclink::Requesting);
  EXPECT_EQ(window.Link().Peer(), "127.0.0.2");
  EXPECT_EQ(window.Sockets().TcpListenPort(), ports_.tcp);
  asked[3].answer("127.0.0.9");  // answered twice
  EXPECT_EQ(window.Link().Peer(), "127.0.0.2");
}

// A desktop of 800 x 600: red top-left quarter, blue elsewhere.
class QuarterDesktop : public ScreenSource {
 public:
  QSize DesktopSize() const override { return {800, 600}; }
  QImage Grab(const QRect& rect) const override {
    QImage desktop(800, 600, QImage::Format_RGB888);
    desktop.fill(Qt::blue);
    QPainter(&desktop).fillRect(0, 0, 400, 300, Qt::red);
    return desktop.copy(rect.intersected(QRect(0, 0, 800, 600)));
  }
};

QColor PixelOf(const std::string& stream, double fx, double fy) {
  const auto picture = jpeg::Decode(stream);
  if (!picture) return {};
  const int x = static_cast<int>(fx * (picture->width - 1));
  const int y = static_cast<int>(fy * (picture->height - 1));
  const std::uint8_t* p = &picture->rgb[static_cast<std::size_t>((y * picture->width + x) * 3)];
  return QColor(p[0], p[1], p[2]);
}

bool Reddish(const QColor& c) { return c.red() > 200 && c.blue() < 60; }
bool Bluish(const QColor& c) { return c.blue() > 200 && c.red() < 60; }

TEST_F(LinkTest, TheMirrorCapturesItsScaleAndShowsAPictureClickedInThousandths) {
  FMirror = new TFMirror();
  FMirror->SetScreenSource(std::make_unique<QuarterDesktop>());
  FMirror->MirrorWidth = 320;
  FMirror->MirrorHeight = 240;

  FMirror->MirrorScale = 100;
  const std::string whole = FMirror->CaptureScreen();
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(Reddish(PixelOf(whole, 0.1, 0.1)));
  EXPECT_TRUE(Bluish(PixelOf(whole, 0.9, 0.9))) << "the whole desktop";
  FMirror->MirrorScale = 50;
  const std::string quarter = FMirror->CaptureScreen();
  EXPECT_TRUE(Reddish(PixelOf(quarter, 0.9, 0.9))) << "only the top-left quarter, enlarged";
  FMirror->MirrorScale = 200;
  const std::string beyond = FMirror->CaptureScreen();
  EXPECT_TRUE(Reddish(PixelOf(beyond, 0.1, 0.1)));
  const QColor outside = PixelOf(beyond, 0.9, 0.9);
  EXPECT_LT(outside.red() + outside.green() + outside.blue(), 60) << "past the desktop stays black";
  FMirror->MirrorWidth = 0;
  EXPECT_TRUE(FMirror->CaptureScreen().empty()) << "no size requested yet";

  FMirror->show();
  test::Pump();
  ASSERT_TRUE(FMirror->ShowPicture(whole));
  EXPECT_FALSE(FMirror->ShowPicture("not a picture"));
  EXPECT_EQ(FMirror->PicturesShown(), 1U);
  EXPECT_EQ(FMirror->BadPictures(), 1U);
  test::CheckLayout(FMirror, "MirrorPicture");

  const QPoint centre(FMirror->Image->width() / 2, FMirror->Image->height() / 2);
  QTest::mouseClick(FMirror->Image, Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_EQ(FMirror->PointerX, 500);
  EXPECT_EQ(FMirror->PointerY, 500);
  EXPECT_EQ(FMirror->PointerFlags & 3, 3) << "pressed and released";

  struct Apply {
    const char* text;
    int scale;  // after Apply
    bool refused;
  };
  for (const Apply& a : {Apply{"50", 50, false}, Apply{"abc", 50, true}, Apply{"0", 50, true},
                         Apply{"400", 400, false}, Apply{"401", 400, true}}) {
    SCOPED_TRACE(a.text);
    test::Responder().Clear();
    FMirror->EScaleDpi->setText(a.text);
    test::Click(FMirror, "Bapply");
    EXPECT_EQ(FMirror->MirrorScale, a.scale);
    EXPECT_EQ(test::Responder().MessageTexts().size(), a.refused ? 1U : 0U);
  }
}

}  // namespace
