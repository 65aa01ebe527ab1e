/*
 * Holds the single customer-protocol object behind a mutex and builds its list of parameter
 * positions. The list stores indices only, so GetParam checks each one against the table as it is
 * when read.
 */
#include "core/engine/customer_protocol.h"

#include <algorithm>

namespace {
std::mutex g_custProtMutex;
}

std::unique_lock<std::mutex> CustProtLock() { return std::unique_lock<std::mutex>(g_custProtMutex); }
std::unique_ptr<TCustProt2> CustProt;
std::atomic<std::uint8_t> CustProtDetected{0};

bool TCustProt2::SetParameterList(const std::vector<ParameterRecord>* table, std::uint32_t length,
                                  std::uint8_t replace) {
  if (!table || length == 0) return false;
  if ((table_ || !indexList_.empty()) && !replace) return false;
  ClearParameterList();
  table_ = table;
  const std::size_t count = std::min<std::size_t>(length, table->size());
  for (std::size_t i = 0; i < count; ++i) {
    const ParameterRecord& r = (*table)[i];
    // Only the low 16 bits of Value are compared: Default 5 with Value 0x10005 counts as
    // unchanged, and is kept only if its object is the filter index.
    const bool differs = static_cast<std::uint16_t>(r.Default) != static_cast<std::uint16_t>(r.Value & 0xFFFF);
    if (r.Kind != ParamKind::Table && (differs || r.ObjectIndex == filterIndex_))
      indexList_.push_back(static_cast<std::uint32_t>(i));
  }
  // A scan that kept nothing unbinds the table, so HasParams is false, yet the call still returns
  // true.
  if (indexList_.empty()) table_ = nullptr;
  return true;
}

void TCustProt2::ClearParameterList() {
  indexList_.clear();
  indexList_.shrink_to_fit();
  table_ = nullptr;
}

const ParameterRecord* TCustProt2::GetParam(std::uint32_t n) const {
  if (!table_ || n >= indexList_.size() || indexList_[n] >= table_->size()) return nullptr;
  return &(*table_)[indexList_[n]];
}
