#pragma once
// The connected controller's customer-protocol identification (object
// 0x5FED): one object at a time, TCustProt2 or, from protocol version 3 on,
// TCustProt3 with the EEPROM version. The engine creates and replaces it on
// the user-interface thread, the reply processor fills it on the receive
// thread; both hold CustProtLock while they touch it. Qt-free.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/parameter_record.h"

class TCustProt2 {
 public:
  virtual ~TCustProt2() = default;

  // The parameters whose value differs from their default (or whose object
  // is the filter index): their positions in a bound table, which is not
  // owned. False for an empty table, or when a list is bound and `replace`
  // is 0. Called and read with RecordsLock held when the table is
  // ParameterList; a position beyond the table as it is now reads as none.
  bool SetParameterList(const std::vector<ParameterRecord>* table, std::uint32_t length, std::uint8_t replace);
  void ClearParameterList();
  std::uint32_t GetParamCount() const { return static_cast<std::uint32_t>(indexList_.size()); }
  const ParameterRecord* GetParam(std::uint32_t n) const;
  bool HasParams() const { return table_ != nullptr && !indexList_.empty(); }

  void SetLocation(std::int32_t v) { location_ = v; }
  void SetSize(std::int32_t v) { size_ = v; }
  void SetProtocolVersion(std::uint32_t v) { protocolVersion_ = v; }
  void SetParamVersion(std::int32_t v) { paramVersion_ = v; }
  void SetFilterIndex(std::int32_t v) { filterIndex_ = v; }
  void SetSoftwareSignature(std::string text) { softwareSignature_ = std::move(text); }
  std::int32_t GetLocation() const { return location_; }
  std::int32_t GetSize() const { return size_; }
  std::uint32_t GetProtocolVersion() const { return protocolVersion_; }
  std::int32_t GetParamVersion() const { return paramVersion_; }
  std::int32_t GetFilterIndex() const { return filterIndex_; }
  const std::string& GetSoftwareSignature() const { return softwareSignature_; }

  // Version 2 has no EEPROM version: nothing is stored.
  virtual std::int32_t SetEepromVersion(std::int32_t v) { return v; }
  virtual std::int32_t GetEepromVersion() const { return 0; }

 private:
  std::int32_t location_ = 0;
  std::int32_t size_ = 0;
  std::uint32_t protocolVersion_ = 2;
  std::string softwareSignature_;
  std::int32_t paramVersion_ = 0;
  std::int32_t filterIndex_ = 0;
  std::vector<std::uint32_t> indexList_;
  const std::vector<ParameterRecord>* table_ = nullptr;
};

class TCustProt3 : public TCustProt2 {
 public:
  std::int32_t SetEepromVersion(std::int32_t v) override { return eepromVersion_ = v; }
  std::int32_t GetEepromVersion() const override { return eepromVersion_; }

 private:
  std::int32_t eepromVersion_ = 0;
};

// Held while CustProt is created, replaced, read or filled.
std::unique_lock<std::mutex> CustProtLock();
extern std::unique_ptr<TCustProt2> CustProt;

// The controller answered the customer-protocol version request (the
// customer-defaults window's detected flag).
extern std::atomic<std::uint8_t> CustProtDetected;
