#pragma once
// The bus behind every stand-in vendor library: an endpoint sends frames to and
// receives frames from the other endpoints on the same bus.
//
// Backends, chosen by the bus name (default: the CORVAN_CANBUS environment
// variable, else "vbus:corvan"):
//  - "vbus:NAME": the virtual bus. Every frame reaches every other endpoint on
//    the same bus name at the same bit rate, in send order per sender, across
//    processes on one machine, with no daemon. Sending never blocks. Frames take
//    their CAN 2.0 bit time on the wire (pacing). Each endpoint's receive queue
//    is bounded; frames lost to a full queue are counted as overruns, never
//    dropped silently. The last endpoint to close removes the bus; a bus left
//    by processes that were killed is removed by the next endpoint opened.
//  - "socketcan:IFACE": a raw AF_CAN socket (a real adapter with a kernel
//    driver). The bit rate is configured outside the program.
// Qt-free.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace canbus {

struct BusFrame {
  enum Kind : std::uint8_t {
    Data = 0,      // a data or remote frame
    ErrorFrame = 1,  // an error frame seen on the bus
    BusState = 2,    // the endpoint's controller changed its bus state (see `state`)
  };
  enum Flags : std::uint8_t {
    Extended = 1,  // 29-bit identifier
    Remote = 2,    // remote transmission request
    Own = 4,       // received: this endpoint's own frame, back from the wire (receiveOwn)
    AfterLoss = 8,  // received: frames were lost (counted as overruns) just before this one
  };
  enum State : std::uint8_t { Active = 0, Warning = 1, Passive = 2, BusOff = 3 };

  std::uint32_t id = 0;
  std::uint8_t kind = Data;
  std::uint8_t flags = 0;
  std::uint8_t length = 0;  // 0-8
  std::uint8_t state = Active;
  std::uint8_t data[8] = {};
  // Monotonic time (steady_clock, ns) at which the frame left the wire.
  std::int64_t timeNs = 0;
};

// Bits a frame takes on the wire (CAN 2.0, no stuff bits): 44 + 8n standard,
// 64 + 8n extended, plus 3 bits interframe space.
int FrameBits(const BusFrame& frame);

enum class ReceiveResult {
  Frame,    // `out` holds a frame or event
  Empty,    // nothing arrived within the timeout
  Closed,   // the endpoint is closed or failed
};

struct EndpointOptions {
  std::string bus;                    // "" = CORVAN_CANBUS or "vbus:corvan"
  std::uint32_t bitRate = 500000;     // bits per second
  std::size_t receiveDepth = 4096;    // frames the receive queue holds
  bool receiveOwn = false;            // own frames come back flagged Own once on the wire
  bool errorFrames = true;            // deliver ErrorFrame events
  std::size_t transmitDepth = 4096;   // frames waiting for the wire before Send refuses
};

class Endpoint {
 public:
  // Null on failure, with the reason in *error.
  static std::unique_ptr<Endpoint> Open(const EndpointOptions& options, std::string* error = nullptr);
  virtual ~Endpoint() = default;

  // Changes the bit rate of a live endpoint (virtual bus). SocketCAN: false.
  virtual bool SetBitRate(std::uint32_t bitsPerSecond) = 0;
  virtual std::uint32_t BitRate() const = 0;

  // Queues a frame for the wire; never blocks. False when the endpoint is
  // closed, bus-off, or its transmit queue is full (virtual bus: also when the
  // bus already holds 65536 frames that have not left the wire).
  virtual bool Send(const BusFrame& frame) = 0;

  // Takes the next frame or event; waits at most `timeout` (0: just looks).
  virtual ReceiveResult Receive(BusFrame& out, std::chrono::nanoseconds timeout) = 0;

  // Frames lost to a full receive queue since the last call (then reset).
  virtual std::uint64_t TakeOverruns() = 0;

  // Frames waiting in the receive queue now.
  virtual std::size_t Pending() = 0;

  // Share of the wire time used over the last second, 0-100.
  virtual int BusLoadPercent() = 0;

  // The endpoint's bus state (Active when nothing went wrong).
  virtual BusFrame::State State() const = 0;

  virtual void Close() = 0;
};

// The bus name chosen by the environment: CORVAN_CANBUS or "vbus:corvan".
std::string DefaultBusName();

// Fault injection on a virtual bus, for tests (no effect on SocketCAN).
namespace faults {
// The next n frames sent on the bus are lost on the wire (no endpoint sees them).
void DropNext(const std::string& bus, int n);
// Every endpoint on the bus at this bit rate receives one ErrorFrame event.
void InjectErrorFrame(const std::string& bus, std::uint32_t bitRate);
// Every endpoint on the bus at this bit rate goes to `state` and receives a
// BusState event; BusOff endpoints cannot send until set Active again.
void SetBusState(const std::string& bus, std::uint32_t bitRate, BusFrame::State state);
}  // namespace faults

}  // namespace canbus
