#include "core/drivers/can_driver.h"

std::unique_ptr<CanDriver> MakeDriver(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Ifak: return MakeIfakDriver();
    case AdapterKind::IxxatV2: return MakeIxxatV2Driver();
    case AdapterKind::Peak: return MakePeakDriver();
    case AdapterKind::Kvaser: return MakeKvaserDriver();
    case AdapterKind::Vector: return MakeVectorDriver();
    case AdapterKind::Intrepid: return MakeIntrepidDriver();
    case AdapterKind::IxxatV4: return MakeIxxatV4Driver();
    case AdapterKind::None:
    case AdapterKind::NetworkLink: break;
  }
  return nullptr;
}
