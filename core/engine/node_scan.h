#pragma once
// The node dialog's list of nodes found on the bus and the steps of its scan.
// The list is written on the user-interface thread only (answers found by the
// reply processor are handed there); whether a node is listed may be asked on
// any thread. Qt-free.

#include <cstdint>

namespace NodeScan {

struct Entry {
  std::uint8_t node = 0;
  std::uint8_t subNode = 0;
  std::uint8_t maker = 0;  // the identity carried the maker's letters
};

inline constexpr int kCapacity = 127;
// The scan asks node positions 1-127; position 128 ends it.
inline constexpr int kScanEnd = 128;

// Any thread.
bool IsListed(std::uint8_t node, std::uint8_t subNode);

// User-interface thread.
bool IsNodeFound(std::uint8_t node, std::uint8_t subNode);
// Appends an entry; false (nothing stored) when it is listed already or the
// list is full.
bool AddFoundNode(std::uint8_t maker, std::uint8_t node, std::uint8_t subNode);
int Count();
Entry At(int position);  // an empty entry outside the list
// Empties the list; no scan runs.
void Reset();

// A scan runs: set by its steps until the last node has been asked, cleared
// by Reset and when the dialog stops it. Read on any thread: only then is a
// frame on a reply identifier taken for a scan answer.
bool ScanRunning();
void SetScanRunning(bool running);

// One 30 ms step of the scan. `position` is the progress position (0-128).
struct Scanner {
  int position = 0;
  bool altRequestSent = false;  // asked the current node for object 0x3303
};
struct StepResult {
  bool addedSilentNode = false;  // the node asked for 0x3303 stayed silent and was listed
  unsigned requestCode = 0;      // 37 or 71 to send to 0x600 + requestNode; 0 = none
  int requestNode = 0;
};
StepResult Step(Scanner& scanner, bool canOpen);

}  // namespace NodeScan
