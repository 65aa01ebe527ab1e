// The exported functions. Nothing may leave them as an exception: every body
// runs inside Guard, which turns one into a result code.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "burnex/burnex.h"
#include "burnex/channel.h"
#include "burnex/flash_config.h"
#include "burnex/hex_loader.h"
#include "burnex/package.h"
#include "burnex/results.h"
#include "burnex/state.h"

namespace {

using namespace burnex;

// The version the host reads: fast download above 65, fine progress above 76.
constexpr std::int16_t kLibraryVersion = 77;

template <typename R, typename Fn>
R Guard(R failure, Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

bool ChannelKindValid() {
  const std::uint8_t kind = Channel().currentAdapter;
  return kind >= 1 && kind <= 6;
}

}  // namespace

extern "C" {

void KV_Verburnex(int16_t* version) {
  if (version) *version = kLibraryVersion;
}

uint8_t KV_InitFlash(uint8_t adapterKind, uint8_t extendedIds) {
  return Guard<uint8_t>(result::kLibraryNotFound, [&] { return BindAdapter(adapterKind, extendedIds); });
}

uint8_t KV_ConfigCan(uint16_t device, uint8_t bitRateIndex, uint32_t hardware, uint8_t channel, uint8_t spare) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    Channel().saved = SavedOpenArgs{device, bitRateIndex, hardware, channel, spare};
    return OpenChannel();
  });
}

uint8_t KV_PassConfigCanVector(const char* applicationName, uint16_t device, uint8_t bitRateIndex, uint32_t hardware,
                               uint8_t channel, uint8_t spare) {
  return Guard<uint8_t>(result::kNotInitialized, [&] {
    Channel().saved = SavedOpenArgs{device, bitRateIndex, hardware, channel, spare};
    const std::string name = Text(applicationName);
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
    const FlashFrame sent = request ? *request : FlashFrame{};
    const CanResult r = SendAndWait(sent, answer);
    if (reply) *reply = answer;
    return r;
  });
}

uint8_t KV_CloseFlash(void) {
  return Guard<uint8_t>(result::kNotInitialized, [] {
    // Gives a running write job the time to see its stop request.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CloseChannel();
  });
}

uint8_t KV_RemoveFlash(void) {
  return Guard<uint8_t>(0, [] {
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
    if (version >= 0) State().config.packageVersion = version;
    return version;
  });
}

uint8_t KV_BufferFlash(const char* path, uint8_t* image, const char* section) {
  return Guard<uint8_t>(result::kCannotOpen, [&] {
    FlashImages& images = Images();
    const CanResult r = LoadHexFile(Text(path), HexTarget::Firmware, Text(section), State().config, images);
    if (r == result::kOk && image) std::memcpy(image, images.firmware, kImageBytes);
    return r;
  });
}

uint8_t KV_SetIDInOut(uint16_t requestId, uint16_t replyId, uint8_t node) {
  FlashConfig& config = State().config;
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
    State().boot.password = Text(password);
    return uint8_t{0};
  });
}

uint8_t KV_RebootStart(uint8_t on) {
  LibraryState& state = State();
  if (on == 1) {
    state.boot.keptConnectCommand = state.config.connectCommand;
    state.boot.connectCommandKept = true;
    state.config.connectCommand = 0x23;
  } else {
    state.config.connectCommand = state.boot.connectCommandKept ? state.boot.keptConnectCommand : 0x20;
  }
  return 0;
}

uint8_t KV_ConnectStart(void) { return result::kNotInitialized; }

uint8_t KV_Alive(uint8_t* status) {
  if (status) *status = 0;
  return result::kNotInitialized;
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
  return milliseconds;
}

uint8_t KV_ClearFlash(uint8_t /*useSection*/) { return result::kNotInitialized; }
uint8_t KV_Protection(uint8_t /*useSection*/) { return result::kNotInitialized; }
uint8_t KV_UnProtection(uint8_t /*useSection*/) { return result::kNotInitialized; }
uint8_t KV_ResetFlash(const char* /*path*/) { return result::kNotInitialized; }
uint8_t KV_ResetFlash2(uint8_t /*useSection*/) { return result::kNotInitialized; }

uint8_t KV_FlashFlash(int32_t* percent, uint8_t* done) {
  const JobStatus& job = State().job;
  if (percent) *percent = job.percent.load();
  if (done) *done = job.done.load();
  return job.state.load();
}

int32_t KV_FlashProgressHR(int32_t* progress) {
  if (progress) *progress = State().job.progressHR.load();
  return 0;
}

uint8_t KV_ReadFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint8_t* readResult) {
  if (arm) return result::kNotInitialized;
  const JobStatus& job = State().job;
  if (percent) *percent = job.percent.load();
  if (done) *done = job.done.load();
  if (readResult) std::memcpy(readResult, Images().readImageAndMap, 2 * kImageBytes);
  return job.state.load();
}

uint8_t KV_VerifyFlash(uint8_t arm, int32_t* percent, uint8_t* done, uint32_t* mismatchAddress) {
  if (arm) return result::kNotInitialized;
  const JobStatus& job = State().job;
  if (percent) *percent = job.percent.load();
  if (done) *done = job.done.load();
  if (mismatchAddress) *mismatchAddress = job.mismatchAddress.load();
  return job.state.load();
}

uint8_t KV_Burn_Display_Std(void) { return result::kNotInitialized; }

}  // extern "C"
