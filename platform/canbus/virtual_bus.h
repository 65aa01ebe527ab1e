#pragma once
// Internals of the virtual bus that tests reach: the shared-memory object name
// of a bus and a way to leave its lock held by a dying process.

#include <string>

namespace canbus::vbus {

// The POSIX shared-memory object behind "vbus:NAME" ("/corvan-vbus-NAME").
std::string SegmentName(const std::string& name);

// Removes the bus's shared-memory object (tests clean up with it; endpoints
// still open keep their own mapping). False when there was none.
bool RemoveSegment(const std::string& name);

// Takes the bus lock and never gives it back: a process calls this just
// before it ends, to show that the bus survives an owner dying mid-update.
bool LockAndAbandon(const std::string& name);

// Endpoints registered on the bus now (live or not yet reclaimed) and how many
// of them wait in Receive; endpoints -1 without a bus.
struct Census {
  int endpoints = -1;
  int waiters = 0;
};
Census TakeCensus(const std::string& name);

}  // namespace canbus::vbus
