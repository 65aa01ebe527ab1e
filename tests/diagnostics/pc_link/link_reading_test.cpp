// What reading a datagram costs the link, counted rather than timed: the
// allocations made on the reading thread. A datagram's blocks are handed on
// as they are found, so reading one builds no list, copies nothing and
// allocates nothing per block; a reader that copies the datagram to cut
// blocks off its front, or collects its blocks first, allocates.
//
// Under a sanitizer its allocator counts through its hooks; in a plain build
// this program's operator new counts (the sanitizers bring their own, which
// must stay theirs).

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "diagnostics/pc_link/remote_link.h"
#include "tests/support/sanitizers.h"

#if defined(TEST_ADDRESS_SANITIZER) || defined(TEST_THREAD_SANITIZER)
#include <sanitizer/allocator_interface.h>
#define LINK_READING_SANITIZER_HOOKS 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<pthread_t> g_countedThread{};
std::atomic<std::uint64_t> g_allocations{0};

void CountAllocation() {
  if (g_counting.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_countedThread.load()))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(LINK_READING_SANITIZER_HOOKS)
void OnMalloc(const volatile void*, std::size_t) { CountAllocation(); }
void OnFree(const volatile void*) {}
#endif

// The allocations `read` makes on this thread.
template <typename Read>
std::uint64_t AllocationsOf(Read&& read) {
#if defined(LINK_READING_SANITIZER_HOOKS)
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  EXPECT_TRUE(installed) << "the sanitizer took no allocation hook";
#endif
  g_countedThread.store(pthread_self());
  const std::uint64_t before = g_allocations.load();
  g_counting.store(true, std::memory_order_release);
  read();
  g_counting.store(false, std::memory_order_release);
  return g_allocations.load() - before;
}

}  // namespace

#if !defined(LINK_READING_SANITIZER_HOOKS)
void* operator new(std::size_t size) {
  CountAllocation();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace pclink;

constexpr std::size_t kLargest = 65507;  // a UDP datagram's payload at most

struct NoTransport final : LinkTransport {
  void SendDatagram(const std::string&) override {}
  void SendTcp(const std::string&) override {}
};

// Small blocks over and over: one of one byte that is no message, one of a
// short chat, one of 20 bytes that is no message (longer than a string
// holds without the heap).
const std::string kPattern = "1;74;2;c;20;" + std::string(20, '7');

// A datagram of `size` bytes at most.
std::string SmallBlocks(std::size_t size) {
  std::string d;
  while (d.size() + kPattern.size() <= size) d += kPattern;
  return d;
}

// One block that fills `size` bytes, its payload no message.
std::string OneBlock(std::size_t size) {
  const std::size_t header = std::to_string(size).size() + 1;
  return MakeBlock(std::string(size - header, '7'));
}

// A datagram's blocks are read without an allocation for any of them: none
// at all for a datagram below the acknowledged size, and for the largest
// datagram no more than for one of a single block (its acknowledgement).
TEST(LinkReading, ADatagramIsReadWithoutAnAllocationForItsBlocks) {
  const std::string small = SmallBlocks(kDatagramBytes - 1);
  const std::string largest = SmallBlocks(kLargest);
  const std::string single = OneBlock(kLargest);
  ASSERT_GT(largest.size(), kLargest - 40);
  for (const bool peerTaken : {false, true}) {
    SCOPED_TRACE(peerTaken ? "from the peer" : "a stranger's, before a peer is taken");
    NoTransport transport;
    std::uint64_t chats = 0;
    LinkSinks sinks;
    sinks.chat = [&chats](std::string_view) { ++chats; };
    sinks.acceptPeer = [](const std::string&) { return false; };
    std::uint32_t now = 1000;
    RemoteLink link(transport, sinks, [&now] { return now; });
    if (peerTaken) link.Connect("127.0.0.2", true);
    const auto read = [&](const std::string& datagram) {
      return AllocationsOf([&] { link.OnDatagram(datagram, peerTaken ? "127.0.0.2" : "127.0.0.9"); });
    };
    EXPECT_EQ(read(small), 0u) << "a datagram of " << small.size() << " bytes";
    EXPECT_EQ(chats, peerTaken ? small.size() / kPattern.size() : 0) << "every block read from the peer";
    read(single);  // what the acknowledgement keeps is kept from now on
    if (peerTaken) EXPECT_GT(read(single.substr(0, 100)), 0u) << "the count sees the start of a block kept";
    const std::uint64_t forOne = read(single);
    EXPECT_EQ(read(largest), forOne) << "the largest datagram of small blocks, against one of a single block";
    EXPECT_EQ(link.BadUdpBlocks(), peerTaken ? 0u : 2u) << "a stranger's block beyond one datagram";
  }
}

// The blocks handed on are the datagram's own bytes, one at a time as they
// are found: each before the next is read.
TEST(LinkReading, EachBlockIsAViewIntoTheDatagramHandedOnBeforeTheNextIsRead) {
  const std::string datagram = SmallBlocks(kDatagramBytes - 1) + "3;ab";  // and the start of a block
  LinkAssembler assembler(kMaxUdpBlock);
  std::size_t handed = 0;
  const char* end = datagram.data();  // of the last block handed on
  assembler.Feed(datagram, 0, 0, [&](std::string_view block) {
    EXPECT_GE(block.data(), end) << "block " << handed;
    EXPECT_LE(block.data() + block.size(), datagram.data() + datagram.size()) << "block " << handed;
    end = block.data() + block.size();
    return ++handed < 7;  // stop after seven
  });
  EXPECT_EQ(handed, 7u);
  EXPECT_EQ(assembler.Expected(), 0u) << "stopped: the partial block at the end was never reached";
  EXPECT_EQ(assembler.Errors(), 0u);
}

}  // namespace
