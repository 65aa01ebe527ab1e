#pragma once
// The one way to load a shared library: by file name from the program's own
// folder, never through the search path or the working directory.

#include <filesystem>
#include <memory>
#include <string>

namespace os {

class DynamicLibrary {
 public:
  // Loads "lib<name>.so" (or `name` itself when it already ends in ".so")
  // from `folder` (default: the program's folder). Null when it fails; the
  // reason goes to *error.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& name, std::string* error = nullptr,
                                              const std::filesystem::path& folder = {});
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  // Binds a function pointer; false when the symbol is missing.
  template <typename Fn>
  bool Bind(Fn*& target, const char* name) const {
    target = reinterpret_cast<Fn*>(Symbol(name));
    return target != nullptr;
  }

  const std::filesystem::path& Path() const { return path_; }

  // The file name for a library name: "PCAN_USB" -> "libPCAN_USB.so".
  static std::string FileName(const std::string& name);

 private:
  DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

}  // namespace os
