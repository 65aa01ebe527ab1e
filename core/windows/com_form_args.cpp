/*
 * Turns the device dialog's choices into what opening an adapter needs. KindOfDeviceIndex maps a
 * list entry to its adapter kind through a fixed table. ComOpenArgs sets the bit rate index and
 * error frames for every kind, then fills only the fields that kind uses.
 */
#include "core/windows/com_form_args.h"

AdapterKind KindOfDeviceIndex(int deviceIndex) {
  static constexpr AdapterKind kKinds[kComDeviceEntries] = {
      AdapterKind::IxxatV2, AdapterKind::Ifak,     AdapterKind::Peak,    AdapterKind::Kvaser,
      AdapterKind::Vector,  AdapterKind::Intrepid, AdapterKind::IxxatV4,
  };
  // Negative or past-the-end entries give None, so ComOpenArgs sets no kind-specific field.
  if (deviceIndex < 0 || deviceIndex >= kComDeviceEntries) return AdapterKind::None;
  return kKinds[deviceIndex];
}

ComOpen ComOpenArgs(const ComChoices& c) {
  ComOpen open;
  open.kind = KindOfDeviceIndex(c.deviceIndex);
  AdapterOpenArgs& a = open.args;
  a.bitRate = c.bitRateIndex;
  a.errorFrames = c.errorFrames ? 1 : 0;
  const std::uint8_t extended = c.extendedIds ? 1 : 0;
  // A -1 instance (none chosen) counts as the first. Instance 2 gives Intrepid and Ifak device 3,
  // Vector channel 2 and IXXAT V4 device 2.
  const int instance = c.comDeviceIndex < 0 ? 0 : c.comDeviceIndex;
  switch (open.kind) {
    case AdapterKind::IxxatV2:
      a.device = static_cast<std::uint16_t>(c.boardType);
      a.hardware = c.boardNumber;
      a.channel = 0xFF;
      a.spare = 0xFF;
      a.extendedIds = extended;
      break;
    case AdapterKind::Ifak:  // 1 USB, 2 PCI, 3 PCMCIA; no extended identifiers
      a.device = static_cast<std::uint16_t>(instance + 1);
      break;
    case AdapterKind::Peak:
    case AdapterKind::Kvaser:  // the one "USB" entry: channel 0
      a.extendedIds = extended;
      break;
    case AdapterKind::Vector:
      a.channel = static_cast<std::uint8_t>(instance);
      a.extendedIds = extended;
      break;
    case AdapterKind::Intrepid:  // devices count from 1; no extended identifiers
      a.device = static_cast<std::uint16_t>(instance + 1);
      a.hardware = 1;
      break;
    case AdapterKind::IxxatV4:
      a.device = static_cast<std::uint16_t>(instance);
      a.extendedIds = extended;
      break;
    default:
      break;
  }
  return open;
}
