#pragma once
// JPEG pictures of the screen mirror, by libjpeg directly: RGB pixels in and
// out, errors returned rather than raised (libjpeg's default handler would
// end the program). Qt-free.

#include <chrono>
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

// What a peer's picture may cost. A progressive stream of our own encoder
// has ten scans; each scan is another pass over the whole picture.
struct DecodeLimits {
  int width = 0, height = 0;  // the size expected (0: any up to kMaxSide)
  int maxScans = 32;
  std::chrono::milliseconds time{2000};
};

// The picture in a JPEG stream; none for anything that is not a whole JPEG
// of at most kMaxSide x kMaxSide, not of the size expected, or past the
// limits (the reason in `error`). Sizes are checked from the header, before
// any pixel is decoded.
std::optional<Picture> Decode(std::string_view bytes, std::string* error = nullptr, const DecodeLimits& limits = {});

}  // namespace jpeg
