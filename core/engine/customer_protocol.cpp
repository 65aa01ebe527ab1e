#include "core/engine/customer_protocol.h"

namespace {
std::mutex g_custProtMutex;
}

std::unique_lock<std::mutex> CustProtLock() { return std::unique_lock<std::mutex>(g_custProtMutex); }
std::unique_ptr<TCustProt2> CustProt;
std::atomic<std::uint8_t> CustProtDetected{0};
