#pragma once
// A boot-loader link for the protocol tests: it keeps every frame sent (and
// whether the sender waited) and answers from a queue of replies written in
// the test. Await takes the next queued frame; an empty queue is a time-out.

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "burnex/boot_link.h"
#include "burnex/boot_transfer.h"

namespace burnex_test {

struct Sent {
  FlashFrame frame;
  bool waited;
};

inline FlashFrame F(std::initializer_list<std::uint8_t> bytes, std::uint16_t id = 0x601) {
  return burnex::MakeFrame(id, bytes);
}

inline std::string Hex(const FlashFrame& f) {
  static const char* digits = "0123456789ABCDEF";
  std::string text = std::to_string(f.identifier) + ":";
  for (int i = 0; i < f.length; ++i) {
    text += ' ';
    text += digits[f.data[i] >> 4];
    text += digits[f.data[i] & 15];
  }
  return text;
}

class ScriptedLink : public burnex::BootLink {
 public:
  // Replies handed out in order, one per Exchange or Await.
  std::deque<FlashFrame> replies;
  std::vector<Sent> sent;
  std::vector<std::uint16_t> timeouts;  // the time-out of every Exchange
  std::uint16_t timeout = 2;
  bool receivePath = false;
  burnex::UploadSession* session = nullptr;
  std::vector<unsigned> pauses;
  // When set, answers in place of the queue: false is a time-out.
  std::function<bool(const FlashFrame& request, FlashFrame& reply)> responder;
  // As the channel does: a wait that knows its answer drops queued frames
  // that are not it.
  bool checkReplies = false;
  int drains = 0;

  void Reply(std::initializer_list<std::uint8_t> bytes, std::uint16_t id = 0x581) {
    replies.push_back(burnex::MakeFrame(id, bytes));
  }
  // Twelve replies that acknowledge anything.
  void Acks(int count) {
    for (int i = 0; i < count; ++i) Reply({0x60, 0x50, 0x1F, 0x00});
  }

  CanResult Exchange(const FlashFrame& request, FlashFrame& reply) override {
    sent.push_back({request, true});
    timeouts.push_back(timeout);
    if (responder) return responder(request, reply) ? 0 : 58;
    return Next(reply);
  }
  CanResult Exchange(const FlashFrame& request, FlashFrame& reply, const burnex::ReplyMatch& answer) override {
    if (!checkReplies || responder) return Exchange(request, reply);
    sent.push_back({request, true});
    timeouts.push_back(timeout);
    while (!replies.empty() && !answer.Accepts(replies.front())) replies.pop_front();
    return Next(reply);
  }
  void Drain() override { ++drains; }
  CanResult SendNoWait(const FlashFrame& frame) override {
    sent.push_back({frame, false});
    return 0;
  }
  CanResult Await(FlashFrame& reply) override { return Next(reply); }
  void PauseAfterSegment(unsigned ms) override { pauses.push_back(ms); }
  void SetReplyTimeout(std::uint16_t seconds) override { timeout = seconds; }
  std::chrono::milliseconds CurrentTimeout() const override { return std::chrono::milliseconds(timeout); }
  bool ReceivePathConsumes() const override { return receivePath; }
  void BeginBlockUpload(burnex::UploadSession& s) override { session = &s; }
  void EndBlockUpload() override { session = nullptr; }

  std::vector<std::string> SentText() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(Hex(s.frame) + (s.waited ? "" : " (no wait)"));
    return out;
  }

 private:
  CanResult Next(FlashFrame& reply) {
    // On a receive-path link the block-upload segments go to the session,
    // all of them at once: the receive path may run ahead of the job.
    if (receivePath && session && !replies.empty()) {
      while (!replies.empty()) {
        const FlashFrame segment = replies.front();
        replies.pop_front();
        session->ConsumeSegment(segment);
        if (segment.data[0] & 0x80) break;
      }
      reply = FlashFrame{};
      return 0;
    }
    if (replies.empty()) return 58;
    reply = replies.front();
    replies.pop_front();
    return 0;
  }
};

inline std::vector<std::string> Texts(std::initializer_list<FlashFrame> frames, std::initializer_list<bool> waits = {}) {
  std::vector<std::string> out;
  auto w = waits.begin();
  for (const FlashFrame& f : frames) {
    const bool waited = w == waits.end() ? true : *w++;
    out.push_back(Hex(f) + (waited ? "" : " (no wait)"));
  }
  return out;
}

}  // namespace burnex_test
