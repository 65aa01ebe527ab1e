#pragma once
// The trace replay's rules: trigger patterns of one or two frames, the
// resend map, the IXXAT CSV and ".tr0" readers and the due check. Qt-free;
// the readers take the file's rows or bytes, read by the window with a bound.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/can/can_types.h"

// A trace file is refused above this size.
inline constexpr std::uint64_t kMaxTraceFileBytes = 256ULL << 20;

// One cell of a pattern row: "X" (any value), a value, or a text that does
// not read (matches nothing).
struct ReplayCell {
  enum class Kind : std::uint8_t { Any, Value, Unreadable } kind = Kind::Any;
  std::uint32_t value = 0;
};
using ReplayPatternRow = std::array<ReplayCell, 9>;  // identifier, data bytes 0-7
using ReplayPattern = std::array<ReplayPatternRow, 2>;

ReplayCell ReadReplayCell(const std::string& text, std::uint32_t maximum);
ReplayPatternRow ReadReplayRow(const std::array<std::string, 9>& cells);
bool RowMatches(const ReplayPatternRow& row, const CanFrame& frame);

// A trigger's two bits: 1 row 1 matched, 2 row 2 matched after it.
class ReplayTrigger {
 public:
  // Feeds one frame; true when the trigger is met.
  bool Check(const ReplayPattern& pattern, const CanFrame& frame);
  bool Met() const { return state_.load() == 3; }
  std::uint8_t State() const { return state_.load(); }
  void Reset() { state_.store(0); }

 private:
  std::atomic<std::uint8_t> state_{0};
};

// The resend grid: per row "ID ON FILE" and "ID TO SEND".
using ResendRows = std::array<std::array<std::string, 2>, 2>;
// The identifier a frame is resent under, or none (dropped).
std::optional<std::uint32_t> ResendIdentifier(const ResendRows& rows, std::uint32_t identifier);

struct ReplayFrame {
  double offsetMs;
  CanFrame frame;
};

// A loaded trace: the frames after the file trigger, renamed, with their
// offsets from it.
struct ReplayLoad {
  std::vector<ReplayFrame> frames;
  ReplayTrigger fileTrigger;
  std::optional<std::int64_t> triggerRecord;  // LtriggerRow
  std::int64_t totalFrames = 0;               // LtotFrames
  bool fileError = false;                     // ".tr0": "File Error"
};

class ReplayLoader {
 public:
  ReplayLoader(const ReplayPattern& filePattern, const ResendRows& resend) : pattern_(filePattern), resend_(resend) {}
  void AddFrameFromFile(ReplayLoad& load, std::int64_t record, const CanFrame& frame, double timeMs);

 private:
  ReplayPattern pattern_;
  ResendRows resend_;
  double triggerTime_ = 0;
};

// "hh:mm:ss.mmm" to milliseconds; none for a shorter text or a part that is not a number.
std::optional<double> DecodeTimeCsvIxxat(const std::string& text);
// One row of an IXXAT CSV export: its frame and time, or none when it does not read.
struct CsvRecord {
  CanFrame frame;
  double timeMs;
};
std::optional<CsvRecord> ReadCsvIxxatRow(const std::string& row);
// `rows` are the file's rows as the text reader gives them (comment and
// empty rows left out), the column header first.
void LoadFrameCsvIxxat(const std::vector<std::string>& rows, ReplayLoader& loader, ReplayLoad& load);
// The whole ".tr0" file.
void LoadFrameTR0Ixxat(std::span<const std::uint8_t> bytes, ReplayLoader& loader, ReplayLoad& load);

// Whether a frame `offsetMs` after the online trigger is due `elapsedMs` after it.
inline bool ReplayDue(double offsetMs, double elapsedMs) { return offsetMs <= elapsedMs; }

// The online trigger, fed by the receive thread: the pattern is a copy that
// the window replaces when its grid is edited; the start time is written whole.
class ReplayOnline {
 public:
  void SetPattern(const ReplayPattern& pattern);
  // One received frame. True when it met the trigger: the replay starts now.
  bool Receive(const CanFrame& frame, double nowMs);

  std::atomic<bool> visible{false};  // the trigger is recognised only while the window shows
  std::atomic<bool> armed{false};    // Btrigger's Tag
  std::atomic<double> startMs{0};
  ReplayTrigger trigger;

 private:
  std::mutex mutex_;
  ReplayPattern pattern_{};
};
