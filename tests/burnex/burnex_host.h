#pragma once
// The flash library as the firmware download window sees it: loaded with
// dlopen from the program's folder, every export bound by name.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "burnex/burnex.h"
#include "tests/support/work_dir.h"

namespace burnex_test {

struct BurnexLibrary {
  void* handle = nullptr;
#define BURNEX_EXPORT(name) decltype(&::name) name = nullptr;
#include "tests/burnex/burnex_exports.inc"
#undef BURNEX_EXPORT
  int bound = 0;

  bool Load(const std::filesystem::path& path = test::BinDir() / "libburnex.so") {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
#define BURNEX_EXPORT(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
  bound += name != nullptr;
#include "tests/burnex/burnex_exports.inc"
#undef BURNEX_EXPORT
    return true;
  }
  // The same exports as linked into the test program: their waits follow the
  // test-only time scale, which a loaded library never sees.
  void Link() {
#define BURNEX_EXPORT(name) \
  name = &::name;           \
  ++bound;
#include "tests/burnex/burnex_exports.inc"
#undef BURNEX_EXPORT
  }
  // True while the library is mapped in the process.
  static bool Mapped(const std::filesystem::path& path = test::BinDir() / "libburnex.so") {
    void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again != nullptr;
  }
  // The host frees the library when its window closes.
  void Unload() {
    if (handle) dlclose(handle);
    handle = nullptr;
  }
};

}  // namespace burnex_test
