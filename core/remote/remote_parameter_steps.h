#pragma once
// What the remote protocol's parameter units share: the list read hands a
// pending count with a loaded file over to the file check, and both show
// progress the same way. Internal to core/remote; user-interface thread.
// Qt-free.

#include <cstdint>
#include <string>

namespace remote::params {

// The file's rows checked by "B" RR MM 37, then written and stored (Send,
// ListRead) or compared (Verify).
enum class FileFlow : std::uint8_t { Send, Verify, ListRead };
void StartFileCheck(FileFlow flow);
void InstallFileOperations();

// The parameter window's progress bar, CommLabel hidden and emptied.
void HideListProgress();

}  // namespace remote::params
