#pragma once
// JPEG pictures of the screen mirror, by libjpeg directly: RGB pixels in and
// out, errors returned rather than raised (libjpeg's default handler would
// end the program). Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jpeg {

// A side longer than this is refused from the header, before any pixel is
// decoded: a peer's picture never decides how much memory is taken.
inline constexpr int kMaxSide = 8192;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// The picture as a JPEG stream; none when it is empty or inconsistent or
// libjpeg fails (the reason in `error`).
std::optional<std::string> Encode(const Picture& picture, int quality = 80, bool progressive = true,
                                  std::string* error = nullptr);

// The picture in a JPEG stream; none for anything that is not a whole JPEG
// of at most kMaxSide x kMaxSide (the reason in `error`).
std::optional<Picture> Decode(std::string_view bytes, std::string* error = nullptr);

}  // namespace jpeg
