/*
 * Parses the keys of the [module] and [canopen] sections of a controller file into ModuleSim and
 * CanOpenSim; each reader returns an empty string on success and otherwise the reason. In
 * [module], file must come before any script: loading it fills the module description that each
 * script line is then checked against. A script line names its section, resolved by
 * ModuleSectionIndex, and a caption matched among that section's components that have a control.
 * FinishModule runs after the last key and requires that the file was named.
 */
#include "sim/canopen_config.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "sim/text_values.h"

namespace sim {

namespace {

// Accepts a string only when strtod consumes all of it and the result is finite with a magnitude
// of at most 1e9. Empty text, trailing characters as in "3x", infinities, NaN and larger
// magnitudes give nullopt.
std::optional<double> Real(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The same bound the module file keeps its scales and offsets within.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
  return v;
}

// Parses "SECTION CAPTION KIND numbers..." into one ModuleScript. For example, "ramp 0 100 5" sets
// from 0, to 100 and step 5. Every argument is checked as a number before the kind's count, so
// "constant abc" reports the number error rather than the usage.
std::string ReadScript(const std::string& value, ModuleSim& into) {
  if (into.file.empty()) return "file must come before the scripts";
  std::istringstream words(value);
  std::string section, caption, kind;
  words >> section >> caption >> kind;
  const int index = ModuleSectionIndex(section);
  // An unknown name gives -1 and fails here too, as does any transmit section.
  if (index < 4 || index > 9) return "expected a receive section PDO1RX-PDO6RX, not \"" + section + "\"";
  const TAG_PDO& pdo = into.description.Sections[static_cast<std::size_t>(index)];
  if (!pdo.Loaded) return "the module file has no section [" + section + "]";
  int component = -1;
  // The first component with a control and this exact caption is chosen, so a later component with
  // the same caption is never picked.
  for (std::size_t i = 0; i < pdo.Components.size() && component < 0; ++i)
    if (pdo.Components[i].HasControl() && pdo.Components[i].Caption == caption) component = static_cast<int>(i);
  if (component < 0) return "[" + section + "] has no component \"" + caption + "\"";
  ModuleScript script;
  script.section = index;
  script.component = component;
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  std::vector<double> numbers;
  for (const std::string& a : args) {
    const auto v = Real(a);
    if (!v) return "\"" + a + "\" is not a number within +-1e9";
    numbers.push_back(*v);
  }
  if (kind == "constant" && numbers.size() == 1) {
    script.kind = ModuleScript::Kind::Constant;
    script.from = numbers[0];
  } else if (kind == "ramp" && numbers.size() == 3 && numbers[2] != 0) {
    script.kind = ModuleScript::Kind::Ramp;
    script.from = numbers[0];
    script.to = numbers[1];
    script.step = numbers[2];
  } else if (kind == "counter" && numbers.empty()) {
    script.kind = ModuleScript::Kind::Counter;
  } else {
    return "expected SECTION CAPTION and constant V, ramp FROM TO STEP (step not 0) or counter";
  }
  into.scripts.push_back(script);
  return {};
}

}  // namespace

// Upper-cases the name and adds brackets when it has none, so "pdo2rx", "PDO2RX" and "[pdo2rx]"
// all match the same header. Returns the first matching index.
int ModuleSectionIndex(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.empty() || name.front() != '[') name = "[" + name + "]";
  for (int i = 0; i < kModuleSections; ++i)
    if (SectionHeader(i) == name) return i;
  return -1;
}

std::string ReadModuleKey(const std::string& key, const std::string& value, const std::filesystem::path& directory,
                          ModuleSim& into) {
  if (key == "file") {
    if (!into.file.empty()) return "file appears twice";
    // The value is joined to the controller file's directory; by std::filesystem rules, an
    // absolute value replaces that directory.
    into.file = directory / value;
    const ModuleDescription::LoadResult loaded = into.description.Load(into.file);
    if (!loaded.opened) return "cannot read the module file " + into.file.string();
    if (!loaded.error.empty()) return loaded.error;
    // A file that loads without error but enables no section is refused as well.
    if (into.description.GetEnabledPdo() == 0) return "the module file has no section";
    return {};
  }
  if (key == "period_ms") {
    // The bound of 60000 together with the zero check lets through periods from 1 to 60000 ms.
    const auto v = ParseUnsigned(value, 60000);
    if (!v || *v == 0) return "period_ms: expected a number from 1 to 60000";
    into.periodMs = static_cast<int>(*v);
    return {};
  }
  if (key == "script") return ReadScript(value, into);
  return "unknown key \"" + key + "\" in [module]";
}

std::string FinishModule(const ModuleSim& module) {
  return module.file.empty() ? "[module] needs file = the module file" : std::string();
}

std::string ReadCanOpenKey(const std::string& key, const std::string& value, CanOpenSim& into) {
  if (key == "start") {
    // Values are compared exactly, including case.
    if (value == "operational") into.start = NmtState::Operational;
    else if (value == "pre-operational") into.start = NmtState::PreOperational;
    else if (value == "stopped") into.start = NmtState::Stopped;
    else return "start: expected operational, pre-operational or stopped";
    return {};
  }
  if (key == "rpdo1") {
    if (value != "standard" && value != "eps") return "rpdo1: expected standard or eps";
    into.epsLayout = value == "eps";
    return {};
  }
  if (key == "second_server") {
    const auto on = ParseYesNo(value);
    if (!on) return "second_server: expected yes or no";
    into.secondServer = *on;
    return {};
  }
  return "unknown key \"" + key + "\" in [canopen]";
}

}  // namespace sim
