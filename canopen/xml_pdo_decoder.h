#pragma once
// The XML PDO decoder's signal table and its decoding: the signals of a PDO
// description (the project file or any file with its tags) as grid rows,
// and the value of a row's signal in a received frame. The window shows the
// table; its worker decodes from an immutable table swapped per load.
// Qt-free.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/can/can_types.h"

namespace xmldecoder {

inline constexpr int kColumns = 11;
inline constexpr std::size_t kMaxRows = 4096;
inline constexpr std::size_t kMaxFileBytes = std::size_t{8} << 20;

// Grid titles, byte for byte.
const std::array<std::string_view, kColumns>& Titles();

using SignalRow = std::array<std::string, kColumns>;
struct SignalTable {
  std::vector<SignalRow> rows;  // one per signal
};

// Scans the text's elements in document order: VAL-NAME and VAL-VALUE set
// the current PDO, VAR-NAME starts a row, the other attributes land in the
// row last started. None when the text is not XML or holds no VAR-NAME.
std::optional<SignalTable> ScanSignals(std::string_view text);
std::optional<SignalTable> LoadSignals(const std::filesystem::path& file);

// A field as the files write numbers: decimal, or hexadecimal after "0x" or
// "$"; empty or not a number gives none.
std::optional<std::int64_t> FieldNumber(std::string_view text);
// The frame's data bytes 0..length-1, least significant first.
std::uint64_t FramePayload(const CanFrame& frame);
// Whether the row's PDO identifier names `identifier`.
bool RowMatches(const SignalRow& row, std::uint32_t identifier);
// The row's signal in `payload`: start bit (less 32 from 32 on), length 1-32,
// signed when bit 31 of the type is set. A field outside the frame's 64 bits
// or a length outside 1-32 decodes 0.
std::int64_t DecodeSignal(const SignalRow& row, std::uint64_t payload);

}  // namespace xmldecoder
