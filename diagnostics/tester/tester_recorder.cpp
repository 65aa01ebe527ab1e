/*
 * Writes the tester recording. Start opens the file, writes the head with the columns of the named
 * slots and only then sets TesterRecording. RecordSample keeps each recorded slot's latest value
 * text in a template row and appends a copy once the stopwatch has moved on by the minimum step.
 * RecordFile buffers those rows and writes them one block at a time.
 */
#include "diagnostics/tester/tester_recorder.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string WithSeparator(std::string text, char decimalSeparator) {
  for (char& c : text)
    if (c == '.') c = decimalSeparator;
  return text;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string RecordValueText(double value, char decimalSeparator) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text(buffer);
  // The exponent as the general format writes it: "1E-5", "1.5E20".
  if (const std::size_t e = text.find('E'); e != std::string::npos) {
    std::string exponent = text.substr(e + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.erase(0, 1);
    const std::size_t digits = exponent.find_first_not_of('0');
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    text.resize(e + 1);
    if (negative) text.push_back('-');
    text.append(exponent);
  }
  return WithSeparator(std::move(text), decimalSeparator);
}

std::string RecordTimeText(double ms, char decimalSeparator) {
  char buffer[64];
  // Example: 1234.5678 ms gives "1.235" seconds, rounded by the format.
  std::snprintf(buffer, sizeof buffer, "%.3f", ms * 0.001);
  return WithSeparator(buffer, decimalSeparator);
}

RecordFile::~RecordFile() { Close(); }

bool RecordFile::Open(const std::filesystem::path& file) {
  Close();
  rows_.clear();
  failed_ = false;
  file_ = std::fopen(file.c_str(), "wb");
  return file_ != nullptr;
}

bool RecordFile::WriteText(std::string_view text) {
  if (!file_) return false;
  // A short write sets the failure flag, which stays set until the next Open, so every later
  // result is false.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
  return !failed_;
}

bool RecordFile::AddRow(const RecorderRow& row) {
  rows_.push_back(row);
  // Rows stay in memory until flushRows_ of them are buffered.
  if (rows_.size() < flushRows_) return !failed_;
  return FlushRecords();
}

bool RecordFile::FlushRecords() {
  if (rows_.empty()) return !failed_;
  // One string per block, so the file gets a single write; only recorded slots get a column, each
  // ended by ';'.
  std::string block;
  for (const RecorderRow& row : rows_) {
    block += RecordTimeText(row.time, decimalSeparator);
    block += ';';
    for (int s = 0; s < kTesterSlotCount; ++s) {
      if (!recorded[static_cast<std::size_t>(s)]) continue;
      block += row.values[static_cast<std::size_t>(s)];
      block += ';';
    }
    block += kLineEnd;
  }
  // The buffer is emptied whatever the write's result.
  rows_.clear();
  if (!WriteText(block)) return false;
  if (std::fflush(file_) != 0) failed_ = true;
  return !failed_;
}

bool RecordFile::Close() {
  if (!file_) {
    rows_.clear();
    return true;
  }
  bool ok = FlushRecords();
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  rows_.clear();
  return ok && !failed_;
}

TesterRecorder::TesterRecorder(Clock msOfDay, std::size_t flushRows)
    : clock_(std::move(msOfDay)), file_(flushRows) {}

double TesterRecorder::StopwatchMs(bool restart) {
  const double now = clock_();
  if (restart) {
    stopwatchStart_ = now;
    return 0;
  }
  return ElapsedMsOfDay(now, stopwatchStart_);
}

TesterRecorder::StartResult TesterRecorder::Start(const std::filesystem::path& file, std::string_view chopperName,
                                                  std::string_view ctimeText,
                                                  const std::array<std::string, kTesterSlotCount>& slotNames) {
  // Cleared while the file opens, so samples arriving meanwhile are not recorded.
  TesterRecording.store(0);
  if (!file_.Open(file)) return StartResult::CannotOpen;
  file_.decimalSeparator = decimalSeparator;

  std::string head = "[Info]";
  head += kLineEnd;
  head += "Chopper_Name=";
  head += WithoutTrailingBlanks(chopperName);
  head += kLineEnd;
  // ctime's own line break ends the date line; the file's line break after
  // it leaves an empty line.
  std::string_view date = ctimeText;
  if (!date.empty() && date.back() == '\n') date.remove_suffix(1);
  head += "Save_Date=";
  head += date;
  head += kLineEnd;
  head += kLineEnd;
  head += "TIME(sec);";
  for (int s = 0; s < kTesterSlotCount; ++s) {
    const auto i = static_cast<std::size_t>(s);
    // Every slot starts at "0", so a recorded slot without a value yet writes 0.
    template_.values[i].assign(1, '0');
    file_.recorded[i] = !slotNames[i].empty();
    if (file_.recorded[i]) {
      head += slotNames[i];
      head += ';';
    }
  }
  head += kLineEnd;
  if (!file_.WriteText(head)) {
    file_.Close();
    return StartResult::CannotOpen;
  }
  template_.time = 0;
  lastRowTime_ = 0;
  // The stopwatch restarts and the flag is set only after the head is written, so row times count
  // from here.
  StopwatchMs(true);
  TesterRecording.store(1);
  return StartResult::Started;
}

TesterRecorder::SampleResult TesterRecorder::RecordSample(int slot, double value) {
  SampleResult result = SampleResult::None;
  const bool recording = TesterRecording.load() != 0;
  // StopNow comes only for the first sample after the flag was cleared elsewhere, since
  // wasRecording_ is updated below.
  if (!recording) {
    lastRowTime_ = 0;
    if (wasRecording_) result = SampleResult::StopNow;
  } else if (slot >= 0 && slot < kTesterSlotCount && file_.recorded[static_cast<std::size_t>(slot)]) {
    const double t = StopwatchMs(false);
    template_.values[static_cast<std::size_t>(slot)] = RecordValueText(value, decimalSeparator);
    if (lastRowTime_ > t) lastRowTime_ = t;
    // Example with a step of 100 ms and a row at 120 ms: a sample at 200 adds none and one at 220
    // adds a row; with the step at 0 every recorded sample adds one.
    if (lastRowTime_ + MinimumStepMs <= t) {
      lastRowTime_ = t;
      template_.time = t;
      if (!file_.AddRow(template_)) result = SampleResult::WriteFailed;
    }
  }
  wasRecording_ = TesterRecording.load() != 0;
  return result;
}

bool TesterRecorder::Stop() {
  TesterRecording.store(0);
  // Cleared here so a stop made by the window is not reported back as StopNow.
  wasRecording_ = false;
  return file_.Close();
}
