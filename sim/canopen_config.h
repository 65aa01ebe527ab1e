#pragma once
// The CANopen side of a simulated controller ([canopen]) and the module node
// ([module]): what the master test panel and the PDO window talk to. Qt-free.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/can/module_description.h"
#include "sim/canopen_records.h"

namespace sim {

// [canopen]
//   start = operational | pre-operational | stopped   state after power-on (default operational)
//   rpdo1 = standard | eps                            layout of RPDO1 (0x200 + node) the node checks
//   second_server = yes | no                          also takes 0x100D on 0x600 + node + 1 (default yes)
struct CanOpenSim {
  NmtState start = NmtState::Operational;
  bool epsLayout = false;
  bool secondServer = true;
};

// One scripted component of a receive section the module sends.
struct ModuleScript {
  enum class Kind : std::uint8_t { Constant, Ramp, Counter };
  int section = 0;    // 4-9
  int component = 0;  // index in the section
  Kind kind = Kind::Constant;
  double from = 0;  // constant: the value
  double to = 0;
  double step = 1;
};

// [module]
//   file = NAME.txt            the module file (beside the controller file)
//   period_ms = 100            how often each receive section goes out
//   script = SECTION CAPTION constant V | ramp FROM TO STEP | counter
// The components without a script send 0.
struct ModuleSim {
  std::filesystem::path file;
  ModuleDescription description;
  int periodMs = 100;
  std::vector<ModuleScript> scripts;
};

// One key of [module] or [canopen]; "" when it is fine, else why not.
// `directory` is where the controller file lies (module files are beside it).
std::string ReadModuleKey(const std::string& key, const std::string& value, const std::filesystem::path& directory,
                          ModuleSim& into);
// After the last key: the file was named.
std::string FinishModule(const ModuleSim& module);
std::string ReadCanOpenKey(const std::string& key, const std::string& value, CanOpenSim& into);

// The section index of "PDO2RX" or "[PDO2RX]", or -1.
int ModuleSectionIndex(std::string name);

}  // namespace sim
