// Received chat texts on their way to the log: a technician's chat goes
// whole and in order, a flood is bounded however it is shaped.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/pc_link/chat_inbox.h"

namespace {

using namespace pclink;

// Texts arriving at given moments, batches taken every kChatShowEveryMs as
// the window's timer takes them.
struct ChatArrival {
  std::uint32_t atMs;  // from the start
  std::string text;
};

struct ChatShown {
  std::vector<std::string> texts;
  std::vector<ChatInbox::Batch> batches;
  std::uint64_t dropped = 0;
};

ChatShown DeliverChat(std::uint32_t start, const std::vector<ChatArrival>& arrivals) {
  ChatInbox inbox(start);
  ChatShown shown;
  const auto take = [&] {
    ChatInbox::Batch batch = inbox.Take();
    for (const std::string& t : batch.texts) shown.texts.push_back(t);
    shown.dropped += batch.dropped;
    shown.batches.push_back(std::move(batch));
  };
  std::uint32_t nextShowing = kChatShowEveryMs;
  for (const ChatArrival& a : arrivals) {
    for (; nextShowing <= a.atMs; nextShowing += kChatShowEveryMs) take();
    inbox.Add(a.text, start + a.atMs);
  }
  take();
  EXPECT_FALSE(inbox.Pending());
  EXPECT_EQ(inbox.Dropped(), shown.dropped) << "the total counts every batch's";
  return shown;
}

std::vector<std::string> ChatTextsOf(const std::vector<ChatArrival>& arrivals) {
  std::vector<std::string> texts;
  for (const ChatArrival& a : arrivals) texts.push_back(a.text);
  return texts;
}

TEST(ChatInbox, ATechniciansChatGoesWholeAndInOrder) {
  std::vector<ChatArrival> typing;  // five lines a second for a minute
  for (std::uint32_t i = 0; i < 300; ++i) typing.push_back({i * 200, "line " + std::to_string(i)});
  const struct {
    const char* what;
    std::uint32_t start;
    std::vector<ChatArrival> arrivals;
  } cases[] = {
      {"a few lines a second", 1000, typing},
      {"the same across the clock's wrap", 0xFFFFFFFFu - 30000, typing},
      {"the longest text, then short ones",
       5,
       {{0, std::string(kLongestChatText, 'x')}, {1000, "and"}, {1500, "more"}, {2000, "after it"}}},
      {"the longest text, a reply, and another a few seconds on",
       0,
       {{10, std::string(kLongestChatText, 'a')}, {1000, "ok"}, {4500, std::string(kLongestChatText, 'c')}}},
      {"the longest text pasted twice, 2 s apart",
       0,
       {{0, std::string(kLongestChatText, 'p')}, {2000, std::string(kLongestChatText, 'q')}}},
      {"the longest text sent twice at once", 0, {{0, std::string(kLongestChatText, 'r')}, {0, std::string(kLongestChatText, 's')}}},
      {"a burst of short ones", 0, [] {
         std::vector<ChatArrival> burst;
         for (std::uint32_t i = 0; i < kChatTextsPerShowing; ++i) burst.push_back({50, "quick " + std::to_string(i)});
         return burst;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChatShown shown = DeliverChat(c.start, c.arrivals);
    EXPECT_EQ(shown.texts, ChatTextsOf(c.arrivals));
    EXPECT_EQ(shown.dropped, 0u);
  }
}

// However a flood is shaped, a batch holds at most kChatTextsPerShowing
// texts, and the texts kept add up to no more than a full budget and 8 kB
// a second; every text is either shown or counted.
TEST(ChatInbox, AFloodIsBoundedAndEveryTextShownOrCounted) {
  const auto flood = [](std::uint32_t seconds, double perSecond, std::size_t length) {
    std::vector<ChatArrival> arrivals;
    const auto n = static_cast<std::uint32_t>(seconds * perSecond);
    for (std::uint32_t i = 0; i < n; ++i)
      arrivals.push_back({static_cast<std::uint32_t>(i * 1000 / perSecond), std::string(length, 'f')});
    return arrivals;
  };
  const struct {
    const char* what;
    std::vector<ChatArrival> arrivals;
  } cases[] = {
      {"one-letter texts, 126,000 a second", flood(2, 126000, 1)},
      {"datagram-long texts, 390 a second", flood(10, 390, 1290)},
      {"the longest texts, 8 a second", flood(10, 8, kLongestChatText)},
      {"ten thousand at one moment", std::vector<ChatArrival>(10000, ChatArrival{0, "abc"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChatShown shown = DeliverChat(0, c.arrivals);
    std::size_t bytes = 0;
    for (const std::string& t : shown.texts) bytes += t.size();
    for (const ChatInbox::Batch& b : shown.batches) EXPECT_LE(b.texts.size(), kChatTextsPerShowing);
    const std::uint32_t lastMs = c.arrivals.back().atMs;
    EXPECT_LE(bytes, kChatBurstBytes + std::size_t{lastMs} * kChatBytesPerMs);
    EXPECT_EQ(shown.texts.size() + shown.dropped, c.arrivals.size());
    EXPECT_GT(shown.dropped, 0u);
    EXPECT_LT(shown.texts.size(), c.arrivals.size() / 10) << "the flood mostly dropped";
  }
  EXPECT_EQ(DroppedChatNote(1), "[1 chat text dropped]");
  EXPECT_EQ(DroppedChatNote(12345), "[12345 chat texts dropped]");
  EXPECT_EQ(UndeliveredChatNote(1), "[1 own chat text not delivered]");
  EXPECT_EQ(UndeliveredChatNote(2), "[2 own chat texts not delivered]");
}

// A flood does not outlast itself: once it stops, the budget fills again
// and the technician's next texts go whole.
TEST(ChatInbox, AfterAFloodTheBudgetComesBack) {
  ChatInbox inbox(0);
  std::uint32_t now = 0;
  for (int i = 0; i < 1000; ++i, now += 2) inbox.Add(std::string(1290, 'f'), now);
  ChatInbox::Batch flooded = inbox.Take();
  ASSERT_GT(flooded.dropped, 0u);
  now += kChatBurstBytes / kChatBytesPerMs + 1;  // quiet long enough to fill it
  const std::string longText(kLongestChatText, 'w');
  inbox.Add(longText, now);
  inbox.Add(longText, now);
  const ChatInbox::Batch after = inbox.Take();
  EXPECT_EQ(after.texts, std::vector<std::string>(2, longText));
  EXPECT_EQ(after.dropped, 0u);
}

}  // namespace
