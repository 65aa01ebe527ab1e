/*
 * Loads a shared library only by an absolute path, built from the caller's folder or from the
 * folder of the module this code is linked into, and looks up symbols through the handle it keeps
 * until destruction.
 */
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

#include "platform/os/paths.h"

namespace os {

namespace fs = std::filesystem;

std::string DynamicLibrary::FileName(const std::string& name) {
  // The name needs more than three characters, so ".so" alone becomes "lib.so.so".
  const bool hasSo = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
  return hasSo ? name : "lib" + name + ".so";
}

fs::path DynamicLibrary::ModuleDirectory() {
  Dl_info info{};
  link_map* module = nullptr;
  // dladdr1 finds the loaded object that holds this function's own address, and the link map entry
  // gives that object's file name.
  if (dladdr1(reinterpret_cast<void*>(&DynamicLibrary::ModuleDirectory), &info, reinterpret_cast<void**>(&module),
              RTLD_DL_LINKMAP) == 0 ||
      !module || !module->l_name || module->l_name[0] == '\0') {
    // The program itself has no name in its link map.
    return ProgramDirectory();
  }
  std::error_code ec;
  const fs::path file = fs::canonical(module->l_name, ec);
  // A name that cannot be resolved gives an empty path, which Load then refuses as not absolute.
  if (ec) return {};
  return file.parent_path();
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& name, std::string* error,
                                                     const fs::path& folder) {
  const fs::path base = folder.empty() ? ModuleDirectory() : folder;
  const fs::path path = base / FileName(name);
  // A relative path would be looked up from the working directory.
  if (!base.is_absolute() || name.find('/') != std::string::npos) {
    if (error) *error = "not loaded from an absolute folder: " + path.string();
    return nullptr;
  }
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
