#pragma once
// Files the flash library reads: whole-file reads, and the routine file names
// written in configuration files. Qt-free.

#include <string>
#include <string_view>

namespace burnex {

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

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
