#pragma once
// Fault switches of a simulated node: ways a controller misbehaves on the bus.
// They are plain data, read by the node's SDO server for every request, and
// may be changed while the node runs.
//
// Written as short specs, the same in a controller file's [faults] section
// (key = value), on corvan-sim's command line (--fault key=value) and in code
// (ParseFault):
//   silent                      the node sends nothing at all
//   silent=OBJ                  requests of OBJ get no answer
//   late=MS  / late=OBJ:MS      answers (to OBJ) leave MS milliseconds late
//   abort=OBJ:CODE              OBJ is refused with the abort CODE
//   refuse_write=OBJ:CODE       writes (downloads) to OBJ are refused with CODE
//   negative=OBJ                OBJ is answered by a bare 0x40 frame
//   lose_reply=OBJ:N            the answer to the Nth request of OBJ (counted
//                               from 1 from when the switch is set) is lost
//   hold_reply=OBJ:N            that answer is held back until the simulator is
//                               told to let it go (ReleaseHeldReplies)
//   drop_segment=N / drop_segment=OBJ:N
//                               segment N (from 1) of each text upload (of OBJ)
//                               is lost on the wire
//   twin                        a second node with the same identity and
//                               identifiers answers too (taken at Start)
//   busy=OBJ:K                  the next K requests of a TPDO object (0x18nn,
//                               0x1Ann) are refused with 0x08000022
//   refuse_vacc_save            the accelerator's "save" is refused
//   tpdo_stream=MS              every valid TPDO is sent every MS milliseconds
//   mapping_count=N             the TPDO mappings announce N entries
//   zero_counts                 tester items, objects and logbook entries: none
//   error_frames=N              N error frames a second on the bus (virtual
//                               buses only; 0 stops them)
// OBJ is an object index ("0x3201") or index and sub-index ("0x3202.2").
// The remote ASCII protocol's switches (sim/remote_faults.cpp):
//   remote_silent_after=N       N more replies, then no reply at all
//   remote_bad_checksum=N       the next N replies carry a wrong checksum
//   remote_drop_reply_segment=S segment S (0-4) of the next reply is lost
//   remote_lose_host_segment=S  segment S of the PC's next message is lost
//   remote_refuse_login         every log-in text is refused
//   remote_garbage=random|noend replies are valid frames of random data, or
//                               lack their ";"
//   remote_two_colons           replies begin with "::"
//   remote_late=MS              replies leave MS milliseconds late
//   remote_name=NAME            "1" is answered with another name
// The CANopen side and the module node (sim/canopen_faults.cpp):
//   refuse_life_time            0x100D downloads are aborted 0x08000020
//   tpdo_shared_cob             TPDO2 goes out on TPDO1's identifier
//   short_frames=N              TPDO and module frames are cut to N bytes
//   e2e_bad_crc=SECTION         the module sends SECTION ("PDO1RX") with a wrong CRC
//   e2e_skip_counter=SECTION    the module skips one E2E counter value in SECTION (once)
//   silent_section=SECTION      the module does not send SECTION
// Qt-free.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench_pair.h"

namespace sim {

// An object index with an optional sub-index; index -1 matches every object.
struct ObjectSelector {
  std::int32_t index = -1;
  std::int32_t sub = -1;  // -1: every sub-index

  bool Matches(std::uint16_t objectIndex, std::uint8_t subIndex) const {
    return (index < 0 || index == objectIndex) && (sub < 0 || sub == subIndex);
  }
};

struct FaultSwitches {
  struct Late {
    ObjectSelector object;
    int milliseconds = 0;
  };
  struct Abort {
    ObjectSelector object;
    std::uint32_t code = 0;
  };
  struct DropSegment {
    ObjectSelector object;
    int segment = 1;  // counted from 1
  };
  // One answer that does not leave when it is due: the controller did what
  // it was asked, its answer is lost or held back.
  struct WithheldReply {
    ObjectSelector object;
    int requestsLeft = 1;  // this many more requests of the object, this one's answer included
    bool hold = false;     // held back, else lost
  };

  bool silent = false;
  std::vector<ObjectSelector> silentObjects;
  std::vector<Late> late;
  std::vector<Abort> aborts;
  std::vector<Abort> refusedWrites;
  std::vector<ObjectSelector> negative;
  std::vector<DropSegment> dropSegments;
  std::vector<WithheldReply> withheldReplies;
  bool twin = false;

  // The PC's diagnostics and PDO windows' objects.
  struct Busy {
    ObjectSelector object;
    int count = 0;  // refusals left
  };
  std::vector<Busy> busy;
  bool refuseVaccSave = false;
  int tpdoStreamMs = 0;     // 0: off
  int mappingCount = -1;    // -1: the real count
  bool zeroCounts = false;
  int errorFramesPerSecond = 0;  // 0: none
  struct Remote {
    enum class Garbage : std::uint8_t { None, Random, NoEnd };
    int silentAfter = -1;  // -1: never
    int badChecksum = 0;
    int dropReplySegment = -1;
    int loseHostSegment = -1;
    bool refuseLogin = false;
    Garbage garbage = Garbage::None;
    bool twoColons = false;
    int lateMilliseconds = 0;
    std::string name;  // "" = the node's own
  };
  Remote remote;
  struct CanOpen {
    bool refuseLifeTime = false;
    bool sharedCobId = false;
    int shortFrames = -1;       // -1: frames keep their length
    int badCrcSection = -1;     // module section index, -1 none
    int skipCounterSection = -1;
    int silentSection = -1;
  };
  CanOpen canopen;
  // The bench pair's machines (0 DUT, 1 BACK), taken with its next frame or slot.
  std::array<BenchMachineSwitches, 2> bench{};
};

// A remote-protocol switch ("remote_..."), and its parser (ParseFault calls it).
bool IsRemoteFault(std::string_view key);
bool ParseRemoteFault(std::string_view key, std::string_view value, bool hasValue, FaultSwitches& into,
                      std::string* error);

bool IsCanOpenFault(std::string_view key);
bool ParseCanOpenFault(std::string_view key, std::string_view value, bool hasValue, FaultSwitches& into,
                       std::string* error);

// Adds the fault of one spec ("key" or "key=value", see above) to `into`.
// False with a reason in *error for an unknown key or a bad value.
bool ParseFault(std::string_view spec, FaultSwitches& into, std::string* error);

// Parses "0x3201" or "0x3202.2".
bool ParseObjectSelector(std::string_view text, ObjectSelector& out);

}  // namespace sim
