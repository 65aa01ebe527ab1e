#pragma once
// What the three tuning windows share, Qt-free: the reply values, the claim
// rules of their reply hooks, the small queue that carries claimed replies
// from the receive thread to the user-interface thread, the link check of the
// motor and sensor windows, and the number format of their labels.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/reply_processor.h"

namespace tuning {

// Colour values as the controller's tools write them (0x00BBGGRR).
using Colour = std::uint32_t;
inline constexpr Colour kRed = 0x0000FF;
inline constexpr Colour kGreen = 0x00FF00;
inline constexpr Colour kAqua = 0xFFFF00;
inline constexpr Colour kYellow = 0x00FFFF;
inline constexpr Colour kBlack = 0x000000;
inline constexpr Colour kOrange = 0x4080FF;
inline constexpr Colour kGridHeader = 0x5B91FF;

inline constexpr std::uint16_t kMotorObject = 0x3110;
inline constexpr std::uint16_t kSensorObject = 0x3111;

// One request a window sends: a request code and its argument. Everything
// else the frame carries comes from the window model's fields.
struct TuningRequest {
  unsigned code = 0;
  std::int32_t param = 0;
  bool operator==(const TuningRequest&) const = default;
};

// The part of a claimed reply the windows decode: value A = data bytes 0-1,
// value B = data bytes 2-3, little-endian.
struct TuningReply {
  std::uint8_t command = 0;
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  std::array<std::uint8_t, 4> data{};

  std::uint16_t A() const { return static_cast<std::uint16_t>(data[0] | (data[1] << 8)); }
  std::uint16_t B() const { return static_cast<std::uint16_t>(data[2] | (data[3] << 8)); }
  std::int16_t SignedA() const { return static_cast<std::int16_t>(A()); }
  std::int16_t SignedB() const { return static_cast<std::int16_t>(B()); }
};

// The reply's values when it is an expedited upload response (0x42 or 0x43)
// of `object` carrying four data bytes; a shorter record is never decoded.
std::optional<TuningReply> ClaimableReply(const SdoReplyRecord& record, std::uint16_t object);

// The claimed replies between the receive thread and the user-interface
// thread, in order. A window sends at most one request per engine call, so
// the replies waiting for one slow user-interface turn are bounded by the
// calls of that turn; the ring holds far more than a check period's worth
// and drops only past that. Fixed work, no allocation on the receive side.
class ReplyQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;
  void Push(const TuningReply& reply);
  // Every queued reply in arrival order; the queue is empty afterwards.
  std::vector<TuningReply> TakeAll();
  // Every queued reply in arrival order, and how many replies of each
  // sub-index were dropped before them since the last take (all older than
  // the replies returned); the queue is empty afterwards.
  std::vector<TuningReply> TakeAll(std::array<std::uint32_t, 256>& droppedBySub);
  // Replies that had to make room for newer ones.
  std::uint32_t Dropped() const { return dropped_.load(); }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::array<std::uint32_t, 256> droppedBySub_{};
  std::array<TuningReply, kCapacity> ring_{};
  std::size_t first_ = 0, count_ = 0;
  std::atomic<std::uint32_t> dropped_{0};
};

// What the link check shows.
struct LinkView {
  Colour ledConnect = kRed;
  std::string status = "DISABLE";
  Colour warningColour = kRed;  // StaticText1 and StaticText2
  std::string alarm;            // copy of the main window's alarm label
};

// The link state of the motor and sensor windows and the frame of each of
// their Trasmission calls.
class TuningLink {
 public:
  std::uint8_t NoComLatched = 0;
  std::uint8_t ReplySeen = 1;
  std::uint8_t RequestOutstanding = 0;
  std::uint8_t LastBlinkPhase = 0;
  // Set by the first claimed reply: from then every engine call may send
  // (the 1 ms refresh tick between two calls releases the next request).
  bool RefreshRunning = false;
  LinkView view;

  // The window was shown: link alive again.
  void Show();
  // Declares the link lost ("NO COMUNICATION"), once.
  void NoComunication();
  // A reply was decoded.
  void ReplyDecoded() {
    RefreshRunning = true;
    ReplySeen = 1;
  }
  // The frame before a request: the check at each blink phase change, the
  // latch and the pacing. True when the window may send its next request;
  // `blinkChanged` tells the caller the phase changed (the sensor window
  // shows its charts then).
  bool Frame(std::uint8_t negative, std::uint8_t blinkPhase, const std::string& mainAlarm, bool* blinkChanged = nullptr);
};

// A raw value times 0.1 in the general float format (shortest form, at most
// 15 significant digits) with the decimal separator `separator`.
std::string Tenths(std::int32_t raw, char separator);
std::string Hundredths(std::int32_t raw, char separator);
// The system locale's decimal separator (from the C library's locale).
char SystemDecimalSeparator();
// A number typed by the user, "." or "," as decimal separator; nothing when
// the text is not a number.
std::optional<double> ParseUserNumber(const std::string& text);
// Four upper-case hexadecimal digits.
std::string Hex4(std::uint16_t value);

// The screenshot's proposed file name: `prefix` and the controller's name,
// with "/", NUL, control bytes and a leading "." replaced by "_".
std::string ScreenshotName(const std::string& prefix, const std::string& controllerName);

}  // namespace tuning
