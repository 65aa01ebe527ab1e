#include "burnex/state.h"

#include <cstdlib>
#include <new>

namespace burnex {

ImagesPtr NewImages() {
  // calloc: the images start zeroed without touching 40 MB of pages.
  auto* images = static_cast<FlashImages*>(std::calloc(1, sizeof(FlashImages)));
  if (!images) throw std::bad_alloc();
  images->addressMask = 0x7FFFFF;
  return ImagesPtr(images, std::free);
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
