#include "burnex/channel.h"

#include "burnex/results.h"

namespace burnex {

ChannelState& Channel() {
  static ChannelState channel;
  return channel;
}

namespace {
bool KindValid(std::uint8_t kind) { return kind >= 1 && kind <= 6; }
}  // namespace

CanResult BindAdapter(std::uint8_t kind, std::uint8_t extendedIds) {
  ChannelState& ch = Channel();
  ch.currentAdapter = kind;
  ch.extendedIds = extendedIds;
  if (!KindValid(kind)) return result::kNotInitialized;
  return result::kLibraryNotFound;
}

CanResult OpenChannel() {
  if (Channel().currentAdapter == 0) return result::kOk;
  return result::kNotInitialized;
}

CanResult OpenVectorChannel(const char*) { return result::kLibraryNotFound; }

CanResult SendAndWait(const FlashFrame&, FlashFrame&) { return result::kNotInitialized; }

CanResult SendFrameNoWait(const FlashFrame&) { return result::kNotInitialized; }

CanResult SetAcceptFilter() { return result::kOk; }

void ApplyIdsAndFilter() {}

void ReopenChannel() {}

CanResult CloseChannel() {
  return KindValid(Channel().currentAdapter) ? result::kOk : result::kNotInitialized;
}

void UnbindAdapter() {}

const char* VectorDeviceNames(std::int32_t* count) {
  if (count) *count = 0;
  static const char empty[] = "";
  return empty;
}

}  // namespace burnex
