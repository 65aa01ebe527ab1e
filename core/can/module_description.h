#pragma once
// A CANopen module described by its text file: up to four transmit sections
// the panel sends, six receive sections it shows and a section of buttons
// with fixed frames. The model reads the file, packs a transmit section's
// payload from its components' values and decodes a received frame into the
// receive sections' components. The panel's controls only set and show the
// components' values. Qt-free.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/e2e_protection.h"
#include "core/can/can_types.h"

inline constexpr int kModuleSections = 11;       // PDO1TX..PDO4TX, PDO1RX..PDO6RX, BUTTON
inline constexpr int kButtonSection = 10;
inline constexpr int kMaxModuleComponents = 40;
inline constexpr std::size_t kMaxModuleFileBytes = std::size_t{1} << 20;

struct TAG_COMPONENTE {
  std::string Kind;
  std::string Caption;
  std::int32_t BitPosition = 0;
  std::int32_t BitLength = 0;
  std::int32_t Min = 0;
  std::int32_t Max = 0;
  double Scale = 0;
  double Offset = 0;
  std::string Unit;
  std::uint8_t Signed = 0;
  CanFrame Button;
  // What the component's control holds: the wheel's position, the box's
  // state, the edit's number; a counter's count.
  double Value = 0;
  std::int64_t Count = 0;
  bool HasControl() const { return Kind != "TCRC2E2"; }
};

struct TAG_PDO {
  std::string Name;
  std::uint8_t Loaded = 0;
  std::uint32_t Identifier = 0;
  std::uint8_t IdGiven = 0;
  std::uint32_t Transmit = 0;  // ticks; 0 keeps the sender's own interval
  std::int32_t ComponentCount = 0;
  std::vector<TAG_COMPONENTE> Components;
  E2EP02Record E2e;
  std::uint8_t E2eFlag = 0;
};

// The bracketed header of section `index`.
std::string_view SectionHeader(int index);

// One component's value as it goes into the payload: the raw field bits.
std::uint64_t PackedField(const TAG_COMPONENTE& c, double value);
// The field's value as received, signed and offset (before the scale).
std::int64_t DecodedField(const TAG_COMPONENTE& c, std::uint64_t payload);

struct ShownValue {
  int section = 0;
  int component = 0;
  std::int64_t value = 0;  // the decoded field
  std::string text;         // a label's text
  double shown = 0;         // a meter's value, a scope's sample
};

class ModuleDescription {
 public:
  std::array<TAG_PDO, kModuleSections> Sections;

  struct LoadResult {
    bool opened = false;
    std::string error;  // a refused row: the file, its line and why
  };
  // Reads `file` (at most 1 MiB) afresh. Sections are searched from the
  // start of the file; a refused row stops the load, the sections read
  // before it stay loaded and the failing one is not.
  LoadResult Load(const std::filesystem::path& file);

  std::uint32_t GetEnabledPdo() const;
  void ResetEnabledPdo();
  std::uint32_t GetPdoTransmit(int section) const;
  // The section's current frame; false when the section is not loaded or
  // has no identifier of its own (identifier 0 would be NMT).
  bool GetBufferPdo(int section, CanFrame& frame);
  // Decodes `frame` into every loaded receive section with its identifier;
  // bytes past the frame's length read as 0.
  std::vector<ShownValue> Receive(const CanFrame& frame);
  // Decodes `frame` into receive section `index` alone (whatever its
  // identifier); `countFrame` false leaves the frame counters to
  // AdvanceCounters, for a caller that counts frames it does not decode.
  std::vector<ShownValue> ReceiveSection(int index, const CanFrame& frame, bool countFrame);
  // Moves the frame counters of section `index` on by `frames` frames, as
  // that many decodes would; their new counts are added to `shown`.
  void AdvanceCounters(int index, std::uint64_t frames, std::vector<ShownValue>& shown);
};
