#pragma once
// The rules by which the parameter window and its value dialogs change a
// value: one step of a +/- press in either dialect, the auto-repeat of a held
// button, the numeric dialog's key filter and its write of a typed number,
// the battery window's step and the table window's shape. Pure functions and
// one small state machine, so that they are tested without widgets. Qt-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace editing {

// SDO dialect, one press on a +/- button of a parameter of kind 1, 2, 5 or 8
// (`cls` decides the signed layouts of kinds 1 and 2). Other kinds keep their
// value. All comparisons unsigned 32-bit.
bool SdoSteppable(std::uint8_t kind);
std::uint32_t SdoPressStep(std::uint8_t kind, std::uint8_t cls, std::uint32_t value, std::uint32_t min,
                           std::uint32_t max, bool plus);
// Remote protocol, one press: the new raw byte R0 of kinds 1, 2, 5 and 8.
bool RemoteSteppable(std::uint8_t kind);
std::uint8_t RemotePressStep(std::uint8_t kind, std::uint8_t r0, bool plus);

// Auto-repeat steps: never wrap.
std::uint32_t SdoRepeatStep(std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step, bool up);
std::uint8_t RemoteRepeatStep(std::uint8_t kind, std::uint8_t r0, std::uint32_t step, bool up);

// The auto-repeat of a held +/- button (TimerPremuto): Press arms it with
// 400 ms; each tick says the next interval and the step to take.
class AutoRepeat {
 public:
  static constexpr int kFirstDelayMs = 400;
  static constexpr int kLevelIntervalMs = 100;
  static constexpr int kFastIntervalMs = 60;
  static constexpr int kSmallSteps = 15;
  static constexpr std::uint32_t kBigStep = 4;

  struct Tick {
    int intervalMs = kLevelIntervalMs;
    std::uint32_t step = 0;  // 0: nothing to step for this kind
  };

  // Returns the first interval.
  int Press(bool up);
  void Stop();  // StopTimer's count reset
  // A tick for a record of this kind, in this dialect.
  Tick OnTick(std::uint8_t kind, bool sdoDialect);

  bool Up() const { return up_; }
  int StepCount() const { return count_; }  // RepeatStepCount

 private:
  bool up_ = false;
  int count_ = 0;
};

// The numeric dialog's key filter (txtNewValueKeyPress): whether `key` may go
// into an edit holding `text`. 8 is backspace.
bool AcceptValueKey(const std::string& text, char key);

// The plain number input's edit (TInsertValue): what a key does to `text`.
enum class NumKey { Input, ToggleSign, NotTaken };
NumKey NumericEditKey(const std::string& text, char key, int decimals, char decimalSeparator);

// The numeric dialog's edit as a signed number (StrToInt); nullopt when it is
// not one. An empty text is not a number either: the caller tests it first.
std::optional<std::int32_t> ParseValue(const std::string& text);
// The class library's message for a text that is not a number.
std::string NotANumberText(const std::string& text);

// Remote protocol, the numeric dialog's write: the raw bytes R0 and R1 of a
// typed value (R1 only from 255 on).
std::array<std::uint8_t, 4> RemoteValueBytes(std::array<std::uint8_t, 4> raw, std::int32_t value);

// The battery window's spin button: the new value (SDO dialect: Value; remote
// protocol: R0) of one press. Stays within 0-255.
std::uint32_t BatteryStep(std::uint32_t value, bool up);

// The table window: columns and rows for a table of `length` elements, and
// which cells hold an element.
struct TableShape {
  int columns = 0;
  int rows = 1;
};
TableShape TableShapeFor(std::uint32_t length);
bool IsTableCell(int row, int column, int columns, std::uint32_t length);
// The element a selected cell edits (its column plus ten per row), or -1
// when the cell holds none.
std::int32_t TableElementAt(int row, int column, std::uint32_t length);

}  // namespace editing
