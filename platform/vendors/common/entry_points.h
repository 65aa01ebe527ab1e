#pragma once
// The one step every vendor binding table repeats: an entry point bound by
// name from a loaded library. `Library` is anything with
// `void* Symbol(const char*) const` (os::DynamicLibrary has it), so a table
// header needs neither Qt nor a link dependency of its own.

namespace vendor {

// Binds `target` (a function pointer) to the export `name`; a missing one
// stays null and, when it is the first missing one, goes to `firstMissing`.
template <typename Library, typename Fn>
void BindEntryPoint(const Library& library, Fn& target, const char* name, const char*& firstMissing) {
  target = reinterpret_cast<Fn>(library.Symbol(name));
  if (!target && !firstMissing) firstMissing = name;
}

}  // namespace vendor
