// Operations 13 and 17 of the remote protocol: an opened parameter file's
// rows checked one by one ("B" RR MM 37), then written and stored, or
// compared with the controller's values. A row the controller refuses is
// neither written nor compared.

#include "core/engine/engine_state.h"
#include "core/engine/parameter_view.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_parameter_steps.h"
#include "core/remote/remote_session.h"
#include "foundation/file_params.h"
#include "foundation/language_texts.h"

namespace remote::params {

namespace {

using namespace remote::hooks;

constexpr std::int8_t kStateFileChecked = 44;
constexpr std::int8_t kStateFileWritten = 45;
constexpr std::int8_t kStateFileStored = 46;
constexpr std::int8_t kStateVerifyChecked = 47;
constexpr std::int8_t kStateVerifyCompared = 48;

constexpr std::uint8_t kServedReply = 255;
constexpr std::uint8_t kRefusedRow = 0x33;
constexpr std::uint32_t kCheckArgument = 0x37;

ParameterView& FileView() { return ParameterViewHooks(); }

FileFlow g_fileFlow = FileFlow::Send;

bool RowLeft() { return RemoteRow < FileParams.size(); }
const FileParamRecord& CurrentRow() { return FileParams[RemoteRow]; }
std::string RowArgs() { return HexArg(CurrentRow().Position) + HexArg(CurrentRow().Menu); }

void ShowRowProgress() { Fire(FileView().FileParamBar, static_cast<int>(RemoteRow), static_cast<int>(FileParams.size())); }
void MarkRow(std::size_t row) { Fire(FileView().FileMarkCellError, static_cast<int>(row) + 1); }

// From RemoteRow on, the first row the controller took; false when none.
bool SeekRowTaken(bool markPassed) {
  while (RowLeft() && CurrentRow().Skip) {
    if (markPassed) MarkRow(RemoteRow);
    ++RemoteRow;
  }
  return RowLeft();
}

void EndFileFlow() {
  CurrentOperation.store(Op::None);
  Fire(FileView().ShowFileProgress, false);
  if (g_fileFlow == FileFlow::ListRead) {
    HideListProgress();
    // A Receive that sent the file has used it: left loaded, every later
    // Receive would write and store the same values again.
    ReleaseFileParams();
    FileLoaded = 0;
  }
  Send("5", kRemoteIdle);
}

// Only the value's low byte goes on the wire: a value outside 0-255 is
// marked, so the file window shows that the controller got another one.
void WriteRow() {
  Fire(FileView().FileCommLabel, CurrentRow().Name);
  const std::int32_t value = CurrentRow().Value;
  if (value < 0 || value > 255) MarkRow(RemoteRow);
  Send("H" + RowArgs() + HexArg(static_cast<std::uint32_t>(value) & 0xFF), kStateFileWritten);
}

void AskRowValue() {
  Fire(FileView().FileCommLabel, CurrentRow().Name);
  Send("B" + RowArgs(), kStateVerifyCompared);
}

// States 44 and 47: one row checked; after the last, the rows taken are
// written or compared.
void StateRowChecked() {
  const bool verify = g_fileFlow == FileFlow::Verify;
  if (!RowLeft()) {
    EndFileFlow();
    return;
  }
  FileParams[RemoteRow].Skip = ReplyByte(0) != kServedReply && ReplyByte(2) == kRefusedRow ? 1 : 0;
  ShowRowProgress();
  if (RemoteRow + 1u < FileParams.size()) {
    ++RemoteRow;
    Send("B" + RowArgs() + HexArg(kCheckArgument), verify ? kStateVerifyChecked : kStateFileChecked);
    return;
  }
  RemoteRow = 0;
  if (!SeekRowTaken(false)) {
    if (verify)
      EndFileFlow();
    else
      Send("N", kStateFileStored);
    return;
  }
  if (verify)
    AskRowValue();
  else
    WriteRow();
}

// State 45: a row written; refused rows passed on the way are marked.
void StateRowWritten() {
  ShowRowProgress();
  ++RemoteRow;
  if (SeekRowTaken(true))
    WriteRow();
  else
    Send("N", kStateFileStored);
}

// State 46: the file's values stored.
void StateFileStored() { EndFileFlow(); }

// State 48: a row compared with the controller's value.
void StateRowCompared() {
  if (!RowLeft()) {
    EndFileFlow();
    return;
  }
  if (CurrentRow().Value != ReplyByte(1)) MarkRow(RemoteRow);
  ShowRowProgress();
  ++RemoteRow;
  if (SeekRowTaken(false))
    AskRowValue();
  else
    EndFileFlow();
}

void StartSendFile() { StartFileCheck(FileFlow::Send); }
void StartVerifyFile() { StartFileCheck(FileFlow::Verify); }

}  // namespace

void StartFileCheck(FileFlow flow) {
  g_fileFlow = flow;
  Fire(FileView().KoPulsanti);
  if (flow == FileFlow::ListRead)
    Fire(FileView().CommLabel, Language(TxtPleaseWait));
  else
    Fire(FileView().FileCommLabel, Language(TxtTransmitting));
  Fire(FileView().ShowFileProgress, true);
  RemoteMenuCode = 0;
  RemoteRow = 0;
  if (!RowLeft()) {
    EndFileFlow();
    return;
  }
  Send("B" + RowArgs() + HexArg(kCheckArgument), flow == FileFlow::Verify ? kStateVerifyChecked : kStateFileChecked);
}

void InstallFileOperations() {
  RegisterOperation(Op::SendParameterFile, &StartSendFile);
  RegisterOperation(Op::VerifyParameterFile, &StartVerifyFile);
  RegisterState(kStateFileChecked, &StateRowChecked);
  RegisterState(kStateFileWritten, &StateRowWritten);
  RegisterState(kStateFileStored, &StateFileStored);
  RegisterState(kStateVerifyChecked, &StateRowChecked);
  RegisterState(kStateVerifyCompared, &StateRowCompared);
}

}  // namespace remote::params
