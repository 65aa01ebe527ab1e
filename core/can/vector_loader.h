#pragma once
// Loads the Vector XL driver library and binds its whole entry-point set, as
// the vendor's own dynamic loader does: a library that lacks any entry point
// is refused with status 201, so no caller ever meets a missing one. Shared by
// the corvan driver and the flash library. Qt-free.

#include <filesystem>
#include <memory>
#include <string>

#include "vendors/vector/vector_binding.h"

namespace os {
class DynamicLibrary;
}

namespace xl {

class XlLibrary {
 public:
  // Loads lib<name>.so from `folder` (default: the folder of the module that
  // loads it, the program's or the flash library's own) and binds every entry
  // point. XL_SUCCESS, or XL_ERR_DLL_NOT_FOUND when the library
  // or an entry point is missing (the reason in *error). Loading again while
  // loaded releases the first library first.
  XLstatus Load(const std::string& name = "vxlapi", std::string* error = nullptr,
                const std::filesystem::path& folder = {});
  // Releases the library and forgets every entry point.
  void Release();

  bool Loaded() const { return library_ != nullptr; }
  const XlApi& Api() const { return api_; }

  XlLibrary();
  ~XlLibrary();
  XlLibrary(const XlLibrary&) = delete;
  XlLibrary& operator=(const XlLibrary&) = delete;

 private:
  std::unique_ptr<os::DynamicLibrary> library_;
  XlApi api_;
};

}  // namespace xl
