// Operations of the remote protocol that read or write one value of the
// controller's identity: serial number (22), parameter checksum (20) and the
// second hour meter (14 read, 15 write).

#include <cstdio>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_transport.h"
#include "foundation/language_texts.h"

namespace remote {

namespace {

using namespace remote::hooks;

// Each state number goes to Send with its request. InstallIdentityOperations registers it with the
// handler that reads the reply.
constexpr std::int8_t kStateHourMeter2Read = 41;
constexpr std::int8_t kStateHourMeter2Write = 42;
constexpr std::int8_t kStateSerialNumber = 54;
constexpr std::int8_t kStateChecksum = 55;

constexpr char kSerialNumberCommand = 0x7C;
constexpr char kChecksumCommand = 0x7E;




// When reply byte 0 equals the profile's not-available code, the controller does not have the
// value.
bool NotAvailable() { return ReplyByte(0) == Access.Profile.NotAvailableCode; }

// Serial number and checksum come as d2 d3 d0 d1 (high word second).
std::uint32_t MixedOrderDword() {
  // Reply bytes 12 34 56 78 give 0x56781234.
  return static_cast<std::uint32_t>(ReplyByte(2)) << 24 | static_cast<std::uint32_t>(ReplyByte(3)) << 16 |
         static_cast<std::uint32_t>(ReplyByte(0)) << 8 | ReplyByte(1);
}

void StartSerialNumber() {
  // The value is zeroed and the window cleared before the request goes out, so no earlier serial
  // number stays shown while the reply is awaited.
  DeviceSerialNumber.store(0);
  Fire(Window().SerialNumber, std::string(), false);
  Send(std::string(1, kSerialNumberCommand), kStateSerialNumber);
}

void StateSerialNumber() {
  if (!NotAvailable()) {
    const std::uint32_t serial = MixedOrderDword();
    // The value is stored as signed 32 bits, so anything above 0x7FFFFFFF stores as negative. The
    // window still gets the unsigned decimal text.
    DeviceSerialNumber.store(static_cast<std::int32_t>(serial));
    Fire(Window().SerialNumber, std::to_string(serial), true);
  }
  EndOperation();
}

void StartChecksum() {
  ParamChecksum.store(0);
  Fire(Window().ParamChecksum, std::string(), false);
  Send(std::string(1, kChecksumCommand), kStateChecksum);
}

void StateChecksum() {
  if (!NotAvailable()) {
    const std::uint32_t checksum = MixedOrderDword();
    ParamChecksum.store(static_cast<std::int32_t>(checksum));
    char text[9];
    // The text is eight upper-case digits with leading zeros, and the buffer holds them plus the
    // terminator.
    std::snprintf(text, sizeof text, "%08X", checksum);
    Fire(Window().ParamChecksum, std::string(text), true);
  }
  EndOperation();
}

void StartHourMeter2Read() { Send("J", kStateHourMeter2Read); }

void StateHourMeter2Read() {
  if (NotAvailable()) {
    // The operation is ended before the modal error box, and the hour meter window closes after
    // the box is dismissed.
    EndOperation();
    {
      ModalGuard modal;
      Fire(Window().ErrorBox, Language(TxtNotSupported));
    }
    Fire(Window().CloseHourMeterWindow);
    return;
  }
  // Unlike the serial number and the checksum, this reply is high byte first.
  HourMeter2Value = static_cast<std::uint32_t>(ReplyByte(0)) << 24 | static_cast<std::uint32_t>(ReplyByte(1)) << 16 |
                    static_cast<std::uint32_t>(ReplyByte(2)) << 8 | ReplyByte(3);
  Fire(Window().HourMeter2Shown, std::to_string(HourMeter2Value));
  EndOperation();
}

// "K" and the five decimal digits, ten-thousands first, each as one byte.
void StartHourMeter2Write() {
  std::string payload = "K";
  std::uint32_t divisor = 10000;
  // A value of 1234 is sent as digits 0, 1, 2, 3 and 4. Only the lowest five decimal digits are
  // sent, so 123456 goes out as 23456.
  for (int i = 0; i < 5; ++i, divisor /= 10) payload += HexArg(HourMeter2Value / divisor % 10);
  Send(payload, kStateHourMeter2Write);
}

void StateHourMeter2Write() {
  // Any nonzero byte 0 counts as refused. The operation ends before the warning box either way.
  const bool refused = ReplyByte(0) != 0;
  EndOperation();
  if (refused) {
    ModalGuard modal;
    Fire(Engine().WarningBox, Language(TxtInhibited));
  }
  // The window closes whether the write was taken or refused.
  Fire(Window().CloseHourMeterWindow);
}

}  // namespace

// Every operation's start handler is paired with the state that handles its reply.
void InstallIdentityOperations() {
  RegisterOperation(Op::ReadSerialNumber, &StartSerialNumber);
  RegisterState(kStateSerialNumber, &StateSerialNumber);
  RegisterOperation(Op::ReadParameterChecksum, &StartChecksum);
  RegisterState(kStateChecksum, &StateChecksum);
  RegisterOperation(Op::ReadHourMeter2, &StartHourMeter2Read);
  RegisterState(kStateHourMeter2Read, &StateHourMeter2Read);
  RegisterOperation(Op::WriteHourMeter2, &StartHourMeter2Write);
  RegisterState(kStateHourMeter2Write, &StateHourMeter2Write);
}

}  // namespace remote
