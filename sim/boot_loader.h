#pragma once
// The boot-loader service of a simulated node: both dialects of the flash
// library's boot-loader protocol over a model of RAM and an 8 MB flash, and
// the boot ROM at 50 kbit/s. Strict on lengths and bytes. Qt-free.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/boot_loader_config.h"
#include "sim/service.h"

namespace sim {

inline constexpr std::uint32_t kBootFlashBytes = 0x800000;
inline constexpr std::uint32_t kBootRomRate = 50000;

// A flash whose sectors are made at their first write: an erased sector takes
// no memory (tests start many boot loaders, each with 8 MB of flash).
class SparseFlash {
 public:
  SparseFlash(std::uint32_t bytes, std::uint8_t erased);
  std::uint8_t Read(std::uint32_t address) const;
  // Programming clears bits only.
  void Program(std::uint32_t address, std::uint8_t value);
  // Erases `first` to `last`, both included.
  void Erase(std::uint32_t first, std::uint32_t last);
  // The sum of all little-endian 16-bit words, modulo 2^32: an erased sector
  // adds its share at once, so that a controller asked for the sum answers
  // within the host's reply time-out also on a busy machine.
  std::uint32_t WordSum() const;

 private:
  static constexpr std::uint32_t kSectorBytes = 4096;
  using Sector = std::array<std::uint8_t, kSectorBytes>;
  std::uint32_t bytes_;
  std::uint8_t erased_;
  std::vector<std::unique_ptr<Sector>> sectors_;
};

class BootLoader : public Service {
 public:
  explicit BootLoader(BootLoaderConfig config);

  std::vector<std::uint32_t> BitRates(const ControllerConfig& config) const override;
  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override;
  // Entered, switched off by a delayed power-on, or in the boot ROM waiting
  // for its code: the application is silent.
  bool TakesOver() const override { return active_ || off_ || waitingForBootCode_; }

  // For tests: what the routines did.
  bool Active() const { return active_; }
  bool Protected() const { return protected_; }
  std::uint32_t BootCodeFrames() const { return bootCodeFrames_; }

 private:
  void Reply(NodeContext& node, std::initializer_list<std::uint8_t> bytes);
  void ReplyFrame(NodeContext& node, const CanFrame& frame);
  void OnSdo(NodeContext& node, const CanFrame& frame);
  void OnCommand(NodeContext& node, const CanFrame& frame);
  void OnBootRom(NodeContext& node, const CanFrame& frame);
  bool Execute(std::uint32_t address);
  void ProgramPage(std::uint32_t pageAddress);
  void StoreRam(std::uint8_t byte) { ram_[pointer_++] = byte; }
  std::uint8_t ReadFlash(std::uint32_t address) const;
  std::uint32_t PageAddressFromRam() const;
  void SendUploadSegments(NodeContext& node);
  bool Writable(std::uint32_t address) const;
  // Whether `frame` enters the boot loader, or leaves it (an NMT reset).
  bool Enters(const CanFrame& frame) const;
  bool Leaves(const CanFrame& frame) const;
  // Command frames that reach the SDO dialect's identifier.
  static bool LooksLikeCommand(const CanFrame& frame);
  void Transmit(NodeContext& node, const CanFrame& frame, bool segment);

  BootLoaderConfig config_;
  bool active_ = false;
  bool off_ = false;  // a delayed power-on not yet over
  bool heardFirst_ = false;
  std::chrono::steady_clock::time_point powerOn_{};
  std::chrono::steady_clock::time_point bootRomUp_{};  // the boot code arrived and runs from then
  bool waitingForBootCode_ = false;
  std::vector<std::uint8_t> bootCodeBytes_;
  int currentKey_ = -1;  // the sub-index or command byte being answered
  std::uint16_t replyId_ = 0;
  std::uint32_t bitRate_ = 500000;
  SparseFlash flash_;
  std::map<std::uint32_t, std::uint8_t> ram_;
  std::uint32_t pointer_ = 0;
  std::uint32_t readAddress_ = 0;
  bool protected_ = false;
  bool passwordOk = false;
  // Downloads: segmented or block, with the block's CRC and sequence.
  enum class Mode : std::uint8_t { Idle, SegmentedDownload, BlockDownload, BlockEnd, BlockUploadReady, BlockUploadSent };
  Mode mode_ = Mode::Idle;
  std::uint32_t downloadLeft_ = 0;  // of the size the initiation announced
  std::uint8_t sequence_ = 0;
  std::uint16_t crc_ = 0;
  std::uint8_t lastSegmentBytes_ = 0;
  std::uint8_t uploadSegments_ = 0;
  std::uint8_t uploadLastSent_ = 0;  // sequence number of the last segment sent
  bool uploadSegmentLost_ = false;
  // Segmented uploads: the chunk size the client asked for (0: none yet, and
  // again after the closing frame) and what the current upload has left.
  std::uint8_t uploadChunk_ = 0;
  std::uint32_t uploadLeft_ = 0;
  // A level-P01 write from its start until the closing frame: no upload then.
  bool writeSession_ = false;
  std::uint16_t uploadCrc_ = 0;
  bool writeOk_ = true;
  // Boot ROM
  int bootHeadersHeard_ = 0;
  std::uint32_t bootCodeExpected_ = 0;
  std::uint32_t bootCodeFrames_ = 0;
};

}  // namespace sim
