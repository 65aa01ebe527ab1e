#pragma once
// The controller side of the SDO dialect: takes requests on the node's
// request identifier (as short as the PC sends them), applies the fault
// switches, asks its handlers and then the object dictionary, and answers on
// the reply identifier: expedited values, texts always segmented (size in
// bytes 4-7), untoggled 0x60 segment requests, aborts by code, bare 0x40.
// Qt-free.

#include <memory>
#include <vector>

#include "sim/service.h"

namespace sim {

class SdoServer final : public Service {
 public:
  explicit SdoServer(std::vector<std::unique_ptr<SdoHandler>> handlers) : handlers_(std::move(handlers)) {}
  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override;
  void EndSession(NodeContext& node) override;

 private:
  SdoAnswer Answer(NodeContext& node, const SdoRequest& request);
  void Segment(NodeContext& node, const SdoRequest& request, std::uint16_t replyId, std::uint32_t bitRate,
               std::chrono::milliseconds delay);

  std::vector<std::unique_ptr<SdoHandler>> handlers_;
};

// The handlers and dictionary entries of the identification services:
// release and capabilities, handshake, identifier move, name, ratings, alarm
// and its texts, access word, node scan, capability probes, customer protocol.
std::vector<std::unique_ptr<SdoHandler>> MakeIdentificationHandlers();
void FillIdentificationObjects(const ControllerConfig& config, ObjectDictionary& dictionary);
// Object 0x1003 sub 1 for an alarm code.
ObjectEntry AlarmEntry(std::uint16_t code);

}  // namespace sim
