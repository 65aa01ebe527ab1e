/*
 * Implements the Qt-free parts the tuning windows share. These are reducing a reply record to the
 * four data bytes a window decodes, and a fixed, mutex-guarded ring that carries those replies
 * from the receive thread to the user-interface thread. They also include the link check run
 * before each motor or sensor request, and number formatting and parsing that do not depend on the
 * C locale's separator. Frame is called once per engine call and judges the link only when the
 * blink phase changes, so ReplySeen covers one blink phase.
 */
#include "tuning/tuning_link.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tuning {

std::optional<TuningReply> ClaimableReply(const SdoReplyRecord& record, std::uint16_t object) {
  // The record is refused if it is for another object, is not command 0x42 or 0x43, or has fewer
  // than four data bytes; only then are its bytes copied.
  if (record.index != object) return std::nullopt;
  if (record.command != 0x42 && record.command != 0x43) return std::nullopt;
  if (record.length < 4) return std::nullopt;
  TuningReply reply;
  reply.command = record.command;
  reply.index = record.index;
  reply.subIndex = record.subIndex;
  for (std::size_t i = 0; i < 4; ++i) reply.data[i] = record.data[i];
  return reply;
}

void ReplyQueue::Push(const TuningReply& reply) {
  std::lock_guard lock(mutex_);
  // When the ring is full, the oldest reply is dropped and counted both by its sub-index and in
  // the total. For example, the 1025th push discards ring_[first_] and advances first_.
  if (count_ == kCapacity) {
    ++droppedBySub_[ring_[first_].subIndex];
    first_ = (first_ + 1) % kCapacity;
    --count_;
    dropped_.fetch_add(1);
  }
  // The slot after the last one wraps around: first_ 1020 with count_ 10 gives (1030 % 1024) = 6.
  ring_[(first_ + count_) % kCapacity] = reply;
  ++count_;
}

std::vector<TuningReply> ReplyQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<TuningReply> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(first_ + i) % kCapacity]);
  first_ = count_ = 0;
  return out;
}

std::vector<TuningReply> ReplyQueue::TakeAll(std::array<std::uint32_t, 256>& droppedBySub) {
  std::lock_guard lock(mutex_);
  // The per-sub-index counts are taken and reset under the same lock as the replies, so they
  // describe only drops before these replies.
  droppedBySub = droppedBySub_;
  droppedBySub_.fill(0);
  std::vector<TuningReply> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(first_ + i) % kCapacity]);
  first_ = count_ = 0;
  return out;
}

void ReplyQueue::Clear() {
  std::lock_guard lock(mutex_);
  first_ = count_ = 0;
  // Clear resets the ring and the per-sub-index counts, but not the total that Dropped reports.
  droppedBySub_.fill(0);
}

void TuningLink::Show() {
  view.ledConnect = kRed;
  ReplySeen = 1;
  NoComLatched = 0;
}

void TuningLink::NoComunication() {
  if (NoComLatched) return;
  NoComLatched = 1;
  view.ledConnect = kRed;
  view.status = "NO COMUNICATION";
}

bool TuningLink::Frame(std::uint8_t negative, std::uint8_t blinkPhase, const std::string& mainAlarm, bool* blinkChanged) {
  if (blinkChanged) *blinkChanged = false;
  if (blinkPhase != LastBlinkPhase) {
    LastBlinkPhase = blinkPhase;
    if (blinkChanged) *blinkChanged = true;
    // A negative reply is checked first and latches "NO SUPPORTED"; otherwise, a phase with no
    // decoded reply latches the lost link.
    if (negative && !NoComLatched) {
      NoComLatched = 1;
      view.ledConnect = kRed;
      view.status = "NO SUPPORTED";
    } else if (!ReplySeen && !NoComLatched) {
      NoComunication();
    }
    // Cleared each phase, so the next phase needs a fresh decoded reply.
    ReplySeen = 0;
    view.warningColour = view.warningColour == kRed ? kBlack : kRed;
    view.alarm = mainAlarm;
  }
  // Once latched, no request is allowed until Show clears the latch.
  if (NoComLatched) return false;
  // The refresh tick between two engine calls has released the last request.
  if (RefreshRunning) RequestOutstanding = 0;
  // A request still out blocks the next one; the flag is set as soon as a request is allowed.
  if (RequestOutstanding) return false;
  RequestOutstanding = 1;
  view.ledConnect = kGreen;
  return true;
}

namespace {

std::string General(double value, char separator) {
  char buffer[64];
  // %.15g gives the shortest form, so raw 125 in tenths prints as "12.5".
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text = buffer;
  // snprintf follows the C locale; put the wanted separator in its place.
  for (char& c : text)
    if (c == '.' || c == ',') c = separator;
  // A negative zero would print as "-0", so it is shown as "0".
  if (text == "-0") text = "0";
  return text;
}

}  // namespace

std::string Tenths(std::int32_t raw, char separator) { return General(raw / 10.0, separator); }
std::string Hundredths(std::int32_t raw, char separator) { return General(raw / 100.0, separator); }

char SystemDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  // Uses the first character of the locale's decimal point, or '.' when it is missing or empty.
  if (conv && conv->decimal_point && conv->decimal_point[0]) return conv->decimal_point[0];
  return '.';
}

std::optional<double> ParseUserNumber(const std::string& text) {
  std::string t;
  for (char c : text) {
    // Commas become dots before the checks, so "1,5" and "1.5" read the same.
    if (c == ',') c = '.';
    t += c;
  }
  std::size_t b = t.find_first_not_of(' ');
  std::size_t e = t.find_last_not_of(' ');
  // Empty or all-space text is not a number.
  if (b == std::string::npos) return std::nullopt;
  t = t.substr(b, e - b + 1);
  bool digit = false;
  int dots = 0;
  // Accepts digits, at most one dot and a minus sign only in first place. So "-.5" reads as -0.5,
  // while "1-2" and "1.2.3" are refused.
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.')
      ++dots;
    else if (!(c == '-' && i == 0))
      return std::nullopt;
  }
  if (!digit || dots > 1) return std::nullopt;
  // Read the digits by hand: strtod would follow the locale's separator.
  double whole = 0, scale = 1;
  bool fraction = false;
  for (char c : t) {
    if (c == '.') {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      // For "12.34" the whole part builds 12, then the fraction adds 0.3 and 0.04.
      if (fraction) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    }
  }
  // A very long run of digits can overflow to infinity and is refused.
  if (!std::isfinite(whole)) return std::nullopt;
  return t[0] == '-' ? -whole : whole;
}

std::string Hex4(std::uint16_t value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(value));
  return buffer;
}

std::string ScreenshotName(const std::string& prefix, const std::string& controllerName) {
  std::string name = controllerName;
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  // A leading dot becomes "_" as well, after the control bytes and "/" above.
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return prefix + name;
}

}  // namespace tuning
