#pragma once
// The request builder: turns a request code into the one CAN frame of the
// controller's SDO dialect and sends it. The frame itself is a pure function
// of the code, its argument and a snapshot of the values the request carries
// (RequestContext), so every code can be checked frame by frame; PrepareTelegram
// takes that snapshot from the program's state and sends. Qt-free; runs on the
// user-interface thread and on the receive thread (follow-up requests).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/can/can_types.h"

// One entry of a TPDO mapping list being written.
struct PdoMapEntryToWrite {
  std::uint8_t bitLength = 0;
  bool ramCell = false;       // a RAM cell: 0x80 added to the bit length
  std::uint8_t subIndex = 0;
  std::uint16_t indexOrAddress = 0;
};

// The fields of the parameter or tester item a request names.
struct RequestRecord {
  std::int32_t objectIndex = 0;
  std::uint8_t kind = 0;  // 7 = table parameter
  std::int32_t value = 0;
  std::array<std::uint8_t, 4> raw{};
  std::int32_t tableIndex = -1;
};

// Everything a request may carry besides its code and argument.
struct RequestContext {
  bool sdo20 = false;
  std::uint32_t controllerRelease = 100;
  std::uint32_t capabilityWord = 0;
  std::optional<RequestRecord> parameter;   // CurrentParameter
  std::optional<RequestRecord> testerItem;  // CurrentTesterItem
  std::array<std::uint16_t, 2> handshakeAnswer{};
  std::uint32_t eepCellAddress = 0, eepCellValue = 0;
  std::array<std::uint32_t, 2> ramCellAddress{}, ramCellValue{};
  std::uint8_t pdoIndex = 0;
  std::int32_t pdoSubIndex = 0;  // entry of the mapping list, counted from 1
  std::array<std::uint8_t, 4> pdoSdoData{};
  std::uint8_t pdoMapCount = 0;  // the value written to mapping sub-index 0
  std::vector<PdoMapEntryToWrite> pdoMapping;
  std::uint16_t defaultTableRamAddress = 0;
  // Sensor teaching (code 57), torque map (64, 65, 73), motor tuning (75, 77).
  std::uint8_t idSetpoint = 0, speedSetpointByte = 0, kpErrorGain = 0;
  std::uint8_t mapColumn = 0, mapRow = 0;
  std::uint16_t cellValue = 0, appliedTorque = 0, cellSelect = 0;
  std::uint16_t pidKp = 0, pidKi = 0;
  std::uint16_t speedcoKp = 0, speedcoKi = 0;
  // Fixed marker bytes the controller checks before it answers object
  // 0x127F, and the four characters of its access command (profile data).
  std::array<std::uint8_t, 4> moveMarker{};
  std::array<std::uint8_t, 4> accessWord{};
};

// Request codes that go out without touching the reply state or LastRequest:
// the SYNC pair and the node scan.
bool IsUntrackedRequest(unsigned code);

// Builds the frame of `code`; false for a code without a frame (and for 51
// and 59, which PrepareTelegram serves from LastRequest and the menu).
bool BuildRequest(const RequestContext& context, std::uint32_t identifier, unsigned code, std::int32_t param,
                  CanFrame& frame);

// The remote calibration menu's frame for step 0-7 (data and length only);
// false leaves the frame as it was. Until the menu installs its own builder
// only step 0, the capability probe, is known.
using RMenuRequestBuilder = bool (*)(CanFrame& frame, unsigned step);
bool RMenuBuildSdoRequest(CanFrame& frame, unsigned step);
void SetRMenuRequestBuilder(RMenuRequestBuilder builder);  // null: step 0 only

// Builds and sends one request (see the file comment). Codes 49, 50, 37 and
// 71 leave the reply flags and LastRequest alone; the others clear
// ReplyNegative and AbortSeen, are remembered in LastRequest and clear
// ReplyReceived on the way out.
void PrepareTelegram(std::uint32_t identifier, unsigned code, std::int32_t param);

// Code 75 from the captions of the motor tuning window's gain labels: sends
// nothing and says so in the message window when either is not a number.
bool PreparePidChangeTelegram(std::uint32_t identifier, const std::string& kpCaption, const std::string& kiCaption);

// A caption read as a decimal integer (blanks around it allowed).
std::optional<std::int32_t> CaptionNumber(const std::string& caption);

// A copy of the last frame PrepareTelegram sent.
CanFrame LastRequest();

// Values of other windows that requests carry; those windows write them on
// the user-interface thread before they ask for the request.
RequestContext& RequestExtras();

// Where frames go: CanFrontEnd::Transmit by default; tests capture them.
using RequestTransmitter = std::function<void(std::uint8_t keepReplyFlag, const CanFrame& frame)>;
void SetRequestTransmitter(RequestTransmitter transmitter);  // null: the front end
// Sends a frame built elsewhere (the remote protocol's opening frames) the same way.
void SendRequestFrame(std::uint8_t keepReplyFlag, const CanFrame& frame);

// Program-start state of this unit (tests).
void ResetRequestBuilderForTesting();
