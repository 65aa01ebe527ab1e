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
#include <type_traits>
#include <iostream>
#include <memory>
#include <string>

#include "platform/os/dynamic_library.h"
#include "platform/vendors/ifak/ifak_api.h"
#include "platform/vendors/intrepid/intrepid_api.h"
#include "platform/vendors/ixxat_v2/vci2_api.h"
#include "platform/vendors/ixxat_v4/vci4_api.h"
#include "platform/vendors/kvaser/canlib32_api.h"
#include "platform/vendors/peak/peak_api.h"
#include "platform/vendors/vector/vector_api.h"

namespace {

// What an open gave: held, or the library's result, and how to close again.
struct Opened {
  // Set only when the open succeeded; a held result leaves `result` at 0 and fills `close`.
  bool held = false;
  // The library's own return code, widened so that each vendor's result type (8-bit, 32-bit,
  // signed or unsigned) prints the same way through `%lld` in main.
  long long result = 0;
  // Undoes the open in the order the library needs; it is empty in a refusal, and main calls it
  // only after `held` was checked.
  std::function<void()> close;
};

// A refusal carries the code but no close function, so nothing is left to release.
Opened Refused(long long result) { return {false, result, {}}; }

// Binds one named entry point as `Fn*`. A missing symbol ends the program with status 2, as a
// usage error does, which keeps it apart from status 1 for a refused open.
template <typename Fn>
Fn* Entry(const os::DynamicLibrary& library, const char* name) {
  Fn* fn = nullptr;
  if (!library.Bind(fn, name)) {
    std::fprintf(stderr, "vendor_holder: %s is missing\n", name);
    std::exit(2);
  }
  return fn;
}

// The device number is cut to 8 bits for the library. Any init result other than `kOk` is a
// refusal, and the close closure keeps that same number.
Opened OpenIfak(const os::DynamicLibrary& lib, int device) {
  auto* init = Entry<isCAN_DeviceInit_t>(lib, "isCAN_DeviceInit");
  auto* close = Entry<isCAN_CloseDevice_t>(lib, "isCAN_CloseDevice");
  const auto d = static_cast<std::uint8_t>(device);
  const std::uint8_t r = init(d, ifak::kRate500k);
  if (r != ifak::kOk) return Refused(r);
  return {true, 0, [close, d] { close(d); }};
}

// The library is initialized before the channel is opened exclusively. Only the open's handle is
// checked: the results of the bus parameters and bus-on calls are not looked at.
Opened OpenKvaser(const os::DynamicLibrary& lib, int channel) {
  Entry<canInitializeLibrary_t>(lib, "canInitializeLibrary")();
  auto* open = Entry<canOpenChannel_t>(lib, "canOpenChannel");
  auto* close = Entry<canClose_t>(lib, "canClose");
  const std::int32_t h = open(channel, kvaser::kOpenExclusive);
  // A negative handle is the library's refusal code and is passed on as the result.
  if (h < 0) return Refused(h);
  Entry<canSetBusParams_t>(lib, "canSetBusParams")(h, kvaser::kBitrate500K, 0, 0, 0, 0, 0);
  Entry<canBusOn_t>(lib, "canBusOn")(h);
  return {true, 0, [close, h] { close(h); }};
}

// The device argument is not used; the init result alone decides.
Opened OpenPeak(const os::DynamicLibrary& lib, int) {
  const std::uint32_t r = Entry<CAN_Init_t>(lib, "CAN_Init")(0x001C, peak::kInitStandard);
  if (r != peak::kOk) return Refused(r);
  auto* close = Entry<CAN_Close_t>(lib, "CAN_Close");
  return {true, 0, [close] { close(); }};
}

Opened OpenIxxatV2(const os::DynamicLibrary& lib, int board) {
  auto* prepare = Entry<std::remove_pointer_t<VCI2_PrepareBoard_t>>(lib, "VCI2_PrepareBoard");
  auto* cancel = Entry<std::remove_pointer_t<VCI_CancelBoard_t>>(lib, "VCI_CancelBoard");
  // A negative value is the refusal; otherwise it is the board handle, narrowed to 16 bits for the
  // later calls.
  const int h = prepare(0x11, static_cast<std::uint16_t>(board), nullptr, 0, nullptr, nullptr, nullptr);
  if (h < 0) return Refused(h);
  const auto handle = static_cast<std::uint16_t>(h);
  Entry<std::remove_pointer_t<VCI_InitCan_t>>(lib, "VCI_InitCan")(handle, 0, 0x00, 0x1C, 0);
  Entry<std::remove_pointer_t<VCI_StartCan_t>>(lib, "VCI_StartCan")(handle, 0);
  return {true, 0, [cancel, handle] { cancel(handle); }};
}

// Every entry point is bound before anything is opened, so a missing symbol exits before any
// handle is held.
Opened OpenIxxatV4(const os::DynamicLibrary& lib, int position) {
  auto* enumOpen = Entry<std::remove_pointer_t<vciEnumDeviceOpen_t>>(lib, "vciEnumDeviceOpen");
  auto* enumNext = Entry<std::remove_pointer_t<vciEnumDeviceNext_t>>(lib, "vciEnumDeviceNext");
  auto* enumClose = Entry<std::remove_pointer_t<vciEnumDeviceClose_t>>(lib, "vciEnumDeviceClose");
  auto* deviceOpen = Entry<std::remove_pointer_t<vciDeviceOpen_t>>(lib, "vciDeviceOpen");
  auto* deviceClose = Entry<std::remove_pointer_t<vciDeviceClose_t>>(lib, "vciDeviceClose");
  auto* channelOpen = Entry<std::remove_pointer_t<canChannelOpen_t>>(lib, "canChannelOpen");
  auto* channelInit = Entry<std::remove_pointer_t<canChannelInitialize_t>>(lib, "canChannelInitialize");
  auto* channelActivate = Entry<std::remove_pointer_t<canChannelActivate_t>>(lib, "canChannelActivate");
  auto* channelClose = Entry<std::remove_pointer_t<canChannelClose_t>>(lib, "canChannelClose");
  auto* controlOpen = Entry<std::remove_pointer_t<canControlOpen_t>>(lib, "canControlOpen");
  auto* controlInit = Entry<std::remove_pointer_t<canControlInitialize_t>>(lib, "canControlInitialize");
  auto* controlStart = Entry<std::remove_pointer_t<canControlStart_t>>(lib, "canControlStart");
  auto* controlReset = Entry<std::remove_pointer_t<canControlReset_t>>(lib, "canControlReset");
  auto* controlClose = Entry<std::remove_pointer_t<canControlClose_t>>(lib, "canControlClose");
  VCIHANDLE list = nullptr;
  if (VCIRESULT r = enumOpen(&list); r != VCI_OK4) return Refused(r);
  VCIDEVICEINFO info{};
  VCIRESULT r = VCI_OK4;
  // `enumNext` runs `position + 1` times, so `info` ends on the entry at that index; position 2
  // calls it three times. Running out of entries leaves `r` not OK, and after the list is closed
  // that counts as a refusal.
  for (int i = 0; i <= position && r == VCI_OK4; ++i) r = enumNext(list, &info);
  // The list is closed on both paths; `info` has already been copied out.
  enumClose(list);
  if (r != VCI_OK4) return Refused(r);
  const VCIID id = info.VciObjectId;
  VCIHANDLE device = nullptr, channel = nullptr, control = nullptr;
  // Takes the handles by reference so it sees whichever ones the chain below managed to set, and
  // skips the null ones.
  auto closeAll = [=, &channel, &control, &device] {
    if (control) controlReset(control);
    if (channel) channelClose(channel);
    if (control) controlClose(control);
    if (device) deviceClose(device);
  };
  // The chain stops at the first step that fails, and `r` keeps that step's result for the
  // refusal.
  if ((r = deviceOpen(&id, &device)) == VCI_OK4 && (r = channelOpen(device, 0, 0, &channel)) == VCI_OK4 &&
      (r = channelInit(channel, 1024, 1, 128, 1)) == VCI_OK4 && (r = channelActivate(channel, 1)) == VCI_OK4 &&
      (r = controlOpen(device, 0, &control)) == VCI_OK4 &&
      (r = controlInit(control, CAN_OPMODE_STANDARD, 0x00, 0x1C)) == VCI_OK4 &&
      (r = controlStart(control, 1)) == VCI_OK4) {
    // Takes the handles by value, all of them set by now, and releases them in the same order as
    // `closeAll`.
    return {true, 0, [=] {
              controlReset(control);
              channelClose(channel);
              controlClose(control);
              deviceClose(device);
            }};
  }
  // Releases whatever part of the chain had opened before the failure.
  closeAll();
  return Refused(r);
}

Opened OpenVector(const os::DynamicLibrary& lib, int channel) {
  auto* closeDriver = Entry<xlCloseDriverFn>(lib, "xlCloseDriver");
  auto* closePort = Entry<xlClosePortFn>(lib, "xlClosePort");
  if (XLstatus s = Entry<xlOpenDriverFn>(lib, "xlOpenDriver")(); s != XL_SUCCESS) return Refused(s);
  // The channel number picks one bit of the access mask: channel 3 gives 0b1000. `permission` asks
  // for init access to that same channel.
  const XLaccess mask = XLaccess{1} << channel;
  XLaccess permission = mask;
  XLportHandle port = -1;
  XLstatus s = Entry<xlOpenPortFn>(lib, "xlOpenPort")(&port, "KV Corvan", mask, &permission, 4096,
                                                      XL_INTERFACE_VERSION, XL_BUS_TYPE_CAN);
  // Without init access the bit rate is refused: that is where a second
  // program learns that the channel is taken.
  if (s == XL_SUCCESS) s = Entry<xlCanSetChannelBitrateFn>(lib, "xlCanSetChannelBitrate")(port, mask, 500000);
  // The channel is activated only when the bit rate was accepted.
  if (s == XL_SUCCESS) s = Entry<xlActivateChannelFn>(lib, "xlActivateChannel")(port, mask, XL_BUS_TYPE_CAN, 0);
  if (s != XL_SUCCESS) {
    // `port` stays -1 when `xlOpenPort` never produced one. The driver is closed on every failure,
    // because it was opened before the port.
    if (port != -1) closePort(port);
    closeDriver();
    return Refused(s);
  }
  return {true, 0, [=] {
            closePort(port);
            closeDriver();
          }};
}

Opened OpenIntrepid(const os::DynamicLibrary& lib, int position) {
  auto* find = Entry<icsneoFindNeoDevicesFn>(lib, "icsneoFindNeoDevices");
  auto* open = Entry<icsneoOpenNeoDeviceFn>(lib, "icsneoOpenNeoDevice");
  auto* closePort = Entry<icsneoClosePortFn>(lib, "icsneoClosePort");
  auto* freeObject = Entry<icsneoFreeObjectFn>(lib, "icsneoFreeObject");
  auto* errors = Entry<icsneoGetErrorMessagesFn>(lib, "icsneoGetErrorMessages");
  NeoDevice devices[16] = {};
  // Goes in as the capacity of `devices` and comes back as the number found; a position at or past
  // it is refused with the not-found code.
  int count = 16;
  if (!find(0xFFFFBFFF, devices, &count) || position >= count) return Refused(ICS_ERR_DEVICE_NOT_FOUND);
  std::uint8_t networks[64];
  // Each entry holds its own index.
  for (int i = 0; i < 64; ++i) networks[i] = static_cast<std::uint8_t>(i);
  IcsHandle handle = nullptr;
  if (!open(&devices[position], &handle, networks, 1, 0)) {
    int list[ICS_MAX_ERRORS] = {};
    int n = ICS_MAX_ERRORS;
    // After a failed open the library's error list is read, and the last entry is reported, or 0
    // when the list is empty.
    errors(handle, list, &n);
    return Refused(n > 0 ? list[n - 1] : 0);
  }
  // The port is closed before the handle is freed; the error count it returns is not used.
  return {true, 0, [=] {
            int errorCount = 0;
            closePort(handle, &errorCount);
            freeObject(handle);
          }};
}

}  // namespace

// Exit status 2 means a usage error, an unknown vendor or a library that would not load; 1 means a
// refused open; 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vendor_holder VENDOR DEVICE\n");
    return 2;
  }
  const std::string vendor = argv[1];
  // `atoi` turns text that is not a number into 0.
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
  // A linear search over the table; the vendor names in it are all different, so at most one entry
  // matches.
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
    // Flushed at once so the parent reading the pipe sees the line before the program ends.
    std::printf("refused %lld\n", opened.result);
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  // stdout is flushed by hand, because a pipe is not line-buffered and the parent waits for this
  // line.
  std::fflush(stdout);
  std::string command;
  // Reads commands one line at a time; any line other than the two below is ignored.
  while (std::getline(std::cin, command)) {
    if (command == "close") {
      // An orderly close, in the order the vendor's open function set up.
      opened.close();
      return 0;
    }
    if (command == "exit") break;
  }
  // Ends without closing anything: the libraries clean up as they unload.
  std::exit(0);
}
