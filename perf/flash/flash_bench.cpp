// How close the flash library's write job comes to the bus: a 256 KB image
// written at level P02 through the library (loaded as the host loads it)
// against the simulated boot loader on a private 1 Mbit/s virtual bus, over
// the stand-in of every adapter kind the library drives.
//
// Figure: wall time of the job (first poll to done) divided by the wire time
// of every frame sent and received meanwhile (47 + 8 x data bytes bits each,
// as the virtual bus paces them). Target with WaitDelay 0: at most 1.2 on a
// quiet machine, 1.3 with other work running (and with --busy); the load
// average is printed beside each figure. Also shown: WaitDelay 2, and the
// read-back of the same image.
//
// --busy keeps the process to one processor, as the program does, with a
// thread that never sleeps beside it: a wait that yields the processor hands
// that thread a whole time slice each time and falls far behind the bus.
//
// Usage: flash_bench [--quick] [--runs N] [--busy]   (--quick: WaitDelay 0 only)

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "burnex/burnex.h"
#include "foundation/profile_data.h"
#include "perf/support/bench_args.h"
#include "perf/support/busy_neighbour.h"
#include "sim/simulator.h"

namespace {

constexpr double kQuietTarget = 1.2;
constexpr double kTarget = 1.3;
constexpr std::uint32_t kImage = 0x800000;
constexpr std::uint32_t kStart = 0x10000;
constexpr std::uint32_t kBytes = 256 * 1024;

const std::vector<std::uint8_t> kClearCode = {0xC1, 0xEA, 0x12, 0x34, 0x00, 0x01};
const std::vector<std::uint8_t> kWriteCode = {0x3A, 0x77, 0x90, 0x15, 0x5E, 0x02, 0x61};

std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  char buffer[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buffer, sizeof buffer, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = buffer;
  for (std::uint8_t b : data) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    line += buffer;
    sum += b;
  }
  std::snprintf(buffer, sizeof buffer, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buffer;
}

std::string At(std::string label, std::size_t column, const std::string& value) {
  label.resize(column, '.');
  return label + value;
}

std::string Package() {
  const std::string lines[] = {
      At("PROTOCOL=", 9, "0002"), At("FLASH_SIZE_IN_KBYTE=", 20, "0200"),
      At("PRE_MESSAGE", 17, "0000") + " : 00 - 00 - 00 - 00 - 00 - 00 - 00 - 00",
      At("REQUEST_ID=", 13, "0605"), At("RESPONSE_ID=", 14, "0585"), At("NODE=", 7, "05"), At("EXTRA=", 9, "00"),
      At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - 00"), At("OFFSET=", 12, "00000000"),
      At("RANGE", 11, "00010000_TO0004FFFF"), At("page=", 7, "0100"), At("CLEAR_ADDRESS=", 15, "0007C000"),
      At("WRITE_ADDRESS=", 15, "0007D000"), At("SPROT_PRESENT=", 16, "00000000"), At("PROT_PRESENT=", 14, "00000000"),
      At("PAGE_BUFFER=", 14, "0007E000"), At("PAGE_PARAM=", 14, "0007F000"), At("FILL=", 12, "FF")};
  std::string text = "[CONFIG]\r\nV0102 \r\n[CAN]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  const std::string end = ":00000001FF\r\n";
  text += "[CLEAR]\r\n" + Record(4, 0, {0x00, 0x07}) + Record(0, 0xC000, kClearCode) + end;
  text += "[WRITE]\r\n" + Record(4, 0, {0x00, 0x07}) + Record(0, 0xD000, kWriteCode) + end;
  text += "[LEVEL1]\r\n";
  for (std::uint32_t a = kStart; a < kStart + kBytes; a += 32) {
    if ((a & 0xFFFF) == 0) text += Record(4, 0, {0x00, static_cast<std::uint8_t>(a >> 16)});
    std::vector<std::uint8_t> data(32);
    for (std::uint32_t k = 0; k < 32; ++k) data[k] = static_cast<std::uint8_t>((a + k) * 13 % 251);
    text += Record(0, static_cast<std::uint16_t>(a), data);
  }
  return text + end;
}

sim::ControllerConfig Node() {
  sim::ControllerConfig c;
  c.node = 5;
  c.addressing = sim::Addressing::CanOpen;
  c.bitRate = 1000000;
  sim::BootLoaderConfig b;
  b.level = 2;
  b.node = 5;
  b.signature = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  b.ranges = {{kStart, kStart + kBytes - 1}};
  b.pageSize = 0x100;
  b.pageBufferAddress = 0x7E000;
  b.pageParameterAddress = 0x7F000;
  b.flashSizeKB = 0x200;
  b.routines = {{sim::BootRoutineImage::Clear, 0x7C000, kClearCode}, {sim::BootRoutineImage::Write, 0x7D000, kWriteCode}};
  c.bootLoader = b;
  return c;
}

struct Library {
  void* handle = nullptr;
  template <typename F>
  F Get(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

// Wire time of the frames the node received and sent from `from` on.
double WireSeconds(const sim::Simulator& simulator, std::uint64_t from) {
  double bits = 0;
  for (const sim::LoggedFrame& f : simulator.FrameLog())
    if (f.sequence >= from) bits += 47 + 8.0 * f.frame.length;
  return bits / 1e6;
}

// A whole profile data file of the bench's own: the library takes the
// password only from sound profile data.
std::string ProfileText(const std::string& bootPassword) {
  std::string text = "[Codes]\r\nMakerCode=BENCHX\r\nTuningCode=BENCH\r\nServiceCode=BEN12\r\nDefaultPassword=BN9\r\n"
                     "MoveMarker=0x0B0E0B0E\r\nAccessWord=BNCH\r\nBootPassword=" +
                     bootPassword + "\r\n[Profiles]\r\n";
  for (int i = 0; i < kProfileCount; ++i)
    text += "P" + std::to_string(i) + ";0x7E0;0x7E1;A0;A2;A3;A4;0xFF;1;NONE;NONE;NONE;NONE;0;0x11;0;0;0;0;NONE;0\r\n";
  text += "[Access]\r\n";
  for (int i = 0; i < kProfileCount; ++i) text += "0;0;0;0;0;0;0;0x00;0;0;0;0;0x00;0x00;0x00;0x00;0;0;0;0;0;0;0;0\r\n";
  return text + "[Stop]\r\n";
}

struct Adapter {
  const char* name;
  std::uint8_t kind;
  std::uint16_t device;
  std::uint8_t channel, spare;
};

// The device values each kind opens with; IXXAT: the registry's default
// board (type 0x11, number 0), prepared by type and number; Vector: the driver
// configuration's first channel.
const Adapter kAdapters[] = {
    {"IFAK", 1, 1, 0, 0},    {"IXXAT VCI V2", 2, 0x11, 0xFF, 0xFF}, {"PEAK", 3, 0, 0, 0},
    {"Kvaser", 4, 0, 0, 0},  {"Vector", 5, 0, 0, 0},                {"Intrepid", 6, 0, 0, 0},
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool busy = false;
  int runs = 1;
  bench::Args("flash_bench [--quick] [--runs N] [--busy]",
              "The flash library writes and reads back 256 KB through the stand-in of every adapter kind.")
      .Flag("--quick", quick, "WaitDelay 0 only")
      .Number("--runs", runs, 1, 100, "writes per adapter and WaitDelay (default 1)")
      .Flag("--busy", busy, "keep to one processor, as the program does, with a busy thread on it")
      .Parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::BusyNeighbour neighbour(busy);
  const std::filesystem::path bin = std::filesystem::absolute(argv[0]).parent_path();
  const bench::TempFolder folder("flash-bench");
  const std::string busName = bench::UsePrivateBus(folder, "flashbench");
  // Vector: the library assigns its application's channel in this file.
  std::ofstream(folder.Path() / "vendor-control", std::ios::binary)
      << "vector.appl_config_file=" << (folder.Path() / "xl_appl.cfg").string() << "\n";
  const std::filesystem::path package = folder.Path() / "bench.q47";
  std::ofstream(package, std::ios::binary) << Package();
  // The library and the simulator agree on a made-up boot password, never the shipped one.
  constexpr const char* kBenchBootPassword = "Bn4k";
  const std::filesystem::path profiles = folder.Path() / "profiles.dat";
  std::ofstream(profiles, std::ios::binary) << ProfileText(kBenchBootPassword);
  ::setenv("BURNEX_PROFILES", profiles.c_str(), 1);
  ProfileData benchProfiles;
  std::string fault;
  // The library reads the file with the program's reader: a file it refuses would fail every connect.
  if (!LoadProfileData(profiles, benchProfiles, fault) || benchProfiles.Codes.BootPassword != kBenchBootPassword) {
    std::fprintf(stderr, "the bench's profile file does not read back: %s\n", fault.c_str());
    return 1;
  }

  std::printf("flash write, 256 KB at P02 over a 1 Mbit/s virtual bus (target: wall / wire <= %.1f quiet, <= %.1f "
              "with other work running)\n",
              kQuietTarget, kTarget);
  if (busy && !neighbour.Running()) return 1;
  neighbour.Describe();
  bool ok = true;
  for (const Adapter& a : kAdapters) {
    for (std::uint8_t delay : {0, 2}) {
      for (int run = 0; run < runs; ++run) {
        if (quick && delay != 0) continue;
        sim::Simulator simulator;
        simulator.SetProfileData(benchProfiles);
        std::string error;
        if (simulator.AddController(Node(), &error) < 0 ||
            !neighbour.OffTheProgramsProcessor([&] { return simulator.Start(busName, &error); })) {
          std::printf("simulator: %s\n", error.c_str());
          return 1;
        }
        Library lib{dlopen((bin / "libburnex.so").c_str(), RTLD_NOW | RTLD_LOCAL)};
        if (!lib.handle) return 1;
        auto init = lib.Get<decltype(&KV_InitFlash)>("KV_InitFlash");
        auto config = lib.Get<decltype(&KV_ConfigFlashQ47)>("KV_ConfigFlashQ47");
        auto buffer = lib.Get<decltype(&KV_BufferFlash)>("KV_BufferFlash");
        auto open = lib.Get<decltype(&KV_ConfigCan)>("KV_ConfigCan");
        auto connect = lib.Get<decltype(&KV_ConnectStart)>("KV_ConnectStart");
        auto clear = lib.Get<decltype(&KV_ClearFlash)>("KV_ClearFlash");
        auto arm = lib.Get<decltype(&KV_ResetFlash2)>("KV_ResetFlash2");
        auto flash = lib.Get<decltype(&KV_FlashFlash)>("KV_FlashFlash");
        auto read = lib.Get<decltype(&KV_ReadFlash)>("KV_ReadFlash");
        auto waitDelay = lib.Get<decltype(&KV_Set_wait_delay_trasmission)>("KV_Set_wait_delay_trasmission");
        auto close = lib.Get<decltype(&KV_CloseFlash)>("KV_CloseFlash");
        auto remove = lib.Get<decltype(&KV_RemoveFlash)>("KV_RemoveFlash");
        std::vector<std::uint8_t> image(kImage), result(2 * std::size_t{kImage});
        std::int32_t bytes = 0, extra = 0, percent = 0;
        std::uint8_t signature[6] = {}, protection = 0, done = 0;
        const char* step = "open";
        CanResult r = init(a.kind, 0);
        if (!r) r = config(package.c_str(), &bytes, signature, nullptr, &protection, &extra);
        if (!r) r = buffer(package.c_str(), image.data(), "[LEVEL1]");
        waitDelay(delay);
        if (!r) r = open(a.device, 6, 0, a.channel, a.spare);
        if (!r && (step = "connect")) r = connect();
        if (!r && (step = "erase")) r = clear(1);
        if (!r && (step = "arming")) r = arm(1);
        double writeRatio = 0, readRatio = 0, writeWall = 0, readWall = 0;
        if (!r && (step = "write")) {
          const std::uint64_t from = simulator.NextSequence();
          const auto t0 = std::chrono::steady_clock::now();
          while ((r = flash(&percent, &done)) == 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          writeWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          writeRatio = writeWall / WireSeconds(simulator, from);
        }
        if (!r && (step = "read-back")) {
          simulator.ClearFrameLog();
          const std::uint64_t from = simulator.NextSequence();
          const auto t0 = std::chrono::steady_clock::now();
          r = read(1, &percent, &done, nullptr);
          while (!r && (r = read(0, &percent, &done, nullptr)) == 0 && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          readWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          readRatio = readWall / WireSeconds(simulator, from);
        }
        close();
        remove();
        dlclose(lib.handle);
        simulator.Stop();
        if (r) {
          std::printf("  %-13s WaitDelay %u: %s failed with %u\n", a.name, delay, step, r);
          ok = false;
          continue;
        }
        // Beside the busy thread there is always other work running.
        const char* verdict = delay != 0                            ? ""
                              : !busy && writeRatio <= kQuietTarget ? " (met)"
                              : writeRatio <= kTarget               ? " (met with other work running)"
                                                                    : " (MISSED)";
        std::printf("  %-13s WaitDelay %u: write %.2f s, wall/wire %.2f%s; read-back %.2f s, wall/wire %.2f; "
                    "load average %.2f\n",
                    a.name, delay, writeWall, writeRatio, verdict, readWall, readRatio, bench::LoadAverage());
        if (delay == 0 && writeRatio > kTarget) ok = false;
      }
    }
  }
  neighbour.Describe();
  return ok ? 0 : 1;
}
