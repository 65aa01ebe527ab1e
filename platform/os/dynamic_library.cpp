#include "platform/os/dynamic_library.h"

#include <dlfcn.h>

#include "platform/os/paths.h"

namespace os {

std::string DynamicLibrary::FileName(const std::string& name) {
  const bool hasSo = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
  return hasSo ? name : "lib" + name + ".so";
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& name, std::string* error,
                                                     const std::filesystem::path& folder) {
  const std::filesystem::path path = (folder.empty() ? ProgramDirectory() : folder) / FileName(name);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : ("cannot load " + path.string());
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace os
