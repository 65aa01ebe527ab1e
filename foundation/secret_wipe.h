#pragma once
// A secret held in a string is overwritten before the string lets it go: a
// cleared or reassigned string keeps its old bytes in its buffer. Qt-free.

#include <cstddef>
#include <optional>
#include <string>

namespace foundation {

inline void WipeSecret(std::string& secret) {
  secret.resize(secret.capacity());  // the whole buffer, without reallocating
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

inline void WipeSecret(std::optional<std::string>& secret) {
  if (secret) WipeSecret(*secret);
  secret.reset();
}

}  // namespace foundation
