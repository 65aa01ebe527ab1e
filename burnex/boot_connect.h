#pragma once
// Reaching the boot loader: pre-message, boot-code start at 50 kbit/s,
// command or SDO connect with signature, node check, password and boot
// information, the node scan, and the alive check. Qt-free; the channel steps
// that differ per adapter come in through ConnectHooks.

#include <cstdint>
#include <string>

#include "burnex/boot_link.h"
#include "burnex/state.h"

namespace burnex {

inline constexpr std::uint16_t kBootRomRequestId = 0x555;
inline constexpr std::uint16_t kBootRomReplyId = 0x556;
inline constexpr std::size_t kMaxBootCodeBytes = 255 * 8;  // the header counts frames in one byte

// Channel steps of the connect that depend on the adapter.
class ConnectHooks {
 public:
  virtual ~ConnectHooks() = default;
  // PEAK: the channel opened again before every connect; other kinds: 0.
  virtual CanResult PrepareChannel() { return 0; }
  // Boot-code start, phase 1: the channel at 50 kbit/s, accepting 0x556.
  virtual CanResult SwitchToBootRate() { return 0; }
  // Identifiers kept for RestoreChannel, which also restores the bit rate.
  virtual void KeepIds() {}
  virtual void RestoreChannel() {}
  virtual void DrainReceiveQueue() {}
  virtual void ApplyIdsAndFilter() {}
  // Loads the boot-code file into the routine image: 0 or 60-66.
  virtual CanResult LoadBootCode() { return 0; }
  // Waits until a monotonic clock's whole-second count has advanced by n.
  virtual void WaitSeconds(unsigned n);
};

// Sleeps until the whole-second count of the monotonic clock has advanced by
// `n` (so between n - 1 and n seconds), divided by the test time scale.
void WaitWholeSeconds(unsigned n);

class BootConnect {
 public:
  BootConnect(BootLink& link, ConnectHooks& hooks, LibraryState& state, const FlashImages& images)
      : link_(link), hooks_(hooks), state_(state), images_(images) {}

  CanResult ConnectStart();
  // Below 0x100 a final result; during a scan 0x100 + code means no answer.
  std::uint16_t SdoConnect(bool scanning);
  CanResult StartBootCode(int phase);
  CanResult Alive(std::uint8_t* status);

 private:
  FlashFrame Frame(std::initializer_list<std::uint8_t> bytes) const;
  CanResult ExchangeWithRetry(const FlashFrame& frame, FlashFrame& reply);
  CanResult CommandConnect();
  bool CommandReplyGood(const FlashFrame& reply) const;
  // The host's password, else the profile file's; "" when neither exists.
  std::string Password();

  BootLink& link_;
  ConnectHooks& hooks_;
  LibraryState& state_;
  const FlashImages& images_;
};

}  // namespace burnex
