#include "burnex/state.h"

#include <sys/mman.h>

#include <new>
#include <type_traits>

namespace burnex {

namespace {

static_assert(std::is_trivially_destructible_v<FlashImages>);

void FreeImages(FlashImages* images) { ::munmap(images, sizeof(FlashImages)); }

}  // namespace

ImagesPtr NewImages() {
  // Fresh pages read as zero, and only those a load writes are ever touched
  // (calloc clears all 40 MB under the sanitizers).
  void* pages = ::mmap(nullptr, sizeof(FlashImages), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  auto* images = static_cast<FlashImages*>(pages);
  images->addressMask = 0x7FFFFF;
  return ImagesPtr(images, FreeImages);
}

LibraryState& State() {
  static LibraryState state;
  return state;
}

FlashImages& Images() {
  static const ImagesPtr images = NewImages();
  return *images;
}

}  // namespace burnex
