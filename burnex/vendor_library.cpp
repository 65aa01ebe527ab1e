/*
 * Finds the folder of the shared object that contains this code by asking dladdr about one of its
 * own functions, then loads "lib<name>.so" only from that folder with immediate, local binding.
 * The handle belongs to the object and is closed when the object is destroyed.
 */
#include "burnex/vendor_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace burnex {

std::string VendorLibrary::OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&VendorLibrary::OwnFolder), &info) == 0 || !info.dli_fname) return {};
  // The main program may report a name relative to where it was started.
  char resolved[PATH_MAX];
  const std::string file = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  // A name with no slash gives an empty folder, so Load refuses instead of letting dlopen search
  // elsewhere.
  const std::size_t cut = file.rfind('/');
  return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

std::unique_ptr<VendorLibrary> VendorLibrary::Load(const std::string& name) {
  const std::string folder = OwnFolder();
  if (folder.empty()) return nullptr;
  const std::string path = folder + "/lib" + name + ".so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::unique_ptr<VendorLibrary>(new VendorLibrary(handle));
}

VendorLibrary::~VendorLibrary() {
  if (handle_) dlclose(handle_);
}

void* VendorLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace burnex
