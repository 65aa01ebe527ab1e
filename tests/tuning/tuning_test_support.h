/*
 * Packs test values into the shapes that the tuning decoders and the request builder take, so
 * tests can skip the bus.
 */
#pragma once
// Helpers of the tuning model tests: hand-made replies and frames.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/can/can_types.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "tuning/tuning_link.h"

namespace tuning_test {

inline tuning::TuningReply Reply(std::uint16_t object, std::uint8_t sub, std::uint16_t a, std::uint16_t b) {
  tuning::TuningReply r;
  r.command = 0x43;
  r.index = object;
  r.subIndex = sub;
  // a and b go low byte first: a = 0x1234, b = 5 gives data {0x34, 0x12, 0x05, 0x00}.
  r.data = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(b >> 8)};
  return r;
}

inline SdoReplyRecord Record(std::uint8_t command, std::uint16_t object, std::uint8_t sub, std::uint8_t length) {
  // data keeps its default, and callers fill it.
  SdoReplyRecord r;
  r.command = command;
  r.index = object;
  r.subIndex = sub;
  r.length = length;
  return r;
}

inline std::array<std::uint8_t, 8> Frame(const RequestContext& context, unsigned code, std::int32_t param) {
  CanFrame f{};
  // Only the eight data bytes of the built frame are copied out.
  BuildRequest(context, 0x601, code, param, f);
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = f.data[static_cast<std::size_t>(i)];
  return out;
}

using Bytes = std::array<std::uint8_t, 8>;

}  // namespace tuning_test
