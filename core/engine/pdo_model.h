#pragma once
// The controller's four transmit PDOs as the program holds them: one mapped
// entry (PdoMap), one TPDO (SdoPdo), the rules by which SDO replies fill them
// and by which they are encoded for SDO downloads, and the decoding of a
// received PDO frame into its entries' values. DevicePdoList is written by
// the reply processor on the receive thread and read by the engine and the
// PDO window on the user-interface thread: it is reached only under
// PdoLock(), or as a copy. Qt-free.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// More entries than a PDO's 64 bits can hold are never taken from the
// controller.
inline constexpr std::uint8_t kMaxMappedEntries = 64;

struct PdoMap {
  std::uint8_t Kind = 0;       // 1 an object, 0 a RAM cell
  std::uint16_t Index = 0;     // object index, or the RAM address
  std::uint8_t SubIndex = 0;   // 0 for a RAM cell
  std::int32_t Record = -1;    // position of the tester item in TesterList; -1 none
  std::uint32_t Value = 0;     // last decoded value
  std::uint8_t Length = 0;     // in bits
  std::uint32_t RecordGeneration = 0;  // TesterListGeneration when Record was set
};

class SdoPdo {
 public:
  std::uint8_t TransType = 0;
  std::uint32_t InhibitTime = 0;
  std::uint32_t EventTimer = 0;
  std::uint8_t InvalidBit = 0;
  std::uint8_t RtrBit = 0;
  std::uint8_t FrameBit = 0;
  std::uint32_t CobId = 0;
  std::vector<PdoMap> Mapping;
  std::uint8_t HighestSubIndex = 0;
  std::uint8_t MappedCount = 0;
  std::uint8_t MapCountToWrite = 0;

  // 241-251 are reserved: refused (true), nothing stored.
  bool SetTransType(std::uint8_t value);
  int SetInhibitTime(std::uint32_t value);
  int SetEventTimer(std::uint32_t value);
  int SetCobId(std::uint32_t value);
  int SetInvalidBit(std::uint8_t value);
  int SetRtrBit(std::uint8_t value);
  int SetFrameBit(std::uint8_t value);
  std::uint8_t GetTransType() const { return TransType; }
  std::uint32_t GetInhibitTime() const { return InhibitTime; }
  std::uint32_t GetEventTimer() const { return EventTimer; }
  std::uint8_t GetInvalidBit() const { return InvalidBit; }
  std::uint8_t GetRtrBit() const { return RtrBit; }
  std::uint8_t GetFrameBit() const { return FrameBit; }
  std::uint32_t GetCobId() const { return CobId; }

  int AddMapEntry(const PdoMap& entry);
  // `n` must name an existing entry.
  int RemoveMapEntry(std::size_t n);
  std::uint32_t MappedBitCount() const;
  // The first `length` (at most 8) bytes of `data` split into the entries'
  // values in order; an entry that lies beyond them decodes as 0.
  int DecodePdoFrame(const std::uint8_t* data, std::size_t length);
};

// The four data bytes of a communication sub-index download of `pdo`:
// kind 0 the COB-ID entry, 1 the transmission type, 2 the inhibit time,
// 3 the event timer.
std::array<std::uint8_t, 4> PdoSdoBytes(const SdoPdo& pdo, int kind);

// Held while DevicePdoList is read or written.
std::unique_lock<std::mutex> PdoLock();
// Always four elements, element n = TPDO n + 1.
extern std::vector<SdoPdo> DevicePdoList;
// A copy taken under the lock.
std::vector<SdoPdo> DevicePdoSnapshot();
// Element `pdo` (0-3) replaced (CommitWrittenPdo) and reset (ClearPdoTables).
void StoreDevicePdo(int pdo, const SdoPdo& written);
void ResetDevicePdoList();

// Reply rules (receive thread): an upload reply of 0x1800 + pdo or
// 0x1A00 + pdo, data bytes d4..d7 of the frame.
void ApplyTpdoCommunicationReply(int pdo, std::uint8_t sub, const std::uint8_t (&data)[8]);
void ApplyTpdoMappingReply(int pdo, std::uint8_t sub, const std::uint8_t (&data)[8]);

// A received frame matched against the four COB-IDs (the last match wins)
// and decoded into it; the TPDO's number, or -1 when none matched.
int DecodeReceivedPdo(std::uint32_t identifier, const std::uint8_t* data, std::size_t length);

// Set by the first reply to a communication sub-index 0; never cleared
// while the program runs.
extern std::atomic<std::uint8_t> PdoDecodeArmed;

// Program-start state (tests).
void ResetPdoModelForTesting();
