// The mirror's JPEG coding: pictures survive a round trip as quality-80
// progressive streams; anything else, and pictures too large to decode, are
// refused without ending the program.

#include "diagnostics/pc_link/jpeg_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

jpeg::Picture Gradient(int width, int height) {
  jpeg::Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p.rgb[static_cast<std::size_t>((y * width + x) * 3)];
      px[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      px[2] = 128;
    }
  return p;
}

// The markers up to the start of the scan of a one-component (grey) baseline
// picture of `width` x `height`, written from the format: quantisation
// table, frame header, one DC and one AC Huffman table of a single one-bit
// code, scan header.
std::string GreyHeader(std::uint16_t width, std::uint16_t height) {
  std::string s = "\xFF\xD8";                          // start of image
  s += std::string("\xFF\xDB\x00\x43\x00", 5);         // quantisation table 0, 64 entries
  s += std::string(64, '\x01');
  s += std::string("\xFF\xC0\x00\x0B\x08", 5);         // baseline frame, 8 bits
  s += static_cast<char>(height >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(width & 0xFF);
  s += std::string("\x01\x01\x11\x00", 4);             // one component: id 1, 1x1, table 0
  for (const char tableClass : {'\x00', '\x10'}) {     // DC table 0, AC table 0
    s += std::string("\xFF\xC4\x00\x14", 4);
    s += tableClass;
    s += '\x01';                                       // one code of length 1
    s += std::string(15, '\x00');
    s += '\x00';                                       // its value
  }
  s += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);  // scan of component 1
  return s;
}

TEST(JpegCodec, APictureSurvivesAsAProgressiveStream) {
  const jpeg::Picture original = Gradient(64, 48);
  std::string error;
  const auto stream = jpeg::Encode(original, 80, true, &error);
  ASSERT_TRUE(stream) << error;
  EXPECT_EQ(stream->substr(0, 2), "\xFF\xD8");
  EXPECT_NE(stream->find("\xFF\xC2"), std::string::npos) << "a progressive frame header";
  EXPECT_EQ(stream->find("\xFF\xC0"), std::string::npos) << "no baseline frame header";

  const auto decoded = jpeg::Decode(*stream, &error);
  ASSERT_TRUE(decoded) << error;
  ASSERT_EQ(decoded->width, 64);
  ASSERT_EQ(decoded->height, 48);
  ASSERT_EQ(decoded->rgb.size(), original.rgb.size());
  long worst = 0;
  for (std::size_t i = 0; i < original.rgb.size(); ++i)
    worst = std::max(worst, std::labs(long(original.rgb[i]) - long(decoded->rgb[i])));
  EXPECT_LT(worst, 24) << "quality 80 keeps a smooth gradient close";
}

TEST(JpegCodec, NothingButAWholeJpegWithinTheSizeLimitIsDecoded) {
  const std::string stream = *jpeg::Encode(Gradient(32, 32));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a JPEG", "6;5;ABCDEFGHIJKLMNOP"},
      {"a start marker and nothing more", "\xFF\xD8"},
      {"too wide, refused from the header", GreyHeader(8193, 8)},
      {"too tall, refused from the header", GreyHeader(8, 8193)},
      {"both sides at their largest, no scan data", GreyHeader(8192, 8192)},
      {"a real stream cut in half", stream.substr(0, stream.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(jpeg::Decode(c.bytes, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(jpeg::Decode(GreyHeader(9000, 10), &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(JpegCodec, EncodingRefusesPixelsThatDoNotMatchTheSize) {
  jpeg::Picture p = Gradient(16, 16);
  p.rgb.pop_back();
  EXPECT_FALSE(jpeg::Encode(p));
  EXPECT_FALSE(jpeg::Encode(jpeg::Picture{}));
}

// A progressive grey picture of one 8 x 8 block, written from the format: a
// DC scan, then one AC scan for each of the coefficients 1 to `acScans`;
// every scan codes its block with the single one-bit code (a zero DC
// difference, an end of band), padded with ones.
std::string ProgressiveGrey(int acScans) {
  std::string s = GreyHeader(8, 8);
  s.resize(s.size() - 10);  // without its baseline scan
  s[s.find("\xFF\xC0")+1] = '\xC2';  // progressive frame
  auto scan = [&s](char first, char last) {
    s += std::string("\xFF\xDA\x00\x08\x01\x01\x00", 7);
    s += first;
    s += last;
    s += '\x00';
    s += '\x7F';
  };
  scan(0, 0);
  for (int k = 1; k <= acScans; ++k) scan(static_cast<char>(k), static_cast<char>(k));
  return s + "\xFF\xD9";
}

// A peer's picture is decoded only at the size asked, with a bounded number
// of scans and a bounded time.
TEST(JpegCodec, APeersPictureIsBoundedInSizeScansAndTime) {
  const auto stream = jpeg::Encode(Gradient(64, 48));
  ASSERT_TRUE(stream);
  std::string error;
  EXPECT_TRUE(jpeg::Decode(*stream, &error, {.width = 64, .height = 48})) << error;
  EXPECT_FALSE(jpeg::Decode(*stream, &error, {.width = 64, .height = 49}));
  EXPECT_EQ(error, "picture of 64x48, not the size asked");
  EXPECT_FALSE(jpeg::Decode(*stream, &error, {.width = 640, .height = 48}));

  const std::string few = ProgressiveGrey(20), many = ProgressiveGrey(63);
  EXPECT_TRUE(jpeg::Decode(few, &error)) << error;
  EXPECT_FALSE(jpeg::Decode(many, &error));
  EXPECT_EQ(error, "too many scans");
  jpeg::DecodeLimits more;
  more.maxScans = 64;
  EXPECT_TRUE(jpeg::Decode(many, &error, more)) << error << ": the stream itself is sound";

  jpeg::DecodeLimits noTime;
  noTime.time = std::chrono::milliseconds(0);
  EXPECT_FALSE(jpeg::Decode(*stream, &error, noTime));
  EXPECT_EQ(error, "decoding takes too long");
}

}  // namespace
