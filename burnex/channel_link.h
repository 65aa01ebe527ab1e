/*
 * Declares the two bridges between boot-loader code and the library's shared CAN channel.
 * ChannelLink forwards exchanges, drains and unanswered sends to the channel functions and points
 * the receive path at an upload session. ChannelHooks supplies the channel steps a connect runs,
 * such as reopening, switching to the boot bit rate, keeping identifiers and loading boot code.
 */
#pragma once
// The boot-loader link and the connect's channel steps over the library's
// own CAN channel. Qt-free.

#include "burnex/boot_connect.h"
#include "burnex/boot_link.h"

namespace burnex {

class ChannelLink : public BootLink {
 public:
  ChannelLink();
  CanResult Exchange(const FlashFrame& request, FlashFrame& reply) override;
  CanResult Exchange(const FlashFrame& request, FlashFrame& reply, const ReplyMatch& answer) override;
  void Drain() override;
  CanResult SendNoWait(const FlashFrame& frame) override;
  CanResult Await(FlashFrame& reply) override;
  void PauseAfterSegment(unsigned milliseconds) override;
  void SetReplyTimeout(std::uint16_t seconds) override;
  std::chrono::milliseconds CurrentTimeout() const override;
  bool ReceivePathConsumes() const override;
  // Pair with EndBlockUpload: until it runs, received segments go to this session.
  void BeginBlockUpload(UploadSession& session) override;
  void EndBlockUpload() override;
};

class ChannelHooks : public ConnectHooks {
 public:
  CanResult PrepareChannel() override;
  CanResult SwitchToBootRate() override;
  void KeepIds() override;
  void RestoreChannel() override;
  void DrainReceiveQueue() override;
  void ApplyIdsAndFilter() override;
  CanResult LoadBootCode() override;
};

}  // namespace burnex
