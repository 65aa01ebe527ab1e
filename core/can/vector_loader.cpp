/*
 * Loads the XL driver library and binds its entry points into an XlApi; library and table are
 * stored only once every entry point is bound, so a failed Load leaves nothing loaded.
 */
#include "core/can/vector_loader.h"

#include "platform/os/dynamic_library.h"

namespace xl {

XlLibrary::XlLibrary() = default;
XlLibrary::~XlLibrary() = default;

XLstatus XlLibrary::Load(const std::string& name, std::string* error, const std::filesystem::path& folder) {
  Release();
  auto library = os::DynamicLibrary::Load(name, error, folder);
  if (!library) return XL_ERR_DLL_NOT_FOUND;
  XlApi api;
  if (const char* missing = BindApi(*library, api)) {
    if (error) *error = library->Path().string() + " lacks the entry point " + missing;
    return XL_ERR_DLL_NOT_FOUND;
  }
  library_ = std::move(library);
  api_ = api;
  return XL_SUCCESS;
}

void XlLibrary::Release() {
  api_ = XlApi{};
  library_.reset();
}

}  // namespace xl
