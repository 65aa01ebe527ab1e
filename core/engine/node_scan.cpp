/*
 * Keeps the nodes found on the bus in an array of up to 127 entries, beside a table of 512
 * listed-flags keyed by node and sub-node, and runs the scan step by step. The array and count are
 * touched on the user-interface thread only. The flags and the scan-running flag are atomics
 * written with release, so any thread may call IsListed and ScanRunning. Step decides which
 * request, if any, goes to which node.
 */
#include "core/engine/node_scan.h"

#include <array>
#include <atomic>

#include "core/engine/reply_processor.h"

namespace NodeScan {
namespace {

constexpr std::size_t kKeys = 128 * 4;
std::array<std::atomic<std::uint8_t>, kKeys> g_listed{};
std::array<Entry, kCapacity> g_entries{};
int g_count = 0;
std::atomic<bool> g_scanRunning{false};

std::size_t Key(std::uint8_t node, std::uint8_t subNode) {
  // Node 5, sub-node 2 gives 5·4+2 = 22. A node above 127 or a sub-node above 3 folds onto the key
  // of a smaller one.
  return (static_cast<std::size_t>(node & 0x7F) << 2) | (subNode & 3u);
}

}  // namespace

bool IsListed(std::uint8_t node, std::uint8_t subNode) {
  return g_listed[Key(node, subNode)].load(std::memory_order_acquire) != 0;
}

bool IsNodeFound(std::uint8_t node, std::uint8_t subNode) {
  for (int i = 0; i < g_count; ++i)
    if (g_entries[static_cast<std::size_t>(i)].node == node && g_entries[static_cast<std::size_t>(i)].subNode == subNode)
      return true;
  return false;
}

bool AddFoundNode(std::uint8_t maker, std::uint8_t node, std::uint8_t subNode) {
  // The duplicate test searches the array, not the flags.
  if (g_count >= kCapacity || IsNodeFound(node, subNode)) return false;
  g_entries[static_cast<std::size_t>(g_count++)] = {node, subNode, maker};
  g_listed[Key(node, subNode)].store(1, std::memory_order_release);
  return true;
}

int Count() { return g_count; }

Entry At(int position) {
  if (position < 0 || position >= g_count) return {};
  return g_entries[static_cast<std::size_t>(position)];
}

void Reset() {
  g_count = 0;
  // The entries stay in the array, but At and IsNodeFound stop at the count, so they cannot be
  // reached.
  for (auto& flag : g_listed) flag.store(0);
  g_scanRunning.store(false);
}

bool ScanRunning() { return g_scanRunning.load(std::memory_order_acquire); }

void SetScanRunning(bool running) { g_scanRunning.store(running, std::memory_order_release); }

StepResult Step(Scanner& s, bool canOpen) {
  StepResult result;
  // When the last step sent request 71 and ScanAltObject is still set, the node at this position
  // is listed with maker 0 and sub-node 0, and the flag is cleared.
  if (s.altRequestSent) {
    if (ScanAltObject.load()) {
      result.addedSilentNode = AddFoundNode(0, static_cast<std::uint8_t>(s.position), 0);
      ScanAltObject.store(0);
    }
    s.altRequestSent = false;
  }
  // The position holds while ScanAltObject is set, so the same node is asked again with request
  // 71. Otherwise it advances, stopping at 128.
  if (!ScanAltObject.load() && s.position < kScanEnd) ++s.position;
  SetScanRunning(s.position < kScanEnd);
  // Position 0 becomes 1, and request 37 goes to node 1. At 127 the step moves to 128, clears the
  // running flag and sends nothing. Without canOpen the position still advances, but no request
  // goes out.
  if (canOpen && s.position >= 1 && s.position <= 127) {
    result.requestNode = s.position;
    if (ScanAltObject.load()) {
      result.requestCode = 71;
      s.altRequestSent = true;
    } else {
      result.requestCode = 37;
    }
  }
  return result;
}

}  // namespace NodeScan
