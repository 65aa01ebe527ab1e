/*
 * Keeps the name-to-reader map in a function-local static, so it exists before the first
 * registration. Find calls the reader on every lookup, so it always sees the pointer's current
 * value.
 */
#include "core/windows/window_directory.h"

#include <map>
#include <string>
#include <utility>

namespace windows {

namespace {

std::map<std::string, WindowReader, std::less<>>& Readers() {
  // std::less<> lets find take a string_view without first building a std::string.
  static std::map<std::string, WindowReader, std::less<>> readers;
  return readers;
}

}  // namespace

QWidget* Find(std::string_view globalName) {
  const auto& readers = Readers();
  const auto found = readers.find(globalName);
  return found != readers.end() && found->second ? found->second() : nullptr;
}

void Register(std::string_view globalName, WindowReader reader) {
  if (reader)
    Readers().insert_or_assign(std::string(globalName), std::move(reader));
  else if (const auto found = Readers().find(globalName); found != Readers().end())
    Readers().erase(found);
}

void ClearRegistered() { Readers().clear(); }

}  // namespace windows
