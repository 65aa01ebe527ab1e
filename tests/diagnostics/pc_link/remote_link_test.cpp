// The PC-to-PC link's blocks, assembly, messages and status tick, over a
// transport that records what would go out.

#include "diagnostics/pc_link/remote_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace pclink;

struct RecordingTransport final : LinkTransport {
  std::vector<std::string> datagrams, tcp;
  bool tcpIdle = true;
  void SendDatagram(const std::string& bytes) override { datagrams.push_back(bytes); }
  void SendTcp(const std::string& bytes) override { tcp.push_back(bytes); }
  bool TcpSendIdle() const override { return tcpIdle; }
};

struct Sunk {
  std::vector<std::string> log;  // what reached the program, in order
  bool accept = true;
  bool pictureGood = true;
  std::uint32_t* clock = nullptr;  // a capture takes captureMs of it
  std::uint32_t captureMs = 0;
  LinkSinks Sinks() {
    LinkSinks s;
    s.logCanFrame = [this](const CanFrame& f, std::uint16_t kind, double time) {
      log.push_back("log " + std::to_string(f.identifier) + " " + std::to_string(kind) + " " +
                    std::to_string(static_cast<long long>(time)) + " len " + std::to_string(f.length));
    };
    s.elaboraCan = [this](const CanFrame& f) { log.push_back("elabora " + std::to_string(f.identifier)); };
    s.transmit = [this](const CanFrame& f) { log.push_back("transmit " + std::to_string(f.identifier)); };
    s.errorFrame = [this] { log.push_back("error frame"); };
    s.chat = [this](std::string_view t) { log.push_back("chat " + std::string(t)); };
    s.chatLost = [this] { log.push_back("chat lost"); };
    s.showPicture = [this](const std::string& j, int w, int h) {
      log.push_back("picture " + std::to_string(j.size()) + " " + std::to_string(w) + "x" + std::to_string(h));
      return pictureGood;
    };
    s.capture = [this](int w, int h, int scale) {
      if (clock) *clock += captureMs;
      return std::string(static_cast<std::size_t>(w + h + scale), 'J');
    };
    s.pointer = [this](int x, int y, int f) {
      log.push_back("pointer " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(f));
    };
    s.acceptPeer = [this](const std::string& a) {
      log.push_back("accept? " + a);
      return accept;
    };
    s.connect = [this] { log.push_back("connect"); };
    s.linkUp = [this] { log.push_back("link up"); };
    s.masterLinkLost = [this] { log.push_back("master lost"); };
    s.stopped = [this] { log.push_back("stopped"); };
    return s;
  }
};

struct Side {
  std::uint32_t now = 5000;
  RecordingTransport transport;
  Sunk sunk;
  RemoteLink link{transport, sunk.Sinks(), [this] { return now; }};
  std::set<std::uint64_t> noted;  // own chat texts noted lost, by number
  std::uint64_t notedTwice = 0;
  Side() {
    sunk.clock = &now;
    link.Sender().chatsLost = [this](std::uint64_t first, std::uint32_t count) {
      for (std::uint32_t i = 0; i < count; ++i) notedTwice += noted.insert(first + i).second ? 0 : 1;
    };
  }
  // Status ticks `ms` apart until the timer stops, at most `most`; how many ran.
  int TickUntilStopped(int most, std::uint32_t ms = kTickMs) {
    int ticks = 0;
    while (std::count(sunk.log.begin(), sunk.log.end(), "stopped") == 0 && ticks < most) {
      now += ms;
      link.StatusTimerTimer();
      ++ticks;
    }
    return ticks;
  }
  // A connected link with `peer`.
  void Up(bool master, const std::string& peer = "127.0.0.2") {
    link.Connect(peer, master);
    link.TcpUp();
    link.OnDatagram(MakeBlock(StatusMessage(Requesting, !master)), peer);
    link.otherState = Connected;
    link.StatusTimerTimer();
    sunk.log.clear();
    transport.datagrams.clear();
  }
};

// The blocks an assembler hands on for `data`, copied.
std::vector<std::string> Blocks(LinkAssembler& assembler, std::string_view data, std::uint32_t now = 0,
                                std::uint32_t staleMs = 0) {
  std::vector<std::string> blocks;
  assembler.Feed(data, now, staleMs, [&blocks](std::string_view block) {
    blocks.emplace_back(block);
    return true;
  });
  return blocks;
}

// What reached a side, each line by its start and length (a long chat in
// full would bury a failure).
std::string Lengths(const std::vector<std::string>& log) {
  std::string text = std::to_string(log.size()) + " lines:";
  for (const std::string& line : log) text += " \"" + line.substr(0, 8) + "\" of " + std::to_string(line.size());
  return text;
}

TEST(LinkFields, SplitAndMessages) {
  std::string buffer = "12;ab;;";
  EXPECT_EQ(SplitLinkField(buffer), "12");
  EXPECT_EQ(SplitLinkField(buffer), "ab");
  EXPECT_EQ(SplitLinkField(buffer), "");
  EXPECT_EQ(SplitLinkField(buffer), std::nullopt);
  EXPECT_EQ(MakeBlock(StatusMessage(1, true)), "6;1;1;1;");  // a connected master's status
  EXPECT_EQ(ChatMessage("a;b"), "2;a,b;");
  CanFrame f;
  f.identifier = 0x605;
  f.length = 2;
  f.data[0] = 0x40;
  f.data[1] = 0xFF;
  EXPECT_EQ(FrameMessage(4, 5, f, 0), "4;5;0;2;64;255;1541;0;");
  EXPECT_EQ(FrameMessage(3, 2, f, 1234.9), "3;2;0;2;64;255;1541;1234;");
}

TEST(LinkSend, LongBlockGoesInAcknowledgedParts) {
  Side side;
  auto& sender = side.link.Sender();
  const std::string chat(2994 - 3, 'x');  // "2;" + text + ";" = 2994 payload bytes
  sender.AppendUdp(ChatMessage(chat));
  sender.FlushUdpBuffer();
  ASSERT_EQ(side.transport.datagrams.size(), 1u);
  EXPECT_EQ(side.transport.datagrams[0].size(), 1300u);
  EXPECT_EQ(side.transport.datagrams[0].substr(0, 5), "2994;");
  sender.FlushUdpBuffer();  // no acknowledgement yet
  EXPECT_EQ(side.transport.datagrams.size(), 1u);
  sender.Acknowledged();
  sender.FlushUdpBuffer();
  sender.Acknowledged();
  sender.FlushUdpBuffer();
  ASSERT_EQ(side.transport.datagrams.size(), 3u);
  EXPECT_EQ(side.transport.datagrams[1].size(), 1300u);
  EXPECT_EQ(side.transport.datagrams[2].size(), 399u);
  EXPECT_TRUE(sender.Waiting()) << "the last part is acknowledged too";
  sender.Acknowledged();
  sender.FlushUdpBuffer();
  EXPECT_FALSE(sender.Waiting());
  EXPECT_EQ(sender.LostChats(), 0u);

  // The receiver acknowledges each part it takes and interprets once.
  Side other;
  other.Up(false);
  for (const auto& d : side.transport.datagrams) other.link.OnDatagram(d, "127.0.0.2");
  EXPECT_EQ(other.sunk.log, std::vector<std::string>{"chat " + chat});
  int acks = 0;
  for (const auto& d : other.transport.datagrams) acks += d == MakeBlock("9;");
  EXPECT_EQ(acks, 3);
}

TEST(LinkSend, ALostAcknowledgementDropsTheRestAfterItsWait) {
  Side side;
  auto& sender = side.link.Sender();
  sender.AppendUdp(ChatMessage(std::string(2000, 'y')));
  sender.FlushUdpBuffer();
  sender.AppendUdp(StatusMessage(1, true));
  for (int tick = 0; tick < kAckWaitTicks; ++tick) sender.Tick();
  side.now += kAckWaitMs - 1;
  sender.FlushUdpBuffer();
  EXPECT_EQ(side.transport.datagrams.size(), 1u);
  side.now += 1;
  sender.FlushUdpBuffer();
  ASSERT_EQ(side.transport.datagrams.size(), 2u);
  EXPECT_EQ(side.transport.datagrams[1], "8;1;1;1;7;") << "asking for the other side's status";
  EXPECT_EQ(sender.DroppedBytes(), 2008u - 1300);
  EXPECT_EQ(sender.GivenUp(), 1u);
}

// A stall of this side's own thread, the acknowledgement perhaps unread in
// the socket, is no loss: the wait is counted in ticks that ran too, and on
// either side.
TEST(LinkSend, AStallOfTheOwnThreadGivesNoBlockUp) {
  Side side;
  side.Up(true);
  side.link.SendChat(std::string(2000, 'y'));
  side.now += 10 * kAckWaitMs;
  for (int tick = 1; tick < kAckWaitTicks; ++tick) side.link.StatusTimerTimer();
  EXPECT_TRUE(side.link.Sender().Waiting());
  side.link.StatusTimerTimer();
  EXPECT_FALSE(side.link.Sender().Waiting()) << "given up at the tick of the wait's end";
  EXPECT_EQ(side.link.Sender().GivenUp(), 1u);

  // The peer's long block, its rest coming a stall later, or after the ticks of twice the sender's wait.
  const std::string block = MakeBlock(ChatMessage(std::string(1294, 'o')));
  for (const int ticks : {kStaleBlockTicks - 1, kStaleBlockTicks}) {
    side.sunk.log.clear();
    side.link.OnDatagram(block.substr(0, kDatagramBytes), "127.0.0.2");
    side.now += 10 * kAckWaitMs;
    for (int tick = 0; tick < ticks; ++tick) side.link.StatusTimerTimer();
    side.link.OnDatagram(block.substr(kDatagramBytes), "127.0.0.2");
    EXPECT_EQ(side.sunk.log, std::vector<std::string>{ticks < kStaleBlockTicks ? "chat " + std::string(1294, 'o')
                                                                               : std::string("chat lost")});
  }
}

// The peer's long block whose rest never comes is dropped and noted at the
// tick it goes stale, without waiting for a datagram of the peer's.
TEST(LinkReceive, AnOpenBlockWhoseRestNeverComesEndsAtItsTick) {
  Side side;
  side.Up(false, "127.0.0.1");
  side.link.OnDatagram(MakeBlock(ChatMessage(std::string(2000, 'o'))).substr(0, kDatagramBytes), "127.0.0.1");
  ASSERT_TRUE(side.link.Busy());
  for (int tick = 1; tick < kStaleBlockTicks; ++tick) side.link.StatusTimerTimer();
  EXPECT_TRUE(side.sunk.log.empty());
  side.link.StatusTimerTimer();
  EXPECT_EQ(side.sunk.log, std::vector<std::string>{"chat lost"});
  EXPECT_FALSE(side.link.Busy());
}

// Two links back to back over a wire of a one-way delay, on one clock moved
// a millisecond at a time: each side's status timer ticks every 50 ms (the
// slave's 25 ms after the master's), and each datagram reaches the other side
// `delayMs` after it went (and `later` more), unless `lose` drops it. A side
// whose thread is stalled reads nothing, and its timer fires once when the
// stall ends; the slave's frames keep being queued meanwhile, flushed once
// its thread runs.
struct DelayedLink {
  struct InFlight {
    std::uint32_t at;
    std::string bytes;
  };
  Side master, slave;
  std::uint32_t delayMs;
  std::uint32_t now = 5000;
  std::function<bool(bool fromMaster, const std::string&)> lose;
  std::function<std::uint32_t(bool fromMaster, const std::string&)> later;
  std::deque<InFlight> toMaster, toSlave;  // by the time they arrive
  bool linkLeft = false;                   // either side left state 1 at a tick
  struct Thread {
    std::uint32_t stalledUntil = 0;
    bool tickMissed = false;
    bool flushWanted = false;
  } threads[2];                    // the master's, the slave's
  std::uint32_t frameEveryMs = 0;  // the slave's bus; 0: quiet
  std::uint32_t framesSent = 0;
  std::vector<std::uint32_t> frameArrivals;  // at the master
  std::uint32_t longestFrameDelay = 0;       // from the slave's bus to the master
  std::size_t masterLogRead = 0;

  explicit DelayedLink(std::uint32_t delay) : delayMs(delay) {
    master.Up(true, "127.0.0.2");
    slave.Up(false, "127.0.0.1");
    master.link.scheduleFlush = [this] { threads[0].flushWanted = true; };
    slave.link.scheduleFlush = [this] { threads[1].flushWanted = true; };
  }
  bool Stalled(int side) const { return static_cast<std::int32_t>(now - threads[side].stalledUntil) < 0; }
  void Stall(bool masterSide, std::uint32_t ms) { threads[masterSide ? 0 : 1].stalledUntil = now + ms; }
  void Collect() {
    for (bool fromMaster : {true, false}) {
      std::deque<InFlight>& wire = fromMaster ? toSlave : toMaster;
      for (std::string& d : std::exchange((fromMaster ? master : slave).transport.datagrams, {})) {
        if (lose && lose(fromMaster, d)) continue;
        const std::uint32_t at = now + delayMs + (later ? later(fromMaster, d) : 0);
        auto place = wire.end();
        while (place != wire.begin() && static_cast<std::int32_t>(std::prev(place)->at - at) > 0) --place;
        wire.insert(place, {at, std::move(d)});
      }
    }
  }
  void NoteFrames() {
    for (; masterLogRead < master.sunk.log.size(); ++masterLogRead)
      if (master.sunk.log[masterLogRead].starts_with("log ")) {
        frameArrivals.push_back(now);
        // "log <identifier> <kind> <time>", the time when the slave's bus had it
        std::istringstream line(master.sunk.log[masterLogRead].substr(4));
        std::uint32_t identifier = 0, kind = 0, time = 0;
        line >> identifier >> kind >> time;
        longestFrameDelay = std::max(longestFrameDelay, now - time);
      }
  }
  void Run(std::uint32_t ms) {
    for (const std::uint32_t end = now + ms; now != end; ++now) {
      master.now = slave.now = now;
      if (frameEveryMs && now % frameEveryMs == 0) {
        CanFrame frame;
        frame.identifier = 0x180 + framesSent++ % 0x80;
        slave.link.ForwardFrameToMaster(frame, 2, now);
      }
      Collect();
      for (int side : {0, 1}) {
        Side& self = side == 0 ? master : slave;
        if (Stalled(side)) {
          if (now % kTickMs == (side == 0 ? 0u : 25u)) threads[side].tickMissed = true;
          continue;
        }
        std::deque<InFlight>& wire = side == 0 ? toMaster : toSlave;
        while (!wire.empty() && static_cast<std::int32_t>(now - wire.front().at) >= 0) {
          const InFlight d = std::move(wire.front());
          wire.pop_front();
          self.link.OnDatagram(d.bytes, side == 0 ? "127.0.0.2" : "127.0.0.1");
          NoteFrames();
          Collect();
        }
        if (std::exchange(threads[side].flushWanted, false)) self.link.Sender().FlushUdpBuffer();
        if (now % kTickMs == (side == 0 ? 0u : 25u) || std::exchange(threads[side].tickMissed, false)) {
          self.link.StatusTimerTimer();
          linkLeft = linkLeft || self.link.ownState.load() != Connected;
        }
        Collect();
      }
    }
  }
  // The longest time the master went without a frame of the slave's, from
  // `from` on.
  std::uint32_t LongestFrameGap(std::uint32_t from) const {
    std::uint32_t last = from, longest = 0;
    for (const std::uint32_t at : frameArrivals) {
      if (static_cast<std::int32_t>(at - from) < 0) continue;
      longest = std::max(longest, at - last);
      last = at;
    }
    return std::max(longest, now - last);
  }
};

// What each side typed against what reached the other, text by text: every
// text arrives whole or is noted lost on the side that typed it, none
// altered, none twice, none noted twice. A text that goes in one datagram is
// not acknowledged: where datagrams are lost, only those too long for one
// are sure to arrive or be noted.
void ExpectEachTextArrivedOrNotedLost(const std::vector<std::string>& typed, Side& from, const Side& to,
                                      bool lossy = false) {
  std::map<std::string, int> arrived;
  for (const std::string& line : to.sunk.log)
    if (line.starts_with("chat ") && line != "chat lost") ++arrived[line.substr(5)];
  std::map<std::string, int> typedCount;
  for (const std::string& text : typed) ++typedCount[text];
  for (const auto& [text, n] : arrived) {
    EXPECT_EQ(typedCount.count(text), 1u) << "not typed, or altered: \"" << text.substr(0, 16) << "\" of " << text.size();
    EXPECT_EQ(n, 1) << "arrived twice: \"" << text.substr(0, 16) << "\"";
  }
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const bool sure = !lossy || ChatMessage(typed[i]).size() > kDatagramBytes - 6;
    if (sure && arrived.count(typed[i]) == 0)
      EXPECT_EQ(from.noted.count(i), 1u) << "text " << i << " (" << typed[i].size() << " letters) neither arrived nor noted";
  }
  EXPECT_EQ(from.notedTwice, 0u);
  EXPECT_EQ(from.link.Sender().LostChats(), from.noted.size());
}

// The longest texts a technician pastes, twice in a row from each side, hold
// up both sides' statuses for seconds; their parts and acknowledgements keep
// the link, and every text arrives whole.
TEST(LinkSend, LongTextsOverADelayedLinkKeepTheLinkAndArriveWhole) {
  for (const std::uint32_t delay : {1u, 20u, 30u, 50u}) {
    SCOPED_TRACE(std::to_string(delay) + " ms one way");
    DelayedLink link(delay);
    const std::string a(32767, 'a'), b(32767, 'b'), c(32767, 'c'), d(32767, 'd');
    link.master.link.SendChat(a);
    link.master.link.SendChat(b);
    link.slave.link.SendChat(c);
    link.slave.link.SendChat(d);
    link.Run(15000);
    EXPECT_FALSE(link.linkLeft);
    EXPECT_TRUE((link.slave.sunk.log == std::vector<std::string>{"chat " + a, "chat " + b}))
        << Lengths(link.slave.sunk.log);
    EXPECT_TRUE((link.master.sunk.log == std::vector<std::string>{"chat " + c, "chat " + d}))
        << Lengths(link.master.sunk.log);
  }
}

// Each side gives up a long text (its last acknowledgement lost) with a
// second long text queued behind it, and on the slave a short one typed
// after them. Both sides' status answers go ahead of the text that cannot
// go, so the fences lift and the queued texts go; meanwhile the slave's
// frames go ahead of its texts, also of the short one: a frame waits only
// while a part waits for its acknowledgement, never for a fence.
TEST(LinkSend, BothSidesFencedTheLinkCarriesFramesAgain) {
  for (const bool shortText : {false, true}) {
    SCOPED_TRACE(shortText ? "a short text behind the slave's long ones" : "long texts only");
    DelayedLink link(30);
    link.frameEveryMs = 20;
    std::map<bool, int> acks;
    link.lose = [&acks](bool fromMaster, const std::string& d) {
      return d == kAcknowledgeDatagram && acks[fromMaster]++ == 1;  // each side's second
    };
    const std::vector<std::string> fromMaster{std::string(2000, 'a'), std::string(2000, 'b')};
    std::vector<std::string> fromSlave{std::string(2000, 'c'), std::string(2000, 'd')};
    if (shortText) fromSlave.push_back("short");
    for (const std::string& text : fromMaster) link.master.link.SendChat(text);
    for (const std::string& text : fromSlave) link.slave.link.SendChat(text);
    link.Run(20000);
    EXPECT_LT(link.longestFrameDelay, kAckWaitMs + 500);
    EXPECT_GT(link.frameArrivals.size(), link.framesSent * 3 / 4);
    EXPECT_FALSE(link.master.link.Sender().Fenced());
    EXPECT_FALSE(link.slave.link.Sender().Fenced());
    // The statuses lifted the fences: the queued texts went, none waited for the fences' bound.
    const auto arrived = [](const Side& side, const std::string& text) {
      return std::count(side.sunk.log.begin(), side.sunk.log.end(), "chat " + text) == 1;
    };
    EXPECT_TRUE(arrived(link.slave, fromMaster[1]));
    for (std::size_t i = 1; i < fromSlave.size(); ++i) EXPECT_TRUE(arrived(link.master, fromSlave[i]));
    ExpectEachTextArrivedOrNotedLost(fromMaster, link.master, link.slave);
    ExpectEachTextArrivedOrNotedLost(fromSlave, link.slave, link.master);
  }
}

// A stalling pair, a lossy one and one whose datagrams overtake each other:
// each side's thread stalled for up to 1.5 s at times, long and short texts
// typed on both sides, none or 0.5 % of the datagrams lost, and one in ten
// late by up to 40 ms or none. The link never jams: the slave's frames keep
// reaching the master, and every text arrives whole or is noted lost where
// it was typed.
TEST(LinkSend, AStallingLossyPairNeverJams) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const bool lossy = seed % 2 == 0, overtaking = seed % 3 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + (lossy ? ", 0.5 % lost" : ", none lost") +
                 (overtaking ? ", overtaking" : ""));
    DelayedLink link(30);
    link.frameEveryMs = 20;
    std::uint32_t random = seed;
    const auto next = [&random](std::uint32_t below) {
      random = random * 1664525u + 1013904223u;
      return (random >> 8) % below;
    };
    if (lossy) link.lose = [&next](bool, const std::string&) { return next(1000) < 5; };
    if (overtaking) link.later = [&next](bool, const std::string&) { return next(10) == 0 ? next(41) : 0u; };
    std::vector<std::string> typed[2];
    for (int second = 0; second < 60; ++second) {
      for (bool masterSide : {true, false}) {
        if (next(4) == 0) link.Stall(masterSide, 200 + next(1301));
        const std::size_t length = next(2) ? 20 + next(100) : 1290 + next(3000);
        std::vector<std::string>& own = typed[masterSide ? 0 : 1];
        const std::string text = std::to_string(own.size()) + std::string(length, static_cast<char>('a' + next(26)));
        own.push_back(text);
        (masterSide ? link.master : link.slave).link.SendChat(text);
      }
      link.Run(1000);
    }
    link.Run(10000);  // the last texts settle
    EXPECT_LT(link.LongestFrameGap(5000), kFenceMs + 4000);
    ExpectEachTextArrivedOrNotedLost(typed[0], link.master, link.slave, lossy);
    ExpectEachTextArrivedOrNotedLost(typed[1], link.slave, link.master, lossy);
  }
}

// A long block the master gives up half sent (its acknowledgement lost, or
// its send side reset) stays open on the slave; what the master sends next
// never completes it, even of the length its rest has: the slave reports the
// text lost and reads the next one whole.
TEST(LinkSend, ABlockGivenUpHalfSentIsNeverCompletedByAnother) {
  const std::string chat6(3, 'x');  // "2;xxx;": a block of 8 bytes
  struct Case {
    const char* name;
    std::size_t first;        // letters of the text given up
    std::string next;         // the text sent after it
    bool reset;               // the send side reset, else the acknowledgement lost
    std::string slaveText;    // sent by the slave once the master gave the block up
  } cases[] = {
      {"the acknowledgement lost, then a block as long as the rest", 1300, chat6, false, ""},
      {"the acknowledgement lost, then a long text", 4000, std::string(3000, 'n'), false, ""},
      {"reset, then a block as long as the rest", 1300, chat6, true, ""},
      {"reset, then a long text", 4000, std::string(3000, 'n'), true, ""},
      {"reset, then a long text each way", 4000, std::string(3000, 'n'), true, std::string(3000, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DelayedLink link(20);
    int acks = 0;
    link.lose = [&acks, &c](bool fromMaster, const std::string& d) {
      return !c.reset && !fromMaster && d == kAcknowledgeDatagram && acks++ == 0;
    };
    link.master.link.SendChat(std::string(c.first, 'f'));
    link.Run(30);  // the first part is with the slave
    if (c.reset) {
      link.master.link.Sender().RequestReset();
      link.master.link.Sender().FlushUdpBuffer();
    }
    link.master.link.SendChat(c.next);
    while (!link.master.link.Sender().Fenced() && link.now < 7000) link.Run(1);
    // The master acknowledges the slave's parts while its own text waits.
    if (!c.slaveText.empty()) link.slave.link.SendChat(c.slaveText);
    link.Run(4000);
    EXPECT_TRUE(link.master.sunk.log == (c.slaveText.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"chat " + c.slaveText}))
        << Lengths(link.master.sunk.log);
    EXPECT_TRUE((link.slave.sunk.log == std::vector<std::string>{"chat lost", "chat " + c.next}))
        << Lengths(link.slave.sunk.log);
    EXPECT_FALSE(link.linkLeft);
    EXPECT_FALSE(link.master.link.Sender().Fenced()) << "the slave's status ended the wait";
  }
}

// A part given up, its acknowledgement later than the wait; a status the
// peer sent earlier does not lift the fence while that acknowledgement is
// due; the peer's next long text would end in a part as long as a lone
// acknowledgement, and the late acknowledgement comes between its parts:
// the text arrives whole, never ended by it, and the late acknowledgement
// ends the fence, the own text noted (its rest never went).
TEST(LinkSend, ALateAcknowledgementIsNeverTakenForAPart) {
  Side x, y;
  x.Up(true, "127.0.0.2");
  y.Up(false, "127.0.0.1");
  const auto deliver = [](std::vector<std::string> datagrams, Side& to, const char* from) {
    for (const std::string& d : datagrams) to.link.OnDatagram(d, from);
  };
  x.link.SendChat(std::string(2000, 'x'));
  const std::vector<std::string> xFirst = std::exchange(x.transport.datagrams, {});
  x.now += kAckWaitMs;
  for (int tick = 0; tick < kAckWaitTicks; ++tick) x.link.StatusTimerTimer();
  ASSERT_TRUE(x.link.Sender().Fenced()) << "x gave its part up";
  x.link.OnDatagram(MakeBlock(StatusMessage(Connected, false)),
                    "127.0.0.2");  // sent before y read x's part
  ASSERT_TRUE(x.link.Sender().Fenced()) << "the part's acknowledgement may still come";
  const std::string text(1296, 'y');  // "1299;2;y...y;": four bytes after the first part
  y.link.SendChat(text);
  deliver(std::exchange(y.transport.datagrams, {}), x,
          "127.0.0.2");  // x acknowledges it
  // y reads x's part late and acknowledges it, then x's acknowledgement of its
  // own part.
  deliver(xFirst, y, "127.0.0.1");
  deliver(std::exchange(x.transport.datagrams, {}), y, "127.0.0.1");
  deliver(std::exchange(y.transport.datagrams, {}), x, "127.0.0.2");
  EXPECT_TRUE(x.sunk.log == std::vector<std::string>{"chat " + text}) << Lengths(x.sunk.log);
  EXPECT_EQ(x.link.BadUdpBlocks(), 0u);
  EXPECT_FALSE(x.link.Sender().Fenced()) << "heard, and the late acknowledgement came";
  EXPECT_EQ(x.noted, std::set<std::uint64_t>{0});
}

// A side gives a part up; a status its peer sent before reading that part
// arrives; the side's next text waits; the peer's late acknowledgement of
// the part given up comes, and the next text's last part is lost on the
// wire. Neither text arrived: the side notes both, as the peer does, and no
// acknowledgement is taken for another part's.
TEST(LinkSend, ALateAcknowledgementNeverCountsALaterTextDelivered) {
  Side x, y;
  x.Up(true, "127.0.0.2");
  y.Up(false, "127.0.0.1");
  const std::string first(2000, 'a'), second(2000, 'b');
  bool lost = false;  // the second text's last part, once
  const auto exchange = [&] {
    for (int round = 0; round < 20; ++round) {
      const auto fromX = std::exchange(x.transport.datagrams, {});
      const auto fromY = std::exchange(y.transport.datagrams, {});
      if (fromX.empty() && fromY.empty()) return;
      for (const std::string& d : fromX) {
        const bool last = d.size() < kDatagramBytes && d.starts_with("bbbb");
        if (!(last && !std::exchange(lost, true))) y.link.OnDatagram(d, "127.0.0.1");
      }
      for (const std::string& d : fromY) x.link.OnDatagram(d, "127.0.0.2");
    }
  };
  x.link.SendChat(first);
  const std::vector<std::string> held = std::exchange(x.transport.datagrams, {});  // y reads it late
  x.now += kAckWaitMs;
  for (int tick = 0; tick < kAckWaitTicks; ++tick) x.link.StatusTimerTimer();
  ASSERT_TRUE(x.link.Sender().Fenced());
  x.link.OnDatagram(MakeBlock(StatusMessage(Connected, false)), "127.0.0.2");
  x.link.SendChat(second);
  for (const std::string& d : held) y.link.OnDatagram(d, "127.0.0.1");
  exchange();
  for (int tick = 0; tick < kAckWaitTicks + kFenceTicks + 4; ++tick) {
    x.now += kTickMs;
    y.now += kTickMs;
    x.link.StatusTimerTimer();
    y.link.StatusTimerTimer();
    exchange();
  }
  EXPECT_TRUE(lost) << "the second text's last part went";
  EXPECT_EQ(std::count(y.sunk.log.begin(), y.sunk.log.end(), "chat lost"), 2) << Lengths(y.sunk.log);
  EXPECT_EQ(y.sunk.log.size(), 2u) << Lengths(y.sunk.log);
  EXPECT_EQ(x.noted, (std::set<std::uint64_t>{0, 1}));
  EXPECT_FALSE(x.link.Sender().Fenced());
}

// A datagram that went just before a long text's first part and reaches
// the other side after it (a status answer, a block of the bus's frames)
// is never taken for the text's rest, whatever its length: the text
// arrives whole, or is noted lost on both sides, never altered.
TEST(LinkSend, ADatagramOvertakenByALongTextsFirstPartNeverBecomesItsRest) {
  // Letters of a text whose block's rest after its first part is `rest` bytes.
  const auto lettersForRest = [](std::size_t rest) {
    std::size_t letters = 1000;
    while (MakeBlock(ChatMessage(std::string(letters, 't'))).size() != kDatagramBytes + rest) ++letters;
    return letters;
  };
  CanFrame frame;
  frame.identifier = 0x181;
  frame.length = 8;
  const std::string frames = MakeBlock(FrameMessage(SlaveFrame, 2, frame, 1234) + FrameMessage(SlaveFrame, 2, frame, 1250));
  struct Case {
    const char* name;
    bool master;  // the side that sends the text
    std::function<void(Side&)> before;  // sends the datagram that goes first
    std::size_t length;                 // of that datagram
  } cases[] = {
      {"a status answer",
       true,
       [](Side& side) {
         side.now += kTickMs;  // no status went this tick: answered at once
         side.link.OnDatagram(MakeBlock(BareMessage(StatusRequest)), "127.0.0.2");
       },
       MakeBlock(StatusMessage(Connected, true)).size()},
      {"a block of frames",
       false,
       [&frame](Side& side) {
         side.link.ForwardFrameToMaster(frame, 2, 1234);
         side.link.ForwardFrameToMaster(frame, 2, 1250);
         side.link.Sender().FlushUdpBuffer();
       },
       frames.size()},
  };
  for (const Case& c : cases) {
    for (const bool overtaken : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (overtaken ? ", overtaken" : ", in order"));
      Side x, y;
      x.Up(c.master, c.master ? "127.0.0.2" : "127.0.0.1");
      y.Up(!c.master, c.master ? "127.0.0.1" : "127.0.0.2");
      const char* fromX = c.master ? "127.0.0.1" : "127.0.0.2";
      const char* fromY = c.master ? "127.0.0.2" : "127.0.0.1";
      c.before(x);
      const std::string text(lettersForRest(c.length), 't');
      x.link.SendChat(text);
      std::vector<std::string> sent = std::exchange(x.transport.datagrams, {});
      ASSERT_EQ(sent.size(), 2u);
      ASSERT_EQ(sent[0].size(), c.length);
      ASSERT_EQ(sent[1].size(), kDatagramBytes);
      if (overtaken) std::swap(sent[0], sent[1]);
      for (const std::string& d : sent) y.link.OnDatagram(d, fromX);
      for (int tick = 0; tick < kAckWaitTicks + kFenceTicks + 4; ++tick) {
        for (int round = 0; round < 10; ++round) {
          for (const std::string& d : std::exchange(y.transport.datagrams, {})) x.link.OnDatagram(d, fromY);
          for (const std::string& d : std::exchange(x.transport.datagrams, {})) y.link.OnDatagram(d, fromX);
        }
        x.now += kTickMs;
        y.now += kTickMs;
        x.link.StatusTimerTimer();
        y.link.StatusTimerTimer();
      }
      ExpectEachTextArrivedOrNotedLost({text}, x, y);
      if (!overtaken) EXPECT_TRUE(x.noted.empty()) << "in order it arrives";
      EXPECT_FALSE(x.link.Sender().Fenced());
    }
  }
}

// Letters of a chat text whose block is `length` bytes.
std::size_t LettersForBlock(std::size_t length) {
  std::size_t letters = 0;
  while (MakeBlock(ChatMessage(std::string(letters, 't'))).size() < length) ++letters;
  EXPECT_EQ(MakeBlock(ChatMessage(std::string(letters, 't'))).size(), length);
  return letters;
}

// A long text's last part is never as long as a lone acknowledgement, nor
// as a datagram sent within the last 3 s (which its first part may overtake
// on the way), nor as the last part of a block given up within them: up to
// 64 status requests more make it longer; with none of those lengths free
// it waits until one is, and arrives whole.
TEST(LinkSend, ALongTextsLastPartIsOfALengthNoEarlierDatagramMayHave) {
  constexpr std::size_t kLast = 200;  // the text's last part without requests
  const auto sendShort = [](Side& side, std::size_t length) {
    side.link.SendChat(std::string(LettersForBlock(length), 's'));
    ASSERT_EQ(side.transport.datagrams.back().size(), length);
  };
  const auto giveUp = [](Side& side) {
    side.link.SendChat(std::string(LettersForBlock(kDatagramBytes + kLast), 'g'));
    side.now += kAckWaitMs;
    for (int tick = 0; tick < kAckWaitTicks; ++tick) side.link.Sender().Tick();
    side.link.Sender().FlushUdpBuffer();
    ASSERT_TRUE(side.link.Sender().Fenced());
    side.link.OnDatagram(kAcknowledgeDatagram, "127.0.0.2");  // late: the first part arrived
    side.link.OnDatagram(MakeBlock(StatusMessage(Connected, false)), "127.0.0.2");
    ASSERT_FALSE(side.link.Sender().Fenced());
  };
  struct Case {
    const char* name;
    std::size_t natural;  // the last part's length without requests
    std::function<void(Side&)> before;
    std::size_t last;  // 0: the text waits
  } cases[] = {
      {"nothing sent: as long as an acknowledgement", 4, [](Side&) {}, 6},
      {"its length sent 2,999 ms before", kLast,
       [&](Side& side) {
         sendShort(side, kLast);
         side.now += 2999;
       },
       kLast + 2},
      {"its length sent 3,000 ms before", kLast,
       [&](Side& side) {
         sendShort(side, kLast);
         side.now += 3000;
       },
       kLast},
      {"64 lengths within reach sent, the one after free", kLast,
       [&](Side& side) {
         for (std::size_t more = 0; more < 64; ++more) sendShort(side, kLast + 2 * more);
       },
       kLast + 2 * 64},
      {"65 lengths within reach sent", kLast,
       [&](Side& side) {
         for (std::size_t more = 0; more <= 64; ++more) sendShort(side, kLast + 2 * more);
       },
       0},
      {"the last part of a block given up 2,999 ms before", kLast,
       [&](Side& side) {
         giveUp(side);
         side.now += 2999;
       },
       kLast + 2},
      {"the last part of a block given up 3,000 ms before", kLast,
       [&](Side& side) {
         giveUp(side);
         side.now += 3000;
       },
       kLast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side, other;
    side.Up(true, "127.0.0.2");
    other.Up(false, "127.0.0.1");
    c.before(side);
    side.transport.datagrams.clear();
    const std::string text(LettersForBlock(kDatagramBytes + c.natural), 'x');
    side.link.SendChat(text);
    if (c.last == 0) {
      EXPECT_TRUE(std::none_of(side.transport.datagrams.begin(), side.transport.datagrams.end(),
                               [](const std::string& d) { return d.size() == kDatagramBytes; }));
      EXPECT_TRUE(side.link.Busy()) << "the timer runs on for it";
      side.now += 2999;
      side.link.StatusTimerTimer();
      EXPECT_TRUE(side.transport.datagrams.empty() || side.transport.datagrams.back().size() < kDatagramBytes);
      side.now += 1;
      side.link.StatusTimerTimer();
    }
    ASSERT_FALSE(side.transport.datagrams.empty());
    ASSERT_EQ(side.transport.datagrams.back().size(), kDatagramBytes);
    for (int round = 0; round < 3; ++round) {
      for (const std::string& d : std::exchange(side.transport.datagrams, {})) other.link.OnDatagram(d, "127.0.0.1");
      for (const std::string& d : std::exchange(other.transport.datagrams, {})) {
        if (d == kAcknowledgeDatagram) side.link.OnDatagram(d, "127.0.0.2");
        if (round == 0 && d == kAcknowledgeDatagram) {
          ASSERT_FALSE(side.transport.datagrams.empty());
          EXPECT_EQ(side.transport.datagrams.back().size(), c.last == 0 ? kLast : c.last) << "the last part";
        }
      }
    }
    EXPECT_TRUE(other.sunk.log == std::vector<std::string>{"chat " + text}) << Lengths(other.sunk.log);
    EXPECT_FALSE(side.link.Busy());
  }
}

// A middle part given up, its acknowledgement late, the status request sent
// with the give-up lost: the late acknowledgement alone does not end the
// fence, for the other side may still hold the block open, waiting for its
// next full part. The next long text waits until the other side is heard,
// and arrives whole; the block given up is noted on both sides.
TEST(LinkSend, AMiddlePartsLateAcknowledgementEndsNoFenceUntilTheOtherSideIsHeard) {
  Side x, y;
  x.Up(true, "127.0.0.2");
  y.Up(false, "127.0.0.1");
  const auto toY = [&x, &y] {
    for (const std::string& d : std::exchange(x.transport.datagrams, {})) y.link.OnDatagram(d, "127.0.0.1");
  };
  const auto toX = [&x, &y] {
    for (const std::string& d : std::exchange(y.transport.datagrams, {})) x.link.OnDatagram(d, "127.0.0.2");
  };
  x.link.SendChat(std::string(4000, 'a'));  // parts of 1300, 1300, 1300 and 108 bytes
  toY();
  toX();  // the first part's acknowledgement: the second part goes
  toY();
  const std::vector<std::string> late = std::exchange(y.transport.datagrams, {});
  ASSERT_EQ(late, std::vector<std::string>{std::string(kAcknowledgeDatagram)});
  x.now += kAckWaitMs;
  for (int tick = 0; tick < kAckWaitTicks; ++tick) x.link.StatusTimerTimer();
  ASSERT_TRUE(x.link.Sender().Fenced());
  x.transport.datagrams.clear();  // its status request is lost
  for (const std::string& d : late) x.link.OnDatagram(d, "127.0.0.2");
  EXPECT_TRUE(x.link.Sender().Fenced()) << "the other side not heard";
  const std::string next(3000, 'b');
  x.link.SendChat(next);
  for (int tick = 0; tick < kFenceTicks; ++tick) {
    x.now += kTickMs;
    y.now += kTickMs;
    x.link.StatusTimerTimer();
    y.link.StatusTimerTimer();
    for (int round = 0; round < 10; ++round) {
      toY();
      toX();
    }
  }
  EXPECT_TRUE((y.sunk.log == std::vector<std::string>{"chat lost", "chat " + next})) << Lengths(y.sunk.log);
  EXPECT_EQ(x.noted, std::set<std::uint64_t>{0});
  EXPECT_FALSE(x.link.Sender().Fenced());
}

// Each own text lost is noted where it was typed, as many as were lost.
TEST(LinkSend, EveryOwnTextLostIsNoted) {
  const std::string longText(2000, 'l');
  struct Case {
    const char* name;
    std::function<void(Side&)> act;
    std::uint64_t lost;
  } cases[] = {
      {"refused at the bound of what may wait",
       [&longText](Side& side) {
         side.link.SendChat(longText);  // waits for its acknowledgement
         const std::string frame = FrameMessage(SlaveFrame, 1, CanFrame{}, 0);
         while (side.link.Sender().DroppedMessages() == 0) side.link.Sender().AppendUdp(frame);
         side.link.SendChat("refused");
       },
       1},
      {"a long one and three behind it, dropped by Stop, the long one once its fence ends",
       [&longText](Side& side) {
         side.link.SendChat(longText);
         for (const char* text : {"one", "two", "three"}) side.link.SendChat(text);
         side.link.Stop();
         side.link.StatusTimerTimer();
         EXPECT_EQ(side.noted, (std::set<std::uint64_t>{1, 2, 3}));
         side.TickUntilStopped(2 * kFenceTicks);
       },
       4},
      {"a long one typed after Stop, unanswered",
       [&longText](Side& side) {
         side.link.Stop();
         side.TickUntilStopped(1);
         side.sunk.log.clear();
         side.link.SendChat(longText);
         EXPECT_TRUE(side.link.Busy()) << "the timer is started again";
         const int ticks = side.TickUntilStopped(4 * kFenceTicks);
         EXPECT_LE(ticks, kAckWaitTicks + kFenceTicks + 2);
       },
       1},
      {"typed just after Stop: it goes",
       [](Side& side) {
         side.link.Stop();
         side.link.SendChat("after");
         EXPECT_TRUE(
             std::any_of(side.transport.datagrams.begin(), side.transport.datagrams.end(),
                         [](const std::string& d) { return d.find(ChatMessage("after")) != std::string::npos; }));
       },
       0},
      {"a long one whose acknowledgement never comes, and two behind it, at "
       "the fence's end",
       [&longText](Side& side) {
         side.link.SendChat(longText);
         side.link.SendChat(longText);
         side.link.SendChat("short");
         for (int tick = 0; tick <= kFenceTicks + kAckWaitTicks; ++tick) {
           side.now += kTickMs;
           side.link.StatusTimerTimer();
           if (tick == kAckWaitTicks + 1) EXPECT_TRUE(side.link.Sender().Fenced());
         }
         EXPECT_FALSE(side.link.Sender().Fenced()) << "no status came: the fence ended at its bound";
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.Up(true);
    c.act(side);
    EXPECT_EQ(side.link.Sender().LostChats(), c.lost);
    EXPECT_EQ(side.noted.size(), c.lost);
  }
}

// Stop with a long text half sent, or a long text typed into a link that is
// down: the timer runs on, asking for the other side's status, until the
// text's fence ends, by that status and its part's acknowledgement or at its
// bound; then it stops, the text noted lost. The other side learns of the
// Stop once. An other side still linked, answering every request with
// "connected", never brings the stopped side back. A side never linked
// sends no status at all.
TEST(LinkTick, AfterStopTheTimerRunsUntilTheFenceEnds) {
  enum Answer { None, StatusOnly, StatusAndAcknowledgement, ConnectedAnswersEachRequest, InvalidAnswersEachRequest };
  for (const bool typedAfterStop : {false, true}) {
    for (const Answer answer : {None, StatusOnly, StatusAndAcknowledgement, ConnectedAnswersEachRequest,
                                InvalidAnswersEachRequest}) {
      SCOPED_TRACE(std::string(typedAfterStop ? "typed after Stop, " : "half sent at Stop, ") +
                   (answer == None                          ? "no answer"
                    : answer == StatusOnly                  ? "the status"
                    : answer == StatusAndAcknowledgement    ? "the status and the ack"
                    : answer == ConnectedAnswersEachRequest ? "\"connected\" answers each request"
                                                            : "\"invalid configuration\" answers each request"));
      Side side;
      side.Up(true);
      if (!typedAfterStop) side.link.SendChat(std::string(2000, 'l'));
      side.link.Stop();
      if (typedAfterStop) side.link.SendChat(std::string(2000, 'l'));
      // Given up at Stop, or at the end of its part's wait.
      const int fenced = typedAfterStop ? kAckWaitTicks : 0;
      int ticks = 0;
      std::size_t read = 0;  // of the side's datagrams, for the requests among them
      const auto answerRequests = [&](const std::string& status) {
        for (; read < side.transport.datagrams.size(); ++read)
          if (side.transport.datagrams[read].find(";7;") != std::string::npos) side.link.OnDatagram(status, "127.0.0.2");
      };
      while (std::count(side.sunk.log.begin(), side.sunk.log.end(), "stopped") == 0 && ticks < 4 * kFenceTicks) {
        if (answer == ConnectedAnswersEachRequest) answerRequests(MakeBlock(StatusMessage(Connected, false)));
        if (answer == InvalidAnswersEachRequest) answerRequests(MakeBlock(StatusMessage(InvalidConfiguration, true)));
        side.now += kTickMs;
        side.link.StatusTimerTimer();
        ++ticks;
        if ((answer == StatusOnly || answer == StatusAndAcknowledgement) && ticks == fenced + 3)
          side.link.OnDatagram(MakeBlock(StatusMessage(NotConnected, false)), "127.0.0.2");
        if (answer == StatusAndAcknowledgement && ticks == fenced + 4)
          side.link.OnDatagram(kAcknowledgeDatagram, "127.0.0.2");
      }
      EXPECT_EQ(side.link.ownState.load(), NotConnected);
      EXPECT_EQ(std::count(side.sunk.log.begin(), side.sunk.log.end(), "connect"), 0);
      if (answer == ConnectedAnswersEachRequest || answer == InvalidAnswersEachRequest)
        EXPECT_GT(read, 0u) << "it asked and was answered";
      if (answer == StatusAndAcknowledgement) {
        EXPECT_EQ(ticks, fenced + 5);
      } else {
        EXPECT_GE(ticks, fenced + kFenceTicks);
        EXPECT_LE(ticks, fenced + kFenceTicks + 2);
      }
      EXPECT_FALSE(side.link.Sender().Fenced());
      EXPECT_EQ(side.noted, std::set<std::uint64_t>{0});
      EXPECT_EQ(std::count_if(side.transport.datagrams.begin(), side.transport.datagrams.end(),
                              [](const std::string& d) { return d.find(StatusMessage(NotConnected, true)) != d.npos; }),
                1);
    }
  }
  Side never;
  never.link.SendChat(std::string(2000, 'n'));
  never.TickUntilStopped(4 * kFenceTicks);
  EXPECT_EQ(never.noted, std::set<std::uint64_t>{0});
  EXPECT_TRUE(std::none_of(never.transport.datagrams.begin(), never.transport.datagrams.end(),
                           [](const std::string& d) { return d.find("1;0;") != std::string::npos; }));
}

// The acknowledgement of a long text's last part is what tells it arrived:
// a text given up with that part out but arrived after all (the other
// side's thread stalled) is not noted lost, and its fence ends at once;
// one whose last part never arrived is, once the fence ends at its bound.
TEST(LinkSend, ATextGivenUpIsNotedLostOnlyWhereItDidNotArrive) {
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "the last part arrives late" : "the last part is lost");
    Side x, y;
    x.Up(true, "127.0.0.2");
    y.Up(false, "127.0.0.1");
    x.link.SendChat(std::string(2000, 'x'));
    for (const std::string& d : std::exchange(x.transport.datagrams, {})) y.link.OnDatagram(d, "127.0.0.1");
    for (const std::string& d : std::exchange(y.transport.datagrams, {})) x.link.OnDatagram(d, "127.0.0.2");
    const std::vector<std::string> last = std::exchange(x.transport.datagrams, {});
    ASSERT_EQ(last.size(), 1u);
    x.now += kAckWaitMs;
    for (int tick = 0; tick < kAckWaitTicks; ++tick) x.link.StatusTimerTimer();
    ASSERT_TRUE(x.link.Sender().Fenced());
    y.now += kTickMs;  // its status answers at once
    if (arrives) y.link.OnDatagram(last[0], "127.0.0.1");
    for (const std::string& d : std::exchange(x.transport.datagrams, {})) y.link.OnDatagram(d, "127.0.0.1");
    for (const std::string& d : std::exchange(y.transport.datagrams, {})) x.link.OnDatagram(d, "127.0.0.2");
    EXPECT_EQ(x.link.Sender().Fenced(), !arrives) << "heard; the acknowledgement due, unless it came";
    const int ticks = x.TickUntilStopped(2 * kFenceTicks);
    EXPECT_FALSE(x.link.Sender().Fenced());
    if (!arrives) EXPECT_GE(ticks, kFenceTicks - kAckWaitTicks - 1);
    EXPECT_EQ(y.sunk.log, std::vector<std::string>{arrives ? "chat " + std::string(2000, 'x') : "chat lost"});
    EXPECT_EQ(x.noted, arrives ? std::set<std::uint64_t>{} : std::set<std::uint64_t>{0});
  }
}

// While the peer's long block is open, only a datagram of its next part's
// length continues it; the peer's lone acknowledgement "2;9;" is read on its
// own while this side has a part unacknowledged, else it is the rest of a
// block that ends in a chat "9".
TEST(LinkReceive, AnOpenBlockIsContinuedOnlyByItsNextPart) {
  // A block of 1297 bytes: its rest after the first part is "o;".
  const std::string text(1294, 'o');
  const std::string block = MakeBlock(ChatMessage(text));
  const std::string first = block.substr(0, kDatagramBytes), rest = block.substr(kDatagramBytes);
  ASSERT_EQ(rest, "o;");
  // A chat "9" packed after a long one: its last part is "2;9;".
  const std::string text9(1292, 'n');
  const std::string block9 = MakeBlock(ChatMessage(text9) + ChatMessage("9"));
  ASSERT_EQ(block9.substr(kDatagramBytes), "2;9;");
  const std::string longer(1294 + 2, 'w');  // its rest four bytes: "www;"
  const std::string blockW = MakeBlock(ChatMessage(longer));
  ASSERT_EQ(blockW.substr(kDatagramBytes), "www;");
  struct Case {
    const char* name;
    bool waiting;  // a long block of this side's has a part unacknowledged
    std::vector<std::string> datagrams;
    std::vector<std::string> log;
  } cases[] = {
      {"its rest", false, {first, rest}, {"chat " + text}},
      {"a status where the rest was due", false, {first, "6;1;1;1;"}, {"chat lost"}},
      {"a full part where the rest was due", false, {first, std::string(1300, 'z')}, {"chat lost"}},
      {"a lone acknowledgement, then its rest", false, {first, "2;9;", rest}, {"chat " + text}},
      {"a last part that is a chat \"9\"", false, {block9.substr(0, kDatagramBytes), "2;9;"},
       {"chat " + text9, "chat 9"}},
      {"while waiting, an acknowledgement as long as the rest, then the rest", true,
       {blockW.substr(0, kDatagramBytes), "2;9;", "www;"}, {"chat " + longer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.Up(false, "127.0.0.1");
    if (c.waiting) {
      side.link.SendChat(std::string(2000, 'm'));
      ASSERT_TRUE(side.link.Sender().Waiting());
    }
    for (const std::string& d : c.datagrams) side.link.OnDatagram(d, "127.0.0.1");
    EXPECT_TRUE(side.sunk.log == c.log) << Lengths(side.sunk.log);
    if (c.waiting)
      EXPECT_TRUE(std::any_of(side.transport.datagrams.begin(), side.transport.datagrams.end(),
                              [](const std::string& d) { return d.size() == 2008 - kDatagramBytes; }))
          << "the acknowledgement was read: the rest of the own text went";
  }
}

// Two links back to back, each sending a long chat before either has read
// the other's first part: each acknowledges the other's full parts while it
// waits for the acknowledgement of its own, and both chats arrive whole
// (the clock stands still, so no unacknowledged rest is ever dropped).
TEST(LinkSend, LongChatsThatCrossBothArrive) {
  struct Case {
    const char* name;
    std::size_t master, slave;  // characters of each side's chat
  } cases[] = {
      {"the shortest that go in parts", 1293, 1293},
      {"the master's last part as long as an acknowledgement", 1296, 2000},
      {"parts of 1300, 1300 and an empty rest", 2592, 1293},
      {"several parts each", 4000, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side master, slave;
    master.Up(true, "127.0.0.2");
    slave.Up(false, "127.0.0.1");
    const std::string masterText(c.master, 'm'), slaveText(c.slave, 's');
    master.link.SendChat(masterText);
    slave.link.SendChat(slaveText);
    ASSERT_TRUE(master.link.Sender().Waiting());
    ASSERT_TRUE(slave.link.Sender().Waiting());
    // Round by round, what each side sent reaches the other in order.
    for (int round = 0; round < 50; ++round) {
      const std::vector<std::string> fromMaster = std::exchange(master.transport.datagrams, {});
      const std::vector<std::string> fromSlave = std::exchange(slave.transport.datagrams, {});
      if (fromMaster.empty() && fromSlave.empty()) break;
      for (const std::string& d : fromMaster) slave.link.OnDatagram(d, "127.0.0.1");
      for (const std::string& d : fromSlave) master.link.OnDatagram(d, "127.0.0.2");
    }
    EXPECT_TRUE(master.sunk.log == std::vector<std::string>{"chat " + slaveText}) << Lengths(master.sunk.log);
    EXPECT_TRUE(slave.sunk.log == std::vector<std::string>{"chat " + masterText}) << Lengths(slave.sunk.log);
    EXPECT_FALSE(master.link.Sender().Waiting());
    EXPECT_FALSE(slave.link.Sender().Waiting());
    EXPECT_EQ(master.link.BadUdpBlocks() + slave.link.BadUdpBlocks(), 0u);
  }
}

// A part is acknowledged only where it is taken: the first of a block, each
// next one, its last; a part of a block dropped here is not, so its sender
// gives it up and notes it. A dropped block's texts are counted, each.
TEST(LinkReceive, OnlyPartsTakenAreAcknowledged) {
  const std::string block = MakeBlock(ChatMessage(std::string(3000, 'a')));
  const std::string first = block.substr(0, 1300), second = block.substr(1300, 1300), last = block.substr(2600);
  const std::string two = MakeBlock(ChatMessage(std::string(600, 'b')) + ChatMessage(std::string(700, 'c')));
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    int acks;
    std::vector<std::string> log;
  } cases[] = {
      {"each part", {first, second, last}, 3, {"chat " + std::string(3000, 'a')}},
      {"a status drops the block: its next part is not", {first, "6;1;0;1;", second, last}, 1, {"chat lost"}},
      {"a full datagram that begins no block", {second}, 0, {}},
      {"a whole block of a full datagram",
       {MakeBlock(ChatMessage(std::string(1292, 'w')))},
       1,
       {"chat " + std::string(1292, 'w')}},
      {"two texts in a block dropped", {two.substr(0, 1300), "6;1;0;1;"}, 1, {"chat lost", "chat lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.Up(false, "127.0.0.1");
    for (const std::string& d : c.datagrams) side.link.OnDatagram(d, "127.0.0.1");
    EXPECT_EQ(std::count(side.transport.datagrams.begin(), side.transport.datagrams.end(), kAcknowledgeDatagram),
              c.acks);
    EXPECT_TRUE(side.sunk.log == c.log) << Lengths(side.sunk.log);
  }
}

TEST(LinkReceive, Assembly) {
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    std::vector<std::string> blocks;
  } cases[] = {
      {"two blocks in one datagram", {"3;7;x2;9;"}, {"7;x", "9;"}},
      {"split block", {"5;2;a", "b;"}, {"2;ab;"}},
      {"bad count drops the datagram", {"x;2;9;", "2;9;"}, {"9;"}},
      {"bad count after a block", {"2;7;z;1;", "2;9;"}, {"7;", "9;"}},
      {"oversize count", {"70000;1;", "2;9;"}, {"9;"}},
      {"negative count", {"-2;9;", "2;7;"}, {"7;"}},
  };
  for (const auto& c : cases) {
    LinkAssembler assembler(kMaxUdpBlock);
    std::vector<std::string> got;
    for (const auto& d : c.datagrams) {
      for (auto& b : Blocks(assembler, d)) got.push_back(b);
    }
    EXPECT_EQ(got, c.blocks) << c.name;
  }
  LinkAssembler stale(kMaxUdpBlock);
  EXPECT_TRUE(Blocks(stale, "5;2;a", 100, 250).empty());
  EXPECT_TRUE(Blocks(stale, "b;", 351, 250).empty()) << "a partial block older than 250 ms is dropped";
  EXPECT_EQ(Blocks(stale, "2;9;", 400, 250), std::vector<std::string>{"9;"});
}

TEST(LinkReceive, MessagesReachTheirSinks) {
  struct Case {
    const char* name;
    bool master;
    std::string payload;
    std::vector<std::string> log;
  } cases[] = {
      {"frame from the slave", true, "3;2;0;1;7;1413;12;", {"log 1413 2 12 len 1", "elabora 1413"}},
      {"error event", true, "3;9;0;0;0;0;", {"log 0 9 0 len 0", "error frame"}},
      {"frame for the slave", false, "4;5;0;0;1541;0;", {"transmit 1541"}},
      {"type 3 on a slave", false, "3;2;0;0;1;0;", {}},
      {"length above 8", true, "3;2;0;9;1;1;1;1;1;1;1;1;1;5;0;", {}},
      {"chat cut at ;", true, "2;a;b;", {"chat a"}},
      {"pointer", false, "8;500;500;6;", {"pointer 500 500 6"}},
      {"pointer out of range", false, "8;1001;500;6;2;x;", {}},
      {"unknown type drops the rest", true, "12;2;a;", {}},
      {"bad field drops the rest", true, "2;a;3;x;2;b;", {"chat a"}},
      {"picture by UDP", true, "6;3;JPG2;z;", {}},
      {"picture larger than the block", true, "6;30;JPG", {}},
  };
  for (const auto& c : cases) {
    Side side;
    side.Up(c.master);
    side.link.OnDatagram(MakeBlock(c.payload), "127.0.0.2");
    EXPECT_EQ(side.sunk.log, c.log) << c.name;
  }
}

TEST(LinkReceive, MirrorRequestIsBoundedAndAnsweredByTcp) {
  Side side;
  side.Up(false);
  side.link.OnDatagram(MakeBlock("5;800;600;50;"), "127.0.0.2");
  ASSERT_EQ(side.transport.tcp.size(), 1u);
  EXPECT_EQ(side.transport.tcp[0], MakeBlock("6;1450;" + std::string(1450, 'J')));
  side.link.OnDatagram(MakeBlock("5;5000;600;50;"), "127.0.0.2");
  side.link.OnDatagram(MakeBlock("5;800;600;0;"), "127.0.0.2");
  EXPECT_EQ(side.transport.tcp.size(), 1u);
}

TEST(LinkPeers, OnlyThePeerIsHeard) {
  Side side;
  side.Up(true);
  side.link.OnDatagram(MakeBlock("2;hello;"), "127.0.0.3");
  side.link.OnDatagram(MakeBlock("1;1;0;"), "127.0.0.3");
  EXPECT_TRUE(side.sunk.log.empty());
  EXPECT_EQ(side.link.ForeignDatagrams(), 2u);
  EXPECT_TRUE(side.link.AcceptTcpFrom("127.0.0.2"));
  EXPECT_FALSE(side.link.AcceptTcpFrom("127.0.0.3"));
}

TEST(LinkPeers, APeerFromItsStatusNeedsTheUsersConsent) {
  for (const bool accept : {false, true}) {
    Side side;
    side.sunk.accept = accept;
    side.link.OnDatagram(MakeBlock("2;early;1;2;1;"), "127.0.0.2");
    EXPECT_EQ(side.sunk.log, std::vector<std::string>{}) << "nothing but a status before a peer is known";
    side.link.OnDatagram(MakeBlock("1;2;1;"), "127.0.0.2");
    EXPECT_EQ(side.link.Peer(), accept ? "127.0.0.2" : "");
    if (accept) {
      EXPECT_FALSE(side.link.master.load()) << "the opposite of the other side";
      EXPECT_EQ(side.sunk.log, (std::vector<std::string>{"accept? 127.0.0.2", "connect"}));
    } else {
      EXPECT_EQ(side.sunk.log, std::vector<std::string>{"accept? 127.0.0.2"});
    }
  }
}

// A side that says "not connected" (its last status, after its Stop) asks
// for no link: it is not taken for the peer, and the user is not asked, so
// the real peer's status is heard when it comes.
TEST(LinkPeers, ANotConnectedStatusTakesNoPeer) {
  Side side;
  side.link.OnDatagram(MakeBlock(StatusMessage(NotConnected, true)), "127.0.0.9");
  EXPECT_EQ(side.link.Peer(), "");
  EXPECT_TRUE(side.sunk.log.empty());
  side.link.OnDatagram(MakeBlock(StatusMessage(Requesting, true)), "127.0.0.2");
  EXPECT_EQ(side.link.Peer(), "127.0.0.2");
  EXPECT_EQ(side.sunk.log, (std::vector<std::string>{"accept? 127.0.0.2", "connect"}));
}

// A sender that opens a block every 200 ms, before a peer is taken, holds
// nothing open past its own datagram, even when it forges the expected
// peer's own address: the real peer's statuses, 50 ms apart, are read as
// statuses from the first on, and after it is taken another address's noise
// is foreign.
TEST(LinkPeers, ANoisySenderDoesNotHoldOffThePeer) {
  struct Case {
    const char* name;
    std::string noise;
  } cases[] = {
      {"a header beyond one datagram", "65000;"},
      {"a header within one", "1200;"},
      {"a header and the start of its block", "1200;1;2;"},
      {"the start of a status", "8;1;2;"},
  };
  const std::string status = MakeBlock(StatusMessage(Requesting, true));
  for (const auto& c : cases) {
    for (const char* noiseFrom : {"127.0.0.9", "127.0.0.2"}) {
      SCOPED_TRACE(std::string(c.name) + " from " + noiseFrom);
      Side side;
      int asked = -1;
      for (int tick = 0; tick < 40 && asked < 0; ++tick) {
        side.now += 50;
        if (tick % 4 == 0) side.link.OnDatagram(c.noise, noiseFrom);
        side.link.OnDatagram(status, "127.0.0.2");
        if (!side.link.Peer().empty()) asked = tick;
      }
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(side.link.Peer(), "127.0.0.2");
      EXPECT_EQ(side.sunk.log, (std::vector<std::string>{"accept? 127.0.0.2", "connect"}));
      if (std::string(noiseFrom) == "127.0.0.2") continue;  // the peer's address is the peer's from now on

      side.link.keepAlive = 0;
      side.now += 50;
      side.link.OnDatagram(c.noise, noiseFrom);
      side.link.OnDatagram(status, "127.0.0.2");
      EXPECT_EQ(side.link.keepAlive, kKeepAlive);
      EXPECT_EQ(side.link.ForeignDatagrams(), 1u);
    }
  }
}

// Until a peer is taken nothing of a datagram outlives it: a status comes
// whole in one datagram or is not heard, however many senders leave a
// block unfinished, and a block longer than a datagram is a bad count.
TEST(LinkPeers, UntilAPeerIsTakenEachDatagramIsReadOnItsOwn) {
  Side side;
  const std::string status = MakeBlock(StatusMessage(Requesting, true));  // "6;1;2;1;"
  side.link.OnDatagram(status.substr(0, 4), "127.0.0.2");
  side.link.OnDatagram(status.substr(4), "127.0.0.2");  // "2;1;": a block "1;" of its own, no status
  EXPECT_TRUE(side.sunk.log.empty()) << "a status split over two datagrams";

  const auto invented = [](int n) { return "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); };
  for (int n = 0; n < 1000; ++n) side.link.OnDatagram(status.substr(0, 4), invented(n));
  side.link.OnDatagram(status, invented(999));
  EXPECT_EQ(side.sunk.log, (std::vector<std::string>{"accept? " + invented(999), "connect"}));

  Side other;
  other.link.OnDatagram(std::to_string(kDatagramBytes + 1) + ";1;", "10.2.0.1");
  EXPECT_EQ(other.link.BadUdpBlocks(), 1u) << "a stranger's block beyond one datagram";
}

// Before a peer is taken a stranger's datagram is read block by block only
// while a status in it takes the peer: a block that takes none ends it,
// however much follows. Once a status takes the peer, the rest of its block
// and of its datagram are the peer's.
TEST(LinkPeers, AStrangersDatagramIsReadUntilABlockTakesNoPeer) {
  constexpr std::size_t kLargest = 65507;  // a UDP datagram's payload at most
  const std::string status = MakeBlock(StatusMessage(Requesting, true));
  std::string tiny;  // "1;7": a block that is no message
  while (tiny.size() + 3 + status.size() + 2 <= kLargest) tiny += "1;7";
  struct Case {
    const char* name;
    std::string datagram;
    bool accept;
    std::vector<std::string> log;
    std::uint32_t foreign, bad;
  } cases[] = {
      {"the largest datagram of tiny blocks, a status at its end", tiny + status, true, {}, 0, 0},
      {"tiny blocks, a bad count at the end", tiny + "x;", true, {}, 0, 0},
      {"a chat, then a status", MakeBlock("2;early;") + status, true, {}, 1, 0},
      {"a status refused, then more", status + status + "x;", false, {"accept? 127.0.0.9"}, 1, 0},
      {"a status taken, then a chat in its block",
       MakeBlock(StatusMessage(Requesting, true) + "2;hi;"),
       true,
       {"accept? 127.0.0.9", "connect", "chat hi"},
       0,
       0},
      {"a status taken, then blocks of the peer's",
       status + MakeBlock("2;hi;") + "1;7" + MakeBlock("2;ho;"),
       true,
       {"accept? 127.0.0.9", "connect", "chat hi", "chat ho"},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.sunk.accept = c.accept;
    side.link.OnDatagram(c.datagram, "127.0.0.9");
    EXPECT_EQ(side.sunk.log, c.log);
    EXPECT_EQ(side.link.ForeignDatagrams(), c.foreign);
    EXPECT_EQ(side.link.BadUdpBlocks(), c.bad);
  }
}

// The largest datagram packed with the smallest blocks, or one block with
// the most messages, is read to its end from the peer: every block and
// every message reaches the link.
TEST(LinkReceive, ThePeersDatagramOfTensOfThousandsOfBlocksIsReadWhole) {
  constexpr std::size_t kLargest = 65507;  // a UDP datagram's payload at most
  std::string chatBlocks;  // "4;2;c;" each: a chat that reaches the window
  std::size_t chatBlockCount = 0;
  for (; chatBlocks.size() + 6 <= kLargest; ++chatBlockCount) chatBlocks += "4;2;c;";
  std::string messages;  // one block of "2;m;" messages
  std::size_t messageCount = 0;
  for (; messages.size() + 4 + 6 <= kLargest; ++messageCount) messages += "2;m;";
  const struct Case {
    const char* name;
    std::string datagram;
    std::size_t chats;
  } cases[] = {
      {"blocks of one chat each", chatBlocks, chatBlockCount},
      {"one block of chats", MakeBlock(messages), messageCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", from the peer");
    Side side;
    side.Up(true);
    side.link.OnDatagram(c.datagram, "127.0.0.2");
    ASSERT_EQ(side.sunk.log.size(), c.chats);
    EXPECT_EQ(side.sunk.log.front(), side.sunk.log.back());
    EXPECT_EQ(side.link.BadUdpBlocks(), 0u);
  }
}

TEST(LinkTick, RolesAndKeepAlive) {
  struct Case {
    bool master, otherMaster;
    int state;
  } cases[] = {{true, false, Connected}, {false, true, Connected}, {true, true, InvalidConfiguration},
               {false, false, InvalidConfiguration}};
  for (const auto& c : cases) {
    Side side;
    side.link.Connect("127.0.0.2", c.master);
    side.link.StatusTimerTimer();
    EXPECT_EQ(side.link.ownState.load(), Requesting) << "no status yet";
    side.link.OnDatagram(MakeBlock(StatusMessage(Requesting, c.otherMaster)), "127.0.0.2");
    side.link.StatusTimerTimer();
    EXPECT_EQ(side.link.ownState.load(), Requesting) << "the TCP link is not up";
    side.link.TcpUp();
    side.link.StatusTimerTimer();
    EXPECT_EQ(side.link.ownState.load(), c.state);
    EXPECT_EQ(side.sunk.log.back() == "link up", c.master && c.state == Connected);
  }
}

TEST(LinkTick, StatusRequestFromThe40thSilentTickGivingUpAtThe61st) {
  Side side;
  side.Up(true);
  side.link.OnDatagram(MakeBlock(StatusMessage(Connected, false)), "127.0.0.2");
  auto requests = [&side] {
    int n = 0;
    for (const auto& d : side.transport.datagrams) n += d.find("7;") != std::string::npos;
    return n;
  };
  for (int tick = 1; tick <= 39; ++tick) side.link.StatusTimerTimer();
  EXPECT_EQ(requests(), 0);
  side.link.StatusTimerTimer();
  EXPECT_EQ(requests(), 1);
  for (int tick = 41; tick <= 60; ++tick) side.link.StatusTimerTimer();
  EXPECT_EQ(side.link.ownState.load(), Connected);
  side.link.StatusTimerTimer();
  EXPECT_EQ(side.link.ownState.load(), Requesting);
  EXPECT_EQ(side.link.otherStatusText, "no communication");
  EXPECT_EQ(side.sunk.log.back(), "master lost");
}

// Status requests from the peer's address, which anyone can forge: a
// datagram of thousands makes one answer, more in the same tick wait for
// the next tick, which answers all of them with one status. With the timer
// stopped a request within 50 ms of the last status goes unanswered, and
// one after them is answered at once.
TEST(LinkTick, StatusRequestsAreAnsweredOnceATick) {
  std::string oneBlock;  // one block of requests that fills the largest datagram
  while (oneBlock.size() + 2 + 6 <= 65507) oneBlock += "7;";
  std::string manyBlocks;  // a datagram of 1300 bytes of blocks of one request
  while (manyBlocks.size() + 4 <= kDatagramBytes) manyBlocks += "2;7;";
  const struct Case {
    const char* name;
    std::string datagram;
  } cases[] = {{"one block of requests", MakeBlock(oneBlock)}, {"blocks of one request", manyBlocks}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    side.Up(true);
    const std::string status = StatusMessage(Connected, true);
    const auto answers = [&side, &status] {
      int n = 0;
      for (const auto& d : side.transport.datagrams) n += d.find(status) != std::string::npos;
      return n;
    };
    side.now += kTickMs;
    side.link.StatusTimerTimer();
    ASSERT_EQ(answers(), 0);

    side.link.OnDatagram(c.datagram, "127.0.0.2");
    EXPECT_EQ(answers(), 1) << "one answer for the datagram";
    side.link.OnDatagram(c.datagram, "127.0.0.2");
    EXPECT_EQ(answers(), 1) << "the same tick";
    EXPECT_TRUE(side.link.StatusRequestPending());
    side.now += kTickMs;
    side.link.StatusTimerTimer();
    EXPECT_EQ(answers(), 2) << "the next tick answers what waited";
    EXPECT_FALSE(side.link.StatusRequestPending());
    side.now += kTickMs;
    side.link.StatusTimerTimer();
    EXPECT_EQ(answers(), 2) << "nothing was asked since";

    // Stopped: the last tick sends a status, and the timer stands still.
    side.link.Stop();
    side.now += kTickMs;
    side.link.StatusTimerTimer();
    const std::string stopped = StatusMessage(NotConnected, true);
    const auto stoppedAnswers = [&side, &stopped] {
      int n = 0;
      for (const auto& d : side.transport.datagrams) n += d.find(stopped) != std::string::npos;
      return n;
    };
    const int before = stoppedAnswers();
    side.link.OnDatagram(c.datagram, "127.0.0.2");
    EXPECT_EQ(stoppedAnswers(), before) << "within 50 ms of the last status";
    side.now += kTickMs;
    side.link.OnDatagram(c.datagram, "127.0.0.2");
    side.link.OnDatagram(c.datagram, "127.0.0.2");
    EXPECT_EQ(stoppedAnswers(), before + 1) << "50 ms on: one answer";
  }
}

TEST(LinkTick, RateConvergesTo20) {
  Side side;
  side.Up(true);
  side.link.StatusTimerTimer();
  EXPECT_EQ(side.link.rateText, "0Kb/s");
  for (int tick = 0; tick < 400; ++tick) {
    side.link.OnDatagram(std::string(1020, ' '), "127.0.0.2");  // counted, then dropped as a bad count
    side.link.StatusTimerTimer();
  }
  EXPECT_EQ(side.link.rateText, "20Kb/s");
}

// The frames each side sends the other through the link, mirror images:
// the slave forwards the frames its bus receives, the master queues the frames
// its program transmits (from any thread). Only a connected side of the
// right kind sends, with one flush scheduled for the frames collected
// before it.
TEST(LinkForward, OnlyAConnectedSideOfTheRightKindSendsItsFrames) {
  CanFrame received;
  received.identifier = 0x185;
  CanFrame transmitted;
  transmitted.identifier = 0x605;
  transmitted.length = 1;
  transmitted.data[0] = 0x40;
  struct Case {
    const char* what;
    bool fromMaster;  // the side that sends these frames
    std::function<void(Side&)> queueTwo;
    std::string block;
  } cases[] = {
      {"slave forwards", false,
       [&](Side& side) {
         side.link.ForwardFrameToMaster(received, 2, 7);
         side.link.ForwardFrameToMaster(received, 2, 8);
       },
       "3;2;0;0;389;7;3;2;0;0;389;8;"},
      {"master queues", true,
       [&](Side& side) {
         side.link.QueueMasterFrame(transmitted, 5, 0);
         side.link.QueueMasterFrame(transmitted, 5, 0);
       },
       "4;5;0;1;64;1541;0;4;5;0;1;64;1541;0;"},
  };
  for (const Case& c : cases) {
    for (const bool master : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (master ? ", on the master" : ", on the slave"));
      const bool sends = master == c.fromMaster;
      Side side;
      side.Up(master);
      int scheduled = 0;
      side.link.scheduleFlush = [&scheduled] { ++scheduled; };
      c.queueTwo(side);
      EXPECT_EQ(scheduled, sends ? 1 : 0) << "one flush for frames collected before it";
      side.link.Sender().FlushUdpBuffer();
      if (sends) {
        ASSERT_EQ(side.transport.datagrams.size(), 1u);
        EXPECT_EQ(side.transport.datagrams[0], MakeBlock(c.block));
      } else {
        EXPECT_TRUE(side.transport.datagrams.empty());
      }
    }
  }
}

// Messages that collect while the sending waits go out, once it may, as whole
// blocks of one datagram each, without acknowledgements; beyond a bound they
// are dropped and counted.
TEST(LinkSend, QueuedMessagesGoAsWholeOneDatagramBlocks) {
  Side side;
  auto& sender = side.link.Sender();
  sender.AppendUdp(ChatMessage(std::string(2000, 'y')));
  sender.FlushUdpBuffer();  // waits for its acknowledgement
  const std::string message = FrameMessage(SlaveFrame, 1, CanFrame{}, 0);
  std::size_t taken = 0;
  while (sender.DroppedMessages() == 0) {
    sender.AppendUdp(message);
    ++taken;
  }
  --taken;  // the one that found the bound
  EXPECT_GT(taken * message.size(), kMaxUdpBlock) << "more than one block's worth waited";
  sender.Acknowledged();
  sender.FlushUdpBuffer();  // the rest of the chat
  sender.Acknowledged();
  sender.FlushUdpBuffer();  // every queued block
  EXPECT_FALSE(sender.Waiting());

  LinkAssembler receiver(kMaxUdpBlock);
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < side.transport.datagrams.size(); ++i) {
    const std::string& d = side.transport.datagrams[i];
    if (i > 0) {
      EXPECT_LT(d.size(), kDatagramBytes);
    }
    for (std::string& b : Blocks(receiver, d)) blocks.push_back(std::move(b));
  }
  EXPECT_EQ(receiver.Errors(), 0u);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0], ChatMessage(std::string(2000, 'y')));
  std::size_t frames = 0;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].size() % message.size(), 0u) << "whole messages only";
    frames += blocks[i].size() / message.size();
  }
  EXPECT_EQ(frames, taken);
}

// A picture is taken only by TCP, while one is asked for, and is handed on
// with the size asked; one that does not decode drops the rest of its block.
TEST(LinkReceive, APictureIsTakenOnlyByTcpWhenAskedAtTheSizeAsked) {
  Side side;
  side.Up(true);
  side.link.mirrorTicked = true;
  side.link.mirrorOuterWidth = 640;
  side.link.mirrorOuterHeight = 480;
  side.link.StatusTimerTimer();  // the request
  ASSERT_EQ(side.link.mirrorTag, 2);
  const std::string picture = MakeBlock("6;3;abc2;after;");
  side.link.OnTcpData(picture);
  EXPECT_EQ(side.sunk.log, (std::vector<std::string>{"picture 3 640x480", "chat after"}));
  EXPECT_EQ(side.link.mirrorTag, 4);

  struct Case {
    const char* name;
    int tag;  // 2: asked
    bool byUdp;
    bool good;
    std::vector<std::string> log;
  } cases[] = {
      {"not asked", 4, false, true, {}},
      {"by UDP", 2, true, true, {}},
      {"asked, does not decode", 2, false, false, {"picture 3 640x480"}},
  };
  std::uint32_t bad = 0;
  for (const auto& c : cases) {
    side.sunk.log.clear();
    side.link.mirrorTag = c.tag;
    side.sunk.pictureGood = c.good;
    if (c.byUdp)
      side.link.OnDatagram(picture, "127.0.0.2");
    else
      side.link.OnTcpData(picture);
    EXPECT_EQ(side.sunk.log, c.log) << c.name;
    EXPECT_EQ(side.link.BadPictures(), ++bad) << c.name;
  }
  EXPECT_EQ(side.link.mirrorTag, 0) << "a picture that failed is asked for again";
}

// A picture asked for when the link is lost or stopped never comes: once
// linked again, the mirror asks anew.
TEST(LinkTick, APictureAskedForWhenTheLinkEndsIsAskedForAnewOnceLinkedAgain) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "keep-alive lost");
    Side side;
    side.Up(true);
    side.link.mirrorTicked = true;
    side.link.StatusTimerTimer();
    ASSERT_EQ(side.link.mirrorTag, 2);
    if (stop) {
      side.link.Stop();
    } else {
      while (side.link.ownState.load() == Connected) side.link.StatusTimerTimer();
    }
    side.Up(true);
    side.link.StatusTimerTimer();
    EXPECT_EQ(side.link.mirrorTag, 2);
    EXPECT_TRUE(std::any_of(side.transport.datagrams.begin(), side.transport.datagrams.end(),
                            [](const std::string& d) { return d.find("5;") != std::string::npos; }))
        << "a mirror request went";
  }
}

// Requests that come faster than pictures go out are not all served: the
// latest waits for the tick, for the last picture to leave, and for as long
// as the last capture took.
TEST(LinkReceive, OneMirrorRequestIsServedAtATime) {
  Side side;
  side.Up(false);
  side.sunk.captureMs = 100;
  std::string many;
  for (int i = 1; i <= 20; ++i) many += MirrorRequestMessage(800, 600 + i, 100);
  side.link.OnDatagram(MakeBlock(many), "127.0.0.2");
  for (int i = 0; i < 20; ++i) side.link.OnDatagram(MakeBlock(MirrorRequestMessage(800, 700 + i, 100)), "127.0.0.2");
  ASSERT_EQ(side.transport.tcp.size(), 1u) << "the first at once";
  EXPECT_TRUE(side.link.MirrorRequestPending());

  side.now += 50;
  side.link.StatusTimerTimer();
  EXPECT_EQ(side.transport.tcp.size(), 1u) << "the capture took 100 ms: 100 ms of rest";
  side.now += 50;
  side.transport.tcpIdle = false;
  side.link.StatusTimerTimer();
  EXPECT_EQ(side.transport.tcp.size(), 1u) << "the last picture is still on its way";
  side.transport.tcpIdle = true;
  side.now += 50;
  side.link.StatusTimerTimer();
  ASSERT_EQ(side.transport.tcp.size(), 2u);
  EXPECT_EQ(side.transport.tcp[1], MakeBlock("6;1619;" + std::string(800 + 719 + 100, 'J'))) << "the latest request";
  EXPECT_FALSE(side.link.MirrorRequestPending());
  for (int i = 0; i < 5; ++i) {
    side.now += 250;
    side.link.StatusTimerTimer();
  }
  EXPECT_EQ(side.transport.tcp.size(), 2u) << "nothing more was asked";
}

}  // namespace
