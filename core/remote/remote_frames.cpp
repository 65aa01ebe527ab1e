/*
 * Rebuilds the controller's reply text from segmented CAN frames on the receive thread, under a
 * lock so the user-interface thread can read or reset it. First byte 2 is an acknowledgement that
 * restarts the sequence; first byte 4 is a numbered segment of up to four characters, kept up to
 * ';'. After segment 4 or a numbering gap, the text is copied for RemoteRxText and
 * RemoteFrameReceived is set.
 */
#include "core/remote/remote_frames.h"

#include <mutex>

std::atomic<std::uint32_t> RemoteReplyIdentifier{0};
std::atomic<std::uint8_t> RemoteFrameReceived{0};
std::atomic<std::uint8_t> RemoteFramePending{0};

namespace {

// The assembly state: only the thread that delivers frames touches it, but a
// reset may come from the user-interface thread, hence the lock.
std::mutex g_remoteFramesMutex;
std::string g_accumulator;
std::int32_t g_lastSegment = -1;
bool g_frameDone = false;
bool g_segmentError = false;
bool g_intakeOpen = false;
RemoteRxTextValue g_handedOver;

constexpr std::size_t kSegments = 5;

}  // namespace

RemoteRxTextValue RemoteRxText() {
  std::lock_guard lock(g_remoteFramesMutex);
  return g_handedOver;
}

bool RemoteFrameArrived(const CanFrame& frame) {
  if (frame.length < 1) return false;
  std::lock_guard lock(g_remoteFramesMutex);
  if (!g_intakeOpen) return false;
  if (frame.data[0] == 2) {
    g_frameDone = false;
    g_lastSegment = -1;
    g_segmentError = false;
    RemoteFramePending.store(1, std::memory_order_release);
    return true;
  }
  if (frame.data[0] != 4 || g_segmentError || frame.length < 2) return false;
  const std::int32_t segment = frame.data[1];
  // Segments must count up from 0; a gap hands over the partial text at once and blocks further
  // segments until the next acknowledgement.
  if (g_lastSegment + 1 != segment) g_segmentError = true;
  g_lastSegment = segment;
  if (segment == 0) {
    g_accumulator.clear();
    g_frameDone = false;
  }
  // Bytes 2 to 5 carry text, so five segments hold at most 20 characters.
  const std::size_t end = frame.length < 6 ? frame.length : 6;
  for (std::size_t i = 2; i < end; ++i) {
    if (g_frameDone) break;
    const char c = static_cast<char>(frame.data[i]);
    g_accumulator += c;
    if (c == ';') g_frameDone = true;
  }
  if (segment == static_cast<std::int32_t>(kSegments) - 1 || g_segmentError) {
    g_lastSegment = -1;
    g_handedOver = {g_accumulator, g_segmentError ? 1 : 0};
    RemoteFrameReceived.store(1, std::memory_order_release);
  }
  // Only acknowledgements return true; a finished text is signalled through RemoteFrameReceived
  // alone.
  return false;
}

void OpenRemoteIntake() {
  std::lock_guard lock(g_remoteFramesMutex);
  g_intakeOpen = true;
}

void ResetRemoteFrames() {
  std::lock_guard lock(g_remoteFramesMutex);
  g_intakeOpen = false;
  g_accumulator.clear();
  g_lastSegment = -1;
  g_frameDone = false;
  g_segmentError = false;
  g_handedOver = {};
  RemoteFrameReceived.store(0);
  RemoteFramePending.store(0);
}
