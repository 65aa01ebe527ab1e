// The PC-to-PC link reading the largest datagrams packed with the smallest
// blocks, as an ordinary sender can send them to port 6767 at any time: the
// processor time one datagram costs the user-interface thread, while the
// link waits for its peer and once it has one.
//
// Cases: a stranger's datagram of 64 KiB (65,507 bytes) holding 21,835
// blocks of three bytes, read while no peer is taken; the same datagram from
// the peer; and from the peer one block of 64 KiB holding 16,375 chat
// messages. Figure: processor time per datagram and what it makes of one
// core at 20 and at 60 datagrams a second. Target: below 10 % of a core at 60
// a second, each case.

#include <cstdint>
#include <cstdio>
#include <string>

#include "diagnostics/pc_link/remote_link.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"

namespace {

constexpr std::size_t kLargestDatagram = 65507;
constexpr double kTargetShareAt60 = 0.10;

struct NoTransport final : pclink::LinkTransport {
  void SendDatagram(const std::string&) override {}
  void SendTcp(const std::string&) override {}
};

// Tiny blocks ("1;7": a one-byte payload that is no message) up to the size.
std::string TinyBlocks(std::size_t size, std::size_t& blocks) {
  std::string d;
  for (blocks = 0; d.size() + 3 <= size; ++blocks) d += "1;7";
  return d;
}

// One block of chat messages "2;a;" as large as a datagram allows.
std::string ChatBlock(std::size_t size, std::size_t& messages) {
  std::string payload;
  const std::size_t room = size - 6;  // "65501;"
  for (messages = 0; payload.size() + 4 <= room; ++messages) payload += "2;a;";
  return pclink::MakeBlock(payload);
}

struct Result {
  double perDatagramMs;
  std::uint64_t chats;
};

Result Measure(const std::string& datagram, const std::string& sender, bool peerTaken, int datagrams) {
  NoTransport transport;
  pclink::LinkSinks sinks;
  std::uint64_t chats = 0;
  sinks.chat = [&chats](const std::string&) { ++chats; };
  sinks.acceptPeer = [](const std::string&) { return false; };
  std::uint32_t now = 1000;
  pclink::RemoteLink link(transport, sinks, [&now] { return now; });
  if (peerTaken) link.Connect("127.0.0.2", true);
  const double start = bench::ThreadCpuSeconds();
  for (int i = 0; i < datagrams; ++i) {
    now += 17;
    link.OnDatagram(datagram, sender);
  }
  const double spent = bench::ThreadCpuSeconds() - start;
  return {spent * 1000 / datagrams, chats};
}

bool Report(const char* what, const Result& r, std::uint64_t chatsExpected) {
  const double at20 = r.perDatagramMs * 20 / 1000, at60 = r.perDatagramMs * 60 / 1000;
  std::printf("%s\n  %.3f ms of processor time a datagram: %.1f %% of a core at 20 a second, %.1f %% at 60 (target "
              "below %.0f %% at 60)\n",
              what, r.perDatagramMs, at20 * 100, at60 * 100, kTargetShareAt60 * 100);
  if (r.chats != chatsExpected)
    std::printf("  WRONG: %llu chat messages reached the window, %llu expected\n",
                static_cast<unsigned long long>(r.chats), static_cast<unsigned long long>(chatsExpected));
  return at60 < kTargetShareAt60 && r.chats == chatsExpected;
}

}  // namespace

int main(int argc, char** argv) {
  int datagrams = 100;
  bench::Args("link_noise_bench [--datagrams N]",
              "The PC-to-PC link reading 64 KiB datagrams of tiny blocks or of many messages, waiting for its peer\n"
              "and linked to it; processor time per datagram.")
      .Number("--datagrams", datagrams, 1, 100000, "datagrams read in each case (default 100)")
      .Parse(argc, argv);
  std::printf("PC-to-PC link, 64 KiB datagrams read on one thread (load average %.2f)\n", bench::LoadAverage());
  std::size_t blocks = 0, messages = 0;
  const std::string tiny = TinyBlocks(kLargestDatagram, blocks);
  const std::string chat = ChatBlock(kLargestDatagram, messages);
  int failures = 0;
  const std::string waiting = "waiting for a peer, a stranger's datagram of " + std::to_string(blocks) + " blocks";
  failures += !Report(waiting.c_str(), Measure(tiny, "127.0.0.9", false, datagrams), 0);
  const std::string linked = "linked, the peer's datagram of " + std::to_string(blocks) + " blocks";
  failures += !Report(linked.c_str(), Measure(tiny, "127.0.0.2", true, datagrams), 0);
  const std::string many = "linked, the peer's block of " + std::to_string(messages) + " chat messages";
  failures += !Report(many.c_str(), Measure(chat, "127.0.0.2", true, datagrams),
                      static_cast<std::uint64_t>(messages) * static_cast<std::uint64_t>(datagrams));
  std::printf("  load average at the end %.2f\n", bench::LoadAverage());
  return failures == 0 ? 0 : 1;
}
