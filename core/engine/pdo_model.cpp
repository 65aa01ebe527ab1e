/*
 * Keeps the controller's four TPDO images in DevicePdoList, fills them from SDO upload replies,
 * encodes their communication sub-indices for downloads and decodes received PDO frames into the
 * mapped entries' values. The reply processor's thread calls the Apply*Reply functions and
 * DecodeReceivedPdo; the engine and window copy or replace elements through DevicePdoSnapshot and
 * StoreDevicePdo. Each of these functions that touches DevicePdoList takes g_pdoMutex through
 * PdoLock first. PdoDecodeArmed gates decoding: until some communication sub-index 0 reply has
 * arrived, received frames are not matched at all.
 */
#include "core/engine/pdo_model.h"

namespace {
std::mutex g_pdoMutex;
}  // namespace

std::vector<SdoPdo> DevicePdoList(4);
std::atomic<std::uint8_t> PdoDecodeArmed{0};

// Returns true and leaves TransType unchanged for 241-251; any other value (0-240 or 252-255) is
// stored and false returned.
bool SdoPdo::SetTransType(std::uint8_t value) {
  if (value >= 241 && value <= 251) return true;
  TransType = value;
  return false;
}

int SdoPdo::SetInhibitTime(std::uint32_t value) {
  InhibitTime = value;
  return 0;
}

int SdoPdo::SetEventTimer(std::uint32_t value) {
  EventTimer = value;
  return 0;
}

int SdoPdo::SetCobId(std::uint32_t value) {
  CobId = value;
  return 0;
}

int SdoPdo::SetInvalidBit(std::uint8_t value) {
  InvalidBit = value;
  return 0;
}

int SdoPdo::SetRtrBit(std::uint8_t value) {
  RtrBit = value;
  return 0;
}

int SdoPdo::SetFrameBit(std::uint8_t value) {
  FrameBit = value;
  return 0;
}

int SdoPdo::AddMapEntry(const PdoMap& entry) {
  Mapping.push_back(entry);
  ++MappedCount;
  return 0;
}

// An n at or past the end does nothing; otherwise the entry is erased and MappedCount drops by one
// with it.
int SdoPdo::RemoveMapEntry(std::size_t n) {
  if (n >= Mapping.size()) return 0;
  Mapping.erase(Mapping.begin() + static_cast<std::ptrdiff_t>(n));
  --MappedCount;
  return 0;
}

// Sum of the entries' Length fields in bits; entries of 16, 8 and 32 give 56.
std::uint32_t SdoPdo::MappedBitCount() const {
  std::uint32_t bits = 0;
  for (const PdoMap& m : Mapping) bits += m.Length;
  return bits;
}

// A byte cursor p walks the mapping in order, each entry taking Length/8 bytes. Lengths 16 and 32
// on bytes 11 22 33 44 55 66 give 0x2211 and 0x66554433; a 64-bit entry consumes 8 bytes but keeps
// only its first four.
int SdoPdo::DecodePdoFrame(const std::uint8_t* data, std::size_t length) {
  if (length > 8) length = 8;
  std::size_t p = 0;
  for (PdoMap& m : Mapping) {
    const std::size_t n = m.Length / 8;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = p + i;
      // Bytes past the frame count as 0; only the low 32 bits are kept.
      if (at < length && i < 4) value |= static_cast<std::uint64_t>(data[at]) << (8 * i);
    }
    m.Value = static_cast<std::uint32_t>(value);
    p += n;
  }
  return 0;
}

// Kind 0 puts the COB-ID little-endian in bytes 0-2 and, in byte 3, the invalid, RTR and frame
// flags as bits 7, 6 and 5 above the COB-ID's bits 24-28; kinds 2 and 3 send only the low 16 bits;
// any other kind gives four zero bytes.
std::array<std::uint8_t, 4> PdoSdoBytes(const SdoPdo& pdo, int kind) {
  auto lo16 = [](std::uint32_t v) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                                       0, 0};
  };
  switch (kind) {
    case 0:
      return {static_cast<std::uint8_t>(pdo.CobId & 0xFF), static_cast<std::uint8_t>((pdo.CobId >> 8) & 0xFF),
              static_cast<std::uint8_t>((pdo.CobId >> 16) & 0xFF),
              static_cast<std::uint8_t>((pdo.InvalidBit ? 0x80 : 0) | (pdo.RtrBit ? 0x40 : 0) | (pdo.FrameBit ? 0x20 : 0) |
                                        ((pdo.CobId >> 24) & 0x1F))};
    case 1: return {pdo.TransType, 0, 0, 0};
    case 2: return lo16(pdo.InhibitTime);
    case 3: return lo16(pdo.EventTimer);
    default: return {};
  }
}

std::unique_lock<std::mutex> PdoLock() { return std::unique_lock<std::mutex>(g_pdoMutex); }

std::vector<SdoPdo> DevicePdoSnapshot() {
  auto lock = PdoLock();
  return DevicePdoList;
}

// An index outside 0-3 is ignored, so the vector always keeps four elements.
void StoreDevicePdo(int pdo, const SdoPdo& written) {
  if (pdo < 0 || pdo > 3) return;
  auto lock = PdoLock();
  DevicePdoList[static_cast<std::size_t>(pdo)] = written;
}

void ResetDevicePdoList() {
  auto lock = PdoLock();
  DevicePdoList.assign(4, SdoPdo{});
}

// Sub-index 0 records the highest sub-index and arms decoding; 1 takes the three flags from byte 7
// and an 11-bit COB-ID from bytes 4-5 (0x81, 0x01 give 0x181); 2, 3 and 5 go through the setters,
// so a reserved transmission type is dropped; others change nothing.
void ApplyTpdoCommunicationReply(int pdo, std::uint8_t sub, const std::uint8_t (&d)[8]) {
  if (pdo < 0 || pdo > 3) return;
  auto lock = PdoLock();
  SdoPdo& p = DevicePdoList[static_cast<std::size_t>(pdo)];
  switch (sub) {
    case 0:
      p.HighestSubIndex = d[4];
      PdoDecodeArmed.store(1, std::memory_order_release);
      break;
    case 1:
      p.InvalidBit = (d[7] >> 7) & 1;
      p.RtrBit = (d[7] >> 6) & 1;
      p.FrameBit = (d[7] >> 5) & 1;
      p.CobId = static_cast<std::uint32_t>((d[5] & 0x07) * 256 + d[4]);
      break;
    case 2: p.SetTransType(d[4]); break;
    case 3: p.SetInhibitTime(static_cast<std::uint32_t>(d[4] + 256 * d[5])); break;
    case 5: p.SetEventTimer(static_cast<std::uint32_t>(d[4] + 256 * d[5])); break;
    default: break;
  }
}

// Sub-index 0 only records the announced count. Others append one entry, up to kMaxMappedEntries,
// in arrival order whatever the sub-index: bit 7 of byte 4 marks a RAM cell (kind 0, sub-index 0),
// its low 7 bits give the length, bytes 6-7 the index. ReadMappingOf clears Mapping before each
// re-read.
void ApplyTpdoMappingReply(int pdo, std::uint8_t sub, const std::uint8_t (&d)[8]) {
  if (pdo < 0 || pdo > 3) return;
  auto lock = PdoLock();
  SdoPdo& p = DevicePdoList[static_cast<std::size_t>(pdo)];
  if (sub == 0) {
    p.MappedCount = d[4];
    return;
  }
  if (p.Mapping.size() >= kMaxMappedEntries) return;
  PdoMap m;
  m.Length = d[4] & 0x7F;
  m.Index = static_cast<std::uint16_t>(d[6] + 256 * d[7]);
  if (d[4] & 0x80) {
    m.Kind = 0;
    m.SubIndex = 0;
  } else {
    m.Kind = 1;
    m.SubIndex = d[5];
  }
  p.Mapping.push_back(m);
}

// Returns -1 without locking until decoding is armed, and for identifier 0, which would match
// every TPDO whose COB-ID was never read.
int DecodeReceivedPdo(std::uint32_t identifier, const std::uint8_t* data, std::size_t length) {
  if (!PdoDecodeArmed.load(std::memory_order_acquire) || identifier == 0) return -1;
  auto lock = PdoLock();
  int match = -1;
  for (int n = 0; n < 4; ++n)
    if (DevicePdoList[static_cast<std::size_t>(n)].CobId == identifier) match = n;
  if (match >= 0) DevicePdoList[static_cast<std::size_t>(match)].DecodePdoFrame(data, length);
  return match;
}

// Decoding is disarmed again, as at program start.
void ResetPdoModelForTesting() {
  ResetDevicePdoList();
  PdoDecodeArmed.store(0);
}
