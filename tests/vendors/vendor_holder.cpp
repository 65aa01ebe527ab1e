// Another program using a stand-in vendor library, for the tests of what one
// program's open means to the next:
//   vendor_holder VENDOR DEVICE
// opens DEVICE through the library the way the program's driver does, on the
// bus and control file the environment names, and prints "ready" when it
// holds it, or "refused <result>" with the library's own result and ends.
// Once ready it reads its input: "close" closes in order and ends, "exit"
// (or the end of input) ends at once without closing anything.
// VENDOR: ifak, kvaser, peak, ixxat_v2, ixxat_v4, vector, intrepid. DEVICE is
// the device, channel, board or position in the library's list (peak: 0).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "platform/os/dynamic_library.h"
#include "vendors/ifak/ifak_binding.h"
#include "vendors/intrepid/intrepid_binding.h"
#include "vendors/ixxat_v2/vci2_binding.h"
#include "vendors/ixxat_v4/vci4_binding.h"
#include "vendors/kvaser/canlib32_binding.h"
#include "vendors/peak/peak_binding.h"
#include "vendors/vector/vector_binding.h"

namespace {

// What an open gave: held, or the library's result, and how to close again.
struct Opened {
  bool held = false;
  long long result = 0;
  std::function<void()> close;
};

Opened Refused(long long result) { return {false, result, {}}; }

// The vendor's whole entry-point table, or the program ends naming the missing one.
template <typename Api>
Api Bound(const os::DynamicLibrary& library) {
  Api api;
  if (const char* missing = BindApi(library, api)) {
    std::fprintf(stderr, "vendor_holder: %s is missing\n", missing);
    std::exit(2);
  }
  return api;
}

Opened OpenIfak(const os::DynamicLibrary& lib, int device) {
  const auto api = Bound<ifak::Api>(lib);
  const auto d = static_cast<std::uint8_t>(device);
  const std::uint8_t r = api.isCAN_DeviceInit(d, ifak::kRate500k);
  if (r != ifak::kOk) return Refused(r);
  return {true, 0, [api, d] { api.isCAN_CloseDevice(d); }};
}

Opened OpenKvaser(const os::DynamicLibrary& lib, int channel) {
  const auto api = Bound<kvaser::Api>(lib);
  api.canInitializeLibrary();
  const std::int32_t h = api.canOpenChannel(channel, kvaser::kOpenExclusive);
  if (h < 0) return Refused(h);
  api.canSetBusParams(h, kvaser::kBitrate500K, 0, 0, 0, 0, 0);
  api.canBusOn(h);
  return {true, 0, [api, h] { api.canClose(h); }};
}

Opened OpenPeak(const os::DynamicLibrary& lib, int) {
  const auto api = Bound<peak::Api>(lib);
  const std::uint32_t r = api.CAN_Init(0x001C, peak::kInitStandard);
  if (r != peak::kOk) return Refused(r);
  return {true, 0, [api] { api.CAN_Close(); }};
}

Opened OpenIxxatV2(const os::DynamicLibrary& lib, int board) {
  const auto api = Bound<vci2::Api>(lib);
  const int h = api.VCI2_PrepareBoard(0x11, static_cast<std::uint16_t>(board), nullptr, 0, nullptr, nullptr, nullptr);
  if (h < 0) return Refused(h);
  const auto handle = static_cast<std::uint16_t>(h);
  api.VCI_InitCan(handle, 0, 0x00, 0x1C, 0);
  api.VCI_StartCan(handle, 0);
  return {true, 0, [api, handle] { api.VCI_CancelBoard(handle); }};
}

Opened OpenIxxatV4(const os::DynamicLibrary& lib, int position) {
  const auto api = Bound<vci4::Api>(lib);
  VCIHANDLE list = nullptr;
  if (VCIRESULT r = api.vciEnumDeviceOpen(&list); r != VCI_OK4) return Refused(r);
  VCIDEVICEINFO info{};
  VCIRESULT r = VCI_OK4;
  for (int i = 0; i <= position && r == VCI_OK4; ++i) r = api.vciEnumDeviceNext(list, &info);
  api.vciEnumDeviceClose(list);
  if (r != VCI_OK4) return Refused(r);
  const VCIID id = info.VciObjectId;
  VCIHANDLE device = nullptr, channel = nullptr, control = nullptr;
  auto closeAll = [=, &channel, &control, &device] {
    if (control) api.canControlReset(control);
    if (channel) api.canChannelClose(channel);
    if (control) api.canControlClose(control);
    if (device) api.vciDeviceClose(device);
  };
  if ((r = api.vciDeviceOpen(&id, &device)) == VCI_OK4 && (r = api.canChannelOpen(device, 0, 0, &channel)) == VCI_OK4 &&
      (r = api.canChannelInitialize(channel, 1024, 1, 128, 1)) == VCI_OK4 &&
      (r = api.canChannelActivate(channel, 1)) == VCI_OK4 && (r = api.canControlOpen(device, 0, &control)) == VCI_OK4 &&
      (r = api.canControlInitialize(control, CAN_OPMODE_STANDARD, 0x00, 0x1C)) == VCI_OK4 &&
      (r = api.canControlStart(control, 1)) == VCI_OK4) {
    return {true, 0, [=] {
              api.canControlReset(control);
              api.canChannelClose(channel);
              api.canControlClose(control);
              api.vciDeviceClose(device);
            }};
  }
  closeAll();
  return Refused(r);
}

Opened OpenVector(const os::DynamicLibrary& lib, int channel) {
  const auto api = Bound<xl::XlApi>(lib);
  if (XLstatus s = api.xlOpenDriver(); s != XL_SUCCESS) return Refused(s);
  const XLaccess mask = XLaccess{1} << channel;
  XLaccess permission = mask;
  XLportHandle port = -1;
  XLstatus s = api.xlOpenPort(&port, "KV Corvan", mask, &permission, 4096, XL_INTERFACE_VERSION, XL_BUS_TYPE_CAN);
  // Without init access the bit rate is refused: that is where a second
  // program learns that the channel is taken.
  if (s == XL_SUCCESS) s = api.xlCanSetChannelBitrate(port, mask, 500000);
  if (s == XL_SUCCESS) s = api.xlActivateChannel(port, mask, XL_BUS_TYPE_CAN, 0);
  if (s != XL_SUCCESS) {
    if (port != -1) api.xlClosePort(port);
    api.xlCloseDriver();
    return Refused(s);
  }
  return {true, 0, [=] {
            api.xlClosePort(port);
            api.xlCloseDriver();
          }};
}

Opened OpenIntrepid(const os::DynamicLibrary& lib, int position) {
  const auto api = Bound<ics::Api>(lib);
  NeoDevice devices[16] = {};
  int count = 16;
  if (!api.icsneoFindNeoDevices(0xFFFFBFFF, devices, &count) || position >= count)
    return Refused(ICS_ERR_DEVICE_NOT_FOUND);
  std::uint8_t networks[64];
  for (int i = 0; i < 64; ++i) networks[i] = static_cast<std::uint8_t>(i);
  IcsHandle handle = nullptr;
  if (!api.icsneoOpenNeoDevice(&devices[position], &handle, networks, 1, 0)) {
    int list[ICS_MAX_ERRORS] = {};
    int n = ICS_MAX_ERRORS;
    api.icsneoGetErrorMessages(handle, list, &n);
    return Refused(n > 0 ? list[n - 1] : 0);
  }
  return {true, 0, [=] {
            int errorCount = 0;
            api.icsneoClosePort(handle, &errorCount);
            api.icsneoFreeObject(handle);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vendor_holder VENDOR DEVICE\n");
    return 2;
  }
  const std::string vendor = argv[1];
  const int device = std::atoi(argv[2]);
  struct Kind {
    const char* vendor;
    const char* library;
    Opened (*open)(const os::DynamicLibrary&, int);
  };
  static const Kind kKinds[] = {
      {"ifak", "isCandrv", OpenIfak},      {"kvaser", "canlib32", OpenKvaser}, {"peak", "PCAN_USB", OpenPeak},
      {"ixxat_v2", "vci11un6", OpenIxxatV2}, {"ixxat_v4", "vcinpl", OpenIxxatV4}, {"vector", "vxlapi", OpenVector},
      {"intrepid", "icsneo40", OpenIntrepid},
  };
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (vendor == k.vendor) kind = &k;
  if (!kind) {
    std::fprintf(stderr, "vendor_holder: no vendor %s\n", vendor.c_str());
    return 2;
  }
  std::string error;
  const auto library = os::DynamicLibrary::Load(kind->library, &error);
  if (!library) {
    std::fprintf(stderr, "vendor_holder: %s\n", error.c_str());
    return 2;
  }
  const Opened opened = kind->open(*library, device);
  if (!opened.held) {
    std::printf("refused %lld\n", opened.result);
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "close") {
      opened.close();
      return 0;
    }
    if (command == "exit") break;
  }
  // Ends without closing anything: the libraries clean up as they unload.
  std::exit(0);
}
