/*
 * Limits received chat texts with a byte budget that refills as time passes. Kept texts are handed
 * out in batches, each with a count of the texts dropped since the last batch.
 */
#include "diagnostics/pc_link/chat_inbox.h"

#include <algorithm>
#include <utility>

namespace pclink {

void ChatInbox::Add(std::string_view text, std::uint32_t now) {
  // Beyond this the budget is full anyway (and the product cannot overflow).
  constexpr auto kFillMs = static_cast<std::uint32_t>(kChatBurstBytes / kChatBytesPerMs + 1);
  // Unsigned subtraction keeps the elapsed time right across a wrap of `now`. The cap of kFillMs
  // (65534 / 8 + 1 = 8192 ms) keeps the product small. For example, an empty budget holds 800
  // bytes 100 ms later. A refused text spends no credit.
  const std::uint32_t ms = std::min(now - refilledAt_, kFillMs);
  credit_ = std::min(kChatBurstBytes, credit_ + std::size_t{ms} * kChatBytesPerMs);
  refilledAt_ = now;
  if (texts_.size() >= kChatTextsPerShowing || text.size() > credit_) return Lost();
  credit_ -= text.size();
  texts_.emplace_back(text);
}

void ChatInbox::Lost() {
  ++droppedSince_;
  ++dropped_;
}

ChatInbox::Batch ChatInbox::Take() {
  Batch batch{std::move(texts_), droppedSince_};
  texts_.clear();
  droppedSince_ = 0;
  return batch;
}

std::string DroppedChatNote(std::uint64_t dropped) {
  return "[" + std::to_string(dropped) + (dropped == 1 ? " chat text" : " chat texts") + " dropped]";
}

std::string UndeliveredChatNote(std::uint64_t texts) {
  return "[" + std::to_string(texts) + (texts == 1 ? " own chat text" : " own chat texts") + " not delivered]";
}

}  // namespace pclink
