// The firmware window loads the flash library when it opens and frees it when
// it closes: a load and unload must give back all the library took.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/support/sanitizers.h"

#if defined(TEST_ADDRESS_SANITIZER) || defined(TEST_THREAD_SANITIZER)
// Declared here: GCC installs no header for the sanitizers' interface.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

#if defined(TEST_ADDRESS_SANITIZER) || defined(TEST_THREAD_SANITIZER)
// The sanitizers' allocators keep freed blocks and shadow pages aside, so
// resident memory says nothing there; their own count of the bytes still
// allocated says exactly what stayed behind, and a few loads show a lost image.
std::int64_t HeldBytes() { return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes()); }
constexpr int kLoads = 8;
#else
std::int64_t HeldBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}
constexpr int kLoads = 30;
#endif

class Unload : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = "vbus:flash-unload-" + std::to_string(::getpid());
    ::setenv("CORVAN_CANBUS", bus.c_str(), 1);
    package = dir / "controller.q47";
    burnex_test::WriteFile(package, burnex_test::SamplePackage("0001", burnex_test::Record(4, 0, {0x80, 0x00}) +
                                                                            burnex_test::Record(0, 0x8000, {1, 2, 3})));
  }
  void TearDown() override { ::unsetenv("CORVAN_CANBUS"); }

  // What the firmware window does with one library: version, adapter, a
  // package and its image, the channel, the Vector device list, unload.
  void OneWindow() {
    burnex_test::BurnexLibrary lib;
    ASSERT_TRUE(lib.Load()) << dlerror();
    std::int16_t version = 0;
    lib.KV_Verburnex(&version);
    ASSERT_EQ(lib.KV_InitFlash(3, 0), 0);
    std::int32_t bytes = 0, extra = 0;
    std::uint8_t signature[6] = {}, protection = 0;
    ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
    ASSERT_EQ(lib.KV_BufferFlash(package.c_str(), nullptr, "[LEVEL1]"), 0);  // fills the 8 MB image
    lib.KV_CloseFlash();
    ASSERT_EQ(lib.KV_ConfigCan(0, 4, 0, 0, 0), 0);
    ASSERT_EQ(lib.KV_InitFlash(5, 0), 0);
    std::int32_t count = 0;
    ASSERT_NE(lib.KV_ReturnVectorDevices(&count), nullptr);
    // The window closes with the PEAK channel still open on the library's side.
    lib.Unload();
    ASSERT_FALSE(burnex_test::BurnexLibrary::Mapped()) << "the library really left the process";
  }

  test::WorkDir dir{false};
  std::string bus;
  std::filesystem::path package;
};

TEST_F(Unload, ResidentMemoryStaysFlatOverManyLoads) {
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(OneWindow());
  const std::int64_t before = HeldBytes();
  for (int i = 0; i < kLoads; ++i) ASSERT_NO_FATAL_FAILURE(OneWindow());
  const std::int64_t grown = HeldBytes() - before;
  // One lost image alone is 8 MB allocated, 16 MB resident; the loads above
  // would leave far more than this.
  EXPECT_LT(grown, 24 << 20) << "memory held grew by " << grown << " bytes";
}

// The device list texts stay valid until the library goes, however many the
// caller asked for.
TEST_F(Unload, VectorDeviceTextsStayValidUntilUnload) {
  burnex_test::BurnexLibrary lib;
  ASSERT_TRUE(lib.Load()) << dlerror();
  ASSERT_EQ(lib.KV_InitFlash(5, 0), 0);
  std::int32_t count = -1;
  const char* first = lib.KV_ReturnVectorDevices(&count);
  ASSERT_NE(first, nullptr);
  const std::string firstText = first;
  for (int i = 0; i < 100; ++i) ASSERT_NE(lib.KV_ReturnVectorDevices(&count), nullptr);
  lib.KV_RemoveFlash();
  EXPECT_EQ(std::string(first), firstText) << "still readable after more calls and the vendor unload";
  lib.Unload();
}

}  // namespace
