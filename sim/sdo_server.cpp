/*
 * Answers the node's SDO requests one frame at a time. OnFrame filters on the session's request
 * identifier, continues or cancels a text upload, and for a new request applies the fault
 * switches, asks Answer unless a switch decides, then emits the reply unless its fate withholds
 * it. Answer tries the handlers in order, then the dictionary. A text answer opens an upload in
 * the Session, which Segment hands out seven bytes per segment request, and EndSession drops an
 * unfinished one.
 */
#include "sim/sdo_server.h"

#include <algorithm>

namespace sim {

namespace {

// Eight-byte reply with the index little-endian in bytes 1-2 and the value little-endian in bytes
// 4-7.
CanFrame Reply(std::uint16_t replyId, std::uint8_t command, std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
  CanFrame frame;
  frame.identifier = replyId;
  frame.length = 8;
  frame.data[0] = command;
  frame.data[1] = static_cast<std::uint8_t>(index);
  frame.data[2] = static_cast<std::uint8_t>(index >> 8);
  frame.data[3] = sub;
  for (int i = 0; i < 4; ++i) frame.data[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return frame;
}

// Of all matching late switches, the longest delay wins.
std::chrono::milliseconds LateBy(const FaultSwitches& faults, std::uint16_t index, std::uint8_t sub) {
  int ms = 0;
  for (const FaultSwitches::Late& late : faults.late)
    if (late.object.Matches(index, sub)) ms = std::max(ms, late.milliseconds);
  return std::chrono::milliseconds(ms);
}

enum class Fate { Send, Lose, Hold };

// Counts the request against the switches that withhold an answer.
Fate TakeFate(FaultSwitches& faults, std::uint16_t index, std::uint8_t sub) {
  // Each matching switch with requests left counts down, even after another has decided; the first
  // to reach zero sets the fate. With requestsLeft 2, the second matching request's answer is lost
  // or held.
  Fate fate = Fate::Send;
  for (FaultSwitches::WithheldReply& w : faults.withheldReplies) {
    if (w.requestsLeft <= 0 || !w.object.Matches(index, sub)) continue;
    if (--w.requestsLeft == 0 && fate == Fate::Send) fate = w.hold ? Fate::Hold : Fate::Lose;
  }
  return fate;
}

bool Silenced(const FaultSwitches& faults, std::uint16_t index, std::uint8_t sub) {
  return std::any_of(faults.silentObjects.begin(), faults.silentObjects.end(),
                     [&](const ObjectSelector& s) { return s.Matches(index, sub); });
}

}  // namespace

void SdoServer::OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) {
  Session& session = node.CurrentSession();
  // Frames of another kind or identifier, and empty ones, are ignored.
  if (frame.kind != 0 || frame.identifier != session.requestId || frame.length == 0) return;
  SdoRequest request;
  request.command = frame.data[0];
  request.length = std::min<std::uint8_t>(frame.length, 8);
  std::copy(frame.data, frame.data + request.length, request.data.begin());
  // Captured now: an identifier move answers on the old identifier.
  const std::uint16_t replyId = session.replyId;
  const std::uint8_t specifier = request.command & 0xE0;
  FaultSwitches& faults = node.Faults();

  if (specifier == 0x60) {
    // A segment request continues the upload in progress; with none, it is aborted with index 0
    // and sub 0.
    if (session.uploading) {
      if (Silenced(faults, session.uploadIndex, session.uploadSub)) return;
      Segment(node, request, replyId, bitRate, LateBy(faults, session.uploadIndex, session.uploadSub));
    } else {
      node.Send(Reply(replyId, 0x80, 0, 0, abort_code::kCommandInvalid), bitRate);
    }
    return;
  }
  if (specifier == 0x80) {  // the PC gave up the transfer
    session.uploading = false;
    return;
  }
  // An upload or download names its object in bytes 1-3; shorter ones are noise.
  if (request.length < 4) return;
  request.index = static_cast<std::uint16_t>(request.data[1] | request.data[2] << 8);
  request.sub = request.data[3];
  // Any new request cancels an upload in progress, even one that is then silenced.
  session.uploading = false;
  // Silenced requests return before TakeFate, so they do not count down the withheld-reply
  // switches.
  if (Silenced(faults, request.index, request.sub)) return;
  std::chrono::milliseconds delay = LateBy(faults, request.index, request.sub);
  const Fate fate = TakeFate(faults, request.index, request.sub);

  SdoAnswer answer;
  const auto abort = std::find_if(faults.aborts.begin(), faults.aborts.end(),
                                  [&](const FaultSwitches::Abort& a) { return a.object.Matches(request.index, request.sub); });
  const auto refused = std::find_if(faults.refusedWrites.begin(), faults.refusedWrites.end(),
                                    [&](const FaultSwitches::Abort& a) { return a.object.Matches(request.index, request.sub); });
  // First match wins: an abort switch applies to any specifier, a refused write only to downloads,
  // and a negative switch comes before the specifier check.
  if (abort != faults.aborts.end())
    answer = SdoAnswer::MakeAbort(abort->code);
  else if (specifier == 0x20 && refused != faults.refusedWrites.end())
    answer = SdoAnswer::MakeAbort(refused->code);
  else if (std::any_of(faults.negative.begin(), faults.negative.end(),
                       [&](const ObjectSelector& s) { return s.Matches(request.index, request.sub); }))
    answer = SdoAnswer::MakeNegative();
  else if (specifier != 0x40 && specifier != 0x20)
    answer = SdoAnswer::MakeAbort(abort_code::kCommandInvalid);
  else
    answer = Answer(node, request);
  delay = std::max(delay, answer.delay);

  // The request has been served; only its answer may go astray.
  auto emit = [&](const CanFrame& frame, std::uint32_t rate, std::chrono::milliseconds after) {
    if (fate == Fate::Hold)
      node.Hold(frame, rate);
    else if (fate == Fate::Send)
      node.Send(frame, rate, after);
  };
  switch (answer.kind) {
    case SdoAnswer::Value: {
      // Size 2 gives command 0x4B and mask 0xFFFF; a size outside 1-4 is clamped.
      const std::uint8_t size = std::clamp<std::uint8_t>(answer.size, 1, 4);
      const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
      emit(Reply(replyId, static_cast<std::uint8_t>(0x43 | (4 - size) << 2), request.index, request.sub,
                 answer.value & mask),
           bitRate, delay);
      break;
    }
    case SdoAnswer::Text:
      // The upload state is set even when the reply is then lost or held, so a following segment
      // request is still served.
      session.uploading = true;
      session.uploadIndex = request.index;
      session.uploadSub = request.sub;
      session.uploadText = std::move(answer.text);
      session.uploadOffset = 0;
      session.segmentsSent = 0;
      emit(Reply(replyId, 0x41, request.index, request.sub, static_cast<std::uint32_t>(session.uploadText.size())),
           bitRate, delay);
      break;
    case SdoAnswer::Confirm:
      emit(Reply(replyId, 0x60, request.index, request.sub, 0), bitRate, delay);
      break;
    case SdoAnswer::Abort:
      emit(Reply(replyId, 0x80, request.index, request.sub, answer.code), bitRate, delay);
      break;
    case SdoAnswer::Negative:
      emit(Reply(replyId, 0x40, request.index, request.sub, 0), bitRate, delay);
      break;
    case SdoAnswer::Silent:
      break;
  }
}

SdoAnswer SdoServer::Answer(NodeContext& node, const SdoRequest& request) {
  // The first handler with an answer decides; the dictionary is asked only when none answers.
  for (const auto& handler : handlers_)
    if (std::optional<SdoAnswer> answer = handler->Serve(node, request)) return std::move(*answer);

  ObjectDictionary& dictionary = node.Dictionary();
  ObjectEntry* entry = dictionary.Find(request.index, request.sub);
  if (!entry)
    return SdoAnswer::MakeAbort(dictionary.HasObject(request.index) ? abort_code::kNoSubIndex : abort_code::kNoObject);
  // Entries that are not open need a granted level when the configuration asks for access.
  if (!entry->open && node.Config().accessRequired && node.CurrentSession().grantedLevel < 0)
    return SdoAnswer::MakeAbort(abort_code::kLocalControl);
  if (request.IsUpload())
    return entry->text ? SdoAnswer::MakeText(entry->textValue) : SdoAnswer::MakeValue(entry->value, entry->size);

  // Download: expedited only.
  if (!entry->writable) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
  if (entry->text || (request.command & 0x02) == 0) return SdoAnswer::MakeAbort(abort_code::kCommandInvalid);
  // With the size bit set the size is 4 - n, so command 0x2B gives n 2 and two bytes; without it
  // the entry's size is assumed, and the request must carry that many bytes in full.
  const int given = (request.command & 0x01) ? 4 - ((request.command >> 2) & 3) : entry->size;
  if (given != entry->size || request.length < 4 + given) return SdoAnswer::MakeAbort(abort_code::kLengthMismatch);
  std::uint32_t value = 0;
  for (int i = 0; i < given; ++i) value |= static_cast<std::uint32_t>(request.data[static_cast<std::size_t>(4 + i)]) << (8 * i);
  entry->value = value;
  return SdoAnswer::MakeConfirm();
}

void SdoServer::Segment(NodeContext& node, const SdoRequest& request, std::uint16_t replyId, std::uint32_t bitRate,
                        std::chrono::milliseconds delay) {
  Session& session = node.CurrentSession();
  // An empty text yields one final segment with no data.
  const std::size_t left = session.uploadText.size() - session.uploadOffset;
  const std::size_t count = std::min<std::size_t>(left, 7);
  const bool last = count == left;
  CanFrame frame;
  frame.identifier = replyId;
  frame.length = 8;
  // The PC never toggles; the answer carries the request's toggle bit.
  frame.data[0] = static_cast<std::uint8_t>((request.command & 0x10) | (7 - count) << 1 | (last ? 1 : 0));
  std::copy_n(session.uploadText.begin() + static_cast<std::ptrdiff_t>(session.uploadOffset), count, frame.data + 1);
  // Offset and segment number advance before the drop check, so a dropped segment is skipped, not
  // repeated.
  session.uploadOffset += count;
  const int number = ++session.segmentsSent;
  if (last) session.uploading = false;
  for (const FaultSwitches::DropSegment& drop : node.Faults().dropSegments)
    if (drop.segment == number && drop.object.Matches(session.uploadIndex, session.uploadSub)) return;
  node.Send(frame, bitRate, delay);
}

void SdoServer::EndSession(NodeContext& node) { node.CurrentSession().uploading = false; }

}  // namespace sim
