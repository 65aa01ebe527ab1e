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

// A table of function pointers from an X-macro list of entry points, and the
// BindApi overload that fills it (every entry point; the name of the first
// missing one, or null). Lists name each entry point, X(name), whose
// declaration gives its type; typed lists give X(result, name, args) with a
// type `<name>Fn`.
#define CORVAN_ENTRY_POINT_MEMBER(name) decltype(&::name) name = nullptr;
#define CORVAN_ENTRY_POINT_BIND(name) ::vendor::BindEntryPoint(library, api.name, #name, missing);
#define CORVAN_TYPED_ENTRY_POINT_MEMBER(result, name, args) name##Fn* name = nullptr;
#define CORVAN_TYPED_ENTRY_POINT_BIND(result, name, args) ::vendor::BindEntryPoint(library, api.name, #name, missing);
#define CORVAN_ENTRY_POINT_TABLE_WITH(Table, ENTRY_POINTS, MEMBER, BIND) \
  struct Table {                                                        \
    ENTRY_POINTS(MEMBER)                                                \
  };                                                                    \
  template <typename Library>                                           \
  const char* BindApi(const Library& library, Table& api) {             \
    const char* missing = nullptr;                                      \
    ENTRY_POINTS(BIND)                                                  \
    return missing;                                                     \
  }
#define CORVAN_ENTRY_POINT_TABLE(Table, ENTRY_POINTS) \
  CORVAN_ENTRY_POINT_TABLE_WITH(Table, ENTRY_POINTS, CORVAN_ENTRY_POINT_MEMBER, CORVAN_ENTRY_POINT_BIND)
#define CORVAN_TYPED_ENTRY_POINT_TABLE(Table, ENTRY_POINTS) \
  CORVAN_ENTRY_POINT_TABLE_WITH(Table, ENTRY_POINTS, CORVAN_TYPED_ENTRY_POINT_MEMBER, CORVAN_TYPED_ENTRY_POINT_BIND)
