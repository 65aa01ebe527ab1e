#pragma once
// What a simulated controller is: its identity and what each of its services
// holds. Read from a controller description file (sim/controllers/*.ini) or
// built in code. One section of the file per service; unknown sections and
// keys are refused with file and line. The file never holds secrets: the
// handshake keys, the identifier-move marker and the access word come from the
// profile data file (the one the program reads) through the profile named in
// [controller]. Qt-free.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/default_table_config.h"
#include "sim/remote_diagnostics_config.h"
#include "sim/remote_extended_config.h"
#include "sim/remote_parameters_config.h"
#include "sim/rmenu_config.h"
#include "sim/tuning_config.h"
#include "sim/boot_loader_config.h"
#include "sim/bench_pair.h"
#include "sim/btb_pair.h"
#include "sim/canopen_config.h"
#include "sim/faults.h"
#include "sim/parameter_dictionary.h"
#include "sim/window_objects_config.h"

namespace sim {

enum class Addressing : std::uint8_t {
  Maker,    // node 1-31 and sub-node 0-3; node code node x 4 + sub-node; a status frame every 100 ms
  CanOpen,  // node 1-127; node code = node
};

// How the node answers the node scan (object 0x1F73 sub 1, asked on
// 0x600 + node).
enum class ScanAnswer : std::uint8_t {
  Maker,            // 0x1F73 sub 1 = "KOVO"
  Foreign,          // 0x1F73 sub 1 = a device type of another maker
  Alternate,        // abort on 0x1F73; 0x3303 sub 1 = "KOVO"
  AlternateSilent,  // abort on 0x1F73; no answer on 0x3303
  Silent,           // no answer to either
};

// How a capability probe (a tuning object asked at connection) is answered.
enum class ProbeAnswer : std::uint8_t { Value, Abort, Silent };

// One object-dictionary entry of the [objects] section, or one that a named
// field of another section stands for.
struct ObjectEntry {
  std::uint16_t index = 0;
  std::uint8_t sub = 0;
  bool text = false;            // a text, always uploaded segmented
  std::string textValue;
  std::uint8_t size = 4;        // value bytes: 1, 2 or 4
  std::uint32_t value = 0;
  bool writable = false;
  bool open = false;            // answered before the access handshake
};

struct CustomerProtocol {
  std::uint32_t version = 3;         // sub 3
  std::uint32_t location = 0;        // sub 1
  std::uint32_t size = 0;            // sub 2
  std::string signature;             // sub 4 (text)
  std::uint32_t parameterVersion = 0;  // sub 9
  std::uint32_t eepromVersion = 0;     // sub 11 (version 3 and above)
  std::uint16_t filterIndex = 0;       // sub 12 (version 4 and above)
};

struct ControllerConfig {
  // Where it came from ("" when built in code); errors name it.
  std::filesystem::path file;

  // [controller]
  std::string name = "SIM CONTROLLER";
  int node = 1;
  int subNode = 0;
  Addressing addressing = Addressing::Maker;
  std::uint32_t bitRate = 500000;
  std::string profile;  // profile name in the profile data; "" = the start-up profile

  // The boot-loader service, when the node has one.
  std::optional<BootLoaderConfig> bootLoader;

  // [identification]
  std::uint16_t release = 104;
  std::uint16_t capabilities = 0x0010;  // bit 0x10: the 0x32nn object family
  std::uint16_t nominalVoltage = 48;
  std::uint16_t nominalCurrent = 300;
  std::uint8_t voltageScale = 1;
  std::uint8_t currentScale = 1;
  std::uint16_t hourMeter = 0;
  std::uint16_t alarm = 0;
  // Alarms the controller steps through, one every alarmStepSeconds, from
  // the first on (SDO dialect); empty: `alarm` stands.
  std::vector<std::uint16_t> alarmCycle;
  std::uint16_t alarmStepSeconds = 20;
  std::map<std::uint16_t, std::string> alarmTexts;  // [alarm_texts]: code = text

  // [handshake]
  bool accessRequired = true;  // objects other than the open ones need a granted handshake
  std::optional<std::array<std::uint16_t, 2>> challenge;  // fixed challenge words; random when unset

  // [probes]
  ProbeAnswer motorTuning = ProbeAnswer::Value;     // 0x3110 sub 0
  ProbeAnswer sensorTeaching = ProbeAnswer::Value;  // 0x3111 sub 0
  ProbeAnswer torqueMap = ProbeAnswer::Value;       // 0x3110 sub 0x66
  ProbeAnswer calibrationMenu = ProbeAnswer::Value; // 0x5FE0 sub 4

  // [scan]
  ScanAnswer scan = ScanAnswer::Maker;
  bool statusFrames = true;  // maker addressing only

  // [customer_protocol]: answered only when capability bits 0x80 and 0x20 are set
  std::optional<CustomerProtocol> customerProtocol;

  // [address_move]: identifiers object 0x127F moves the SDO channel to; without
  // it the object reports the identifiers in use.
  struct AddressMove {
    std::uint16_t requestId = 0;
    std::uint16_t replyId = 0;
  };
  std::optional<AddressMove> addressMove;

  // [remote]: the remote ASCII protocol, on the profile's remote-protocol
  // identifiers. `only`: the node answers no SDO request, so the PC hands it
  // over to this protocol.
  struct RemoteProtocol {
    bool only = false;
    std::optional<std::uint8_t> notAvailableCode;  // unset: the profile's
    std::optional<std::uint32_t> serialNumber;     // unset: not available
    std::optional<std::uint32_t> checksum;         // unset: not available
    std::optional<std::uint32_t> hourMeter2;       // unset: not supported
    bool hourMeter2Writable = true;
    std::uint32_t eepromClearAnswerMs = 1000;  // after "s": answers this long, then silence
  };
  std::optional<RemoteProtocol> remote;

  // [objects]: further entries, "0x5FF9.1 = u32 0x12345678 [rw] [open]" or
  // "0x3221.1 = text \"FORWARD\"".
  std::vector<ObjectEntry> objects;

  // [faults]
  FaultSwitches faults;

  // [parameters]: menus, value texts and parameters (sim/parameter_dictionary.h)
  std::optional<ParameterDictionary> parameters;
  // [tester], [logbook], [accelerator], [memory], [tpdo]: what the PC's
  // diagnostics, PDO and tuning windows read (sim/window_objects_config.h).
  WindowObjects windowObjects;

  // [default_table]: layout object 0x5FF7 and RAM words (sim/default_table_config.h)
  std::optional<DefaultTableSim> defaultTable;
  // [remote_diagnostics]: tester, logbook, memory, accelerator, motor data and
  // default table of the remote protocol (sim/remote_diagnostics_config.h)
  std::optional<RemoteDiagnosticsSim> remoteDiagnostics;

  // [remote_extended]: extended descriptions and alarm-code table of the
  // remote protocol (sim/remote_extended_config.h)
  std::optional<RemoteExtendedSim> remoteExtended;

  // [remote_parameters]: the remote protocol's parameter menus (sim/remote_parameters_config.h)
  std::optional<RemoteParameterSim> remoteParameters;

  // [canopen]: NMT, RPDO checks, life time factor; [module]: a module node
  // (sim/canopen_config.h)
  std::optional<CanOpenSim> canopen;
  std::optional<ModuleSim> module;
  // [tuning]: the controller's own tuning procedures (sim/tuning_config.h);
  // without it 0x3110/0x3111 answer any sub-index with a moving value
  std::optional<TuningSim> tuning;
  // [btb_pair]: two controllers on one shaft for the back-to-back test (sim/btb_pair.h)
  std::optional<BtbPairConfig> btbPair;
  // [bench]: the motor test bench's DUT and BACK on one shaft (sim/bench_pair.h)
  std::optional<BenchPairConfig> bench;
  // [rmenu]: the calibration services behind 0x5FE0 (sim/rmenu_config.h)
  std::optional<RMenuSim> rmenu;

  bool NewFamily() const { return (capabilities & 0x10) != 0; }
  // node x 4 + sub-node (maker addressing, 8 bits) or the node number.
  std::uint8_t NodeCode() const;
  // What the goodbye frame carries: sub-node x 32 + node, or the node number.
  std::uint8_t ControllerAddress() const;
};

// Reads a controller description file. False with "FILE:LINE: reason" (or
// "FILE: reason") in *error. Files above 1 MiB and rows above 1999 characters
// are refused.
bool LoadControllerFile(const std::filesystem::path& file, ControllerConfig& out, std::string* error);

// Checks a configuration built in code (ranges, identifiers); same messages
// without a line.
bool CheckControllerConfig(const ControllerConfig& config, std::string* error);

}  // namespace sim
