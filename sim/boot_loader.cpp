/*
 * Simulates a CAN boot loader target: a flash array kept sparse by sector, a RAM map filled
 * through StoreRam, a boot ROM stage at its own bit rate, and two request dialects, a short
 * command set and an SDO-shaped one on object 0x1F50. OnFrame gates every frame: the power-on
 * delay, boot ROM frames, the wait for uploaded boot code, and leaving or entering the loader. It
 * then hands the frame to OnCommand or OnSdo. OnSdo keeps `mode_` as a state machine for segmented
 * and block downloads and block uploads. RAM routines act on flash through Execute only when their
 * bytes match a configured image. Every reply passes through Transmit, where the configured
 * BootLoaderFaults can change its identifier, delay or count.
 */
#include "sim/boot_loader.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

// The boot loader's block CRC: bits enter at bit 0, most significant first;
// bit 15 set after a shift XORs 0x8021. Two zero bytes end a block.
std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
  // Each bit is shifted into bit 0, so message bits pass through the register before they reach
  // bit 15; the two zero bytes of CrcEnd push the last data bits out. For example, CrcStep(0,
  // 0x01) gives 1, and CrcStep(0x4000, 0) shifts to 0x8000 and then XORs to 0x0021.
  for (int bit = 7; bit >= 0; --bit) {
    crc = static_cast<std::uint16_t>((crc << 1) | ((byte >> bit) & 1));
    if (crc & 0x8000) crc ^= 0x8021;
  }
  return crc;
}
std::uint16_t CrcEnd(std::uint16_t crc) { return CrcStep(CrcStep(crc, 0), 0); }

// Takes the byte at `shift` bits up; the cast drops all higher bits.
std::uint8_t B(std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); }

// Reads four bytes as a little-endian word: 01 02 03 04 gives 0x04030201.
std::uint32_t Le32(const std::uint8_t* d) {
  return d[0] | (std::uint32_t{d[1]} << 8) | (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 24);
}

// Positions past the end of the text read as spaces, so a short version text is padded to the four
// bytes the reply needs.
char At(const std::string& text, std::size_t i) { return i < text.size() ? text[i] : ' '; }

}  // namespace

// The sector count is rounded up, so a size one byte past a whole sector gets one more sector. A
// null sector stands for a sector that is fully erased and takes no storage.
SparseFlash::SparseFlash(std::uint32_t bytes, std::uint8_t erased)
    : bytes_(bytes), erased_(erased), sectors_((bytes + kSectorBytes - 1) / kSectorBytes) {}

std::uint8_t SparseFlash::Read(std::uint32_t address) const {
  // Reads past the end and reads from sectors never programmed both return the erased value.
  if (address >= bytes_) return erased_;
  const std::unique_ptr<Sector>& sector = sectors_[address / kSectorBytes];
  return sector ? (*sector)[address % kSectorBytes] : erased_;
}

void SparseFlash::Program(std::uint32_t address, std::uint8_t value) {
  // Writes past the end are dropped. A sector gets storage only on its first write, filled with
  // the erased value.
  if (address >= bytes_) return;
  std::unique_ptr<Sector>& sector = sectors_[address / kSectorBytes];
  if (!sector) {
    sector = std::make_unique<Sector>();
    sector->fill(erased_);
  }
  (*sector)[address % kSectorBytes] &= value;
}

void SparseFlash::Erase(std::uint32_t first, std::uint32_t last) {
  if (bytes_ == 0) return;
  // Clamps the end to the last byte. A `first` beyond `last` erases nothing.
  last = std::min(last, bytes_ - 1);
  // Goes one sector at a time; `begin` and `end` bound the part of this sector that lies inside
  // the range.
  for (std::uint32_t at = first; at <= last;) {
    const std::uint32_t begin = at - at % kSectorBytes;
    const std::uint32_t end = std::min(last, begin + kSectorBytes - 1);  // included
    std::unique_ptr<Sector>& sector = sectors_[at / kSectorBytes];
    // A sector covered completely loses its storage and reads as erased again. A partly covered
    // sector is filled only if it has storage, because one without storage already reads as
    // erased.
    if (at == begin && end == begin + kSectorBytes - 1) {
      sector.reset();
    } else if (sector) {
      std::fill(sector->begin() + (at - begin), sector->begin() + (end - begin) + 1, erased_);
    }
    // Stops as soon as the range's last byte is covered, instead of stepping `at` past it.
    if (end == last) break;
    at = end + 1;
  }
}

// Sums the flash as little-endian 16-bit words, modulo 2^32: bytes at even offsets count as low
// bytes and bytes at odd offsets as high bytes.
std::uint32_t SparseFlash::WordSum() const {
  std::uint32_t sum = 0;
  for (std::size_t s = 0; s < sectors_.size(); ++s) {
    const auto begin = static_cast<std::uint32_t>(s * kSectorBytes);
    // The last sector may be shorter than kSectorBytes when the flash size is not a whole number
    // of sectors.
    const std::uint32_t count = std::min(bytes_ - begin, kSectorBytes);
    const std::unique_ptr<Sector>& sector = sectors_[s];
    if (!sector) {
      // Sectors start at even addresses: the first byte is a low byte.
      sum += erased_ * ((count + 1) / 2) + (erased_ << 8) * (count / 2);
      continue;
    }
    for (std::uint32_t k = 0; k < count; ++k) sum += std::uint32_t{(*sector)[k]} << (k % 2 * 8);
  }
  return sum;
}

BootLoader::BootLoader(BootLoaderConfig config)
    : config_(std::move(config)), flash_(kBootFlashBytes, config_.eraseValue) {
  // `off_` makes the target ignore the bus until the power-on delay that starts with the first
  // frame has passed.
  active_ = config_.startInBootLoader;
  off_ = config_.faults.powerOnDelayMs > 0;
  // With the boot code it expects, the boot loader runs only once the boot ROM took it.
  waitingForBootCode_ = config_.bootRom && !config_.bootCode.empty();
}

std::vector<std::uint32_t> BootLoader::BitRates(const ControllerConfig& config) const {
  // With a boot ROM, the node listens at the boot ROM rate as well as its own rate, so that both
  // stages can be reached.
  if (config_.bootRom && config.bitRate != kBootRomRate) return {config.bitRate, kBootRomRate};
  return {config.bitRate};
}

void BootLoader::Transmit(NodeContext& node, const CanFrame& frame, bool segment) {
  const BootLoaderFaults& f = config_.faults;
  CanFrame out = frame;
  if (f.wrongIdentifier) out.identifier += 1;
  int delay = config_.replyDelayMs;
  // Only replies that are not segments get the late delay, and only when the request being served
  // carries the configured `lateSub`. OnFrame resets `currentKey_` to -1 so that no older key
  // applies.
  if (!segment && currentKey_ >= 0 && currentKey_ == f.lateSub) delay += f.lateMs;
  node.Send(out, bitRate_, std::chrono::milliseconds(delay));
  // With `strayDuplicate`, every reply that is not a segment goes out twice with the same delay.
  if (f.strayDuplicate && !segment) node.Send(out, bitRate_, std::chrono::milliseconds(delay));
}

void BootLoader::ReplyFrame(NodeContext& node, const CanFrame& frame) { Transmit(node, frame, true); }

void BootLoader::Reply(NodeContext& node, std::initializer_list<std::uint8_t> bytes) {
  CanFrame frame;
  frame.identifier = replyId_;
  // The frame length is the number of bytes given, so callers pass at most eight.
  for (std::uint8_t b : bytes) frame.data[frame.length++] = b;
  Transmit(node, frame, false);
}

// Recognises the command dialect by its first byte together with its length. Requests that share a
// first byte with the SDO dialect, such as 0x23 or 0x40, differ from it only in length.
bool BootLoader::LooksLikeCommand(const CanFrame& frame) {
  const std::uint8_t c = frame.data[0];
  const int len = frame.length;
  if ((c == 0x10 || c == 0x12 || c == 0x13) && len == 5) return true;
  if (c == 0x11 && len >= 2) return true;
  if ((c == 0x20 || c == 0x23) && len == 2) return true;
  return (c == 0x50 && len == 8) || (c == 0x40 && len == 1);
}

bool BootLoader::Enters(const CanFrame& frame) const {
  const std::uint8_t* d = frame.data;
  // The pre-message matches when its configured bytes are a prefix of the frame's data; longer
  // frames also match.
  if (config_.hasPreMessage && frame.identifier == config_.preMessageId &&
      frame.length >= config_.preMessageData.size() &&
      std::equal(config_.preMessageData.begin(), config_.preMessageData.end(), d))
    return true;
  // At level 0, the connect command 0x20 or 0x23 with this node's number enters the loader. At
  // other levels, an SDO expedited write of one byte to 0x1F50 sub 0x20 or 0x23 that carries the
  // node number enters it.
  if (config_.level == 0)
    return frame.identifier == config_.commandRequestId && frame.length == 2 && (d[0] == 0x20 || d[0] == 0x23) &&
           d[1] == config_.node;
  return frame.identifier == 0x600u + config_.node && frame.length == 5 && d[0] == 0x2F && d[1] == 0x50 &&
         d[2] == 0x1F && (d[3] == 0x20 || d[3] == 0x23) && d[4] == config_.node;
}

bool BootLoader::Leaves(const CanFrame& frame) const {
  // NMT command 0x81 or 0x82, sent to all nodes (0) or to this node, leaves the loader.
  return frame.identifier == 0 && frame.length == 2 && (frame.data[0] == 0x81 || frame.data[0] == 0x82) &&
         (frame.data[1] == 0 || frame.data[1] == config_.node);
}

bool BootLoader::Writable(std::uint32_t address) const {
  // Ranges include both ends; an address is writable if any configured range holds it.
  for (const auto& range : config_.ranges)
    if (range[0] <= address && address <= range[1]) return true;
  return false;
}

std::uint8_t BootLoader::ReadFlash(std::uint32_t address) const {
  const std::uint8_t byte = flash_.Read(address);
  // The byte at `corruptAddress` reads back inverted. The flash itself keeps the true value.
  return static_cast<int>(address) == config_.faults.corruptAddress ? static_cast<std::uint8_t>(~byte) : byte;
}

std::uint32_t BootLoader::PageAddressFromRam() const {
  // Reads the page address from four RAM bytes at `pageParameterAddress`; bytes never stored count
  // as 0.
  std::uint8_t p[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    const auto it = ram_.find(config_.pageParameterAddress + k);
    p[k] = it == ram_.end() ? 0 : it->second;
  }
  const bool sdo = config_.level != 0;
  // For example, with RAM bytes 01 02 03 04: a flash above 64 KB gives 0x04030201 when swapped and
  // 0x010203 when not; a smaller flash gives 0x0102 when not swapped.
  if (config_.flashSizeKB > 64) return config_.swapPageAddress ? Le32(p) : (p[0] << 16) | (p[1] << 8) | p[2];
  if (!config_.swapPageAddress) return (p[0] << 8) | p[1];
  // A swapped small-flash address is 24 bits little-endian. In the SDO dialect it starts one byte
  // later than in the command dialect.
  return sdo ? p[1] | (p[2] << 8) | (p[3] << 16) : p[0] | (p[1] << 8) | (p[2] << 16);
}

// Programming clears bits only: a page written twice without an erase shows.
void BootLoader::ProgramPage(std::uint32_t pageAddress) {
  for (std::uint32_t k = 0; k < config_.pageSize; ++k) {
    const std::uint32_t a = pageAddress + k;
    // Bytes beyond the flash or outside every writable range are skipped without any notice.
    if (a >= kBootFlashBytes || !Writable(a)) continue;
    const auto it = ram_.find(config_.pageBufferAddress + k);
    // A buffer byte that was never stored programs as 0xFF, which leaves the flash byte as it was.
    flash_.Program(a, it == ram_.end() ? 0xFF : it->second);
  }
}

// A routine runs only if the RAM at its address holds every byte of its image. The first image
// that matches decides what happens to flash or to the protection flag.
bool BootLoader::Execute(std::uint32_t address) {
  for (const BootRoutineImage& routine : config_.routines) {
    if (routine.address != address) continue;
    bool same = true;
    for (std::size_t k = 0; k < routine.bytes.size() && same; ++k) {
      const auto it = ram_.find(address + static_cast<std::uint32_t>(k));
      same = it != ram_.end() && it->second == routine.bytes[k];
    }
    if (!same) continue;
    switch (routine.kind) {
      case BootRoutineImage::Clear:
        for (const auto& range : config_.ranges)
          flash_.Erase(range[0], range[1]);
        break;
      case BootRoutineImage::Write: ProgramPage(PageAddressFromRam()); break;
      case BootRoutineImage::Prot: protected_ = true; break;
      case BootRoutineImage::Sprot: protected_ = false; break;
    }
    return true;
  }
  return false;  // unknown code: the target hangs
}

void BootLoader::OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) {
  // Only frames of kind 0 are handled; all others are ignored.
  if (frame.kind != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (off_) {
    // Switched on by the first frame it hears, deaf until the delay is over.
    if (!heardFirst_) {
      heardFirst_ = true;
      powerOn_ = now + std::chrono::milliseconds(config_.faults.powerOnDelayMs);
    }
    // The frame that switches the target on is dropped too, like every frame until the delay ends.
    if (now < powerOn_) return;
    off_ = false;
  }
  // At the boot ROM rate, only identifier 0x555 is served, and only by the boot ROM stage.
  if (bitRate == kBootRomRate && config_.bootRom) {
    if (frame.identifier == 0x555) OnBootRom(node, frame);
    return;
  }
  // A default `bootRomUp_` means the expected boot code has not arrived yet. After it arrives,
  // frames are ignored until `bootRomStartMs` has passed.
  if (waitingForBootCode_ && (bootRomUp_ == std::chrono::steady_clock::time_point{} || now < bootRomUp_)) return;
  // Leaving is checked before entering. It drops the transfer state and the password and, with a
  // boot ROM, requires the boot code to be uploaded again.
  if (active_ && Leaves(frame)) {
    active_ = false;
    mode_ = Mode::Idle;
    passwordOk = false;
    if (waitingForBootCode_) bootRomUp_ = {};
    return;
  }
  if (!active_ && !Enters(frame)) return;
  active_ = true;
  // The pre-message only switches the controller over; it is not answered.
  if (config_.hasPreMessage && frame.identifier == config_.preMessageId && Enters(frame)) return;
  // Replies go out at the rate the request came in on, and the late-reply key is reset for each
  // frame.
  bitRate_ = bitRate;
  currentKey_ = -1;
  if (config_.level == 0) {
    replyId_ = static_cast<std::uint16_t>(config_.commandReplyId);
    if (frame.identifier == config_.commandRequestId) OnCommand(node, frame);
  } else if (frame.identifier == 0x600u + config_.node) {
    replyId_ = static_cast<std::uint16_t>(0x580u + config_.node);
    // The command dialect is served at every level, outside a transfer.
    if (mode_ == Mode::Idle && LooksLikeCommand(frame))
      OnCommand(node, frame);
    else
      OnSdo(node, frame);
  }
}

void BootLoader::OnBootRom(NodeContext& node, const CanFrame& frame) {
  const std::uint8_t* d = frame.data;
  // The header C4 23 56 05 announces the number of boot code frames in byte 4, clears what was
  // collected, and is answered on 0x556. The first `ignoredBootHeaders` headers get no answer.
  if (frame.length == 5 && d[0] == 0xC4 && d[1] == 0x23 && d[2] == 0x56 && d[3] == 0x05) {
    if (++bootHeadersHeard_ <= config_.faults.ignoredBootHeaders) return;
    bootCodeExpected_ = d[4];
    bootCodeFrames_ = 0;
    bootCodeBytes_.clear();
    CanFrame reply;
    reply.identifier = 0x556;
    reply.length = 1;
    reply.data[0] = 0x01;
    node.Send(reply, kBootRomRate);
    return;
  }
  // Frames beyond the announced count are ignored until a new header arrives.
  if (bootCodeFrames_ >= bootCodeExpected_) return;
  ++bootCodeFrames_;
  // With the word swap, each pair of 16-bit words in a 32-bit half trades places: data bytes 0-1
  // land at buffer bytes 2-3, and 2-3 land at 0-1.
  static constexpr int kSwap[8] = {2, 3, 0, 1, 6, 7, 4, 5};
  std::uint8_t bytes[8] = {};
  for (int k = 0; k < 8; ++k) bytes[config_.bootCodeWordSwap ? kSwap[k] : k] = d[k];
  const int count = std::min<int>(frame.length, 8);
  // A short last frame carries the first `count` buffer bytes.
  for (int k = 0; k < count; ++k) bootCodeBytes_.push_back(bytes[k]);
  // The code is checked once the announced count of frames has arrived, and it must match the
  // configured boot code exactly. A mismatch leaves the loader unreachable until another header
  // and a correct upload.
  if (bootCodeFrames_ == bootCodeExpected_ && waitingForBootCode_ && bootCodeBytes_ == config_.bootCode)
    bootRomUp_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.bootRomStartMs);

}

void BootLoader::OnCommand(NodeContext& node, const CanFrame& frame) {
  const std::uint8_t* d = frame.data;
  const BootLoaderFaults& f = config_.faults;
  currentKey_ = d[0];
  // The configured silent command is read but never answered.
  if (d[0] == f.silentSub) return;
  const auto sig = config_.signature;
  const std::uint8_t flip = f.wrongSignature ? 0xFF : 0x00;
  const auto replyNode = static_cast<std::uint8_t>(f.wrongNode ? config_.node + 1 : config_.node);
  switch (d[0]) {
    case 0x20:
    case 0x23:
      // The connect reply echoes the command, names the node (or node + 1 with `wrongNode`) and
      // carries six signature bytes; `wrongSignature` inverts the last one.
      if (frame.length == 2 && d[1] == config_.node)
        Reply(node, {d[0], replyNode, sig[0], sig[1], sig[2], sig[3], sig[4], static_cast<std::uint8_t>(sig[5] ^ flip)});
      return;
    case 0x50: {
      if (frame.length != 8) return;
      const std::string expected = config_.password;
      bool ok = !f.refusePassword;
      // All seven data bytes must match: password characters first, then zeros. A password longer
      // than seven characters therefore never matches.
      for (std::size_t k = 0; k < 7; ++k)
        ok = ok && d[1 + k] == (k < expected.size() ? static_cast<std::uint8_t>(expected[k]) : 0);
      Reply(node, {0x50, static_cast<std::uint8_t>(ok ? 1 : 0)});
      return;
    }
    case 0x40:
      if (frame.length == 1)
        Reply(node, {0x40, static_cast<std::uint8_t>(At(config_.bootVersion, 0)), static_cast<std::uint8_t>(At(config_.bootVersion, 1)),
                     static_cast<std::uint8_t>(At(config_.bootVersion, 2)), static_cast<std::uint8_t>(At(config_.bootVersion, 3))});
      return;
    case 0x10:
      if (frame.length != 5) return;
      // Sets the RAM pointer; each byte of a later 0x11 command goes to StoreRam in order.
      pointer_ = Le32(d + 1);
      Reply(node, {0x10});
      return;
    case 0x11:
      if (frame.length < 2) return;
      for (int k = 1; k < frame.length; ++k) StoreRam(d[k]);
      Reply(node, {0x11});
      return;
    case 0x12: {
      if (frame.length != 5) return;
      // Reads seven bytes from the given address without moving `readAddress_`.
      const std::uint32_t a = Le32(d + 1);
      Reply(node, {0x12, ReadFlash(a), ReadFlash(a + 1), ReadFlash(a + 2), ReadFlash(a + 3), ReadFlash(a + 4),
                   ReadFlash(a + 5), ReadFlash(a + 6)});
      return;
    }
    case 0x13:
      // An address that no routine image matches gets no reply.
      if (frame.length == 5 && Execute(Le32(d + 1))) Reply(node, {0x13});
      return;
    default: return;
  }
}

void BootLoader::SendUploadSegments(NodeContext& node) {
  const BootLoaderFaults& f = config_.faults;
  // The CRC covers every segment built, including one the lost-segment switch keeps off the bus,
  // and `readAddress_` advances past that segment too.
  uploadCrc_ = 0;
  for (std::uint8_t s = 1; s <= uploadSegments_; ++s) {
    CanFrame seg;
    seg.identifier = 0x580u + config_.node;
    seg.length = 8;
    std::uint8_t number = s;
    // The sequence switches misnumber only the second segment, as 3 or as 1.
    if (f.skipUploadSequence && s == 2) number = 3;
    if (f.repeatUploadSequence && s == 2) number = 1;
    // With `earlyLastSegment`, the first segment is marked last and the loop stops after it.
    const bool last = s == uploadSegments_ || f.earlyLastSegment;
    seg.data[0] = static_cast<std::uint8_t>(number | (last ? 0x80 : 0));
    if (f.firstUploadSegment80 && s == 1) seg.data[0] = 0x80;
    for (int k = 0; k < 7; ++k) {
      seg.data[1 + k] = ReadFlash(readAddress_ + k);
      uploadCrc_ = CrcStep(uploadCrc_, seg.data[1 + k]);
    }
    readAddress_ += 7;
    uploadLastSent_ = s;
    // The segment loss happens once per boot loader object, because `uploadSegmentLost_` is never
    // reset.
    if (f.loseOneUploadSegment && s == 2 && !uploadSegmentLost_) {
      uploadSegmentLost_ = true;
      continue;
    }
    ReplyFrame(node, seg);
    if (last) break;
  }
  uploadCrc_ = CrcEnd(uploadCrc_);
  if (f.wrongUploadCrc) ++uploadCrc_;
}

void BootLoader::OnSdo(NodeContext& node, const CanFrame& frame) {
  const std::uint8_t* d = frame.data;
  const int len = frame.length;
  const BootLoaderFaults& f = config_.faults;
  switch (mode_) {
    case Mode::SegmentedDownload: {
      // Bits 1-3 of the command byte count the unused bytes. For example, 0x05 gives n = 7 - 2 = 5
      // data bytes, and bit 0 marks the last segment.
      const int n = 7 - ((d[0] >> 1) & 7);
      // The top nibble must be zero, so a set toggle bit drops the frame, as does any length other
      // than n + 1.
      if ((d[0] & 0xF0) != 0 || len != n + 1) return;  // strict: no toggle, exact length
      if (static_cast<std::uint32_t>(n) > downloadLeft_) {  // more than the initiation announced
        mode_ = Mode::Idle;
        return Reply(node, {0x80, 0x50, 0x1F, 0x11, 0x03, 0x00, 0x04, 0x05});
      }
      downloadLeft_ -= static_cast<std::uint32_t>(n);
      for (int k = 0; k < n; ++k) StoreRam(d[1 + k]);
      if (d[0] & 1) mode_ = Mode::Idle;
      // The acknowledgement is always 0x20, with no toggle bit.
      Reply(node, {0x20, 0, 0, 0, 0, 0, 0, 0});
      return;
    }
    case Mode::BlockDownload: {
      const std::uint8_t seq = d[0] & 0x7F;
      // Segment numbers must rise by one from 1 and only the low seven bits count, so a block
      // holds at most 127 segments. Data beyond the announced size aborts the transfer.
      if (len < 2 || seq != sequence_ + 1 || static_cast<std::uint32_t>(len - 1) > downloadLeft_) {
        mode_ = Mode::Idle;
        Reply(node, {0x80, 0x50, 0x1F, 0x60, 0x03, 0x00, 0x04, 0x05});
        return;
      }
      downloadLeft_ -= static_cast<std::uint32_t>(len - 1);
      sequence_ = seq;
      for (int k = 1; k < len; ++k) {
        StoreRam(d[k]);
        crc_ = CrcStep(crc_, d[k]);
      }
      // Only the segment with bit 7 set is acknowledged, with 127 as the next block size; earlier
      // segments get no answer.
      if (d[0] & 0x80) {
        lastSegmentBytes_ = static_cast<std::uint8_t>(len - 1);
        mode_ = Mode::BlockEnd;
        Reply(node, {0xA2, seq, 127, 0, 0, 0, 0, 0});
      }
      return;
    }
    case Mode::BlockEnd: {
      mode_ = Mode::Idle;
      const std::uint16_t crc = CrcEnd(crc_);
      // The end frame must give the unused byte count of the last segment in bits 2-4 (3 bytes
      // used gives 0xC1 + 16 = 0xD1) and the CRC little-endian. Any frame ends the block state.
      const bool good = len == 8 && d[0] == 0xC1 + 4 * (7 - lastSegmentBytes_) && d[1] == B(crc, 0) && d[2] == B(crc, 8);
      if (!good || f.refuseDownloadCrc)
        Reply(node, {0x80, 0x50, 0x1F, 0x60, 0x04, 0x00, 0x04, 0x05});
      else
        Reply(node, {0xA1, 0, 0, 0, 0, 0, 0, 0});
      return;
    }
    case Mode::BlockUploadReady:
      // Anything other than the start frame 0xA3 drops the upload, and that frame is not served.
      if (len == 8 && d[0] == 0xA3) {
        mode_ = Mode::BlockUploadSent;
        SendUploadSegments(node);
      } else {
        mode_ = Mode::Idle;
      }
      return;
    case Mode::BlockUploadSent:
      mode_ = Mode::Idle;
      if (len == 8 && d[0] == 0xC2) {
        // The acknowledgement names the last segment received and the block size.
        if (d[1] != uploadLastSent_ || d[2] != uploadSegments_)
          return Reply(node, {0x80, 0x50, 0x1F, 0x61, 0x04, 0x00, 0x04, 0x05});
        // With `endFrame80`, the end frame's command byte is 0x80 instead of 0xC1.
        Reply(node, {static_cast<std::uint8_t>(f.endFrame80 ? 0x80 : 0xC1), B(uploadCrc_, 0), B(uploadCrc_, 8), 0, 0, 0, 0, 0});
        return;
      }
      break;  // anything else ends the upload and is served as a request
    case Mode::Idle: break;
  }

  // Length 4 and bytes 80 00 00 00 close a session whatever the mode.
  if (len == 4 && d[0] == 0x80 && d[1] == 0 && d[2] == 0 && d[3] == 0) {
    // The closing frame ends a write or an upload: always answered.
    writeSession_ = false;
    uploadChunk_ = 0;
    Reply(node, {0x60, 0, 0, 0});
    return;
  }
  // All other requests must name object 0x1F50 in bytes 1-2.
  if (len < 4 || d[1] != 0x50 || d[2] != 0x1F) return;
  const std::uint8_t sub = d[3];
  currentKey_ = sub;
  if (sub == f.silentSub) return;
  const auto ack = [&] { Reply(node, {0x60, 0x50, 0x1F, sub, 0, 0, 0, 0}); };
  const auto abort = [&] { Reply(node, {0x80, 0x50, 0x1F, sub, 0x00, 0x00, 0x02, 0x06}); };
  // The configured abort sub is refused before any other check.
  if (sub == f.abortSub) return abort();
  // No upload in the middle of a write that was not closed.
  if (writeSession_ && (sub == 0x14 || sub == 0x15 || sub == 0x61)) return abort();
  const auto sig = config_.signature;
  const std::uint8_t flip = f.wrongSignature ? 0xFF : 0x00;
  // Data bytes 4-7 as a little-endian value; frames shorter than eight bytes give 0.
  const std::uint32_t value = len == 8 ? Le32(d + 4) : 0;

  switch (d[0]) {
    case 0x2F:  // connect
      // A connect with this node's number drops an open write session and the upload chunk before
      // answering with the alive status bytes.
      if (len == 5 && (sub == 0x20 || sub == 0x23) && d[4] == config_.node) {
        writeSession_ = false;
        uploadChunk_ = 0;
      }
      if (len == 5 && (sub == 0x20 || sub == 0x23) && d[4] == config_.node)
        Reply(node, {0x60, 0x50, 0x1F, sub, config_.aliveStatus, config_.aliveExtra, 0, 0});
      return;
    case 0x23:
      if (len != 8) return;
      switch (sub) {
        // Sets the RAM pointer that 0x11 writes go through; each 0x11 write stores all four data
        // bytes.
        case 0x10: pointer_ = value; return ack();
        case 0x11:
          for (int k = 4; k < 8; ++k) StoreRam(d[k]);
          return ack();
        // Sets where the next uploads (0x12 segments and block uploads) start reading.
        case 0x12: readAddress_ = value; return ack();
        case 0x13:
          if (Execute(value)) ack();
          return;
        case 0x50: {
          // Checks only the first four characters of the password; a password shorter than four
          // must be followed by zeros.
          const std::string expected = config_.password;
          bool ok = !f.refusePassword;
          for (std::size_t k = 0; k < 4; ++k)
            ok = ok && d[4 + k] == (k < expected.size() ? static_cast<std::uint8_t>(expected[k]) : 0);
          return ok ? ack() : abort();
        }
        case 0x63:
          for (const auto& range : config_.ranges)
            flash_.Erase(range[0], range[1]);
          return ack();
        // Programs the page whose address the RAM parameter bytes hold; 0x66 only acknowledges.
        case 0x64: ProgramPage(PageAddressFromRam()); return ack();
        case 0x66: return ack();
        default: return;
      }
    case 0x21:
      if (len == 7 && sub == 0x11) {
        mode_ = Mode::SegmentedDownload;
        // The download size is 24 bits, little-endian, in bytes 4-6.
        downloadLeft_ = d[4] | (d[5] << 8) | (std::uint32_t{d[6]} << 16);
        ack();
      }
      return;
    case 0xC6:
      if (len == 8 && sub == 0x60) {
        mode_ = Mode::BlockDownload;
        downloadLeft_ = d[4] | (d[5] << 8) | (std::uint32_t{d[6]} << 16);
        sequence_ = 0;
        crc_ = 0;
        // Starts a block download with sequence 0 and a fresh CRC, and answers with a block size
        // of 127.
        Reply(node, {0xA4, 0x50, 0x1F, 0x60, 127, 0, 0, 0});
      }
      return;
    case 0x27:
      // Sub 0x21 opens a write session, which blocks uploads until a connect or the closing frame.
      // Sub 0x15 sets the upload chunk size, from 1 to 255 bytes, and aborts on anything else.
      if (len == 7 && (sub == 0x15 || sub == 0x21)) {
        if (sub == 0x21) {
          writeOk_ = true;
          writeSession_ = true;
        } else {
          if (d[4] == 0 || d[5] != 0 || d[6] != 0) return abort();
          uploadChunk_ = d[4];
        }
        ack();
      }
      return;
    case 0x40:
      // With a node number other than 0, sub 0x41 returns signature bytes 3-5. With node 0, the
      // request falls through to the text reads.
      if (len == 5 && d[4] == config_.node && config_.node != 0 && sub == 0x41)
        return Reply(node, {0x43, 0x50, 0x1F, sub, 0, sig[3], sig[4], static_cast<std::uint8_t>(sig[5] ^ flip)});
      if (len == 5 && d[4] == config_.node && (sub == 0x20 || sub == 0x23))
        return Reply(node, {0x43, 0x50, 0x1F, sub, 0, static_cast<std::uint8_t>(sig[0] ^ flip), sig[1], sig[2]});
      if (len == 5 && sub >= 0x40 && sub <= 0x44) {
        const std::string& text = sub == 0x40 ? config_.bootVersion : config_.extendedText;
        // Sub 0x40 reads the boot version. Subs 0x41-0x44 read four characters each of the
        // extended text; for example, 0x43 starts at offset 8.
        const std::size_t at = sub == 0x40 ? 0 : 4u * (sub - 0x41u);
        return Reply(node, {0x43, 0x50, 0x1F, sub, static_cast<std::uint8_t>(At(text, at)),
                            static_cast<std::uint8_t>(At(text, at + 1)), static_cast<std::uint8_t>(At(text, at + 2)),
                            static_cast<std::uint8_t>(At(text, at + 3))});
      }
      if (len == 4 && sub == 0x14) {
        // Only in the chunk size asked for before.
        if (uploadChunk_ == 0) return abort();
        // Each upload start grants one chunk of the size set before, and the 0x12 segments use it
        // up.
        uploadLeft_ = uploadChunk_;
        return Reply(node, {0x41, 0x50, 0x1F, 0x14, uploadChunk_, 0, 0, 0});
      }
      if (len == 8 && sub == 0x62) {
        std::uint32_t sum = flash_.WordSum();
        // The byte that reads back inverted is summed as it reads.
        if (const int c = f.corruptAddress; c >= 0 && static_cast<std::uint32_t>(c) < kBootFlashBytes) {
          const auto a = static_cast<std::uint32_t>(c);
          // Puts the inverted byte into the sum in place of the true one, at its high or low
          // position. For example, 0x12 at an odd address adds (0xED - 0x12) << 8, modulo 2^32;
          // only the low 16 bits are sent.
          const int shift = a % 2 * 8;
          sum += (std::uint32_t{ReadFlash(a)} << shift) - (std::uint32_t{flash_.Read(a)} << shift);
        }
        if (f.wordSumOffByOne) ++sum;
        return Reply(node, {0x43, 0x50, 0x1F, 0x62, B(sum, 0), B(sum, 8), 0, 0});
      }
      return;
    case 0xA4:
      // A block upload takes 1 to 127 segments; each segment carries seven bytes from
      // `readAddress_`.
      if (len == 8 && sub == 0x61 && d[4] >= 1 && d[4] <= 127) {
        uploadSegments_ = d[4];
        mode_ = Mode::BlockUploadReady;
        Reply(node, {0xC4, 0x50, 0x1F, 0x61, 0, 0, 0, 0});
      }
      return;
    case 0x60:
      if (len == 4 && sub == 0x12) {
        if (uploadLeft_ == 0) return abort();  // past the chunk
        // Each segment takes up to seven bytes of the chunk. A 16-byte chunk allows three segments
        // (16, 9, 2 left), and the fourth is aborted. The first byte is always 0x00, so no toggle
        // bit is kept.
        uploadLeft_ -= std::min<std::uint32_t>(uploadLeft_, 7);
        Reply(node, {0x00, ReadFlash(readAddress_), ReadFlash(readAddress_ + 1), ReadFlash(readAddress_ + 2),
                     ReadFlash(readAddress_ + 3), ReadFlash(readAddress_ + 4), ReadFlash(readAddress_ + 5),
                     ReadFlash(readAddress_ + 6)});
        readAddress_ += 7;
      }
      return;
    case 0x53:
      // Reports 1 once any write session has been opened, unless `writeStatusZero` is set.
      if (len == 4 && sub == 0x22)
        Reply(node, {0x43, 0x50, 0x1F, 0x22, static_cast<std::uint8_t>(writeOk_ && !f.writeStatusZero ? 1 : 0), 0, 0, 0});
      return;
    default: return;
  }
}

}  // namespace sim
