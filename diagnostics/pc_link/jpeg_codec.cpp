/*
 * Encodes and decodes RGB pictures with libjpeg and turns its fatal errors into a false return.
 * Each entry point arms an ErrorManager whose error_exit longjmps back to the setjmp in Compress
 * or Decompress. Those functions then destroy the codec and leave the reason in the manager's
 * message. Encode checks the pixels against the size and copies libjpeg's memory buffer into a
 * string. Decode checks the header's size before any pixel is decoded, bounds scans and time with
 * a progress monitor, and refuses a stream that raised warnings.
 */
#include "diagnostics/pc_link/jpeg_codec.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace jpeg {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the call that armed `back` with the message kept.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg calls this between rows of every pass: the place to stop a stream
// whose scans, or the time they take, go past the caller's limits.
struct Progress {
  jpeg_progress_mgr base;
  ErrorManager* manager;
  int maxScans;
  std::chrono::steady_clock::time_point deadline;
};

void Monitor(j_common_ptr info) {
  // Progress and ErrorManager both begin with their libjpeg struct, so the pointers libjpeg holds
  // cast back to the wrapper. The monitor is only installed on a decompressor.
  auto* progress = reinterpret_cast<Progress*>(info->progress);
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  const char* why = nullptr;
  if (decompress->input_scan_number > progress->maxScans) why = "too many scans";
  else if (std::chrono::steady_clock::now() >= progress->deadline) why = "decoding takes too long";
  if (!why) return;
  std::snprintf(progress->manager->message, sizeof progress->manager->message, "%s", why);
  // Leaves through the same jump as a libjpeg error, so Decompress destroys the codec and returns
  // false with this reason.
  std::longjmp(progress->manager->back, 1);
}

void ErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->back, 1);
}

// Warnings (a corrupt but readable stream) are counted by libjpeg; nothing printed.
void OutputMessage(j_common_ptr) {}

void Arm(ErrorManager& manager) {
  jpeg_std_error(&manager.base);
  manager.base.error_exit = &ErrorExit;
  manager.base.output_message = &OutputMessage;
  // An empty message lets Encode and Decode tell a recorded reason from none, and fall back to
  // their generic reason.
  manager.message[0] = '\0';
}

// The libjpeg part of Encode. Only plain data lives in this frame across
// setjmp; `out` and `outSize` belong to the caller, which frees `out`.
bool Compress(const Picture& picture, int quality, bool progressive, unsigned char** out, unsigned long* outSize,
              ErrorManager& manager) {
  jpeg_compress_struct info;
  info.err = &manager.base;
  // Every later libjpeg failure lands here. The struct is destroyed, and any buffer jpeg_mem_dest
  // allocated is left for the caller to free.
  if (setjmp(manager.back)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
  while (info.next_scanline < info.image_height) {
    // Rows lie width * 3 bytes apart. The const_cast is needed because JSAMPROW is a non-const
    // pointer.
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The libjpeg part of Decode; `picture` belongs to the caller.
bool Decompress(std::string_view bytes, Picture& picture, ErrorManager& manager, const DecodeLimits& limits) {
  jpeg_decompress_struct info;
  info.err = &manager.base;
  Progress progress{};
  progress.base.progress_monitor = &Monitor;
  progress.manager = &manager;
  progress.maxScans = limits.maxScans;
  progress.deadline = std::chrono::steady_clock::now() + limits.time;
  // Armed after `progress` is filled and before the codec is created, so both the monitor and any
  // error jump back to this point.
  if (setjmp(manager.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &progress.base;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // Any result other than JPEG_HEADER_OK is refused with its own message, before decompression
  // starts.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(manager.message, sizeof manager.message, "no JPEG header");
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Checked before jpeg_start_decompress allocates anything. The largest picture taken needs 8192
  // x 8192 x 3 = 201,326,592 bytes of pixels.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > static_cast<JDIMENSION>(kMaxSide) ||
      info.image_height > static_cast<JDIMENSION>(kMaxSide)) {
    std::snprintf(manager.message, sizeof manager.message, "picture of %ux%u refused", info.image_width,
                  info.image_height);
    jpeg_destroy_decompress(&info);
    return false;
  }
  // A limit of zero or less leaves that side free. Otherwise a 640-wide limit refuses a 641-wide
  // picture.
  if ((limits.width > 0 && info.image_width != static_cast<JDIMENSION>(limits.width)) ||
      (limits.height > 0 && info.image_height != static_cast<JDIMENSION>(limits.height))) {
    std::snprintf(manager.message, sizeof manager.message, "picture of %ux%u, not the size asked", info.image_width,
                  info.image_height);
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
  // Sized from the output dimensions that jpeg_start_decompress set, so every row read has room.
  picture.rgb.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgb.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // A stream cut short decodes as grey with a warning: that is not a picture.
  const bool whole = info.err->num_warnings == 0;
  if (!whole) std::snprintf(manager.message, sizeof manager.message, "JPEG stream damaged");
  jpeg_destroy_decompress(&info);
  return whole;
}

}  // namespace

std::optional<std::string> Encode(const Picture& picture, int quality, bool progressive, std::string* error) {
  const auto fail = [error](const char* why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  // The same side bounds as decoding, so Encode never writes a picture that Decode would refuse
  // for its side.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > kMaxSide || picture.height > kMaxSide)
    return fail("no picture");
  // For example, a 640 x 480 picture needs exactly 921,600 bytes.
  if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
    return fail("pixels do not match the size");
  ErrorManager manager;
  Arm(manager);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool done = Compress(picture, quality, progressive, &out, &outSize, manager);
  std::optional<std::string> stream;
  if (done && out) stream.emplace(reinterpret_cast<const char*>(out), outSize);
  // Freed on success and failure alike, since jpeg_mem_dest may have allocated it before an error
  // jumped back.
  std::free(out);
  if (!stream) return fail(manager.message[0] ? manager.message : "JPEG encoding failed");
  return stream;
}

std::optional<Picture> Decode(std::string_view bytes, std::string* error, const DecodeLimits& limits) {
  // Too short a stream is refused before libjpeg sees it, with the same reason as a missing
  // header.
  if (bytes.size() < 4) {
    if (error) *error = "no JPEG header";
    return std::nullopt;
  }
  ErrorManager manager;
  Arm(manager);
  Picture picture;
  if (!Decompress(bytes, picture, manager, limits)) {
    if (error) *error = manager.message[0] ? manager.message : "JPEG decoding failed";
    return std::nullopt;
  }
  return picture;
}

}  // namespace jpeg
