#pragma once
// The tester's recorder: a ";"-separated file of the recorded slots' values,
// one row per value of a recorded slot at least the minimum step after the
// previous row, buffered and written in blocks. Qt-free: the window passes
// the clock (milliseconds of the day) and the decimal separator of the
// user's locale. The file is a recording: rows are appended to it as they are
// flushed, it is not written whole.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/tester/tester_slots.h"

inline constexpr std::size_t kRecorderFlushRows = 10000;

// A value as the recording writes it: general format, up to 15 significant digits.
std::string RecordValueText(double value, char decimalSeparator);
// A row's time (milliseconds) as seconds with three decimals.
std::string RecordTimeText(double ms, char decimalSeparator);

// One row: time in milliseconds since the start and the value text of every slot.
struct RecorderRow {
  double time = 0;
  std::array<std::string, kTesterSlotCount> values;
};

// The output file with its row buffer (tempRecData).
class RecordFile {
 public:
  explicit RecordFile(std::size_t flushRows = kRecorderFlushRows) : flushRows_(flushRows) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates or empties the file. False when it cannot be opened.
  bool Open(const std::filesystem::path& file);
  bool IsOpen() const { return file_ != nullptr; }
  // Written unchanged. False when the write failed.
  bool WriteText(std::string_view text);
  // Buffered; a full buffer is written. False when that write failed.
  bool AddRow(const RecorderRow& row);
  // Every buffered row written and the buffer emptied.
  bool FlushRecords();
  // The rest written and the file closed. False when anything failed.
  bool Close();

  std::array<bool, kTesterSlotCount> recorded{};
  char decimalSeparator = '.';

 private:
  std::size_t flushRows_;
  std::FILE* file_ = nullptr;
  std::vector<RecorderRow> rows_;
  bool failed_ = false;
};

class TesterRecorder {
 public:
  using Clock = std::function<double()>;  // milliseconds of the day
  explicit TesterRecorder(Clock msOfDay, std::size_t flushRows = kRecorderFlushRows);

  enum class StartResult : std::uint8_t { Started, CannotOpen };
  // Opens `file` and writes its head: the controller's name (trailing blanks
  // cut), the date in the C library's ctime form (which brings its own line
  // break) and the column header of the slots that have a name.
  StartResult Start(const std::filesystem::path& file, std::string_view chopperName, std::string_view ctimeText,
                    const std::array<std::string, kTesterSlotCount>& slotNames);

  enum class SampleResult : std::uint8_t { None, StopNow, WriteFailed };
  // A value of `slot`. StopNow: the recording flag was cleared elsewhere
  // since the previous value (the window stops as its Stop button does).
  // WriteFailed: a block could not be written (the window stops and says so).
  SampleResult RecordSample(int slot, double value);
  // Clears the flag, writes what is buffered and closes. False when the rest
  // could not be written.
  bool Stop();

  // Set by Start, cleared by Stop and by the core (remote reply time-out).
  std::atomic<std::uint8_t> TesterRecording{0};
  // The settings window's values: both 0 at start.
  double MinimumStepMs = 0;
  double MaximumTimeS = 0;
  char decimalSeparator = '.';

  double StopwatchMs(bool restart);
  const RecordFile& File() const { return file_; }

 private:
  Clock clock_;
  RecordFile file_;
  RecorderRow template_;
  double lastRowTime_ = 0;
  bool wasRecording_ = false;
  double stopwatchStart_ = 0;
};
