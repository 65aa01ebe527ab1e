// The XML PDO decoder's worker and its mailbox, without the window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "canopen/xml_decoder_worker.h"

namespace {

CanFrame Counted(std::uint32_t n) {
  CanFrame f;
  f.identifier = 0x281;
  f.length = 4;
  for (int i = 0; i < 4; ++i) f.data[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return f;
}

template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A burst the adapter hands over in one go: every frame up to the mailbox's
// bound is decoded, in order, the frames beyond it are dropped and counted.
TEST(XmlDecoderWorker, ABurstIsDecodedWholeUpToTheMailboxBound) {
  auto table = std::make_shared<xmldecoder::SignalTable>();
  xmldecoder::SignalRow counter;
  counter[0] = "TPDO2";
  counter[1] = "0x0281";
  counter[2] = "COUNTER";
  counter[4] = "0x20";
  counter[5] = "0x20";
  counter[6] = "0x00048010";
  table->rows.push_back(counter);
  xmldecoder::Decoding decoding;
  decoding.table = table;
  decoding.slotRows[3] = 1;

  xmldecoder::Mailbox mailbox;
  int notified = 0;
  {
    xmldecoder::DecoderWorker worker(mailbox, [&notified] { ++notified; });
    worker.SetDecoding(decoding);
    ASSERT_TRUE(mailbox.Armed());
    const std::uint32_t burst = static_cast<std::uint32_t>(xmldecoder::kMailboxFrames) + 3;
    for (std::uint32_t n = 1; n <= burst; ++n) mailbox.Put(Counted(n));
    EXPECT_EQ(mailbox.Taken(), xmldecoder::kMailboxFrames);
    EXPECT_EQ(mailbox.Dropped(), 3u);

    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return worker.Decoded() == xmldecoder::kMailboxFrames; }));
    const xmldecoder::DecoderWorker::Values values = worker.Take();
    EXPECT_EQ(values[3], static_cast<std::int64_t>(xmldecoder::kMailboxFrames)) << "the last frame taken is the newest";
    for (int slot = 0; slot < xmldecoder::kSlots; ++slot) {
      if (slot != 3) {
        EXPECT_FALSE(values[static_cast<std::size_t>(slot)]) << slot;
      }
    }

    // Emptied, the mailbox takes frames again.
    mailbox.Put(Counted(7));
    ASSERT_TRUE(WaitUntil([&] { return worker.Decoded() == xmldecoder::kMailboxFrames + 1; }));
    EXPECT_EQ(worker.Take()[3], 7);
  }
  EXPECT_GE(notified, 1);
}

}  // namespace
