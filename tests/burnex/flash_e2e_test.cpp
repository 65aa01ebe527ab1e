// The flash library loaded as the firmware download window loads it, driven
// through the window's sequence against the simulated boot loader on a
// private bus: write, read back and verify, over a queue-reading adapter
// (Kvaser) and a receive-path one (IXXAT).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "burnex/channel.h"
#include "burnex/results.h"
#include "burnex/time_scale.h"
#include "platform/canbus/bus.h"
#include "sim/simulator.h"
#include "tests/burnex/boot_routines.h"
#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/support/boot_profiles.h"
#include "tests/support/private_bus.h"
#include "tests/support/sanitizers.h"

namespace {

using burnex_test::kClearCode;
using burnex_test::kWriteCode;
using burnex_test::Record;
using burnex_test::Routine;

constexpr std::uint32_t kImage = 0x800000;

// A job run as the window runs it: a read or verify armed first, then
// polled every 40 ms until done or a failure. The bound is only against a
// hang (a verify under ThreadSanitizer on a busy machine has taken over a
// minute): past it the poll ends with 255.
struct Job {
  explicit Job(burnex_test::BurnexLibrary& library) : lib(library) {}

  template <typename Step>
  CanResult Poll(Step step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      done = 0;
      const CanResult r = step();
      if (r != 0 || done) return r;
      if (std::chrono::steady_clock::now() > deadline) return 255;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  CanResult Write() {
    return Poll([&] { return lib.KV_FlashFlash(&percent, &done); });
  }
  // `result` holds the bytes read, then the map of those received; what it
  // held before stays where nothing arrives. Polled without a buffer, then
  // fetched once: a poll with one copies all 16 MB (FlashSession polls so).
  CanResult Read(std::vector<std::uint8_t>& result) {
    result.resize(2 * std::size_t{kImage});
    if (const CanResult r = lib.KV_ReadFlash(1, &percent, &done, nullptr); r != 0) return r;
    const CanResult r = Poll([&] { return lib.KV_ReadFlash(0, &percent, &done, nullptr); });
    std::uint8_t ended = 0;
    lib.KV_ReadFlash(0, &percent, &ended, result.data());
    return r;
  }
  CanResult Verify(std::uint32_t& mismatch) {
    if (const CanResult r = lib.KV_VerifyFlash(1, &percent, &done, &mismatch); r != 0) return r;
    return Poll([&] { return lib.KV_VerifyFlash(0, &percent, &done, &mismatch); });
  }

  burnex_test::BurnexLibrary& lib;
  std::int32_t percent = 0;
  std::uint8_t done = 0;
};

struct E2eAdapter {
  const char* name;
  std::uint8_t kind;
  std::uint16_t device;
  std::uint8_t channel, spare;
};

struct Case {
  E2eAdapter adapter;
  const char* level;  // "0000" the command dialect, "0001"-"0004" P01-P04
};

std::string Package(const std::string& level, const std::string& firmware, const char* requestId = "0605",
                    const char* node = "05", const char* signatureMark = "00") {
  return burnex_test::RoutinePackage(
      {.level = level, .requestId = requestId, .node = node, .signatureMark = signatureMark}, firmware);
}

sim::ControllerConfig BootNode(int level, const sim::BootLoaderFaults& faults = {}, std::uint8_t alive = 0,
                                std::uint8_t aliveExtra = 0, std::uint8_t node = 5) {
  sim::ControllerConfig c;
  c.node = node;
  c.addressing = sim::Addressing::CanOpen;
  sim::BootLoaderConfig b = burnex_test::RoutineBootLoader(level, node, 0x605, 0x585);
  b.faults = faults;
  b.aliveStatus = alive;
  b.aliveExtra = aliveExtra;
  c.bootLoader = b;
  return c;
}

// The library's waits and time-outs divided by `divisor` while it lives
// (linked library only).
struct ScaledTime {
  explicit ScaledTime(unsigned divisor) { burnex::TimeDivisor().store(divisor); }
  ~ScaledTime() { burnex::TimeDivisor().store(1); }
  ScaledTime(const ScaledTime&) = delete;
  ScaledTime& operator=(const ScaledTime&) = delete;
};

// A quarter of every wait, for the cases that wait out time-outs: a wait of
// two seconds takes half of one, a reply that never comes a quarter of its
// time-out. The sanitizers slow everything down too much for that: there the
// waits keep their length.
#if defined(TEST_THREAD_SANITIZER) || defined(TEST_ADDRESS_SANITIZER)
constexpr unsigned kTestTimeDivisor = 1;
#else
constexpr unsigned kTestTimeDivisor = 4;
#endif

class FlashEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Load()) << dlerror();
    simulator.SetProfileData(test::WithBootPassword({}));
    std::string error;
    ASSERT_GE(simulator.AddController(BootNode(std::stoi(GetParam().level)), &error), 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
  }
  void TearDown() override {
    if (lib.handle) {
      lib.KV_CloseFlash();
      lib.KV_RemoveFlash();
    }
    simulator.Stop();
    lib.Unload();
  }

  // The window's sequence up to an armed write job.
  void ConnectAndArm(const std::string& firmware) {
    const E2eAdapter& a = GetParam().adapter;
    const auto package = dir / "controller.q47";
    burnex_test::WriteFile(package, Package(GetParam().level, firmware));
    std::int16_t version = 0;
    lib.KV_Verburnex(&version);
    ASSERT_EQ(lib.KV_InitFlash(a.kind, 0), 0);
    lib.KV_Set_wait_delay_trasmission(0);
    std::int32_t bytes = 0, extra = 0;
    std::uint8_t signature[6] = {}, protection = 0;
    ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
    image.assign(kImage, 0);
    ASSERT_EQ(lib.KV_BufferFlash(package.c_str(), image.data(), "[LEVEL1]"), 0);
    lib.KV_SetIDInOut(0x605, 0x585, 5);
    lib.KV_CloseFlash();
    if (a.kind == 5) {
      // The window opens Vector ports under its own application name.
      bus.Control("vector.appl_config_file=" + (dir / "xl_appl.cfg").string() + "\n");
      burnex_test::WriteFile(dir / "xl_appl.cfg", "1 0 1 0 1 KV Corvan\n");
      ASSERT_EQ(lib.KV_PassConfigCanVector("KV Corvan", 0, 4, 0, 0, 0), 0);
    } else {
      ASSERT_EQ(lib.KV_ConfigCan(a.device, 4, 0, a.channel, a.spare), 0);
    }
    ASSERT_EQ(lib.KV_ConnectStart(), 0);
    ASSERT_EQ(lib.KV_ClearFlash(1), 0);
    ASSERT_EQ(lib.KV_ResetFlash2(1), 0);
  }
  CanResult Write() { return Job(lib).Write(); }
  CanResult Read(std::vector<std::uint8_t>& result) {
    result.assign(2 * std::size_t{kImage}, 0);
    return Job(lib).Read(result);
  }
  CanResult Verify(std::uint32_t& mismatch) { return Job(lib).Verify(mismatch); }

  test::PrivateBus bus{"flash-e2e"};
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  burnex_test::BurnexLibrary lib;
  sim::Simulator simulator;
  std::vector<std::uint8_t> image;
};

TEST_P(FlashEndToEnd, WriteReadAndVerify) {
  // Two pages of data with an empty page between them.
  const auto first = burnex_test::Pattern(32, 3);
  const auto second = burnex_test::Pattern(20, 9);
  ASSERT_NO_FATAL_FAILURE(ConnectAndArm(Record(0, 0x8000, first) + Record(0, 0x8020, first) + Record(0, 0x8200, second)));
  ASSERT_EQ(Write(), 0);

  std::vector<std::uint8_t> read;
  ASSERT_EQ(Read(read), 0);
  const std::uint8_t* map = read.data() + kImage;
  for (std::uint32_t a = 0x8000; a <= 0xFFFF; ++a) {
    ASSERT_EQ(map[a], 1) << std::hex << a;
    ASSERT_EQ(read[a], image[a]) << std::hex << a;
  }
  EXPECT_EQ(map[0x7FFF], 0);
  EXPECT_EQ(map[0x10000], 0);

  std::uint32_t mismatch = 0xFFFFFFFF;
  EXPECT_EQ(Verify(mismatch), 0);

  // A second write without an erase is refused.
  ASSERT_EQ(lib.KV_ResetFlash2(1), 0);
  EXPECT_EQ(Write(), 70);
}

// One segment lost on the way fails the read; the rest of its block must not
// be taken for replies by the next read, which gets every byte right.
TEST_P(FlashEndToEnd, ReadAgainAfterALostSegment) {
  if (std::string(GetParam().level) != "0002") GTEST_SKIP() << "block uploads only";
  simulator.Stop();
  sim::Simulator lossy;
  lossy.SetProfileData(test::WithBootPassword({}));
  sim::BootLoaderFaults faults;
  faults.loseOneUploadSegment = true;
  std::string error;
  ASSERT_GE(lossy.AddController(BootNode(2, faults), &error), 0) << error;
  ASSERT_TRUE(lossy.Start(bus.Name(), &error)) << error;
  std::string firmware;
  for (std::uint16_t a = 0x8000; a < 0x9000; a += 32) firmware += Record(0, a, burnex_test::Pattern(32, a >> 5));
  ASSERT_NO_FATAL_FAILURE(ConnectAndArm(firmware));
  ASSERT_EQ(Write(), 0);
  std::vector<std::uint8_t> read;
  EXPECT_EQ(Read(read), 68);
  ASSERT_EQ(Read(read), 0);
  for (std::uint32_t a = 0x8000; a <= 0xFFFF; ++a) ASSERT_EQ(read[a], image[a]) << std::hex << a;
  lib.KV_CloseFlash();
  lossy.Stop();
}

INSTANTIATE_TEST_SUITE_P(Dialects, FlashEndToEnd,
                         ::testing::Values(Case{{"Kvaser", 4, 0, 0, 0}, "0002"}, Case{{"IXXAT", 2, 0x11, 0xFF, 0xFF}, "0002"},
                                           Case{{"Kvaser", 4, 0, 0, 0}, "0000"}, Case{{"IXXAT", 2, 0x11, 0xFF, 0xFF}, "0001"},
                                           Case{{"Kvaser", 4, 0, 0, 0}, "0004"},
                                           Case{{"PEAK", 3, 0, 0, 0}, "0002"}, Case{{"Vector", 5, 0, 0, 0}, "0002"}),
                         [](const auto& info) {
                           return std::string(info.param.adapter.name) + "_P" + info.param.level;
                         });

// The frames the node heard and sent from `from` on (the last 40), with
// their times after the first: what a failed step needs to say what was late.
std::string FrameTimes(const sim::Simulator& simulator, std::uint64_t from) {
  constexpr std::size_t kShown = 40;
  std::vector<std::string> lines;
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const sim::LoggedFrame& f : simulator.FrameLog()) {
    if (f.sequence < from) continue;
    if (!first) first = f.time;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.time - *first).count();
    char line[96];
    int n = std::snprintf(line, sizeof line, "\n  +%lld ms %s %03X [%d]", static_cast<long long>(ms),
                          f.direction == sim::LoggedFrame::Received ? "heard" : "sent ",
                          static_cast<unsigned>(f.frame.identifier), f.frame.length);
    for (int k = 0; k < f.frame.length && n > 0 && n < static_cast<int>(sizeof line); ++k)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02X", f.frame.data[k]);
    lines.emplace_back(line);
  }
  if (lines.empty()) return "\n  no frame";
  std::string text;
  if (lines.size() > kShown) text = "\n  (" + std::to_string(lines.size() - kShown) + " frames before)";
  for (std::size_t i = lines.size() > kShown ? lines.size() - kShown : 0; i < lines.size(); ++i) text += lines[i];
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *first);
  return text + "\n  +" + std::to_string(now.count()) + " ms now";
}

// What each fault of the boot loader makes of the window's sequence: the
// step that fails and its code. Kvaser at P02 unless the case says otherwise.
struct FaultCase {
  const char* name;
  const char* level;
  sim::BootLoaderFaults faults;
  enum Step { Connect, Clear, Arm, Write, Read, Verify } step;
  CanResult expected;
};

sim::BootLoaderFaults Faults(void (*set)(sim::BootLoaderFaults&)) {
  sim::BootLoaderFaults f;
  set(f);
  return f;
}

const FaultCase kFaultCases[] = {
    {"PasswordRefused", "0002", Faults([](sim::BootLoaderFaults& f) { f.refusePassword = true; }), FaultCase::Connect, 57},
    {"PasswordRefusedCommand", "0000", Faults([](sim::BootLoaderFaults& f) { f.refusePassword = true; }),
     FaultCase::Connect, 57},
    {"WrongSignatureNodeCheck", "0003", Faults([](sim::BootLoaderFaults& f) { f.wrongSignature = true; }),
     FaultCase::Connect, 53},
    {"WrongSignatureCommand", "0000", Faults([](sim::BootLoaderFaults& f) { f.wrongSignature = true; }),
     FaultCase::Connect, 53},
    {"ConnectAborted", "0002", Faults([](sim::BootLoaderFaults& f) { f.abortSub = 0x20; }), FaultCase::Connect, 53},
    {"EraseAborted", "0002", Faults([](sim::BootLoaderFaults& f) { f.abortSub = 0x13; }), FaultCase::Clear, 68},
    {"PointerUnanswered", "0002", Faults([](sim::BootLoaderFaults& f) { f.silentSub = 0x10; }), FaultCase::Clear, 58},
    {"DownloadCrcRefused", "0002", Faults([](sim::BootLoaderFaults& f) { f.refuseDownloadCrc = true; }),
     FaultCase::Clear, 69},
    {"WordSumOffByOne", "0002", Faults([](sim::BootLoaderFaults& f) { f.wordSumOffByOne = true; }), FaultCase::Write, 69},
    {"WriteStatusZero", "0001", Faults([](sim::BootLoaderFaults& f) { f.writeStatusZero = true; }), FaultCase::Write, 69},
    {"UploadSequenceSkipped", "0002", Faults([](sim::BootLoaderFaults& f) { f.skipUploadSequence = true; }),
     FaultCase::Read, 68},
    {"FirstUploadSegment80", "0002", Faults([](sim::BootLoaderFaults& f) { f.firstUploadSegment80 = true; }),
     FaultCase::Read, 68},
    {"UploadCrcWrong", "0002", Faults([](sim::BootLoaderFaults& f) { f.wrongUploadCrc = true; }), FaultCase::Read, 69},
    {"CorruptedByte", "0000", Faults([](sim::BootLoaderFaults& f) { f.corruptAddress = 0x8005; }), FaultCase::Verify, 59},
    {"WrongNodeCommand", "0000", Faults([](sim::BootLoaderFaults& f) { f.wrongNode = true; }), FaultCase::Connect, 52},
    // The channel hears only the reply identifier: a reply elsewhere is no reply.
    {"WrongIdentifier", "0002", Faults([](sim::BootLoaderFaults& f) { f.wrongIdentifier = true; }), FaultCase::Connect,
     58},
    {"UploadSequenceRepeated", "0002", Faults([](sim::BootLoaderFaults& f) { f.repeatUploadSequence = true; }),
     FaultCase::Read, 68},
    {"EarlyLastSegment", "0002", Faults([](sim::BootLoaderFaults& f) { f.earlyLastSegment = true; }), FaultCase::Read,
     68},
    {"EndFrame80", "0002", Faults([](sim::BootLoaderFaults& f) { f.endFrame80 = true; }), FaultCase::Read, 68},
    // Each reply twice: where the replies are not examined (command dialect
    // writes), the strays do no harm.
    {"StrayDuplicateReplies", "0000", Faults([](sim::BootLoaderFaults& f) { f.strayDuplicate = true; }),
     FaultCase::Write, 0},
    // Each reply twice in the SDO dialect: a stray is not the answer to the
    // next request, so write, read and verify all go through.
    {"StrayDuplicateRepliesSdo", "0002", Faults([](sim::BootLoaderFaults& f) { f.strayDuplicate = true; }),
     FaultCase::Verify, 0},
    // Twice the 2 s the write job gives its WRITE execute (on the test time
    // scale), well inside the erase's own 11 s.
    {"LateExecute", "0002",
     Faults([](sim::BootLoaderFaults& f) {
       f.lateSub = 0x13;
       f.lateMs = 4000 / static_cast<int>(kTestTimeDivisor);
     }),
     FaultCase::Write, 58},
};

// The linked library. Only the step that ends on a time-out runs on the
// test's time scale; every step before it keeps the library's own times, so
// that its replies, nearly sixty of them at P01, still count as replies when
// a busy machine holds up the node or the job.
// The linked library against simulated nodes on a private bus.
template <typename Param>
class LinkedLibraryTest : public ::testing::TestWithParam<Param> {
 protected:
  explicit LinkedLibraryTest(const char* busName) : bus(busName) {}
  // Also after a failed step: the linked library outlives the test.
  void TearDown() override {
    lib.KV_CloseFlash();
    lib.KV_RemoveFlash();
    simulator.Stop();
  }
  test::PrivateBus bus;
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  burnex_test::BurnexLibrary lib;
  sim::Simulator simulator;
};

class FlashFaults : public LinkedLibraryTest<FaultCase> {
 protected:
  FlashFaults() : LinkedLibraryTest("flash-faults") {}
};

// One run of the window's sequence; stops at the step the case expects to fail.
TEST_P(FlashFaults, FailsAtItsStepWithItsCode) {
  const FaultCase& c = GetParam();
  lib.Link();
  simulator.SetProfileData(test::WithBootPassword({}));
  std::string error;
  sim::ControllerConfig node = BootNode(std::stoi(c.level), c.faults);
  // A package of the SDO dialect brings no signature: the node check compares
  // with the library's zeros.
  if (std::string(c.level) != "0000") node.bootLoader->signature = {};
  ASSERT_GE(simulator.AddController(node, &error), 0) << error;
  ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, Package(c.level, Record(0, 0x8000, burnex_test::Pattern(16, 5))));
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 0;
  std::vector<std::uint8_t> image(kImage);
  ASSERT_EQ(lib.KV_InitFlash(4, 0), 0);
  ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
  ASSERT_EQ(lib.KV_BufferFlash(package.c_str(), image.data(), "[LEVEL1]"), 0);
  ASSERT_EQ(lib.KV_ConfigCan(0, 4, 0, 0, 0), 0);
  Job job(lib);
  std::vector<std::uint8_t> read;
  std::uint32_t mismatch = 0;
  const std::function<CanResult()> steps[] = {
      [&] { return lib.KV_ConnectStart(); }, [&] { return lib.KV_ClearFlash(1); },
      [&] { return lib.KV_ResetFlash2(1); }, [&] { return job.Write(); },
      [&] { return job.Read(read); },        [&] { return job.Verify(mismatch); },
  };
  for (int step = 0; step <= c.step; ++step) {
    std::optional<ScaledTime> scale;
    if (step == c.step && c.expected == burnex::result::kTimeOut) scale.emplace(kTestTimeDivisor);
    const std::uint64_t from = simulator.NextSequence();
    const CanResult r = steps[step]();
    if (step < c.step) {
      ASSERT_EQ(int{r}, 0) << "step " << step << FrameTimes(simulator, from);
    } else {
      EXPECT_EQ(int{r}, int{c.expected}) << FrameTimes(simulator, from);
    }
  }
  if (c.expected == 59) {
    EXPECT_EQ(mismatch, 0x8005u);
    EXPECT_EQ(job.done, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, FlashFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The time scale shortens the reply time-outs: a reply held up past the
// scaled time-out, well inside the whole one, is a time-out on the scale and
// a reply without it. Both bounds lie seconds from the reply, more than a
// busy machine holds up a thread. Everything before the one exchange keeps
// the library's own times.
struct HeldReplyCase {
  const char* name;
  unsigned divisor;
  CanResult expected;
};

class FlashTimeScale : public LinkedLibraryTest<HeldReplyCase> {
 protected:
  FlashTimeScale() : LinkedLibraryTest("flash-time-scale") {}
  void TearDown() override {
    LinkedLibraryTest::TearDown();
    burnex::TimeDivisor().store(1);
    burnex::Channel().replyTimeout = savedTimeout;
  }
  const std::uint16_t savedTimeout = burnex::Channel().replyTimeout;
};

TEST_P(FlashTimeScale, AReplyHeldUpPastTheScaledTimeOutIsLate) {
  lib.Link();
  simulator.SetProfileData(test::WithBootPassword({}));
  sim::BootLoaderFaults faults;
  faults.lateSub = 0x10;  // the pointer, which the connect does not set
  faults.lateMs = 5000;
  sim::ControllerConfig node = BootNode(2, faults);
  node.bootLoader->signature = {};
  std::string error;
  ASSERT_GE(simulator.AddController(node, &error), 0) << error;
  ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, Package("0002", Record(0, 0x8000, burnex_test::Pattern(16, 5))));
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 0;
  ASSERT_EQ(lib.KV_InitFlash(4, 0), 0);
  ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
  ASSERT_EQ(lib.KV_ConfigCan(0, 4, 0, 0, 0), 0);
  ASSERT_EQ(int{lib.KV_ConnectStart()}, 0) << FrameTimes(simulator, 0);

  // 20 s whole, 1 s on the scale of 20; the reply comes after 5 s.
  burnex::Channel().replyTimeout = 20;
  burnex::TimeDivisor().store(GetParam().divisor);
  const std::uint64_t from = simulator.NextSequence();
  FlashFrame pointer{0x605, 0, 8, {0x23, 0x50, 0x1F, 0x10, 0x00, 0x80, 0x00, 0x00}};
  FlashFrame reply{};
  EXPECT_EQ(int{lib.KV_Send(&pointer, &reply)}, int{GetParam().expected}) << FrameTimes(simulator, from);
}

INSTANTIATE_TEST_SUITE_P(Divisors, FlashTimeScale,
                         ::testing::Values(HeldReplyCase{"Whole", 1, 0}, HeldReplyCase{"OneTwentieth", 20, 58}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library on Kvaser against one simulated boot-loader node at a time.
class FlashSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load()) << dlerror(); }
  void TearDown() override {
    lib.KV_CloseFlash();
    lib.KV_RemoveFlash();
    simulator.reset();
    lib.Unload();
  }
  void StartNode(const sim::ControllerConfig& node) {
    simulator.reset();
    simulator = std::make_unique<sim::Simulator>();
    simulator->SetProfileData(test::WithBootPassword({}));
    std::string error;
    ASSERT_GE(simulator->AddController(node, &error), 0) << error;
    ASSERT_TRUE(simulator->Start(bus.Name(), &error)) << error;
  }
  void Open(const std::string& package, const E2eAdapter& adapter = {"Kvaser", 4, 0, 0, 0}) {
    const auto file = dir / "controller.q47";
    burnex_test::WriteFile(file, package);
    std::int32_t bytes = 0, extra = 0;
    std::uint8_t signature[6] = {}, protection = 0;
    ASSERT_EQ(lib.KV_InitFlash(adapter.kind, 0), 0);
    ASSERT_EQ(lib.KV_ConfigFlashQ47(file.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
    image.assign(kImage, 0);
    ASSERT_EQ(lib.KV_BufferFlash(file.c_str(), image.data(), "[LEVEL1]"), 0);
    lib.KV_CloseFlash();
    ASSERT_EQ(lib.KV_ConfigCan(adapter.device, 4, 0, adapter.channel, adapter.spare), 0);
  }

  // A write of 16 KB, paced so that it is still running when the test acts:
  // returns once the job has written its first bytes.
  void StartSlowWrite() {
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2)));
    std::string firmware;
    for (std::uint16_t a = 0x8000; a < 0xC000; a += 32) firmware += Record(0, a, burnex_test::Pattern(32, a & 0xFF));
    ASSERT_NO_FATAL_FAILURE(Open(Package("0002", firmware)));
    lib.KV_Set_wait_delay_trasmission(2);
    ASSERT_EQ(lib.KV_ConnectStart(), 0);
    ASSERT_EQ(lib.KV_ClearFlash(1), 0);
    ASSERT_EQ(lib.KV_ResetFlash2(1), 0);
    std::int32_t percent = 0;
    std::uint8_t done = 0;
    ASSERT_EQ(lib.KV_FlashFlash(&percent, &done), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::int32_t progress = 0;
    while (lib.KV_FlashProgressHR(&progress) == 0 && progress == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(progress, 0);
  }

  test::PrivateBus bus{"flash-session"};
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  burnex_test::BurnexLibrary lib;
  std::unique_ptr<sim::Simulator> simulator;
  std::vector<std::uint8_t> image;
};

TEST_F(FlashSession, AliveStatuses) {
  struct Case {
    std::uint8_t status, extra;
    CanResult expected;
    std::uint8_t reported;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 121, 0}, Case{2, 0, 122, 0}, Case{0x0E, 0x37, 0, 0x37},
                        Case{5, 0, 115, 0}}) {
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2, {}, c.status, c.extra)));
    ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x8000, {1, 2, 3}))));
    std::uint8_t status = 0xAA;
    EXPECT_EQ(lib.KV_Alive(&status), c.expected) << int(c.status);
    EXPECT_EQ(status, c.reported) << int(c.status);
    if (c.status == 0x0E) {
      EXPECT_EQ(lib.KV_Alive(nullptr), 124) << "no pointer for the byte";
    }
  }
}

// With no password from the host the library sends its profile file's, which
// the simulated boot loader takes from its own profile data; without one the
// connect is refused and no password frame goes out.
TEST_F(FlashSession, DefaultPasswordComesFromTheProfileFile) {
  using File = test::BootProfileFile;
  struct Case {
    const char* what;
    File file;
    const char* level;
    CanResult expected;
  };
  for (const Case& c : {Case{"command", File::WithPassword, "0000", 0}, Case{"SDO", File::WithPassword, "0002", 0},
                        Case{"no file, command", File::Missing, "0000", 57},
                        Case{"no file, SDO", File::Missing, "0002", 57},
                        Case{"no row, command", File::WithoutRow, "0000", 57},
                        Case{"no row, SDO", File::WithoutRow, "0002", 57}}) {
    SCOPED_TRACE(c.what);
    const test::ScopedBootProfiles file(c.file);
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(std::stoi(c.level))));
    ASSERT_NO_FATAL_FAILURE(Open(Package(c.level, Record(0, 0x8000, {1, 2, 3}))));
    EXPECT_EQ(lib.KV_ConnectStart(), c.expected);
    const auto log = simulator->FrameLog();
    const auto passwords = std::count_if(log.begin(), log.end(), [](const sim::LoggedFrame& f) {
      const std::uint8_t* d = f.frame.data;
      return f.direction == sim::LoggedFrame::Received && f.frame.length == 8 &&
             (d[0] == 0x50 || (d[0] == 0x23 && d[1] == 0x50 && d[2] == 0x1F && d[3] == 0x50));
    });
    EXPECT_EQ(passwords, c.expected == 0 ? 1 : 0);
    lib.KV_CloseFlash();
  }
}

TEST_F(FlashSession, NodeScanFindsTheNode) {
  ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2, {}, 0, 0, 1)));
  ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x8000, {1, 2, 3}), "07FF", "80")));
  EXPECT_EQ(lib.KV_ConnectStart(), 0) << "node 0 is silent, node 1 answers";
  EXPECT_EQ(lib.KV_GetNode(), 1);
  EXPECT_EQ(lib.KV_Alive(nullptr), 127);
  EXPECT_EQ(lib.KV_Recovery_Node(), 1);
  std::uint8_t info[22] = {};
  lib.KV_BootInfo(info);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 22), std::string("\1B100\1SIM BOOT LOADER ", 22));
}

// The erase mark follows the erase step, whatever it answered: a refused
// erase still lets the write job start (it then meets the boot loader as it
// is), with a downloaded CLEAR routine and with the resident erase.
TEST_F(FlashSession, EraseMarkSetAlsoWhenTheEraseFails) {
  struct Case {
    const char* what;
    int refusedSub;
    bool resident;
    CanResult write;
  };
  for (const Case& c : {Case{"CLEAR execute refused", 0x13, false, 68}, Case{"resident erase refused", 0x63, true, 0}}) {
    SCOPED_TRACE(c.what);
    sim::BootLoaderFaults faults;
    faults.abortSub = c.refusedSub;
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2, faults)));
    std::string package = Package("0002", Record(0, 0x8000, burnex_test::Pattern(16, 3)));
    if (c.resident) package.replace(package.find("0001C000"), 8, "00000000");
    ASSERT_NO_FATAL_FAILURE(Open(package));
    ASSERT_EQ(lib.KV_ConnectStart(), 0);
    EXPECT_EQ(lib.KV_ClearFlash(1), 68);
    ASSERT_EQ(lib.KV_ResetFlash2(1), 0);
    EXPECT_EQ(Job(lib).Write(), c.write) << "not 70: the erase step was reached";
    lib.KV_CloseFlash();
  }
}

// Arming a read clears the map of received bytes (not the bytes): a read
// that gets nothing shows nothing received.
TEST_F(FlashSession, ArmingAReadClearsTheReadMap) {
  ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2)));
  ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x8000, {1, 2, 3}))));
  ASSERT_EQ(lib.KV_ConnectStart(), 0);
  std::vector<std::uint8_t> result(2 * std::size_t{kImage});
  const auto read = [&] {
    Job job(lib);
    EXPECT_EQ(lib.KV_ReadFlash(1, &job.percent, &job.done, nullptr), 0);
    return job.Poll([&] { return lib.KV_ReadFlash(0, &job.percent, &job.done, result.data()); });
  };
  ASSERT_EQ(read(), 0);
  ASSERT_EQ(result[kImage + 0x8000], 1);
  simulator.reset();  // nobody answers the next read
  EXPECT_EQ(read(), 58);
  EXPECT_EQ(std::count(result.begin() + kImage, result.end(), 1), 0);
  EXPECT_EQ(result[0x8000], 0xFF) << "the bytes of the earlier read stay";
}

TEST_F(FlashSession, ImageOutsideTheRangesIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2)));
  ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x7FF0, {1, 2, 3}))));
  ASSERT_EQ(lib.KV_ConnectStart(), 0);
  EXPECT_EQ(lib.KV_ResetFlash2(1), 67);
  std::int32_t percent = 0;
  std::uint8_t done = 0;
  EXPECT_EQ(lib.KV_FlashFlash(&percent, &done), 0) << "nothing armed, nothing started";
  EXPECT_EQ(done, 0);
}

TEST_F(FlashSession, CloseDuringAPageStopsTheJob) {
  ASSERT_NO_FATAL_FAILURE(StartSlowWrite());
  std::int32_t percent = 0;
  std::uint8_t done = 0;
  EXPECT_EQ(lib.KV_CloseFlash(), 0) << "the job is stopped and joined first";
  // The wire carries frames in the order they were sent: a marker sent now
  // reaches the node after every frame the job had already sent, so no frame
  // of the library may follow it.
  canbus::EndpointOptions options;
  options.bus = bus.Name();
  options.bitRate = simulator->FrameLog().back().bitRate;
  const auto probe = canbus::Endpoint::Open(options);
  ASSERT_TRUE(probe);
  canbus::BusFrame marker;
  marker.id = 0x7AA;
  marker.length = 1;
  marker.data[0] = 0xA5;
  ASSERT_TRUE(probe->Send(marker));
  const auto seen = simulator->WaitForFrame(
      [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Received && f.frame.identifier == 0x7AA; },
      std::chrono::seconds(20));
  ASSERT_TRUE(seen);
  probe->Close();
  const auto log = simulator->FrameLog();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [&](const sim::LoggedFrame& f) {
    return f.sequence > seen->sequence && f.direction == sim::LoggedFrame::Received;
  })) << "the job sends nothing more";
  EXPECT_EQ(lib.KV_FlashFlash(&percent, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_LT(percent, 100);
}

// Unloading the vendor library cuts a running write off: the host's next
// poll gets a result that ends its polling, whether the close came first or
// not.
TEST_F(FlashSession, RemoveDuringAWriteEndsTheHostsPoll) {
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "close, then remove" : "remove");
    ASSERT_NO_FATAL_FAILURE(StartSlowWrite());
    std::int32_t percent = 0;
    std::uint8_t done = 0;
    if (closeFirst) lib.KV_CloseFlash();
    lib.KV_RemoveFlash();
    EXPECT_EQ(lib.KV_FlashFlash(&percent, &done), 12);
    EXPECT_EQ(done, 0);
  }
}

// The host's password lives in the library only until the channel closes:
// the next connect without a new one sends the profile file's.
TEST_F(FlashSession, CloseForgetsTheHostsPassword) {
  ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2)));
  ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x8000, {1, 2, 3}))));
  lib.KV_Password("WRONGPW");
  EXPECT_EQ(lib.KV_ConnectStart(), 57) << "the host's password is the one sent";
  lib.KV_CloseFlash();
  ASSERT_EQ(lib.KV_ConfigCan(0, 4, 0, 0, 0), 0);
  EXPECT_EQ(lib.KV_ConnectStart(), 0) << "closed: the profile file's password again";
}

// A read job held in its wait for an initiation the boot loader never
// answers, on a queue-reading adapter (PEAK) and a receive-path one (IXXAT).
class JobHeldInAWait : public FlashSession, public ::testing::WithParamInterface<E2eAdapter> {
 protected:
  void StartHeldRead() {
    sim::BootLoaderFaults faults;
    faults.silentSub = 0x61;
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2, faults)));
    ASSERT_NO_FATAL_FAILURE(Open(Package("0002", Record(0, 0x8000, {1, 2, 3})), GetParam()));
    ASSERT_EQ(lib.KV_ConnectStart(), 0);
    std::int32_t percent = 0;
    std::uint8_t done = 0;
    ASSERT_EQ(lib.KV_ReadFlash(1, &percent, &done, nullptr), 0);
    ASSERT_EQ(lib.KV_ReadFlash(0, &percent, &done, nullptr), 0);
    // The job now waits up to 2 s for the reply that does not come.
    ASSERT_TRUE(simulator->WaitForFrame(
        [](const sim::LoggedFrame& f) {
          return f.direction == sim::LoggedFrame::Received && f.frame.data[0] == 0xA4 && f.frame.data[3] == 0x61;
        },
        std::chrono::seconds(20)));
  }
  std::size_t FramesReceived() const {
    const auto log = simulator->FrameLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Received; }));
  }
};

// Unloading the vendor library under a running job used to crash the process.
TEST_P(JobHeldInAWait, RemoveFlashStopsTheJobFirst) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRead());
  lib.KV_RemoveFlash();
  const std::size_t frames = FramesReceived();
  std::int32_t percent = 0;
  std::uint8_t done = 9;
  EXPECT_EQ(lib.KV_ReadFlash(0, &percent, &done, nullptr), 12) << "the job cut off: the poll ends";
  EXPECT_EQ(done, 0);
  EXPECT_EQ(FramesReceived(), frames) << "the job sends nothing more";
  ASSERT_EQ(lib.KV_InitFlash(GetParam().kind, 0), 0) << "and the library binds again";
}

// No job is armed while one runs: the arm is refused with 10 and touches
// nothing, and the running job ends with its own result.
TEST_P(JobHeldInAWait, ArmingWhileAJobRunsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRead());
  std::int32_t percent = 0;
  std::uint8_t done = 0;
  std::uint32_t mismatch = 0;
  EXPECT_EQ(lib.KV_VerifyFlash(1, &percent, &done, &mismatch), 10);
  EXPECT_EQ(lib.KV_ReadFlash(1, &percent, &done, nullptr), 10);
  EXPECT_EQ(lib.KV_ResetFlash2(1), 10);
  Job job(lib);
  EXPECT_EQ(job.Poll([&] { return lib.KV_VerifyFlash(0, &job.percent, &job.done, &mismatch); }), 58)
      << "the read's own time-out";
  EXPECT_EQ(job.done, 0);
  const std::size_t frames = FramesReceived();
  EXPECT_EQ(lib.KV_VerifyFlash(0, &percent, &done, &mismatch), 58) << "no verify was armed";
  EXPECT_EQ(lib.KV_FlashFlash(&percent, &done), 58) << "no write was armed";
  EXPECT_EQ(FramesReceived(), frames);
}

INSTANTIATE_TEST_SUITE_P(Adapters, JobHeldInAWait,
                         ::testing::Values(E2eAdapter{"PEAK", 3, 0, 0, 0}, E2eAdapter{"IXXAT", 2, 0x11, 0xFF, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A flash configuration file of the SDO dialect at `level` ("P02") for node
// 5, with the signature's last byte as given (0x2A boot code, 0x2B boot code
// with words swapped, 0x2C repeated connect) and, with a boot code, its
// file's line after the routine files.
std::string ConfigFile(const std::string& level, const std::string& mark, bool bootCode) {
  std::string text = level + "\r\n";
  for (const char* line : {"0100 flash size in KB", "0000 00 00 00 00 00 00 00 00 pre-message", "0605 request",
                           "0585 reply", "20 connect", "05 node"})
    text += std::string(line) + "\r\n";
  text += "4B 56 31 32 33 " + mark + " signature\r\n";
  for (const char* line : {"008000-00FFFF flash", "0100 page size", "01C000 clear", "01D000 routine",
                           "01E000 buffer", "01F000 parameter", "X", "clear.hex", "write.hex", "NONE", "NONE"})
    text += std::string(line) + "\r\n";
  if (bootCode) text += "boot.hex\r\n";
  return text + "#Simulated\r\nERASE FF\r\n";
}

// HEX records from address 0, 16 bytes a record.
std::string HexFromZero(const std::vector<std::uint8_t>& code, std::uint16_t first = 0) {
  std::string text;
  for (std::size_t at = 0; at < code.size(); at += 16) {
    const std::vector<std::uint8_t> part(code.begin() + static_cast<std::ptrdiff_t>(at),
                                         code.begin() + static_cast<std::ptrdiff_t>(std::min(code.size(), at + 16)));
    text += Record(0, static_cast<std::uint16_t>(first + at), part);
  }
  return text + burnex_test::EndRecord();
}

// The boot ROM's header for `code`: its length in frames of eight bytes.
std::vector<std::uint8_t> BootHeader(const std::vector<std::uint8_t>& code) {
  return {0xC4, 0x23, 0x56, 0x05, static_cast<std::uint8_t>((code.size() + 7) / 8)};
}

// The header `headers` times, then `code` eight bytes a frame (the last one
// shorter), each frame's words swapped with `swap`.
std::vector<std::vector<std::uint8_t>> BootCodeFrames(const std::vector<std::uint8_t>& code, bool swap,
                                                      std::size_t headers) {
  std::vector<std::vector<std::uint8_t>> frames(headers, BootHeader(code));
  static constexpr int kSwapped[8] = {2, 3, 0, 1, 6, 7, 4, 5};
  for (std::size_t at = 0; at < code.size(); at += 8) {
    std::uint8_t buffer[8] = {};
    const std::size_t count = std::min<std::size_t>(8, code.size() - at);
    std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(at), count, buffer);
    std::vector<std::uint8_t> frame(count);
    for (std::size_t k = 0; k < count; ++k) frame[k] = buffer[swap ? kSwapped[k] : k];
    frames.push_back(frame);
  }
  return frames;
}

// The window's sequence with a flash configuration file and separate routine
// files, on Kvaser.
class ConfigFileSession : public FlashSession {
 protected:
  // Opens with the configuration; 255 when a step before the read fails.
  CanResult OpenConfig(const std::string& level, const std::string& mark, const std::vector<std::uint8_t>* bootCode) {
    burnex_test::WriteFile(dir / "clear.hex", Routine(0xC000, kClearCode));
    burnex_test::WriteFile(dir / "write.hex", Routine(0xD000, kWriteCode));
    if (bootCode) burnex_test::WriteFile(dir / "boot.hex", HexFromZero(*bootCode));
    burnex_test::WriteFile(dir / "model.cfg", ConfigFile(level, mark, bootCode != nullptr));
    std::int32_t bytes = 0;
    std::uint8_t signature[6] = {}, protection = 0;
    char descriptions[20][120] = {};
    if (lib.KV_InitFlash(adapter.kind, 0) != 0) return 255;
    if (const CanResult r = lib.KV_ConfigFlash((dir / "model.cfg").c_str(), &bytes, signature, descriptions, &protection);
        r != 0)
      return r;
    lib.KV_CloseFlash();
    if (adapter.kind == 5) {
      bus.Control("vector.appl_config_file=" + (dir / "xl_appl.cfg").string() + "\n");
      burnex_test::WriteFile(dir / "xl_appl.cfg", "1 0 1 0 1 KV Corvan\n");
      return lib.KV_PassConfigCanVector("KV Corvan", 0, 4, 0, 0, 0) == 0 ? 0 : 255;
    }
    return lib.KV_ConfigCan(adapter.device, 4, 0, adapter.channel, adapter.spare) == 0 ? 0 : 255;
  }
  E2eAdapter adapter{"Kvaser", 4, 0, 0, 0};
  // The boot ROM expects `code` with its words swapped or not; the library is
  // configured with `mark`.
  CanResult ConnectWithBootCode(const std::string& mark, const std::vector<std::uint8_t>& code, bool romSwaps,
                                const sim::BootLoaderFaults& faults = {}) {
    sim::ControllerConfig node = BootNode(2, faults);
    node.bootLoader->bootRom = true;
    node.bootLoader->bootCode = code;
    node.bootLoader->bootCodeWordSwap = romSwaps;
    node.bootLoader->bootRomStartMs = 0;
    EXPECT_NO_FATAL_FAILURE(StartNode(node));
    if (const CanResult r = OpenConfig("P02", mark, &code); r != 0) return r;
    connectBegan = std::chrono::steady_clock::now();
    return lib.KV_ConnectStart();
  }
  // What the boot ROM heard on 0x555, all of it at 50 kbit/s.
  std::vector<sim::LoggedFrame> BootRomLog() const {
    std::vector<sim::LoggedFrame> heard;
    for (const sim::LoggedFrame& f : simulator->FrameLog()) {
      if (f.direction != sim::LoggedFrame::Received || f.frame.identifier != 0x555) continue;
      EXPECT_EQ(f.bitRate, 50000u);
      heard.push_back(f);
    }
    return heard;
  }
  // Checks that the boot ROM heard the header, then `code` once, words
  // swapped with `swap`; returns how often the header went out. The library
  // sends it once more when no answer came within the reply time-out, as on
  // a busy machine the boot ROM's may not: never more often, never sooner.
  std::size_t ExpectBootCodeSent(const std::vector<std::uint8_t>& code, bool swap) const {
    const auto log = BootRomLog();
    std::vector<std::vector<std::uint8_t>> heard;
    for (const sim::LoggedFrame& f : log)
      heard.emplace_back(f.frame.data, f.frame.data + std::min<std::uint8_t>(f.frame.length, 8));
    const auto headers = static_cast<std::size_t>(std::count(heard.begin(), heard.end(), BootHeader(code)));
    EXPECT_GE(headers, 1u);
    EXPECT_LE(headers, 2u) << "one retry at most";
    EXPECT_EQ(heard, BootCodeFrames(code, swap, headers)) << "the headers first, then the code once";
    if (headers == 2 && heard[1] == BootHeader(code))
      EXPECT_GE(log[1].time - connectBegan, replyTimeout) << "a retry before the time-out was up";
    return headers;
  }
  std::chrono::steady_clock::time_point connectBegan;
  std::chrono::milliseconds replyTimeout{2000};  // as the library waits it
};

// The command dialect at an SDO level: the display byte is rewritten once,
// after which the page's first byte refuses it.
TEST_F(ConfigFileSession, BurnDisplayStdRewritesTheDisplayByteOnce) {
  sim::ControllerConfig node = BootNode(2);
  node.bootLoader->ranges.push_back({0x4000, 0x43FF});
  ASSERT_NO_FATAL_FAILURE(StartNode(node));
  ASSERT_EQ(OpenConfig("P02", "00", nullptr), 0);
  ASSERT_EQ(lib.KV_ConnectStart(), 0);
  EXPECT_EQ(lib.KV_Burn_Display_Std(), 0) << "the erased first byte becomes 2";
  EXPECT_EQ(lib.KV_Burn_Display_Std(), 80) << "a first byte of 2 is refused";
}

// P03: the connect checks the node's signature in two uploads; then the
// whole file written, read back and verified.
TEST_F(ConfigFileSession, NodeCheckedWriteReadAndVerify) {
  ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(3)));
  ASSERT_EQ(OpenConfig("P03", "00", nullptr), 0);
  const std::vector<std::uint8_t> firmware = burnex_test::Pattern(300, 13);
  burnex_test::WriteFile(dir / "firmware.hex", HexFromZero(firmware, 0x8000));
  ASSERT_EQ(lib.KV_ConnectStart(), 0);
  ASSERT_EQ(lib.KV_ClearFlash(0), 0);
  ASSERT_EQ(lib.KV_ResetFlash((dir / "firmware.hex").c_str()), 0);
  Job job(lib);
  ASSERT_EQ(job.Write(), 0);
  std::vector<std::uint8_t> read;
  ASSERT_EQ(job.Read(read), 0);
  for (std::uint32_t k = 0; k < firmware.size(); ++k) ASSERT_EQ(read[0x8000 + k], firmware[k]) << k;
  EXPECT_EQ(read[0x8000 + firmware.size()], 0xFF) << "erased";
  std::uint32_t mismatch = 0;
  EXPECT_EQ(job.Verify(mismatch), 0);
}

// Twenty-four bytes: a header for three frames, then frames of 8, 8 and 8;
// the boot loader comes up at the normal rate only when the boot ROM received
// the code as it expects it.
TEST_F(ConfigFileSession, BootCodeAtFiftyKilobitsWithAndWithoutWordSwap) {
  const std::vector<std::uint8_t> code = burnex_test::Pattern(24, 11);
  for (const bool swap : {false, true}) {
    ASSERT_EQ(ConnectWithBootCode(swap ? "2B" : "2A", code, swap), 0) << swap;
    ExpectBootCodeSent(code, swap);
    lib.KV_CloseFlash();
    lib.KV_RemoveFlash();
  }
}

// A boot ROM that leaves the first header unanswered gets it once more, then
// the code: twenty bytes, frames of 8, 8 and 4.
TEST_F(ConfigFileSession, BootCodeHeaderUnansweredOnceIsSentAgain) {
  sim::BootLoaderFaults faults;
  faults.ignoredBootHeaders = 1;
  const std::vector<std::uint8_t> code = burnex_test::Pattern(20, 7);
  ASSERT_EQ(ConnectWithBootCode("2B", code, true, faults), 0);
  EXPECT_EQ(ExpectBootCodeSent(code, true), 2u);
}

// Each adapter kind switches to 50 kbit/s with its own calls and comes back
// to its own bit rate: the erase after the connect goes through.
class BootCodeOnEveryAdapter : public ConfigFileSession, public ::testing::WithParamInterface<E2eAdapter> {};

TEST_P(BootCodeOnEveryAdapter, ReachesTheBootRomAndComesBack) {
  adapter = GetParam();
  const std::vector<std::uint8_t> code = burnex_test::Pattern(24, 11);
  ASSERT_EQ(ConnectWithBootCode("2B", code, true), 0);
  ExpectBootCodeSent(code, true);
  EXPECT_EQ(lib.KV_ClearFlash(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, BootCodeOnEveryAdapter,
                         ::testing::Values(E2eAdapter{"IFAK", 1, 1, 0, 0}, E2eAdapter{"IXXAT", 2, 0x11, 0xFF, 0xFF},
                                           E2eAdapter{"PEAK", 3, 0, 0, 0}, E2eAdapter{"Kvaser", 4, 0, 0, 0},
                                           E2eAdapter{"Vector", 5, 0, 0, 0}, E2eAdapter{"Intrepid", 6, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The linked library with its waits scaled down, for the cases that wait out
// time-outs.
class ScaledSession : public ConfigFileSession {
 protected:
  void SetUp() override {
    lib.Link();
    replyTimeout /= kTestTimeDivisor;
  }
  const ScaledTime scale{kTestTimeDivisor};
};

TEST_F(ScaledSession, BootCodeSentUnswappedToARomThatSwapsNeverComesUp) {
  const std::vector<std::uint8_t> code = burnex_test::Pattern(24, 11);
  EXPECT_EQ(ConnectWithBootCode("2A", code, true), 58);
  ExpectBootCodeSent(code, false);
}

// Over 2040 bytes the one-byte frame count cannot describe the code: refused
// before anything is sent.
TEST_F(ScaledSession, BootCodeOverTwoThousandFortyBytesIsRefused) {
  EXPECT_EQ(ConnectWithBootCode("2A", burnex_test::Pattern(2048, 5), false), 56);
  EXPECT_TRUE(BootRomLog().empty());
}

// A controller switched on a moment after the connect starts: only the
// repeated connect of the configuration's mark 0x2C reaches it.
TEST_F(ScaledSession, DelayedPowerOnNeedsTheRepeatedConnect) {
  for (const bool repeat : {true, false}) {
    sim::BootLoaderFaults faults;
    // Past the two 2 s connect attempts, inside the repeated connect's 2 x 5 s.
    faults.powerOnDelayMs = 6000 / static_cast<int>(kTestTimeDivisor);
    ASSERT_NO_FATAL_FAILURE(StartNode(BootNode(2, faults)));
    ASSERT_EQ(OpenConfig("P02", repeat ? "2C" : "00", nullptr), 0);
    EXPECT_EQ(lib.KV_ConnectStart(), repeat ? 0 : 58) << repeat;
    lib.KV_CloseFlash();
    lib.KV_RemoveFlash();
  }
}

}  // namespace
