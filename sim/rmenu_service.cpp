/*
 * Serves the remote menu's SDO requests from a copy of the [rmenu] settings. The handler keeps one
 * Running record per service: Serve routes the list object to List and a service's object to Write
 * or to its sub-index reads, after the silent, abort and lose switches have had their say. Write
 * turns the key word into starting, stopping and value steps, and Find looks services up by
 * object.
 */
#include "sim/rmenu_service.h"

#include <string>
#include <vector>

namespace sim {

namespace {

constexpr std::uint16_t kListObject = 0x5FE0;
constexpr std::uint16_t kStart = 0x4000;
constexpr std::uint16_t kStop = 0x8000;
constexpr std::uint16_t kTextsChanged = 0x8000;
constexpr std::uint16_t kExtraObjects = 0x5000;  // services past the listed ones, when the count says more

struct Running {
  RMenuServiceSim config;
  std::int32_t value = 0;
  bool started = false;
  bool changed = false;
  std::string status;  // line 1 once a key acted
  std::uint16_t lastWord = 0;
};

class RMenuHandler final : public SdoHandler {
 public:
  explicit RMenuHandler(const RMenuSim& menu) : menu_(menu) {
    // The configured count overrides the listed number: with count 300 and two services, the two
    // keep their objects and services 2 to 299 get objects 0x5002 to 0x512B; a count below the
    // list drops the rest.
    const std::size_t count = menu_.count ? *menu_.count : menu_.services.size();
    for (std::size_t k = 0; k < count; ++k) {
      RMenuServiceSim s;
      if (k < menu_.services.size()) {
        s = menu_.services[k];
      } else {
        s.object = static_cast<std::uint16_t>(kExtraObjects + k);
        s.name = "SERVICE " + std::to_string(k);
      }
      // Every text goes segmented; an empty one would carry nothing to show.
      if (s.name.empty()) s.name = "SERVICE " + std::to_string(k);
      if (s.title.empty()) s.title = s.name;
      if (s.line1.empty()) s.line1 = "Ready";
      if (s.line2.empty()) s.line2 = "Value:";
      Running r;
      r.config = s;
      r.value = s.value;
      services_.push_back(std::move(r));
    }
  }

  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index == kListObject) {
      // Subs 0-3 are left to later handlers and the dictionary.
      if (r.sub < 4) return std::nullopt;
      // The connection's probe reads the count too; it is answered, or the PC would not connect.
      if (menu_.silent && (r.sub != 4 || countReads_++ > 0)) return SdoAnswer::MakeSilent();
      return List(node, r);
    }
    Running* service = Find(r.index);
    if (!service) return std::nullopt;
    if (menu_.silent) return SdoAnswer::MakeSilent();
    if (menu_.abortObject && *menu_.abortObject == r.index) return SdoAnswer::MakeAbort(abort_code::kNoObject);
    // Only the first service request after the list was read is lost, and that request is never
    // served.
    if (listRead_ && loseNext_) {
      loseNext_ = false;
      return SdoAnswer::MakeSilent();
    }
    if (r.IsDownload()) return Write(*service, r);
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kCommandInvalid);
    switch (r.sub) {
      case 1:
        // Reading the last service's name marks the list as read.
        if (&*service == &services_.back()) {
          listRead_ = true;
          loseNext_ = menu_.loseAfterList;
        }
        return SdoAnswer::MakeText(service->config.name);
      case 4: {
        // Enabled keys show only while the service runs.
        const auto keys = static_cast<std::uint16_t>(service->started ? service->config.keys : 0);
        return SdoAnswer::MakeValue(static_cast<std::uint16_t>(keys | (service->changed ? kTextsChanged : 0)), 2);
      }
      case 5: return SdoAnswer::MakeValue(service->lastWord, 2);
      case 6: return SdoAnswer::MakeText(service->config.title);
      case 7: return SdoAnswer::MakeText(service->status.empty() ? service->config.line1 : service->status);
      case 8:
        service->changed = false;
        return SdoAnswer::MakeText(service->config.line2 + " " + std::to_string(service->value));
      default: return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    }
  }

 private:
  std::optional<SdoAnswer> List(NodeContext& node, const SdoRequest& r) {
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    if (r.sub == 4) {
      const auto count = static_cast<std::uint16_t>(services_.size());
      if (menu_.doubleCount) {
        // The same reply once more, right behind the first.
        CanFrame twice;
        twice.identifier = node.CurrentSession().replyId;
        twice.length = 8;
        // An expedited two-byte reply, 0x43 | 2 << 2, for 0x5FE0 sub 4 with the count
        // little-endian; it bypasses the server's fault switches and is due 1 ms from now.
        const std::uint8_t bytes[8] = {0x4B, 0xE0, 0x5F, 4, static_cast<std::uint8_t>(count & 0xFF),
                                       static_cast<std::uint8_t>(count >> 8), 0, 0};
        for (int i = 0; i < 8; ++i) twice.data[i] = bytes[i];
        node.Send(twice, node.Config().bitRate, std::chrono::milliseconds(1));
      }
      return SdoAnswer::MakeValue(count, 2);
    }
    // Sub 5 + k names service k; subs below 5 never get here, so the subtraction cannot wrap.
    const std::size_t k = r.sub - 5u;
    if (k >= services_.size()) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    return SdoAnswer::MakeValue(services_[k].config.object, 2);
  }

  SdoAnswer Write(Running& s, const SdoRequest& r) {
    if (r.sub != 5) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    const std::uint16_t word = r.Word4();
    // Only keys newly set since the last word count: last word 0x4001 and word 0x4005 give pressed
    // 0x04, key 2, so the value goes up by 10.
    const auto pressed = static_cast<std::uint16_t>(word & ~s.lastWord & 0x3F);
    s.lastWord = word;
    // Stop wins over start when both bits are set, and it marks the texts changed only if the
    // service was running.
    if (word & kStop) {
      if (s.started) s.changed = true;
      s.started = false;
      s.status = "Stopped";
      return SdoAnswer::MakeConfirm();
    }
    if ((word & kStart) && !s.started) {
      s.started = true;
      s.changed = true;
      s.status.clear();
    }
    if (!s.started) return SdoAnswer::MakeConfirm();
    static constexpr std::int32_t kSteps[6] = {0, 0, 10, -10, 1, -1};
    for (int key = 0; key < 6; ++key) {
      // Keys outside the service's mask are ignored; OK only sets the status, and ESC restores the
      // configured value.
      if (!((pressed >> key) & 1) || !((s.config.keys >> key) & 1)) continue;
      if (key == 0)
        s.status = "Stored";
      else if (key == 1)
        s.value = s.config.value;
      else
        s.value += kSteps[key];
      s.changed = true;
    }
    return SdoAnswer::MakeConfirm();
  }

  Running* Find(std::uint16_t object) {
    for (Running& s : services_)
      if (s.config.object == object) return &s;
    return nullptr;
  }

  const RMenuSim menu_;
  std::vector<Running> services_;
  bool listRead_ = false;
  bool loseNext_ = false;
  int countReads_ = 0;
};

}  // namespace

std::unique_ptr<SdoHandler> MakeRMenuHandler(const ControllerConfig& config) {
  if (!config.rmenu) return nullptr;
  return std::make_unique<RMenuHandler>(*config.rmenu);
}

}  // namespace sim
