/*
 * Drives IXXAT boards through the VCI2 library and lists them through a registry library loaded
 * only for each use. Listing fills a shared table of at most six boards; selection maps a 1-based
 * position in the shown list, which starts with a panel entry, to a board type and number, or
 * opens the registry's own dialog for position 0. Open prepares the board with an interrupt
 * callback that only signals one program-wide eventfd; the receive thread waits on it, then reads
 * the receive queue twenty objects at a time. Library results reach the front end through
 * V2ResultCode.
 */
#include "core/drivers/ixxat_v2_driver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/can/front_end.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "platform/ui/dialog_service.h"
#include "vendors/ixxat_v2/vci2_binding.h"

namespace ixxat {

// Indexes 0 to 6 give the two bus-timing bytes; any other index gives nothing, and Configure then
// returns -1.
std::optional<BusTiming> TimingOfIndex(int index) {
  static constexpr std::array<BusTiming, 7> kTable{{
      {0x18, 0x1C},  // 20 kbit/s
      {0x09, 0x1C},  // 50
      {0x03, 0x1C},  // 125
      {0x01, 0x1C},  // 250
      {0x00, 0x1C},  // 500
      {0x00, 0x16},  // 800
      {0x00, 0x14},  // 1000
  }};
  if (index < 0 || index >= static_cast<int>(kTable.size())) return std::nullopt;
  return kTable[static_cast<std::size_t>(index)];
}

CanResult V2ResultCode(int result) {
  if (result == VCI_OK) return 0;
  // A non-OK result becomes (101 - result) modulo 256, and a value landing on 0 becomes 101, so a
  // failure never reads as success: -5 gives 106, while 101 and -155 both give 101.
  const auto code = static_cast<CanResult>((101 - static_cast<long long>(result)) & 0xFF);
  return code == 0 ? CanResult{101} : code;
}

V2Received ClassifyV2Object(const VCI_CAN_OBJ& object) {
  V2Received r;
  const bool remote = (object.len_rtr & VCI_OBJ_RTR) != 0;
  // Any nonzero status makes the object an error event; its identifier and data are not copied,
  // and the caller logs ErrorFrameRecord instead.
  if (object.sts != 0) {
    r.errorEvent = true;
    r.logKind = MonitorFrameKind::Error | MonitorFrameKind::DriverTime;
    return r;
  }
  r.frame.identifier = object.id;
  r.frame.kind = remote ? 1 : 0;
  // The low four bits of len_rtr hold the length, capped at 8: 0x0F gives 8.
  r.frame.length = static_cast<std::uint8_t>(std::min(object.len_rtr & 0x0F, 8));
  std::memcpy(r.frame.data, object.data, r.frame.length);
  r.logKind = MonitorFrameKind::DriverTime | (remote ? MonitorFrameKind::Remote : 0);
  return r;
}

std::uint8_t V2InitMode(bool extendedIds, bool errorFrames) {
  // Echo is always set, which is why Transmit leaves logging to the receive path.
  return static_cast<std::uint8_t>((extendedIds ? VCI_MODE_EXTENDED : 0) | VCI_MODE_ECHO |
                                   (errorFrames ? VCI_MODE_ERRFRAMES : 0));
}

bool IsIdText(std::string_view text) {
  // True only for text longer than nine characters made of digits, upper-case A to F, '-', '{' and
  // '}'; a single lower-case letter makes it false.
  if (text.size() <= 9) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-' || c == '{' || c == '}';
  });
}

void AddBoard(std::vector<BoardRecord>& table, const BoardRecord& record) {
  // A duplicate is a board of the same type with the same identifier, when the identifier reads as
  // id text, or else the same board number; duplicates and any board past the sixth are dropped.
  const bool byId = IsIdText(record.identifier);
  for (const BoardRecord& b : table) {
    if (b.type != record.type) continue;
    if (byId ? b.identifier == record.identifier : b.number == record.number) return;
  }
  if (table.size() < 6) table.push_back(record);
}

namespace {

std::vector<BoardRecord>& BoardTable() {
  // Shared by listing and selection; only IxxatV2ListBoards fills it.
  static std::vector<BoardRecord> table;
  return table;
}

// The hardware registry, loaded for one use and released afterwards.
struct Registry {
  std::unique_ptr<os::DynamicLibrary> library;
  vci2::RegistryApi api;

  // Loaded and of an accepted version.
  bool Load() {
    library = os::DynamicLibrary::Load("Xat11reg");
    if (!library) return false;
    vci2::BindApi(*library, api);
    // A missing version check or a nonzero result unloads the library and clears its entry points,
    // so a failed Load leaves nothing bound.
    if (!api.XAT_CheckProductVersion || api.XAT_CheckProductVersion("Xat11reg.dll", "01,01,0,0") != 0) {
      library.reset();
      api = vci2::RegistryApi{};
      return false;
    }
    return true;
  }
  // The three board functions are all there.
  bool BindBoardFunctions() const { return api.XAT_SelectHardware && api.XAT_InstallHardware && api.XAT_GetConfig; }
};

// Fixed fields may lack a terminator; strnlen stops at the field size.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

void ShowError(const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); }

}  // namespace

const std::vector<BoardRecord>& IxxatV2BoardTable() { return BoardTable(); }

int IxxatV2ListBoards(std::vector<std::string>& list) {
  std::vector<BoardRecord>& table = BoardTable();
  table.clear();  // the boards of this listing only: positions follow the list shown
  Registry registry;
  if (registry.Load() && registry.BindBoardFunctions()) {
    // Registry entries 0 to 5 are read; an entry whose config read fails is skipped, and a board
    // needs a nonzero type and a name longer than three characters.
    for (std::uint32_t entry = 0; entry < 6; ++entry) {
      XAT_BoardCFG cfg{};
      if (registry.api.XAT_GetConfig(entry, &cfg) != 0) continue;
      BoardRecord record;
      record.number = static_cast<std::uint16_t>(cfg.board_no);
      record.type = cfg.board_type;
      record.name = Text(cfg.board_name, sizeof cfg.board_name);
      record.identifier = Text(cfg.identifier, sizeof cfg.identifier);
      if (record.type != 0 && record.name.size() > 3) AddBoard(table, record);
    }
  }
  // The panel entry always comes first, even when the registry fails, so the list has one more
  // entry than the returned count and list position p is table entry p - 1.
  list.clear();
  list.push_back("Ixxat Panel");
  for (const BoardRecord& b : table) list.push_back(b.name);
  return static_cast<int>(table.size());
}

int IxxatV2SelectBoard(int position, std::uint32_t& boardType, std::uint16_t& boardNumber) {
  const std::vector<BoardRecord>& table = BoardTable();
  // A position past the table returns 0 and leaves both outputs unchanged; 0 or below opens the
  // registry's hardware dialog.
  if (position >= 1) {
    if (static_cast<std::size_t>(position) > table.size()) return 0;
    boardType = table[static_cast<std::size_t>(position - 1)].type;
    boardNumber = table[static_cast<std::size_t>(position - 1)].number;
    return 1;
  }
  Registry registry;
  if (!registry.Load()) {
    ShowError("XatXXReg.dll not found, please install IXXAT drivers.");
    return 0;
  }
  if (!registry.BindBoardFunctions()) {
    ShowError("Error MapXatDialogs, please install IXXAT drivers.");
    return 0;
  }
  XAT_BoardCFG cfg{};
  if (registry.api.XAT_SelectHardware(nullptr, &cfg) == 0) {
    ShowError("Device not set");
    return 0;
  }
  boardType = cfg.board_type;
  boardNumber = static_cast<std::uint16_t>(cfg.board_no);
  return 1;
}

namespace {

// Signalled by the board's interrupt callback (a library thread), waited on
// by the receive thread. The callback carries no context: one per program.
int InterruptFd() {
  // Created on the first call and shared by every driver instance, since the callback carries
  // nothing that could tell instances apart.
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void OnBoardInterrupt(std::uint16_t /*board*/) {
  const std::uint64_t one = 1;
  // Adds one to the counter; several interrupts before a wait end that wait once.
  [[maybe_unused]] auto n = write(InterruptFd(), &one, sizeof one);
}

class IxxatV2Driver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::IxxatV2; }

  bool Load() override {
    library_ = os::DynamicLibrary::Load("vci11un6");
    if (!library_) return false;
    vci2::BindApi(*library_, api_);
    return true;
  }

  // args.device is the board type, args.hardware the board number.
  std::int32_t Open(const AdapterOpenArgs& args) override {
    // A missing library gives 50; any missing required entry point gives 3.
    if (!library_) return 50;
    if (!api_.VCI2_PrepareBoard || !api_.VCI_InitCan || !api_.VCI_SetAccMask || !api_.VCI_ConfigQueue ||
        !api_.VCI_AssignRxQueObj || !api_.VCI_StartCan)
      return 3;
    CancelBoard();  // a board still held from a failed open
    // The interrupt callback only wakes the receive thread; frames stay in
    // the receive queue, which the pass reads.
    const int board = api_.VCI2_PrepareBoard(args.device, static_cast<std::uint16_t>(args.hardware), nullptr, 0,
                                             &OnBoardInterrupt, nullptr, nullptr);
    // A negative board number is a library result and goes through V2ResultCode.
    if (board < 0) return V2ResultCode(board);
    board_ = static_cast<std::uint16_t>(board);
    boardHeld_ = true;
    const std::int32_t result = Configure(args);
    // A refused open releases its board, so the next open can prepare it again.
    if (result != 0) CancelBoard();
    return result;
  }

  std::int32_t Transmit(const CanFrame& frame) override {
    if (!api_.VCI_TransmitObj || !boardHeld_) return 3;
    const std::uint8_t length = std::min<std::uint8_t>(frame.length, 8);
    // Not logged here: the echo brings the frame back on the receive path.
    return V2ResultCode(api_.VCI_TransmitObj(board_, txQueue_, frame.identifier, length, frame.data));
  }

  void Receive() override {
    if (!CanFrontEnd::AdapterOpen.load() || !api_.VCI_ReadQueObj || !boardHeld_) return;
    VCI_CAN_OBJ objects[20];
    // At most 20 objects per pass; any beyond that stay in the queue for a later pass.
    const int n = api_.VCI_ReadQueObj(board_, rxQueue_, 20, objects);
    if (n < 0) {
      CanFrontEnd::CommunicationError(2, V2ResultCode(n));
      return;
    }
    for (int i = 0; i < std::min(n, 20); ++i) {
      const V2Received r = ClassifyV2Object(objects[i]);
      // The queue keeps the default resolution, milliseconds; the monitor
      // reads a driver's time in microseconds.
      LogCanFrame(r.errorEvent ? CanFrontEnd::ErrorFrameRecord : r.frame, r.logKind, objects[i].time_stamp * 1000.0);
      if (r.errorEvent)
        CanFrontEnd::ErrorFrameCounter(1);
      else
        ElaboraCan(r.frame);
    }
  }

  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    WaitForEither(InterruptFd(), wakeFd, limit);
    std::uint64_t count;
    // The read resets the counter, so the next wait sleeps until a new interrupt; the descriptor
    // does not block, so the read returns at once when nothing was signalled.
    [[maybe_unused]] auto n = read(InterruptFd(), &count, sizeof count);
  }

  // Unload cancels the board as well, so an unload without a close still releases it.
  void Close() override { CancelBoard(); }

  void Unload() override {
    CancelBoard();
    api_ = vci2::Api{};
    library_.reset();
  }

  // The filter goes back to every identifier; the arguments are not used.
  std::int32_t SetFilter(std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    // Reset, open mask and restart run in order and stop at the first failure, whose code is
    // returned.
    if (!api_.VCI_ResetCan || !api_.VCI_SetAccMask || !api_.VCI_StartCan || !boardHeld_) return 3;
    int r = api_.VCI_ResetCan(board_, 0);
    if (r == VCI_OK) r = api_.VCI_SetAccMask(board_, 0, 0, 0);
    if (r == VCI_OK) r = api_.VCI_StartCan(board_, 0);
    return V2ResultCode(r);
  }

  std::int32_t ReadStatus(std::uint8_t& load, std::uint8_t& status) override {
    if (!api_.VCI_ReadCanStatus || !boardHeld_) return 3;
    VCI_CAN_STS sts{};
    const int r = api_.VCI_ReadCanStatus(board_, 0, &sts);
    if (r != VCI_OK) return V2ResultCode(r);
    // Both outputs are written only when the status read succeeds.
    load = sts.bus_load;
    status = sts.sts;
    return 0;
  }

 private:
  std::int32_t Configure(const AdapterOpenArgs& args) {
    const std::optional<BusTiming> timing = TimingOfIndex(args.bitRate);
    if (!timing) return -1;
    int r =
        api_.VCI_InitCan(board_, 0, timing->bt0, timing->bt1, V2InitMode(args.extendedIds != 0, args.errorFrames != 0));
    // Each step runs only if every step before it returned VCI_OK; the first failing code is
    // returned and Open then cancels the board. The transmit queue gets 100 entries, the receive
    // queue 50.
    if (r == VCI_OK) r = api_.VCI_SetAccMask(board_, 0, 0, 0);
    if (r == VCI_OK) r = api_.VCI_ConfigQueue(board_, 0, VCI_TX_QUE, 100, 0, 0, 0, &txQueue_);
    if (r == VCI_OK) r = api_.VCI_ConfigQueue(board_, 0, VCI_RX_QUE, 50, 1, 0, 0, &rxQueue_);
    if (r == VCI_OK) r = api_.VCI_AssignRxQueObj(board_, rxQueue_, VCI_ACCEPT, 0, 0);
    if (r == VCI_OK) r = api_.VCI_StartCan(board_, 0);
    return V2ResultCode(r);
  }

  void CancelBoard() {
    // The flag is cleared even without a cancel entry point, so later calls find no board.
    if (boardHeld_ && api_.VCI_CancelBoard) api_.VCI_CancelBoard(board_);
    boardHeld_ = false;
  }

  std::unique_ptr<os::DynamicLibrary> library_;
  vci2::Api api_;

  // Written on the user-interface thread while the receive thread is not
  // reading (open and close run with the adapter closed).
  std::atomic<bool> boardHeld_{false};
  // The board number and the two queue handles are meaningful only while boardHeld_ is set.
  std::uint16_t board_ = 0;
  std::uint16_t txQueue_ = 0;
  std::uint16_t rxQueue_ = 0;
};

}  // namespace
}  // namespace ixxat

std::unique_ptr<CanDriver> MakeIxxatV2Driver() { return std::make_unique<ixxat::IxxatV2Driver>(); }
