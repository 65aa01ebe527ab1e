#pragma once
// Loads a vendor library by file name from the flash library's own folder
// (never the search path or the working directory) and binds its entry
// points by name. Qt-free.

#include <memory>
#include <string>

namespace burnex {

class VendorLibrary {
 public:
  // Loads "lib<name>.so" from the folder that holds this library; null when
  // it cannot be loaded.
  static std::unique_ptr<VendorLibrary> Load(const std::string& name);
  ~VendorLibrary();
  VendorLibrary(const VendorLibrary&) = delete;
  VendorLibrary& operator=(const VendorLibrary&) = delete;

  // Binds an entry point; a missing one stays null (and the result is false).
  template <typename Fn>
  bool Bind(Fn*& target, const char* name) const {
    target = reinterpret_cast<Fn*>(Symbol(name));
    return target != nullptr;
  }
  void* Symbol(const char* name) const;

  // The folder this library was loaded from.
  static std::string OwnFolder();

 private:
  explicit VendorLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace burnex
