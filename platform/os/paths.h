#pragma once
// Paths of the working directory and the program. Data file names come from
// the program's own files with Windows separators and any letter case; they
// are looked up inside a base folder without changing the process's current
// directory (which is process-wide).

#include <filesystem>
#include <string_view>

namespace os {

// The current directory as an absolute path, without a trailing '/' unless
// it is the root.
std::filesystem::path CurrentDirectory();

// The folder that holds the running program (and its libraries).
std::filesystem::path ProgramDirectory();

// Resolves `name` (relative, '\' or '/' separated) inside `base`. Each part is
// matched case-insensitively against what exists; the first part that does
// not exist is kept as written, so a file to be created gets the given name.
// An absolute name is returned as it is.
std::filesystem::path ResolveInDirectory(const std::filesystem::path& base, std::string_view name);

// True when a relative `name` cannot leave the folder it is resolved in
// (not absolute, no ".." above its start).
bool StaysInside(std::string_view name);

}  // namespace os
