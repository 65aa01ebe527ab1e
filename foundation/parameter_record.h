#pragma once
// One controller parameter or tester item: its identity, how it is shown and
// edited, its value as value units and as raw bytes, and the texts made from
// them. The connection engine keeps arrays of it; the parameter window, the
// parameter file, the exports and the tester read it. Qt-free.
//
// Owned parts are containers: a record frees its own texts, enumeration
// array, value codes and table elements. The enumeration array points to
// texts the record does not own (name-table entries or the controller's value
// texts), so those must outlive the record.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ParameterRecord::Kind: how the value is shown and edited.
namespace ParamKind {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Level = 1;             // "LEVEL = n"
inline constexpr std::uint8_t Number = 2;            // by Class
inline constexpr std::uint8_t Voltage10 = 3;         // raw byte as 0-10 V
inline constexpr std::uint8_t Enumeration = 4;       // EnumTexts
inline constexpr std::uint8_t WrappingNumber = 5;    // by Class, steps wrap
inline constexpr std::uint8_t Voltage5 = 6;          // raw byte as 0-5 V (acquired)
inline constexpr std::uint8_t Table = 7;             // array parameter, by Class
inline constexpr std::uint8_t Number16 = 8;          // 16-bit limits, steps wrap
inline constexpr std::uint8_t ControllerEnumeration = 9;  // EnumTexts from the controller
}  // namespace ParamKind

// ParameterRecord::Class: high nibble the type, low nibble the layout.
namespace ValueClass {
inline constexpr std::uint8_t Digital = 0x10;
inline constexpr std::uint8_t Temperature = 0x20;
inline constexpr std::uint8_t Voltage = 0x30;
inline constexpr std::uint8_t Current = 0x40;
inline constexpr std::uint8_t Scaled = 0x50;
inline constexpr std::uint8_t ScaledWithPercent = 0x60;
inline constexpr std::uint8_t Percent = 0x70;
inline constexpr std::uint8_t Type(std::uint8_t cls) { return cls & 0xF0; }
inline constexpr std::uint8_t Layout(std::uint8_t cls) { return cls & 0x0F; }
}  // namespace ValueClass

// Code of a parameter (250) or tester item (254) of the extended lists, whose
// names come from the controller.
inline constexpr std::uint8_t kExtendedParameterCode = 250;
inline constexpr std::uint8_t kExtendedTesterCode = 254;
// Stands for "none" in Default and DefaultRaw.
inline constexpr std::int16_t kNoDefault = -1;
inline constexpr std::uint32_t kNoDefaultRaw = 0xFFFFFFFFu;

// A default-constructed record is what allocation gives, except Node (the
// allocator sets it to NodeCode).
struct ParameterRecord {
  std::uint8_t TesterItem = 0;       // 1 for a tester item (remote protocol only)
  std::uint8_t Position = 0;         // grid row (SDO) or place in its menu (remote)
  std::uint8_t TabIndex = 0;         // parameter window tab (SDO) or place in its menu (remote)
  std::uint8_t MenuCode = 0;         // the controller's menu code
  std::uint8_t Code = 0;             // index into ParamNameTable / TesterNameTable
  std::int32_t ObjectIndex = 0;      // SDO object of the parameter or item
  std::uint8_t Kind = 0;             // ParamKind
  std::uint8_t AskSave = 0;          // remote: ask to store after writing
  std::uint8_t DeviceTypeValue = 0;  // remote: value shown as a DeviceTypeNames entry
  std::uint8_t AcquireKind = 0;      // 0 none, 1 battery, 2 accelerator, else an acquire button
  std::uint8_t ClearsTester = 0;     // remote: writing discards the tester item list
  std::uint8_t Class = 0;            // ValueClass
  std::uint8_t Unit = 0;             // index into UnitSuffixes
  std::int32_t Scale = 0;            // raw n shows as n * Scale / 255
  // Texts of the enumeration values (kinds 4 and 9), Max + 1 entries when
  // read completely; a missing array or entry shows as unknown.
  std::vector<const std::string*> EnumTexts;
  std::string Name;
  std::uint32_t Value = 0;                 // value in value units
  std::array<std::uint8_t, 4> Raw{};       // raw value bytes R0-R3
  std::string ValueText;                   // value as shown in the grids
  std::string DefaultText;                 // default as shown
  std::string NumberText;                  // value as a bare number (graphs, recording)
  std::uint8_t StoredValue = 0;            // remote: R0 when the parameters were stored
  std::uint32_t Max = 0;                   // largest raw value; last enumeration index; table length
  std::uint32_t Min = 0;                   // smallest raw value
  std::uint8_t Node = 0;                   // NodeCode at allocation
  std::vector<std::uint8_t> ValueCodes;    // remote: value codes of a list parameter
  std::uint32_t TableLength = 0;           // elements of a table parameter
  std::int32_t TableIndex = -1;            // element being read (-1 before the first)
  std::vector<std::int32_t> TableValues;   // element values
  std::vector<std::int32_t> TableRaw;      // element raw words
  std::uint8_t HasValueList = 0;           // remote: the parameter has a value list
  std::uint8_t Is16Bit = 0;                // remote: limits and default have a high byte
  std::uint8_t NotSaved = 0;               // the controller does not keep the value
  std::uint8_t Hidden = 0;                 // not shown in the grids
  std::uint8_t NoFileWithSdo20 = 0;        // left out of files with the 0x32xx objects
  std::uint8_t DataBytes = 0;              // data bytes of an expedited value reply
  std::int16_t Default = kNoDefault;       // default in value units
  std::uint32_t DefaultRaw = kNoDefaultRaw;  // default in raw units
  std::int32_t Configuration = 0;          // configuration word
};
