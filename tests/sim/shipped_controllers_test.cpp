// The controllers shipped with the simulator are what a user meets first:
// every parameter must show as a value in the parameter window (a number with
// its unit, a level, a voltage or a named choice), never as a bare "ON"/"OFF"
// or an empty cell, and every tab a parameter sits on must have its name.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/name_tables.h"
#include "foundation/parameter_record.h"
#include "foundation/value_format.h"
#include "sim/controller_config.h"

namespace {

bool HasDigit(const std::string& text) {
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c))) return true;
  return false;
}

// What is wrong with how a number of this kind and class shows, or "".
std::string NumberFault(std::uint8_t kind, std::uint8_t cls, const std::string& text) {
  if ((cls & 0xF0) == 0x10) return "class " + std::to_string(cls) + " shows a number as an input's ON/OFF: \"" + text + "\"";
  if (!HasDigit(text)) return "kind " + std::to_string(kind) + " class " + std::to_string(cls) + " shows \"" + text + "\"";
  return "";
}

std::vector<std::filesystem::path> ShippedControllers() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(CORVAN_SOURCE_DIR) / "sim/controllers"))
    if (entry.path().extension() == ".ini") files.push_back(entry.path());
  return files;
}

// The SDO dialect's parameters, formatted as the engine does once it has read them.
void CheckSdoParameters(const sim::ControllerConfig& c) {
  const sim::ParameterDictionary& dictionary = *c.parameters;
  FormatContext context;
  context.SdoSession = true;
  context.NominalVoltage = c.nominalVoltage;
  context.NominalCurrent = c.nominalCurrent;
  context.VoltageScale = c.voltageScale;
  context.CurrentScale = c.currentScale;
  for (const sim::SimParameter& p : dictionary.parameters) {
    SCOPED_TRACE(p.name);
    // The tab of menu code 4n is n - 1, named by the n-th menu name.
    EXPECT_EQ(p.menu % 4, 0);
    EXPECT_LE(p.menu / 4, static_cast<int>(dictionary.menus.size())) << "menu " << int(p.menu) << " has no name";
    ParameterRecord r;
    r.Kind = p.kind;
    r.Class = p.valueClass;
    r.Unit = p.unit;
    r.Scale = p.scale;
    r.Max = p.max;
    r.Min = p.min;
    std::vector<std::string> enumTexts;
    for (unsigned char code : p.enumCodes) {
      if (p.kind == ParamKind::ControllerEnumeration) {
        ASSERT_GE(code, 60) << "a controller text code";
        ASSERT_LT(code - 60u, dictionary.valueTexts.size()) << "value text " << int(code) << " is missing";
        enumTexts.push_back(dictionary.valueTexts[code - 60u]);
      } else {
        ASSERT_LT(code, kUnknownValueName) << "value name " << int(code) << " is missing";
        enumTexts.push_back(ValueNameTable[code]);
      }
    }
    for (const std::string& t : enumTexts) r.EnumTexts.push_back(&t);
    std::vector<std::uint16_t> values{p.value};
    if (p.kind == 7) values = p.table;
    for (std::uint16_t v : values) {
      r.Value = v;
      r.Raw = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0};
      FormatParamValue(r, false, context);
      switch (p.kind) {
        case 1: case 3: case 6:
          EXPECT_TRUE(HasDigit(r.ValueText)) << r.ValueText;
          break;
        case 4: case 9:
          EXPECT_EQ(enumTexts.size(), p.max + 1u) << "one text per value";
          EXPECT_FALSE(r.ValueText.empty());
          EXPECT_NE(r.ValueText, "PARAM UNKNOWN");
          break;
        case 2: case 5: case 7: case 8:
          EXPECT_EQ(NumberFault(p.kind, p.valueClass, r.ValueText), "");
          break;
        default: ADD_FAILURE() << "kind " << int(p.kind) << " shows no value";
      }
    }
  }
}

// The remote protocol's parameters: numbers by their class, the rest by kind.
void CheckRemoteParameters(const sim::RemoteParameterSim& remote) {
  FormatContext context;
  context.SdoSession = false;
  for (const auto& p : remote.params) {
    SCOPED_TRACE("menu " + std::to_string(p.menu) + " code " + std::to_string(p.code));
    EXPECT_TRUE(p.kind >= 1 && p.kind <= 9) << "kind " << int(p.kind) << " shows no value";
    if (p.kind != 2 && p.kind != 5) continue;
    ParameterRecord r;
    r.Kind = 2;
    r.Class = p.valueClass;
    r.Unit = p.unit;
    r.Scale = p.scale;
    r.Raw = {p.value, p.value, p.value, p.value};
    FormatTesterValue(r, false, context);
    EXPECT_EQ(NumberFault(p.kind, p.valueClass, r.ValueText), "");
  }
}

// A tester item that moves (a wave, or a step per read) is a number with its
// unit at both ends of its range, in the dialect the controller speaks.
std::string TesterFault(std::uint8_t cls, std::uint8_t unit, std::uint32_t value, bool sdo) {
  FormatContext context;
  context.SdoSession = sdo;
  ParameterRecord r;
  r.Kind = 2;
  r.Class = cls;
  r.Unit = unit;
  r.Scale = 255;
  r.Value = value;
  const int bytes = TesterValueBytes(cls);
  for (int k = 0; k < 4; ++k)
    r.Raw[static_cast<std::size_t>(k)] =
        static_cast<std::uint8_t>(sdo ? value >> (8 * k) : k < bytes ? value >> (8 * (bytes - 1 - k)) : 0);
  FormatTesterValue(r, false, context);
  if (const std::string fault = NumberFault(2, cls, r.ValueText); !fault.empty()) return fault;
  if ((cls & 0xF0) == 0x50 && unit < UnitSuffixes.size() && !r.ValueText.ends_with(UnitSuffixes[unit]))
    return "\"" + r.ValueText + "\" lacks its unit";
  return "";
}

TEST(ShippedControllers, MovingTesterItemsShowNumbersWithTheirUnits) {
  for (const auto& file : ShippedControllers()) {
    SCOPED_TRACE(file.filename().string());
    sim::ControllerConfig config;
    std::string error;
    ASSERT_TRUE(sim::LoadControllerFile(file, config, &error)) << error;
    for (const sim::TesterItemConfig& item : config.windowObjects.testerItems) {
      if (!item.wave) continue;
      SCOPED_TRACE(item.name);
      for (const std::int64_t end : {item.wave->low, item.wave->high})
        EXPECT_EQ(TesterFault(item.itemClass, item.unit, static_cast<std::uint32_t>(end), true), "");
    }
    if (!config.remoteDiagnostics) continue;
    for (const sim::RemoteTesterItem& item : config.remoteDiagnostics->items) {
      if (!item.wave) continue;
      SCOPED_TRACE(item.name);
      for (const std::int64_t end : {item.wave->low, item.wave->high})
        EXPECT_EQ(TesterFault(item.itemClass, item.unit, static_cast<std::uint32_t>(end), false), "");
    }
  }
}

TEST(ShippedControllers, EveryParameterShowsAsAValueOnANamedTab) {
  const auto files = ShippedControllers();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    sim::ControllerConfig config;
    std::string error;
    ASSERT_TRUE(sim::LoadControllerFile(file, config, &error)) << error;
    if (config.parameters) CheckSdoParameters(config);
    if (config.remoteParameters) CheckRemoteParameters(*config.remoteParameters);
  }
}

// The demo controller opens every window of the tool: its four tuning probes
// answer, the remote menu has services to list and the PDO mapping window
// finds mapped TPDOs.
TEST(ShippedControllers, TheDemoControllerOffersEveryWindow) {
  sim::ControllerConfig config;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(std::filesystem::path(CORVAN_SOURCE_DIR) / "sim/controllers/demo.ini", config,
                                      &error))
      << error;
  for (const sim::ProbeAnswer answer :
       {config.motorTuning, config.sensorTeaching, config.torqueMap, config.calibrationMenu})
    EXPECT_EQ(answer, sim::ProbeAnswer::Value);
  ASSERT_TRUE(config.tuning.has_value());
  EXPECT_TRUE(config.tuning->torque);
  ASSERT_TRUE(config.rmenu.has_value());
  EXPECT_FALSE(config.rmenu->services.empty());
  int mapped = 0;
  for (const sim::TpdoConfig& tpdo : config.windowObjects.tpdos)
    if (tpdo.valid && !tpdo.mapping.empty()) ++mapped;
  EXPECT_GE(mapped, 1);
}

// The check itself: the faults the demo once had are caught.
TEST(ShippedControllers, NumberShownAsAnInputOrAsNothingIsAFault) {
  EXPECT_NE(NumberFault(2, 0x10, "  ON"), "");
  EXPECT_NE(NumberFault(2, 0x70, ""), "");
  EXPECT_EQ(NumberFault(2, 0x55, "2.5"), "");
}

}  // namespace
