#pragma once
// The bus statistics panel of IXXAT VCI V2 adapters: its state and the
// arithmetic of one 200 ms tick. Qt-free; the panel's controls are the main
// window's (bus_panel_form.cpp).

#include <cstdint>
#include <string>

// The adapter kind last seen by the panel (0 at start).
extern std::uint8_t BusPanelAdapterKind;
// Error-frame count at the previous tick.
extern std::uint32_t LastErrorFrames;
// Smoothed error frames per second.
extern std::uint32_t ErrorFrameRate;

namespace buspanel {

// The next smoothed rate: the counter's growth since the last tick, times 5
// (ticks per second) and limited to 0..65000, weighed 1:2 against the old
// rate. A counter that went down (reset) contributes 0.
std::uint32_t NextErrorFrameRate(std::uint32_t rate, std::uint32_t lastCount, std::uint32_t count);

// "<kbit>Kbit/s" for the bits counted over one tick (bits / 205, truncated).
std::string SpeedText(double bits);

// The four status lamps in panel order with the status bit that turns each red.
struct Lamp {
  const char* name;
  const char* caption;
  std::uint8_t bit;
};
inline constexpr Lamp kLamps[] = {
    {"LEDtx", "Tp", 0x08},
    {"LEDbusoff", "Bo", 0x80},
    {"LEDwarning", "Wl", 0x40},
    {"LEDoverrun", "Ov", 0x20},
};

}  // namespace buspanel
