// The remote calibration menu against a small fake controller that answers
// each request frame: the list scan, start, texts, keys, stop, and the
// time-outs and stops that keep the menu from stalling.

#include "diagnostics/service/rmenu_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/reply_processor.h"

namespace {

// One calibration entry as the fake controller holds it: name, title and the two text lines are
// sent back as text replies, and status is sent back as a word whose top bit is cleared after its
// first read.
struct Service {
  std::string name, title, line1, line2;
  std::uint16_t status = 0;
};

// Answers the menu's requests; replies wait in a queue until Deliver, as the
// receive thread would hand them over between ticks.
struct FakeController {
  // Answer to the count read (index 0x5FE0, sub-index 4); a count of 0 makes the menu find nothing
  // to list.
  std::uint16_t count = 3;
  std::map<std::uint16_t, Service> services = {
      {0x5F01, {"Pedal", "Pedal cal.", "Press OK", "0"}},
      {0x5F02, {"Steer", "Steering cal.", "Turn left", "12"}},
      {0x5F03, {"Brake", "Brake cal.", "Release", "7"}},
  };
  bool silent = false;
  // Only one reply is ever dropped: the first request whose 1-based position in sent exceeds
  // loseAfter, guarded by dropped staying 0.
  int loseAfter = -1;  // replies to drop from this request on (-1: none)
  int dropped = 0;
  std::vector<std::vector<std::uint8_t>> sent;  // request data bytes
  std::vector<std::uint16_t> keyWords;
  std::deque<SdoReplyRecord> replies;

  // std::map keeps keys in ascending order, so k = 0 gives 0x5F01 and k = 2 gives 0x5F03, the
  // order the scan lists them.
  std::uint16_t IndexOf(std::uint8_t k) const {
    auto it = services.begin();
    std::advance(it, k);
    return it->first;
  }

  // Builds the frame for the step the menu asks for, records its eight data bytes, then queues a
  // reply unless silent or losing one. Command byte 0x22 is taken as a key-word write, which gets
  // a 0x60 reply. Any other command is a read, answered 0x4B with a word or 0x41 with a text.
  void OnRequest(unsigned step) {
    CanFrame frame;
    ASSERT_TRUE(rmenu::RMenuBuildSdoRequest(frame, step));
    ASSERT_EQ(frame.length, 8);
    sent.emplace_back(frame.data, frame.data + 8);
    if (silent) return;
    if (loseAfter >= 0 && static_cast<int>(sent.size()) > loseAfter && dropped == 0) {
      ++dropped;  // one reply lost
      return;
    }
    SdoReplyRecord r;
    // Index is little-endian in bytes 1 and 2, so the bytes 0x02 0x5F give 0x5F02.
    r.index = static_cast<std::uint16_t>(frame.data[1] | frame.data[2] << 8);
    r.subIndex = frame.data[3];
    if (frame.data[0] == 0x22) {
      r.command = 0x60;
      keyWords.push_back(static_cast<std::uint16_t>(frame.data[4] | frame.data[5] << 8));
      replies.push_back(r);
      return;
    }
    r.command = 0x4B;
    auto word = [&r](std::uint16_t v) {
      r.data[0] = static_cast<std::uint8_t>(v);
      r.data[1] = static_cast<std::uint8_t>(v >> 8);
      r.length = 2;
    };
    auto text = [&r](const std::string& t) {
      r.command = 0x41;
      for (std::size_t i = 0; i < t.size(); ++i) r.data[i] = static_cast<std::uint8_t>(t[i]);
      r.length = static_cast<std::uint8_t>(t.size());
    };
    // Sub-indices from 5 on map to list entries: sub-index 6 is entry 1, which is 0x5F02.
    if (r.index == 0x5FE0) {
      if (r.subIndex == 4) word(count);
      else word(IndexOf(static_cast<std::uint8_t>(r.subIndex - 5)));
    } else {
      Service& s = services.at(r.index);
      switch (r.subIndex) {
        case 1: text(s.name); break;
        case 4:
          word(s.status);
          // Clearing bit 15 makes a status such as 0x8005 read back as 0x0005 from the second read
          // on.
          s.status &= 0x7FFF;  // the texts were announced once
          break;
        case 6: text(s.title); break;
        case 7: text(s.line1); break;
        case 8: text(s.line2); break;
      }
    }
    replies.push_back(r);
  }
  // Hands replies over in the order the requests went out, after the step that sent them, so the
  // menu sees each answer on its next step.
  void Deliver() {
    while (!replies.empty()) {
      rmenu::RMenuHandleSdoReply(replies.front());
      replies.pop_front();
    }
  }
};

class RMenuTest : public ::testing::Test {
 protected:
  // Reset comes first so state from an earlier test cannot leak in. The hooks tie the menu to this
  // fixture: ready gates all sending, send feeds the fake, and endOperation counts hand-backs.
  void SetUp() override {
    rmenu::ResetForTest();
    rmenu::MenuHooks hooks;
    hooks.ready = [this] { return ready; };
    hooks.send = [this](unsigned step) { fake.OnRequest(step); };
    hooks.endOperation = [this] { ++ended; };
    rmenu::SetMenuHooks(hooks);
    rmenu::FormShow();
  }
  void TearDown() override { rmenu::ResetForTest(); }

  // Each tick is 10 ms of menu time. The order is step, take any refreshed screen, then deliver
  // replies. Rows are replaced only when a screen carries them, so the last list shown stays in
  // rows.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      now += 10;
      rmenu::ServiceManagerStep(now);
      if (auto screen = rmenu::RefreshServiceGui()) {
        last = *screen;
        if (screen->rows) rows = *screen->rows;
      }
      fake.Deliver();
    }
  }
  // The list scan of the fake's services, then the second one started.
  void ScanAndStartSecond() {
    // Twenty ticks (200 ms) cover the seven-request scan of three services with room to spare.
    // Index 1 is Steer, 0x5F02.
    Tick(20);
    ASSERT_TRUE(rmenu::SelectService(1));
    rmenu::StartService();
    Tick(3);
  }
  std::vector<std::uint8_t> LastSent() const { return fake.sent.back(); }

  FakeController fake;
  bool ready = true;
  int ended = 0;
  std::uint32_t now = 1000;
  rmenu::MenuScreen last;
  std::vector<std::string> rows;
};

TEST_F(RMenuTest, RequestFramesOfEachStep) {
  ScanAndStartSecond();  // k = 0, the second service selected
  using Bytes = std::vector<std::uint8_t>;
  const std::pair<unsigned, Bytes> cases[] = {
      {0, {0x43, 0xE0, 0x5F, 4, 0, 0, 0, 0}},    {1, {0x43, 0xE0, 0x5F, 5, 0, 0, 0, 0}},
      {2, {0x43, 0x01, 0x5F, 1, 0, 0, 0, 0}},    {3, {0x43, 0x02, 0x5F, 4, 0, 0, 0, 0}},
      {4, {0x22, 0x02, 0x5F, 5, 0x00, 0x40, 0, 0}}, {5, {0x43, 0x02, 0x5F, 6, 0, 0, 0, 0}},
      {6, {0x43, 0x02, 0x5F, 7, 0, 0, 0, 0}},    {7, {0x43, 0x02, 0x5F, 8, 0, 0, 0, 0}},
  };
  for (const auto& [step, bytes] : cases) {
    CanFrame frame;
    ASSERT_TRUE(rmenu::RMenuBuildSdoRequest(frame, step)) << step;
    EXPECT_EQ(Bytes(frame.data, frame.data + 8), bytes) << step;
  }
  // Step 8 builds no frame, and the false return must leave the caller's frame as it was, checked
  // through length 3.
  CanFrame untouched;
  untouched.length = 3;
  EXPECT_FALSE(rmenu::RMenuBuildSdoRequest(untouched, 8));
  EXPECT_EQ(untouched.length, 3);
}

TEST_F(RMenuTest, ScanListsTheServicesInOrder) {
  Tick(20);
  using Bytes = std::vector<std::uint8_t>;
  ASSERT_GE(fake.sent.size(), 7u);
  // Order: count, then for each k the entry read (sub-index 5 + k) followed by that entry's name
  // read.
  const Bytes expected[] = {
      {0x43, 0xE0, 0x5F, 4, 0, 0, 0, 0}, {0x43, 0xE0, 0x5F, 5, 0, 0, 0, 0}, {0x43, 0x01, 0x5F, 1, 0, 0, 0, 0},
      {0x43, 0xE0, 0x5F, 6, 0, 0, 0, 0}, {0x43, 0x02, 0x5F, 1, 0, 0, 0, 0}, {0x43, 0xE0, 0x5F, 7, 0, 0, 0, 0},
      {0x43, 0x03, 0x5F, 1, 0, 0, 0, 0},
  };
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(fake.sent[i], expected[i]) << i;
  EXPECT_EQ(fake.sent.size(), 7u) << "nothing more before Start";
  EXPECT_EQ(rows, (std::vector<std::string>{"Pedal", "Steer", "Brake"}));
  EXPECT_EQ(last.title, "No calibration sel.");
  EXPECT_EQ(last.line1, "Select a calibration");
}

TEST_F(RMenuTest, StartReadsTextsAndKeysAreSentThenReleased) {
  // Bit 15 announces new texts, and the low bits enable keys: 0x8005 sets bits 0 and 2, so keys 0
  // and 2 are enabled.
  fake.services[0x5F02].status = 0x8005;  // texts changed, keys 0 and 2
  ScanAndStartSecond();
  ASSERT_FALSE(fake.keyWords.empty());
  EXPECT_EQ(fake.keyWords[0], 0x4000);
  Tick(10);
  EXPECT_EQ(last.title, "Steering cal.");
  EXPECT_EQ(last.line1, "Turn left");
  EXPECT_EQ(last.line2, "12");
  EXPECT_EQ(last.keyEnabled, (std::array<bool, 6>{true, false, true, false, false, false}));
  rmenu::KeyUp(2, now);
  Tick(10);
  ASSERT_GE(fake.keyWords.size(), 3u);
  // Key 2 adds bit 2 to the base word: 0x4000 | 0x0004 = 0x4004.
  EXPECT_EQ(fake.keyWords[1], 0x4004);
  EXPECT_EQ(fake.keyWords.back(), 0x4000);  // released 20 ms later, and sent again
  // A disabled key never goes out.
  const std::size_t before = fake.keyWords.size();
  rmenu::KeyUp(1, now);
  Tick(10);
  // Mask 0x3F covers the six key bits, so a disabled key press shows up as no bit set in any later
  // word.
  for (std::size_t i = before; i < fake.keyWords.size(); ++i) EXPECT_EQ(fake.keyWords[i] & 0x3F, 0) << i;
  rmenu::StopService();
  Tick(5);
  EXPECT_EQ(fake.keyWords.back(), 0x8000);
}

TEST_F(RMenuTest, NotAvailableCases) {
  struct Case {
    const char* name;
    bool silent;
    std::uint16_t count;
  } cases[] = {{"no answer", true, 3}, {"no services", false, 0}};
  for (const auto& c : cases) {
    // Resets the menu and re-installs hooks for each case, since both cases share one test.
    SetUp();
    fake = {};
    rows.clear();
    last = {};
    fake.silent = c.silent;
    fake.count = c.count;
    Tick(1);
    // Two hundred ticks are 2 s, the repeat delay, so a silent fake has seen exactly two requests.
    // Another 2 s passes with no answer before the menu gives up.
    Tick(200);  // 2 s: the request went out once more
    if (c.silent) {
      EXPECT_EQ(fake.sent.size(), 2u) << c.name;
      Tick(200);
    }
    EXPECT_EQ(rmenu::Read().manager.state, rmenu::NotAvailable) << c.name;
    EXPECT_EQ(rows, std::vector<std::string>{"Not available!"}) << c.name;
    EXPECT_FALSE(last.gridEnabled) << c.name;
    EXPECT_EQ(last.line1, "No calibrations") << c.name;
  }
}

TEST_F(RMenuTest, ALostReplyIsRepeatedOnce) {
  // sent.size() reaches 4 at the fourth request, the read of entry 1 at sub-index 6, so that reply
  // is dropped.
  fake.loseAfter = 3;  // the reply to the fourth request (an index read) is lost
  Tick(20);
  EXPECT_TRUE(rows.empty());
  Tick(200);  // 2 s later the same request goes again
  // The repeat is byte for byte the lost request, sent as the fifth frame.
  EXPECT_EQ(fake.sent[3], fake.sent[4]);
  Tick(20);
  EXPECT_EQ(rows, (std::vector<std::string>{"Pedal", "Steer", "Brake"}));
}

TEST_F(RMenuTest, CountIsCappedAndEntriesStayInsideTheList) {
  fake.silent = true;
  Tick(1);
  SdoReplyRecord count;
  // A silent fake leaves the list empty, so this hand-made count of 0xFFFF is the only one the
  // menu sees, and the list is capped at 251 entries.
  count.command = 0x4B;
  count.index = 0x5FE0;
  count.subIndex = 4;
  count.data[0] = 0xFF;
  count.data[1] = 0xFF;
  EXPECT_TRUE(rmenu::RMenuHandleSdoReply(count));
  Tick(1);
  EXPECT_EQ(rmenu::Read().manager.list.size(), 251u);
  SdoReplyRecord outside = count;
  // Sub-index 255 minus 5 is entry 250, the last index of a 251-entry list.
  outside.subIndex = 255;  // entry 250: the last one
  outside.data[0] = 0x01;
  outside.data[1] = 0x5F;
  EXPECT_TRUE(rmenu::RMenuHandleSdoReply(outside));
  EXPECT_EQ(rmenu::Read().manager.list.back().object, 0x5F01);
  // A second count reply changes no list size the hook writes into.
  count.data[0] = 2;
  count.data[1] = 0;
  rmenu::RMenuHandleSdoReply(count);
  EXPECT_TRUE(rmenu::RMenuHandleSdoReply(outside));
  EXPECT_EQ(rmenu::Read().manager.list.size(), 251u);
}

TEST_F(RMenuTest, RepliesTakenOrPassedOn) {
  Tick(20);
  struct Case {
    std::uint8_t command;
    std::uint16_t index;
    std::uint8_t sub;
    bool taken;
  } cases[] = {
      {0x4B, 0x5FE0, 4, true},  {0x80, 0x5FE0, 4, false}, {0x60, 0x5FE0, 4, false},
      {0x4B, 0x5F02, 9, true},  {0x80, 0x5F02, 4, true},  {0x4B, 0x1018, 1, false},
  };
  for (const auto& c : cases) {
    SdoReplyRecord r;
    r.command = c.command;
    r.index = c.index;
    r.subIndex = c.sub;
    r.data[0] = 3;
    EXPECT_EQ(rmenu::RMenuHandleSdoReply(r), c.taken) << std::hex << c.command << " " << c.index;
  }
}

TEST_F(RMenuTest, CloseStopsARunningServiceThenGivesTheOperationBack) {
  ScanAndStartSecond();
  Tick(5);
  // While a service runs, close returns false and sends the stop word first. The operation is
  // handed back only after the stop's reply comes in.
  EXPECT_FALSE(rmenu::FormClose(now));
  EXPECT_EQ(ended, 0);
  Tick(5);
  EXPECT_EQ(fake.keyWords.back(), 0x8000);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(rmenu::Closing());
  EXPECT_TRUE(rmenu::Read().manager.list.empty());
}

TEST_F(RMenuTest, CloseGivesUpWaitingForTheStopAfterHalfASecond) {
  ScanAndStartSecond();
  Tick(5);
  fake.silent = true;
  EXPECT_FALSE(rmenu::FormClose(now));
  // Forty-nine ticks are 490 ms, still inside the half-second wait. Two more pass 500 ms and the
  // close gives up.
  Tick(49);
  EXPECT_EQ(ended, 0);
  Tick(2);
  EXPECT_EQ(ended, 1);
}

TEST_F(RMenuTest, CloseWithoutAServiceIsImmediate) {
  Tick(20);
  EXPECT_TRUE(rmenu::FormClose(now));
  EXPECT_EQ(ended, 1);
}

TEST_F(RMenuTest, AnOperationEndedUnderTheMenuShowsNotAvailable) {
  ScanAndStartSecond();
  Tick(5);
  const std::size_t sent = fake.sent.size();
  // With ready false, the next step shows the list as not available and nothing more is sent.
  ready = false;  // the engine ended the operation (an abort, a lost connection)
  Tick(1);
  EXPECT_EQ(rows, std::vector<std::string>{"Not available!"});
  EXPECT_FALSE(last.gridEnabled);
  Tick(5);
  EXPECT_EQ(fake.sent.size(), sent);
  // Closing then sends nothing and gives the operation back at once.
  EXPECT_TRUE(rmenu::FormClose(now));
  EXPECT_EQ(ended, 1);
}

TEST_F(RMenuTest, ACloseWaitingForItsStopEndsWhenTheOperationGoes) {
  ScanAndStartSecond();
  Tick(5);
  fake.silent = true;
  EXPECT_FALSE(rmenu::FormClose(now));
  ready = false;
  Tick(1);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(rmenu::Closing());
}

TEST_F(RMenuTest, NothingGoesOutBeforeTheOperationIsCurrent) {
  // Three seconds not ready must send nothing at all, not even the count read.
  ready = false;
  Tick(300);
  EXPECT_TRUE(fake.sent.empty());
  ready = true;
  Tick(20);
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(RMenuTest, StartAgainAfterStop) {
  ScanAndStartSecond();
  Tick(5);
  rmenu::StopService();
  Tick(5);
  EXPECT_EQ(fake.keyWords.back(), 0x8000);
  // Start must send the base key word 0x4000 again after a stop's 0x8000.
  rmenu::StartService();
  Tick(5);
  EXPECT_EQ(fake.keyWords.back(), 0x4000);
}

// Replies handed over by a receive thread of their own while the steps run:
// the hook and the step share the records under the menu's lock.
TEST_F(RMenuTest, RepliesFromAnotherThread) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<SdoReplyRecord> queue;
  bool stop = false;
  // The lock is released around the handler so the handler never runs under m. The record is
  // popped only after the handler returns, so an empty queue means every reply was handled. The
  // thread exits once stop is set and the queue is drained.
  std::thread receiver([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      const SdoReplyRecord r = queue.front();
      lock.unlock();
      rmenu::RMenuHandleSdoReply(r);
      lock.lock();
      queue.pop_front();
      cv.notify_all();
    }
  });
  fake.services[0x5F02].status = 0x8005;
  auto tick = [&] {
    now += 10;
    rmenu::ServiceManagerStep(now);
    if (auto screen = rmenu::RefreshServiceGui()) {
      last = *screen;
      if (screen->rows) rows = *screen->rows;
    }
    // Moves this tick's replies to the receiver, then waits on the same lock until all were
    // handled before the next step. The ten-second limit fails the test instead of hanging.
    std::unique_lock lock(m);
    for (auto& r : fake.replies) queue.push_back(r);
    fake.replies.clear();
    cv.notify_all();
    // The next tick comes once the reply was handed over, as a slow bus would allow.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return queue.empty(); }));
  };
  for (int i = 0; i < 20; ++i) tick();
  ASSERT_TRUE(rmenu::SelectService(1));
  rmenu::StartService();
  for (int i = 0; i < 30; ++i) tick();
  {
    // Stop is set under the lock so the receiver's wait predicate sees it.
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  receiver.join();
  EXPECT_EQ(rows, (std::vector<std::string>{"Pedal", "Steer", "Brake"}));
  EXPECT_EQ(last.title, "Steering cal.");
}

}  // namespace
