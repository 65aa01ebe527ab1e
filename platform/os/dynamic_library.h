#pragma once
// The one way to load a shared library: by absolute path from the folder of
// the module that loads it (the program, or the shared library this code is
// linked into), never through the search path or the working directory.
// Qt-free.

#include <filesystem>
#include <memory>
#include <string>

namespace os {

class DynamicLibrary {
 public:
  // Loads "lib<name>.so" (or `name` itself when it already ends in ".so")
  // from `folder` (default: ModuleDirectory()). `folder` must be absolute.
  // Null when it fails; the reason goes to *error.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& name, std::string* error = nullptr,
                                              const std::filesystem::path& folder = {});
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  // Binds a function pointer; false (and a null pointer) when the symbol is missing.
  template <typename Fn>
  bool Bind(Fn*& target, const char* name) const {
    target = reinterpret_cast<Fn*>(Symbol(name));
    return target != nullptr;
  }

  const std::filesystem::path& Path() const { return path_; }

  // The file name for a library name: "PCAN_USB" -> "libPCAN_USB.so".
  static std::string FileName(const std::string& name);

  // The folder of the module this code is linked into: the program's folder,
  // or the folder a shared library holding it was loaded from. A library
  // loaded by the program thus finds its own vendor libraries beside itself.
  static std::filesystem::path ModuleDirectory();

 private:
  DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

}  // namespace os
