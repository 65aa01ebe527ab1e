// The flash library's CAN channel end to end: its exports over the stand-in
// vendor libraries on a private virtual bus, against a small scripted peer
// that plays the controller.

#include "burnex/channel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burnex/burnex.h"
#include "burnex/state.h"
#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/support/work_dir.h"

namespace {

using namespace std::chrono_literals;

// Answers frames on the bus as the script says, and keeps what it heard.
class ReplyPeer {
 public:
  using Script = std::function<std::vector<canbus::BusFrame>(const canbus::BusFrame&)>;

  ReplyPeer(const std::string& bus, std::uint32_t bitRate, Script script) : script_(std::move(script)) {
    canbus::EndpointOptions options;
    options.bus = bus;
    options.bitRate = bitRate;
    endpoint_ = canbus::Endpoint::Open(options);
    if (endpoint_) thread_ = std::thread([this] { Run(); });
  }
  ~ReplyPeer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return endpoint_ != nullptr; }
  std::vector<canbus::BusFrame> Heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // Whether a frame has been heard within `bound`: the peer's thread logs it
  // on its own time, which a busy machine can put off for seconds.
  bool WaitHeard(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return heardChanged_.wait_for(lock, bound, [this] { return !heard_.empty(); });
  }

 private:
  void Run() {
    while (running_) {
      canbus::BusFrame frame;
      if (endpoint_->Receive(frame, 20ms) != canbus::ReceiveResult::Frame) continue;
      if (frame.kind != canbus::BusFrame::Data) continue;
      {
        std::lock_guard lock(mutex_);
        heard_.push_back(frame);
      }
      heardChanged_.notify_all();
      for (const canbus::BusFrame& reply : script_(frame)) endpoint_->Send(reply);
    }
  }

  Script script_;
  std::unique_ptr<canbus::Endpoint> endpoint_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable heardChanged_;
  std::vector<canbus::BusFrame> heard_;
  std::thread thread_;
};

canbus::BusFrame Frame(std::uint32_t id, std::vector<std::uint8_t> data) {
  canbus::BusFrame f;
  f.id = id;
  f.length = static_cast<std::uint8_t>(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

// A controller that answers a request on `request` with 0x60 and the request's
// bytes 1-3 on `reply`; with `decoy` it first answers on another identifier.
ReplyPeer::Script Controller(std::uint32_t request, std::uint32_t reply, bool decoy = false, bool silent = false) {
  return [=](const canbus::BusFrame& f) {
    std::vector<canbus::BusFrame> out;
    if (f.id != request) return out;
    if (decoy) out.push_back(Frame(reply + 1, {0x99}));
    if (!silent) out.push_back(Frame(reply, {0x60, f.data[1], f.data[2], f.data[3], 0, 0, 0, 0}));
    return out;
  };
}

// What a wait of one second that sleeps until a frame comes may cost. Two
// measures, each bounded far from what a wait that keeps looking costs, so
// that neither depends on how fast or busy the machine is:
// - the times threads went to sleep (voluntary context switches): a sleeping
//   wait wakes a few dozen times at most (the vendor waits come in slices of
//   20 ms), a wait that naps between looks a thousand times;
// - processor time: a wait that spins or yields takes most of its second
//   (half beside a busy neighbour), a sleeping one a few milliseconds, tens
//   under a sanitizer on a loaded machine.
constexpr long kSleepingWaitSleeps = 150;
constexpr std::chrono::milliseconds kSleepingWaitProcessor{250};

// The voluntary context switches and processor time of `who` (RUSAGE_THREAD
// or RUSAGE_SELF, the latter with the threads that ended).
struct Usage {
  long sleeps = 0;
  std::chrono::microseconds processor{0};
};
Usage UsageOf(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return {u.ru_nvcsw, time(u.ru_utime) + time(u.ru_stime)};
}

struct Adapter {
  const char* name;
  std::uint8_t kind;
  std::uint16_t device;
  std::uint8_t channel, spare;
};

// IXXAT: the registry's default board (type 0x11, number 0), prepared by type and number.
const Adapter kAdapters[] = {
    {"IFAK", 1, 1, 0, 0},
    {"IXXAT V2", 2, 0x11, 0xFF, 0xFF},
    {"PEAK", 3, 0, 0, 0},
    {"Kvaser", 4, 0, 0, 0},
    {"Vector", 5, 0, 0, 0},  // the driver configuration's first channel
    {"Intrepid", 6, 0, 0, 0},
};

std::atomic<int> g_buses{0};

class Channel : public ::testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(g_buses++);
    bus = "vbus:flash-" + tag;
    ::setenv("CORVAN_CANBUS", bus.c_str(), 1);
    ::setenv("CORVAN_VENDOR_CONTROL", (dir / "vendors.ctl").c_str(), 1);
    burnex_test::WriteFile(dir / "vendors.ctl", "vector.appl_config_file=" + (dir / "xl_appl.cfg").string() + "\n");
    package = dir / "controller.q47";
    burnex_test::WriteFile(package, burnex_test::SamplePackage("0001", ""));
    savedTimeout = burnex::Channel().replyTimeout;
  }
  void TearDown() override {
    KV_CloseFlash();
    KV_RemoveFlash();
    burnex::Channel().replyTimeout = savedTimeout;
    ::unsetenv("CORVAN_VENDOR_CONTROL");
    ::unsetenv("CORVAN_CANBUS");
  }
  CanResult ReadPackage() {
    std::int32_t bytes = 0, extra = 0;
    std::uint8_t signature[6] = {}, protection = 0;
    return KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra);
  }
  CanResult Open(std::uint8_t bitRate = 4) {
    const Adapter& a = GetParam();
    const CanResult bound = KV_InitFlash(a.kind, 0);
    if (bound != 0) return bound;
    return KV_ConfigCan(a.device, bitRate, 0, a.channel, a.spare);
  }
  static FlashFrame Request(std::uint16_t id, std::uint8_t sub) { return FlashFrame{id, 0, 4, {0x40, 0x50, 0x1F, sub}}; }
  // For exchanges that are answered: the reply ends the wait at once, so a
  // long time-out costs nothing and a machine that stalls the threads for
  // seconds does not fail the exchange.
  static void PatientReplies() { burnex::Channel().replyTimeout = 30; }

  test::WorkDir dir{false};
  std::uint16_t savedTimeout = 0;
  std::string bus;
  std::filesystem::path package;
};

TEST_P(Channel, RequestAndReply) {
  ReplyPeer peer(bus, 500000, Controller(0x605, 0x585));
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(ReadPackage(), 0);  // request 0x605, reply 0x585
  ASSERT_EQ(Open(), 0);
  // Vector and Intrepid opens do not mark the channel open.
  EXPECT_EQ(burnex::Channel().channelOpen, GetParam().kind <= 4 ? 1 : 0);
  PatientReplies();

  for (std::uint8_t sub : {0x40, 0x41}) {
    FlashFrame request = Request(0x605, sub), reply{};
    ASSERT_EQ(KV_Send(&request, &reply), 0) << int(sub);
    EXPECT_EQ(reply.identifier, 0x585);
    EXPECT_EQ(reply.length, 8);
    EXPECT_EQ(reply.data[0], 0x60);
    EXPECT_EQ(reply.data[3], sub);
  }
  const auto heard = peer.Heard();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[0].id, 0x605u);
  EXPECT_EQ(heard[0].length, 4);
  EXPECT_EQ(heard[0].data[3], 0x40);
  EXPECT_EQ(KV_SetAcceptFilter(), 0);
  EXPECT_EQ(KV_CloseFlash(), 0);
}

TEST_P(Channel, ReplyOnAnotherIdentifierTimesOut) {
  ReplyPeer peer(bus, 500000, Controller(0x605, 0x585, /*decoy=*/true, /*silent=*/true));
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(ReadPackage(), 0);
  ASSERT_EQ(Open(), 0);
  burnex::Channel().replyTimeout = 1;
  FlashFrame request = Request(0x605, 0x40), reply{};
  const auto start = std::chrono::steady_clock::now();
  const Usage threadStart = UsageOf(RUSAGE_THREAD), processStart = UsageOf(RUSAGE_SELF);
  EXPECT_EQ(KV_Send(&request, &reply), 58);
  const Usage threadEnd = UsageOf(RUSAGE_THREAD), processEnd = UsageOf(RUSAGE_SELF);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "the time-out is waited in full";
  EXPECT_TRUE(peer.WaitHeard()) << "the request went out";
  // The wait sleeps until a frame comes: the waiting thread, and the
  // library's receive thread beside it, take next to nothing of the second.
  // Passes that yield or nap would each hand a busy neighbour on the
  // program's one processor a time slice.
  EXPECT_LT(threadEnd.sleeps - threadStart.sleeps, kSleepingWaitSleeps) << "the waiting thread";
  EXPECT_LT(processEnd.sleeps - processStart.sleeps, 2 * kSleepingWaitSleeps) << "the whole process";
  EXPECT_LT(threadEnd.processor - threadStart.processor, kSleepingWaitProcessor) << "the waiting thread";
  EXPECT_LT(processEnd.processor - processStart.processor, kSleepingWaitProcessor) << "the whole process";
}

TEST_P(Channel, ConfigurationReadOnAnOpenChannelMovesTheFilter) {
  ReplyPeer peer(bus, 500000, [](const canbus::BusFrame& f) {
    // Node 5 and node 9 both answer.
    std::vector<canbus::BusFrame> out;
    if (f.id == 0x605) out.push_back(Frame(0x585, {0x60, 5}));
    if (f.id == 0x609) out.push_back(Frame(0x589, {0x60, 9}));
    return out;
  });
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(ReadPackage(), 0);
  ASSERT_EQ(Open(), 0);
  PatientReplies();
  FlashFrame request = Request(0x605, 0x40), reply{};
  ASSERT_EQ(KV_Send(&request, &reply), 0);
  EXPECT_EQ(reply.data[1], 5);

  std::string text = burnex_test::ReadFile(package);
  text.replace(text.find("0605"), 4, "0609");
  text.replace(text.find("0585"), 4, "0589");
  burnex_test::WriteFile(package, text);
  ASSERT_EQ(ReadPackage(), 0);  // the channel is open: identifiers and filter are applied again
  request = Request(0x609, 0x40);
  if (GetParam().kind == 3 || GetParam().kind == 5) {
    // PEAK keeps its filter, and a Vector open is not re-applied by a configuration read, until
    // the channel is opened again, as the host does for every file.
    burnex::Channel().replyTimeout = 1;
    EXPECT_EQ(KV_Send(&request, &reply), 58);
    KV_CloseFlash();
    ASSERT_EQ(Open(), 0);
    PatientReplies();
  }
  ASSERT_EQ(KV_Send(&request, &reply), 0);
  EXPECT_EQ(reply.identifier, 0x589);
  EXPECT_EQ(reply.data[1], 9);
}

// Frames reach only endpoints at the same bit rate: a peer at the rate the
// index stands for that hears the request and is heard back proves the code
// the channel chose for every kind.
TEST_P(Channel, EveryBitRateIndexOpensAtItsRate) {
  const std::uint32_t kRates[7] = {20000, 50000, 125000, 250000, 500000, 800000, 1000000};
  ASSERT_EQ(ReadPackage(), 0);
  for (std::uint8_t index = 0; index < 7; ++index) {
    SCOPED_TRACE(kRates[index]);
    if (GetParam().kind == 4 && (index == 0 || index == 5)) {
      ASSERT_EQ(KV_InitFlash(4, 0), 0);
      EXPECT_EQ(KV_ConfigCan(GetParam().device, index, 0, 0, 0), 1) << "no Kvaser constant for this rate";
      KV_CloseFlash();
      continue;
    }
    ReplyPeer peer(bus, kRates[index], Controller(0x605, 0x585));
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Open(index), 0);
    PatientReplies();
    FlashFrame request = Request(0x605, index), reply{};
    EXPECT_EQ(KV_Send(&request, &reply), 0);
    EXPECT_EQ(reply.data[3], index);
    EXPECT_EQ(KV_CloseFlash(), 0);
    KV_RemoveFlash();
  }
}

// The network link is no adapter of the flash library: naming it while an
// adapter is open leaves that adapter in charge until it is closed.
TEST_P(Channel, NetworkLinkKindKeepsTheOpenAdaptersKind) {
  ReplyPeer peer(bus, 500000, Controller(0x605, 0x585));
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(ReadPackage(), 0);
  ASSERT_EQ(Open(), 0);
  PatientReplies();
  EXPECT_EQ(KV_InitFlash(7, 0), 12);
  FlashFrame request = Request(0x605, 0x42), reply{};
  EXPECT_EQ(KV_Send(&request, &reply), 0) << "the open adapter still serves";
  EXPECT_EQ(reply.data[3], 0x42);
  EXPECT_EQ(KV_CloseFlash(), 0) << "and can be closed";
  EXPECT_EQ(KV_InitFlash(7, 0), 12);
  EXPECT_EQ(KV_CloseFlash(), 12) << "with nothing open the kind is taken";
  ASSERT_EQ(KV_InitFlash(GetParam().kind, 0), 0);  // the fixture unloads it
}

INSTANTIATE_TEST_SUITE_P(Adapters, Channel, ::testing::ValuesIn(kAdapters),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

TEST(ChannelKvaser, BitRatesWithoutAConstantReturnOne) {
  test::WorkDir dir(false);
  const std::string bus = "vbus:flash-kv-" + std::to_string(::getpid());
  ::setenv("CORVAN_CANBUS", bus.c_str(), 1);
  ASSERT_EQ(KV_InitFlash(4, 0), 0);
  EXPECT_EQ(KV_ConfigCan(0, 0, 0, 0, 0), 1) << "20 kbit/s";
  KV_CloseFlash();
  EXPECT_EQ(KV_ConfigCan(0, 5, 0, 0, 0), 1) << "800 kbit/s";
  KV_CloseFlash();
  EXPECT_EQ(KV_ConfigCan(7, 4, 0, 0, 0), 2) << "no such channel: the Kvaser status mapped";
  ::unsetenv("CORVAN_CANBUS");
}

class VectorChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = "vbus:flash-xl-" + std::to_string(::getpid()) + "-" + std::to_string(g_buses++);
    ::setenv("CORVAN_CANBUS", bus.c_str(), 1);
    ::setenv("CORVAN_VENDOR_CONTROL", (dir / "vendors.ctl").c_str(), 1);
  }
  void TearDown() override {
    KV_CloseFlash();
    KV_RemoveFlash();
    ::unsetenv("CORVAN_VENDOR_CONTROL");
    ::unsetenv("CORVAN_CANBUS");
  }
  void Control(const std::string& lines) {
    burnex_test::WriteFile(dir / "vendors.ctl",
                           "vector.appl_config_file=" + (dir / "xl_appl.cfg").string() + "\n" + lines);
  }

  test::WorkDir dir{false};
  std::string bus;
};

TEST_F(VectorChannels, DeviceNamesOfChannelsWithATransceiver) {
  struct Case {
    const char* channels;
    const char* names;
    std::int32_t count;
  };
  const Case cases[] = {
      {"A:1:0:0:1;B:1:0:1:0;C:1:0:2:5", "A#C#", 2},
      {"A:1:0:0:0;B:1:0:1:0", "", 0},
  };
  for (const Case& c : cases) {
    Control(std::string("vector.channels=") + c.channels + "\n");
    ASSERT_EQ(KV_InitFlash(5, 0), 0);
    std::int32_t count = -1;
    const char* names = KV_ReturnVectorDevices(&count);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names, c.names);
    EXPECT_EQ(count, c.count);
    KV_RemoveFlash();
  }
}

TEST_F(VectorChannels, HostApplicationNameTakesItsAssignedChannel) {
  Control("");
  // The host's application name is assigned to the second channel.
  burnex_test::WriteFile(dir / "xl_appl.cfg", "1 0 1 0 1 KV Corvan\n");
  ReplyPeer peer(bus, 125000, Controller(0x605, 0x585));
  ASSERT_TRUE(peer.Ok());
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, burnex_test::SamplePackage("0001", ""));
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 0;
  ASSERT_EQ(KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
  ASSERT_EQ(KV_InitFlash(5, 0), 0);
  ASSERT_EQ(KV_PassConfigCanVector("KV Corvan", 0, 2, 0, 0, 0), 0);
  FlashFrame request{0x605, 0, 4, {0x40, 0x50, 0x1F, 0x41}}, reply{};
  ASSERT_EQ(KV_Send(&request, &reply), 0);
  EXPECT_EQ(reply.identifier, 0x585);
  EXPECT_EQ(reply.data[3], 0x41);
  EXPECT_EQ(KV_CloseFlash(), 0);
  EXPECT_EQ(KV_CloseFlash(), 0) << "closing twice is harmless";
}

// The settings the later steps use, as the exports leave them; the library's
// state is put back as it was.
class Settings : public ::testing::Test {
 protected:
  void TearDown() override {
    burnex::State().config = config;
    burnex::State().boot = boot;
    burnex::State().waitDelayMs = waitDelay;
  }
  const burnex::FlashConfig config = burnex::State().config;
  const burnex::BootState boot = burnex::State().boot;
  const std::uint8_t waitDelay = burnex::State().waitDelayMs;
};

TEST_F(Settings, RebootStartKeepsAndRestoresTheConnectCommand) {
  burnex::LibraryState& state = burnex::State();
  state.boot.connectCommandKept = false;
  state.config.connectCommand = 0x21;  // as a configuration file's line gives it
  EXPECT_EQ(KV_RebootStart(0), 0);
  EXPECT_EQ(state.config.connectCommand, 0x20) << "nothing kept: the plain connect";
  state.config.connectCommand = 0x21;
  EXPECT_EQ(KV_RebootStart(1), 0);
  EXPECT_EQ(state.config.connectCommand, 0x23) << "the reboot connect";
  EXPECT_EQ(KV_RebootStart(2), 0);
  EXPECT_EQ(state.config.connectCommand, 0x21) << "any other value restores the kept command";
}

TEST_F(Settings, WaitDelayAndPassword) {
  EXPECT_EQ(KV_Set_wait_delay_trasmission(7), 7);
  EXPECT_EQ(burnex::State().waitDelayMs, 7);
  EXPECT_EQ(KV_Set_wait_delay_trasmission(0), 0);
  EXPECT_EQ(burnex::State().waitDelayMs, 0) << "fast download: no pause after block segments";
  const std::string password = "b00t-" + std::to_string(::getpid());
  std::string text = password;
  EXPECT_EQ(KV_Password(text.c_str()), 0);
  text.assign(text.size(), 'x');
  EXPECT_EQ(burnex::State().boot.password, password) << "the library keeps its own copy";
  EXPECT_EQ(KV_Password(nullptr), 0);
  EXPECT_EQ(burnex::State().boot.password, "");
}

TEST(VendorLibraries, LoadedByAbsolutePathFromTheLoadingModulesFolder) {
  // Linked into the test program, the loader's folder is the program's.
  EXPECT_EQ(os::DynamicLibrary::ModuleDirectory(), test::BinDir());
  EXPECT_EQ(os::DynamicLibrary::Load("no_such_vendor"), nullptr);
  std::string error;
  EXPECT_EQ(os::DynamicLibrary::Load("PCAN_USB", &error, "bin"), nullptr) << "a relative folder is refused";
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(os::DynamicLibrary::Load("../bin/libPCAN_USB.so"), nullptr) << "a name cannot leave the folder";
  auto peak = os::DynamicLibrary::Load("PCAN_USB");
  ASSERT_NE(peak, nullptr);
  EXPECT_EQ(peak->Path(), test::BinDir() / "libPCAN_USB.so");
  int (*missing)() = reinterpret_cast<int (*)()>(1);
  EXPECT_FALSE(peak->Bind(missing, "CAN_NoSuchEntry"));
  EXPECT_EQ(missing, nullptr) << "a missing entry point stays unbound";
}

// The flash library looks for the vendor libraries beside itself, not beside
// the program that loaded it.
TEST(VendorLibraries, FlashLibraryLoadsThemFromItsOwnFolder) {
  burnex_test::ScratchDir folder;
  std::filesystem::copy_file(test::BinDir() / "libburnex.so", folder / "libburnex.so");
  {
    burnex_test::BurnexLibrary lib;
    ASSERT_TRUE(lib.Load(folder / "libburnex.so")) << dlerror();
    EXPECT_EQ(lib.KV_InitFlash(3, 0), 50) << "no PEAK library beside it";
    EXPECT_EQ(lib.KV_InitFlash(4, 0), 0) << "the Kvaser library is linked";
    lib.Unload();
  }
  std::filesystem::copy_file(test::BinDir() / "libPCAN_USB.so", folder / "libPCAN_USB.so");
  burnex_test::BurnexLibrary lib;
  ASSERT_TRUE(lib.Load(folder / "libburnex.so")) << dlerror();
  EXPECT_EQ(lib.KV_InitFlash(3, 0), 0);
  lib.KV_RemoveFlash();
  lib.Unload();
}

// The host's order through the shared library: configuration, identifiers,
// close, open, exchange, close, unload.
TEST(ChannelThroughTheSharedLibrary, HostSequenceOnPeak) {
  test::WorkDir dir(false);
  const std::string bus = "vbus:flash-host-" + std::to_string(::getpid());
  ::setenv("CORVAN_CANBUS", bus.c_str(), 1);
  ReplyPeer peer(bus, 250000, Controller(0x60A, 0x58A));
  ASSERT_TRUE(peer.Ok());
  burnex_test::BurnexLibrary lib;
  ASSERT_TRUE(lib.Load());
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, burnex_test::SamplePackage("0002", ""));

  std::int16_t version = 0;
  lib.KV_Verburnex(&version);
  ASSERT_EQ(lib.KV_InitFlash(3, 0), 0);
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 0;
  ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
  ASSERT_EQ(lib.KV_SetIDInOut(0x60A, 0x58A, 10), 0);
  lib.KV_CloseFlash();
  ASSERT_EQ(lib.KV_ConfigCan(0, 3, 0, 0, 0), 0);
  FlashFrame request{0x60A, 0, 4, {0x40, 0x50, 0x1F, 0x40}}, reply{};
  ASSERT_EQ(lib.KV_Send(&request, &reply), 0);
  EXPECT_EQ(reply.identifier, 0x58A);
  EXPECT_EQ(reply.data[3], 0x40);
  EXPECT_EQ(lib.KV_CloseFlash(), 0);
  lib.KV_RemoveFlash();
  lib.Unload();
  ::unsetenv("CORVAN_CANBUS");
}

}  // namespace
