#pragma once
#include <string>

namespace os {

// Restricts the process to the first processor of its current affinity mask
// (processor 0 may not be allowed). Call before any thread exists: threads
// inherit the mask. Returns false with a reason when it cannot.
bool PinToFirstProcessor(std::string* error = nullptr);

}  // namespace os
