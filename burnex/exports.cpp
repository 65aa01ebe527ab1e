// The exported functions. Nothing may leave them as an exception: every body
// runs inside Guard, which turns one into a result code.

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "burnex/burnex.h"
#include "burnex/boot_connect.h"
#include "burnex/boot_transfer.h"
#include "burnex/channel.h"
#include "burnex/channel_link.h"
#include "burnex/flash_jobs.h"
#include "burnex/flash_routines.h"
#include "burnex/flash_config.h"
#include "burnex/hex_loader.h"
#include "burnex/package.h"
#include "burnex/results.h"
#include "burnex/state.h"
#include "foundation/secret_wipe.h"

namespace {

using namespace burnex;

// The version the host reads: fast download above 65, fine progress above 76.
constexpr std::int16_t kLibraryVersion = 77;

// catch (...) takes every exception, so `failure` is the only value a throw can produce; noexcept
// then holds for each exported body.
template <typename R, typename Fn>
R Guard(R failure, Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// A null pointer gives an empty string.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Adapter kinds 1 through 6 count as bound; 0 or anything larger means no adapter, and callers
// return kNotInitialized.
bool ChannelKindValid() {
  const std::uint8_t kind = Channel().currentAdapter;
  return kind >= 1 && kind <= 6;
}

// Held while a job stores read bytes and while a poll copies them.
std::mutex& ReadImageLock() {
  static std::mutex lock;
  return lock;
}

// The one job thread. Stopped and joined by KV_CloseFlash and when the
// library is unloaded, so that no job outlives either.
class JobThread {
 public:
  // Runs at static destruction, so a job still running is stopped and joined before the program
  // ends.
  ~JobThread() { StopAndJoin(); }
  template <typename Fn>
  void Start(Fn job) {
    // Assigning to a std::thread that is still joinable would terminate the program, so a
    // previous, finished thread is joined first.
    Join();
    cutOff_ = false;
    // Set before the thread starts, so Running is true as soon as Start returns.
    running_.store(true);
    thread_ = std::thread([this, job] {
      try {
        job();
      } catch (...) {
        // A job that throws leaves kNotInitialized as its state instead of a state that never
        // ends.
        State().job.state.store(result::kNotInitialized);
      }
      running_.store(false);
    });
  }
  // A job has been started and has not ended yet.
  bool Running() const { return running_.load(); }
  void StopAndJoin() {
    if (!thread_.joinable()) return;
    // Only a job still running when stopped counts as cut off.
    if (running_.load()) cutOff_ = true;
    // Makes the job's reply waits return so the join cannot hang; they are re-enabled after the
    // join for later jobs.
    StopReplyWaits(true);
    thread_.join();
    StopReplyWaits(false);
  }
  // Whether a stop has ended a job before its end since the last start; asked once.
  bool TakeCutOff() { return std::exchange(cutOff_, false); }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // True from Start until the job function returns or throws.
  std::atomic<bool> running_{false};
  // Read and written only by the calling thread, in Start, StopAndJoin and TakeCutOff.
  bool cutOff_ = false;
  std::thread thread_;
};

JobThread& Jobs() {
  // What a job uses is made first, so that it is destroyed after the job
  // thread has been joined.
  State();
  Images();
  ReadImageLock();
  // Statics are destroyed in reverse order of construction, so this one goes before the three made
  // above.
  static JobThread jobs;
  return jobs;
}

using JobFn = void (*)(JobContext&);

// The link and transfers are made inside the job thread, so each job has its own, with the request
// identifier read when the job starts.
void StartJob(JobFn run) {
  Jobs().Start([run] {
    LibraryState& state = State();
    ChannelLink link;
    Transfers transfers(link, state.config.requestId);
    JobContext context{transfers, state.config, Images(), state.job, ReadImageLock(), state.waitDelayMs};
    run(context);
  });
}

// A zero `useSection` gives the empty section name in place of `name`.
const char* Section(std::uint8_t useSection, const char* name) { return useSection ? name : ""; }

CanResult LoadRoutine(const std::string& file, const char* section) {
  return LoadHexFile(file, HexTarget::Routine, section, State().config, Images());
}

// A routine loaded from `file`, downloaded and, when `execute`, run.
CanResult RoutineStep(const std::string& file, const char* section, bool execute) {
  // Stops at the first failing step and returns its code: channel check, load, download, then the
  // run when `execute` is set.
  if (!ChannelKindValid()) return result::kNotInitialized;
  LibraryState& state = State();
  if (const CanResult r = LoadRoutine(file, section); r != result::kOk) return r;
  ChannelLink link;
  Transfers transfers(link, state.config.requestId);
  FlashRoutines routines(transfers, state.config, Images());
  if (const CanResult r = routines.DownloadRoutine(); r != result::kOk) return r;
  return execute ? routines.ExecuteRoutine() : result::kOk;
}

bool InsideSomeRange(const FlashConfig& c, std::uint32_t address) {
  // The list ends at the first range whose start and end are both 0, or after kMaxRanges; both
  // ends are inclusive, so 0xFFFF lies in 0x8000..0xFFFF.
  for (int i = 0; i < kMaxRanges && !(c.rangeStart[i] == 0 && c.rangeEnd[i] == 0); ++i)
    if (c.rangeStart[i] <= address && address <= c.rangeEnd[i]) return true;
  return false;
}

// One job is armed at a time: a later arming replaces an earlier one that no
// poll has started, so no poll starts a job while another runs.
void ArmOnly(std::uint8_t JobStatus::*flag) {
  JobStatus& job = State().job;
  job.writeArmed = job.readArmed = job.verifyArmed = 0;
  // `flag` points to one of the three armed flags, cleared just above, so exactly one stays set.
  job.*flag = 1;
}

// Arming a job: its counters start afresh, the job itself at the first poll.
void ArmJob(std::uint8_t JobStatus::*flag, int32_t* percent, uint8_t* done) {
  JobStatus& job = State().job;
  // Either pointer may be null; a null one is skipped.
  if (percent) *percent = 0;
  if (done) *done = 0;
  ArmOnly(flag);
  // State, percent and done back at 0 read as a job that has not finished yet.
  job.state.store(0);
  job.percent.store(0);
  job.done.store(0);
}

// A poll of a read or verify job: the first starts the armed job; each tells
// how far it is.
void PollJob(std::uint8_t JobStatus::*flag, JobFn run, int32_t* percent, uint8_t* done) {
  JobStatus& job = State().job;
  // The flag is cleared before the job starts, so only the first poll after arming starts it.
  if (job.*flag) {
    job.*flag = 0;
    job.done.store(0);
    StartJob(run);
  }
  if (percent) *percent = job.percent.load();
  if (done) *done = job.done.load();
}

// Arming the write job; nothing is armed on a failure.
CanResult ArmWrite(const char* writeSection) {
  // Checks in order: no job running, the image's lowest and highest addresses each inside some
  // range, a usable page size, then the write routine downloaded unless writing is resident.
  if (Jobs().Running()) return result::kJobRunning;
  LibraryState& state = State();
  const FlashConfig& c = state.config;
  const FlashImages& images = Images();
  // Only the two ends of the image are checked, not each address between them.
  if (!InsideSomeRange(c, images.imageMin) || !InsideSomeRange(c, images.imageMax))
    return result::kConflictWithRanges;
  if (!PageSizeUsable(c)) return result::kConfigError;
  if (!c.residentWrite) {
    if (const CanResult r = RoutineStep(c.writeRoutineFile, writeSection, false); r != result::kOk) return r;
  }
  JobStatus& job = state.job;
  job.totalBytes = CountBytesToWrite(c, images);
  ArmJob(&JobStatus::writeArmed, nullptr, nullptr);
  job.progressHR.store(0);
  return result::kOk;
}

}  // namespace

extern "C" {

void KV_Verburnex(int16_t* version) {
  // Writes 77, which is above both 65 and 76; a null pointer is skipped.
  if (version) *version = kLibraryVersion;
}

uint8_t KV_InitFlash(uint8_t adapterKind, uint8_t extendedIds) {
  return Guard<uint8_t>(result::kLibraryNotFound, [&] {
    // Dropped so that the next use reads the default password again.
    State().boot.defaultPassword.reset();  // read again when next needed
    return BindAdapter(adapterKind, extendedIds);
  });
}

uint8_t KV_ConfigCan(uint16_t device, uint8_t bitRateIndex, uint32_t hardware, uint8_t channel, uint8_t spare) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    // The arguments are saved before opening, so later opens (Open reads `saved.channel` and
    // `saved.bitRate`) see the same values.
    Channel().saved = SavedOpenArgs{device, bitRateIndex, hardware, channel, spare};
    return OpenChannel();
  });
}

uint8_t KV_PassConfigCanVector(const char* applicationName, uint16_t device, uint8_t bitRateIndex, uint32_t hardware,
                               uint8_t channel, uint8_t spare) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    Channel().saved = SavedOpenArgs{device, bitRateIndex, hardware, channel, spare};
    const std::string name = Text(applicationName);
    // A null application name becomes an empty string here.
    return OpenVectorChannel(name.c_str());
  });
}

uint8_t KV_SetAcceptFilter(void) {
  return Guard<uint8_t>(result::kNotInitialized, [] { return SetAcceptFilter(); });
}

uint8_t KV_Send(FlashFrame* request, FlashFrame* reply) {
  return Guard<uint8_t>(result::kTimeOut, [&] {
    if (!ChannelKindValid()) return result::kNotInitialized;
    FlashFrame answer{};
    // A null request sends a zeroed frame; the answer starts zeroed, so a failed exchange hands
    // the caller an empty frame.
    const FlashFrame sent = request ? *request : FlashFrame{};
    const CanResult r = SendAndWait(sent, answer);
    if (reply) *reply = answer;
    return r;
  });
}

uint8_t KV_CloseFlash(void) {
  return Guard<uint8_t>(result::kNotInitialized, [] {
    // Every job ends at its next wait and is joined before the channel closes.
    Jobs().StopAndJoin();
    // The host gives its password again before the next connect.
    foundation::WipeSecret(State().boot.password);
    foundation::WipeSecret(State().boot.defaultPassword);
    return CloseChannel();
  });
}

uint8_t KV_RemoveFlash(void) {
  // The failure value is 0 too, so this always returns 0.
  return Guard<uint8_t>(0, [] {
    // A job still running would call into the vendor library being unloaded.
    Jobs().StopAndJoin();
    // A job cut off before its end never finishes: the next poll says so,
    // where it would otherwise report "running" for ever.
    JobStatus& job = State().job;
    // Example: a job stopped mid-run with done 0 and state 0 has its state set to kNotInitialized;
    // a job that finished or failed keeps its own state.
    if (Jobs().TakeCutOff() && job.done.load() == 0 && job.state.load() == 0) job.state.store(result::kNotInitialized);
    UnbindAdapter();
    return uint8_t{0};
  });
}

uint8_t KV_ConfigFlash(const char* path, int32_t* flashBytes, uint8_t signature[6],
                       char descriptions[BURNEX_DESCRIPTION_COUNT][BURNEX_DESCRIPTION_CHARS],
                       uint8_t* protectionPresent) {
  return Guard<uint8_t>(result::kConfigError, [&] {
    const CanResult r =
        ReadFlashConfigFile(Text(path), State().config, {flashBytes, signature, descriptions, protectionPresent});
    // The identifiers and filter go to the channel only when the configuration is complete and a
    // channel is open.
    if (ConfigComplete(r) && Channel().channelOpen) ApplyIdsAndFilter();
    return r;
  });
}

uint8_t KV_ConfigFlashQ47(const char* path, int32_t* flashBytes, uint8_t signature[6], char* /*unused*/,
                          uint8_t* protectionPresent, int32_t* extraValue) {
  return Guard<uint8_t>(result::kConfigError, [&] {
    const CanResult r =
        ReadPackageConfig(Text(path), State().config, {flashBytes, signature, protectionPresent, extraValue});
    if (r == result::kOk && Channel().channelOpen) ApplyIdsAndFilter();
    return r;
  });
}

int32_t KV_CheckTagConfig(const char* path) {
  return Guard<int32_t>(-1, [&] {
    const std::int32_t version = ReadPackageVersion(Text(path));
    // A negative version means the file could not be read; it is returned and not stored.
    if (version >= 0) State().config.packageVersion = version;
    return version;
  });
}

uint8_t KV_BufferFlash(const char* path, uint8_t* image, const char* section) {
  return Guard<uint8_t>(result::kCannotOpen, [&] {
    FlashImages& images = Images();
    const CanResult r = LoadHexFile(Text(path), HexTarget::Firmware, Text(section), State().config, images);
    // Copies kImageBytes bytes, so a non-null `image` must hold that many.
    if (r == result::kOk && image) std::memcpy(image, images.firmware, kImageBytes);
    return r;
  });
}

uint8_t KV_SetIDInOut(uint16_t requestId, uint16_t replyId, uint8_t node) {
  FlashConfig& config = State().config;
  // Outside the SDO dialect the identifiers and node are ignored; 0 is returned either way.
  if (config.useSdoDialect) {
    config.requestId = requestId;
    config.replyId = replyId;
    config.node = node;
  }
  return 0;
}

uint8_t KV_GetNode(void) { return State().config.node; }

uint8_t KV_Password(const char* password) {
  return Guard<uint8_t>(0, [&] {
    foundation::WipeSecret(State().boot.password);
    State().boot.password = Text(password);
    return uint8_t{0};
  });
}

uint8_t KV_RebootStart(uint8_t on) {
  LibraryState& state = State();
  // On 1 the current connect command is kept and 0x23 used; otherwise the kept one comes back, or
  // 0x20 if none was ever kept. A command of 0x20 turned on and off again is 0x20.
  if (on == 1) {
    state.boot.keptConnectCommand = state.config.connectCommand;
    state.boot.connectCommandKept = true;
    state.config.connectCommand = 0x23;
  } else {
    state.config.connectCommand = state.boot.connectCommandKept ? state.boot.keptConnectCommand : 0x20;
  }
  return 0;
}

uint8_t KV_ConnectStart(void) {
  return Guard<uint8_t>(result::kTimeOut, [] {
    if (!ChannelKindValid()) return result::kNotInitialized;
    ChannelLink link;
    ChannelHooks hooks;
    return BootConnect(link, hooks, State(), Images()).ConnectStart();
  });
}

uint8_t KV_Alive(uint8_t* status) {
  return Guard<uint8_t>(result::kTimeOut, [&] {
    // Zeroed first so `status` is defined on every early return.
    if (status) *status = 0;
    if (!ChannelKindValid()) return result::kNotInitialized;
    ChannelLink link;
    ChannelHooks hooks;
    return BootConnect(link, hooks, State(), Images()).Alive(status);
  });
}

uint8_t KV_Recovery_Node(void) { return State().boot.scanFoundNode; }

uint8_t KV_BootInfo(uint8_t record[BURNEX_BOOT_INFO_BYTES]) {
  if (record) std::memcpy(record, State().boot.info, BURNEX_BOOT_INFO_BYTES);
  return 0;
}

uint8_t KV_FlashType(void) { return Images().flashType; }

const char* KV_ReturnVectorDevices(int32_t* count) {
  return Guard<const char*>(nullptr, [&] { return VectorDeviceNames(count); });
}

uint8_t KV_Set_wait_delay_trasmission(uint8_t milliseconds) {
  State().waitDelayMs = milliseconds;
  // Returns the value it stored.
  return milliseconds;
}

uint8_t KV_ClearFlash(uint8_t useSection) {
  return Guard<uint8_t>(result::kTimeOut, [&] {
    if (!ChannelKindValid()) return result::kNotInitialized;
    LibraryState& state = State();
    ChannelLink link;
    Transfers transfers(link, state.config.requestId);
    FlashRoutines routines(transfers, state.config, Images());
    // With resident clearing the flash is marked erased after the erase, whatever its result.
    if (state.config.residentClear) {
      const CanResult r = routines.ResidentErase();
      state.job.flashErased = 1;
      return r;
    }
    // Otherwise the clear routine is loaded and downloaded, and only once both succeed is it run
    // and the flash marked erased.
    if (const CanResult r = LoadRoutine(state.config.clearRoutineFile, Section(useSection, "[CLEAR]")); r != result::kOk)
      return r;
    if (const CanResult r = routines.DownloadClearRoutine(); r != result::kOk) return r;
    const CanResult r = routines.ExecuteClearRoutine();
    state.job.flashErased = 1;
    return r;
  });
}

uint8_t KV_Protection(uint8_t useSection) {
  return Guard<uint8_t>(result::kTimeOut,
                        [&] { return RoutineStep(State().config.protRoutineFile, Section(useSection, "[PROT]"), true); });
}

uint8_t KV_UnProtection(uint8_t useSection) {
  return Guard<uint8_t>(result::kTimeOut, [&] {
    return RoutineStep(State().config.sprotRoutineFile, Section(useSection, "[SPROT]"), true);
  });
}

uint8_t KV_ResetFlash(const char* path) {
  return Guard<uint8_t>(result::kCannotOpen, [&] {
    // The running job works on the image: it is not loaded over.
    if (Jobs().Running()) return result::kJobRunning;
    if (const CanResult r = LoadHexFile(Text(path), HexTarget::Firmware, "", State().config, Images()); r != result::kOk)
      return r;
    return ArmWrite("");
  });
}

uint8_t KV_ResetFlash2(uint8_t useSection) {
  return Guard<uint8_t>(result::kTimeOut, [&] { return ArmWrite(Section(useSection, "[WRITE]")); });
}

uint8_t KV_FlashFlash(int32_t* percent, uint8_t* done) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    JobStatus& job = State().job;
    // The first poll after arming resets the counters and starts the write job; every poll then
    // reports progress and state.
    if (job.writeArmed) {
      job.writeArmed = 0;
      job.state.store(0);
      job.percent.store(0);
      job.progressHR.store(0);
      job.done.store(0);
      StartJob(RunWriteJob);
    }
    if (percent) *percent = job.percent.load();
    if (done) *done = job.done.load();
    return job.state.load();
  });
}

int32_t KV_FlashProgressHR(int32_t* progress) {
  if (progress) *progress = State().job.progressHR.load();
  return 0;
}

uint8_t KV_ReadFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint8_t* readResult) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    JobStatus& job = State().job;
    FlashImages& images = Images();
    // Arming clears the second half of the read buffer, the map, under the lock, and sizes the job
    // by the configured ranges.
    if (arm) {
      if (Jobs().Running()) return result::kJobRunning;
      {
        std::lock_guard lock(ReadImageLock());
        std::memset(images.readImageAndMap + kImageBytes, 0, kImageBytes);
      }
      job.totalBytes = RangeBytes(State().config);
      ArmJob(&JobStatus::readArmed, percent, done);
      return result::kOk;
    }
    PollJob(&JobStatus::readArmed, RunReadJob, percent, done);
    if (readResult) {
      std::lock_guard lock(ReadImageLock());
      // Copies image and map, 2 * kImageBytes bytes, under the lock the job holds while storing,
      // so a non-null `readResult` must hold that many.
      std::memcpy(readResult, images.readImageAndMap, 2 * kImageBytes);
    }
    return job.state.load();
  });
}

uint8_t KV_VerifyFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint32_t* mismatchAddress) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    JobStatus& job = State().job;
    if (arm) {
      if (Jobs().Running()) return result::kJobRunning;
      ArmJob(&JobStatus::verifyArmed, percent, done);
      return result::kOk;
    }
    PollJob(&JobStatus::verifyArmed, RunVerifyJob, percent, done);
    if (mismatchAddress) *mismatchAddress = job.mismatchAddress.load();
    return job.state.load();
  });
}

uint8_t KV_Burn_Display_Std(void) {
  return Guard<uint8_t>(result::kTimeOut, [] {
    if (!ChannelKindValid()) return result::kNotInitialized;
    LibraryState& state = State();
    // The command dialect, whatever the configuration says.
    FlashConfig command = state.config;
    // A copy of the configuration with the SDO dialect and the block, node and final checks off;
    // the stored configuration is unchanged.
    command.useSdoDialect = 0;
    command.blockTransfer = command.nodeCheck = command.finalCheck = 0;
    if (!PageSizeUsable(command)) return result::kConfigError;
    ChannelLink link;
    Transfers transfers(link, command.requestId);
    std::vector<std::uint8_t> page(command.pageSize);
    if (const CanResult r = ReadDisplayPage(transfers, page); r != result::kOk) return r;
    // The page's first byte must be 4 or 0xFF; anything else returns kDisplayByte and writes
    // nothing.
    if (page[0] != 4 && page[0] != 0xFF) return result::kDisplayByte;
    // The first byte is set to 2 before the page is written back through the downloaded write
    // routine.
    page[0] = 2;
    if (const CanResult r = LoadRoutine(command.writeRoutineFile, ""); r != result::kOk) return r;
    if (const CanResult r = FlashRoutines(transfers, command, Images()).DownloadRoutine(); r != result::kOk) return r;
    return WriteDisplayPage(transfers, command, page);
  });
}

}  // extern "C"
