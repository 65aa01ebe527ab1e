// A wiped secret leaves no byte of itself in the buffer its string keeps.

#include "foundation/secret_wipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SecretWipe, OverwritesTheWholeBufferAndEmpties) {
  for (const std::string& text : {std::string("short"), std::string(100, 'S')}) {
    std::string secret = text;
    secret.resize(secret.size() / 2);  // the cut-off half still sits in the buffer
    const char* bytes = secret.data();
    const std::size_t held = secret.capacity();
    foundation::WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), bytes) << "the same buffer, not a new one";
    for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(bytes[i], '\0') << text.size() << " at " << i;
  }
  std::optional<std::string> kept = std::string(40, 'K');
  foundation::WipeSecret(kept);
  EXPECT_FALSE(kept);
}

}  // namespace
