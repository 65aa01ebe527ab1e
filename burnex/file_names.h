#pragma once
// Files the flash library reads: whole-file reads, and the routine file names
// written in configuration files. Qt-free.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/can/can_types.h"

namespace burnex {

// Far past any real package, HEX or configuration file.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

// Reads the whole file, never more than `limit` bytes, through the shared
// bounded reader: 0, 65 when it cannot be opened or read (a folder too), 56
// when it holds more than `limit` bytes or is a pipe or device.
CanResult ReadWholeFile(const std::string& path, std::string& out, std::size_t limit = kMaxInputFileBytes);

// The folder part of a path (before its last '/' or '\'), "" when it has none.
std::string FolderOf(std::string_view path);

// A file name from a configuration file, as a native path: '\' becomes '/',
// and a relative name is resolved inside `folder` (the configuration file's
// folder), each part matched case-insensitively against what exists there.
// A name that does not exist keeps its spelling.
std::string ResolveConfigName(std::string_view folder, std::string_view name);

// True when the file system reports a status for the name; "" is never found.
bool RoutineFileExists(const std::string& name);

}  // namespace burnex
