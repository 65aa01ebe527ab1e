/*
 * Maps the bench's CAN traffic to each controller's object table, in both directions.
 * AssignObjGraph fills the table: a fixed run of PDO objects with display data, then SDO objects
 * with an address and a starting value. Receive sorts an incoming 11-bit frame by function code
 * and node, and hands it to the decoder that updates that controller's objects. BuildMsg builds
 * each outgoing frame from the controller's targets and toggles, advancing its own counters as it
 * goes. BenchBus's constructor sets the default nodes and fills both tables.
 */
#include "bench/bench_objects.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

struct ObjectRow {
  const char* name;
  const char* unit;
  float scale;
  int decimals;
};

constexpr float kPercent = 50.0f / 63.0f;

// The PDO objects in object order.
constexpr ObjectRow kPdoObjects[kPdoObjectCount] = {
    {"temp.", "\xB0" "C", 1, 0},  {"mtemp", "\xB0" "C", 1, 0}, {"mcurr.", "Arms", 1, 0},
    {"mvolt.", "V", 10, 1},       {"speed", "rpm", 1, 0},      {"torque", "Nm", 10, 1},
    {"mpower", "W", 1, 0},        {"dcpower", "W", 1, 0},      {"dccurr.", "A", 1, 0},
    {"vd", "%", kPercent, 0},     {"vq", "%", kPercent, 0},    {"id", "%", kPercent, 0},
    {"iq", "%", kPercent, 0},     {"pwm", "%", kPercent, 0},   {"ld", "uH", 1, 0},
    {"lq", "uH", 1, 0},           {"fluxr", "mWb", 1, 0},      {"fluxs", "mWb", 1, 0},
    {"gamma", "\xB0", 10, 1},     {"voltage", "\xB0", 3600.0f / 65536.0f, 1},
    {"", "%", kPercent, 0},       {"", "%", 1, 0},             {"", "Hz", 10, 1},
    {"", "Hz", 100, 2},           {"", "", 1, 0},              {"", "", 1, 0},
    {"", "", 1, 0},
};

struct SdoRow {
  int index;
  int subIndex;
  int initial;
  const char* unit;
};

constexpr SdoRow kSdoObjects[kSdoObjectCount] = {
    {0x50E0, 2, 2, ""}, {0x5134, 2, 1, ""}, {0x208E, 2, 1000, "Arms"}, {0x50BF, 2, 1000, "V"}, {0x3010, 8, 1, ""},
};

std::int16_t Signed16(const CanFrame& f, int at) {
  // Little-endian and signed: bytes 0x18, 0xFC give 0xFC18, which is -1000.
  return static_cast<std::int16_t>(f.data[at] | (f.data[at + 1] << 8));
}

void PutWord(CanFrame& f, int at, std::uint32_t value) {
  // Low byte first; only the low 16 bits of `value` are kept.
  f.data[at] = static_cast<std::uint8_t>(value & 0xFF);
  f.data[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The objects of each TPDO4 multiplexer value at bytes 1-2, 3-4, 5-6.
constexpr int kMux[4][3] = {{18, 19, 6}, {16, 17, 5}, {8, 2, 3}, {7, 14, 15}};

void TakeTpdo1(TAG_CONTROLLER& c, const CanFrame& f) {
  c.missingTpdo1 = 0;
  // Speed = frequency * 60 / (pairs * 10): a frequency of 400 with 4 pole pairs gives 600 rpm.
  const std::int32_t frequency = Signed16(f, 0);
  c.Obj(obj::StatorFrequency).value = frequency;
  const std::int32_t pairs = c.Raw(obj::PolePairs);
  // A controller reporting no pole pairs leaves the speed as it was.
  if (pairs != 0) c.Obj(obj::Speed).value = frequency * 60 / (pairs * 10);
}

void TakeSecondTpdo1(TAG_CONTROLLER& c, const CanFrame& f) {
  // Pairs of object number and byte; bytes 3 and 7 are not read. Each byte is taken as signed, so
  // 0xFF reads as -1.
  static constexpr int kBytes[][2] = {{9, 0}, {10, 1}, {20, 2}, {11, 4}, {12, 5}, {13, 6}};
  for (const auto& [object, at] : kBytes) c.Obj(object).value = static_cast<std::int8_t>(f.data[at]);
}

void TakeTpdo2(TAG_CONTROLLER& c, const CanFrame& f) {
  c.missingTpdo2 = 0;
  c.Obj(obj::Warning).value = Signed16(f, 0);
  // The byte is unsigned with an offset of 40: 0 reads as -40 and 130 as 90.
  c.Obj(obj::MotorTemperature).value = f.data[2] - 40;
  c.Obj(obj::Temperature).value = static_cast<std::int8_t>(f.data[3]);
}

void TakeTpdo4(TAG_CONTROLLER& c, const CanFrame& f) {
  const int mux = f.data[0];
  // Values 0-3 pick a row of kMux for the three words. Value 4 carries a byte and a word, and any
  // higher value is ignored.
  if (mux < 4) {
    for (int i = 0; i < 3; ++i) c.Obj(kMux[mux][i]).value = Signed16(f, 1 + 2 * i);
  } else if (mux == 4) {
    c.Obj(obj::CurrentMagnitude).value = f.data[1];
    c.Obj(obj::SlipFrequency).value = Signed16(f, 2);
  }
}

void TakeSdoReply(TAG_CONTROLLER& c, const CanFrame& f) {
  // Only replies whose byte 0 has 0x40 in its top three bits are taken. The value goes to each SDO
  // object whose index and subindex match.
  if ((f.data[0] & 0xE0) != 0x40) return;
  const std::int32_t index = Signed16(f, 1);
  for (int n = kPdoObjectCount; n < kObjectCount; ++n) {
    TAG_OBJ& o = c.Obj(n);
    if (o.sdoIndex == index && o.sdoSubIndex == f.data[3]) o.value = Signed16(f, 4);
  }
}

}  // namespace

void AssignObjGraph(TAG_CONTROLLER& controller) {
  for (int n = 0; n < kPdoObjectCount; ++n) {
    TAG_OBJ& o = controller.Obj(n);
    o.name = kPdoObjects[n].name;
    o.unit = kPdoObjects[n].unit;
    o.scale = kPdoObjects[n].scale;
    o.decimals = kPdoObjects[n].decimals;
    // PDO objects get no SDO address. Their values are left as they are.
    o.sdoIndex = 0;
    o.sdoSubIndex = 0;
  }
  for (int n = 0; n < kSdoObjectCount; ++n) {
    TAG_OBJ& o = controller.Obj(kPdoObjectCount + n);
    o.unit = kSdoObjects[n].unit;
    o.scale = 1;
    o.decimals = 0;
    o.sdoIndex = kSdoObjects[n].index;
    o.sdoSubIndex = kSdoObjects[n].subIndex;
    // SDO objects start with the table's value until a reply replaces it. Their names are not set
    // here.
    o.value = kSdoObjects[n].initial;
  }
}

std::string ObjectText(const TAG_OBJ& object) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", object.decimals, static_cast<double>(object.Shown()));
  return text;
}

BenchBus::BenchBus() {
  // Match the default node edits, "8" and "40".
  controllers[0].node = 8;
  controllers[1].node = 40;
  for (auto& c : controllers) AssignObjGraph(c);
}

void BenchBus::Receive(const CanFrame& frame) {
  // Frames are ignored until the bus is initialised, and so are frames of another kind and
  // identifiers beyond 11 bits.
  if (!initialised || frame.kind != 0 || frame.identifier > 0x7FF) return;
  const std::uint32_t function = frame.identifier & 0x780;
  const std::int32_t node = static_cast<std::int32_t>(frame.identifier & 0x7F);
  // Controllers are tried in order, and the first match takes the frame. Besides its own node, a
  // controller claims node + 1 for AlarmUs and node + 2 for the second TPDO1 and TPDO4. With the
  // DUT at 8: 0x088, 0x089, 0x188, 0x18A, 0x288, 0x48A and 0x588.
  for (auto& c : controllers) {
    const std::int32_t own = c.node;
    switch (function) {
      case 0x080:
        if (node == own) {
          c.Obj(obj::Alarm).value = frame.data[3];
          return;
        }
        if (node == own + 1) {
          c.Obj(obj::AlarmUs).value = frame.data[3];
          return;
        }
        break;
      case 0x180:
        if (node == own) {
          TakeTpdo1(c, frame);
          return;
        }
        if (node == own + 2) {
          TakeSecondTpdo1(c, frame);
          return;
        }
        break;
      case 0x280:
        if (node == own) {
          TakeTpdo2(c, frame);
          return;
        }
        break;
      case 0x480:
        if (node == own + 2) {
          TakeTpdo4(c, frame);
          return;
        }
        break;
      case 0x580:
        if (node == own) {
          TakeSdoReply(c, frame);
          return;
        }
        break;
      default:
        // An unhandled function code ends the search at the first controller.
        return;
    }
  }
}

bool BenchBus::BuildMsg(BenchMessageKind kind, int index, CanFrame& f) {
  TAG_CONTROLLER& c = controllers[index];
  const auto node = static_cast<std::uint32_t>(c.node);
  f = CanFrame{};
  f.length = 8;
  switch (kind) {
    case BenchMessageKind::Rpdo1: {
      f.identifier = 0x200 + node;
      // The magnitude goes in bytes 0-1, and the direction is carried by the word chosen below.
      // The 0x8000 bit alternates on each RPDO1 built for this controller.
      PutWord(f, 0, static_cast<std::uint32_t>(std::abs(c.targetSpeed)));
      std::uint32_t word = c.targetSpeed >= 0 ? 0x000F : 0x0017;
      if (c.rpdo1Toggle) word += 0x8000;
      c.rpdo1Toggle = !c.rpdo1Toggle;
      PutWord(f, 2, word);
      return true;
    }
    case BenchMessageKind::Rpdo2: {
      // rpdo2Mux is shared by both controllers and advances before use, so successive RPDO2 frames
      // carry multiplexer values 1, 2, 0 and so on. Each frame takes the matching word.
      rpdo2Mux = (rpdo2Mux + 1) % 3;
      f.identifier = 0x300 + node;
      f.data[0] = static_cast<std::uint8_t>(c.limitByte1);
      f.data[1] = static_cast<std::uint8_t>(c.limitByte2);
      f.data[2] = static_cast<std::uint8_t>(c.flags & 0x07);
      f.data[3] = static_cast<std::uint8_t>(rpdo2Mux + (c.rpdo2Toggle ? 0x80 : 0));
      c.rpdo2Toggle = !c.rpdo2Toggle;
      PutWord(f, 4, static_cast<std::uint32_t>(c.words[rpdo2Mux]));
      f.data[6] = static_cast<std::uint8_t>(c.trailing[0]);
      f.data[7] = static_cast<std::uint8_t>(c.trailing[1]);
      return true;
    }
    case BenchMessageKind::LifeTime:
    case BenchMessageKind::LifeTimeUs:
      // LifeTimeUs goes to the SDO address of node + 1, the same neighbour node that AlarmUs is
      // read from.
      f.identifier = (kind == BenchMessageKind::LifeTime ? 0x600 : 0x601) + node;
      f.data[0] = 0x22;
      f.data[1] = 0x0D;
      f.data[2] = 0x10;
      f.data[3] = 0x00;
      f.data[4] = 31;
      return true;
    case BenchMessageKind::NmtStart:
    case BenchMessageKind::NmtPreOperational:
    case BenchMessageKind::NmtReset:
      f.identifier = 0;
      f.length = 2;
      // NMT frames go to identifier 0 with two bytes: the command, then the target node.
      f.data[0] = kind == BenchMessageKind::NmtStart ? 0x01 : kind == BenchMessageKind::NmtPreOperational ? 0x80 : 0x81;
      f.data[1] = static_cast<std::uint8_t>(node);
      return true;
    case BenchMessageKind::SdoPoll: {
      // Advances before building, so the first poll asks for SDO object 1. Then it cycles through
      // all five.
      c.sdoPollIndex = (c.sdoPollIndex + 1) % kSdoObjectCount;
      const TAG_OBJ& o = c.Obj(kPdoObjectCount + c.sdoPollIndex);
      f.identifier = 0x600 + node;
      f.data[0] = 0x40;
      PutWord(f, 1, static_cast<std::uint32_t>(o.sdoIndex));
      f.data[3] = static_cast<std::uint8_t>(o.sdoSubIndex);
      return true;
    }
    case BenchMessageKind::ServiceWord1:
    case BenchMessageKind::ServiceWord2: {
      const auto& word = kind == BenchMessageKind::ServiceWord1 ? serviceWord1 : serviceWord2;
      // An unset service word builds nothing, so SendMsg reports 1 and no frame goes out.
      if (!word) return false;
      f.identifier = 0x600 + node;
      f.data[0] = 0x22;
      PutWord(f, 1, 0x3010);
      f.data[3] = 8;
      // The 32-bit word is split: low half in bytes 4-5, high half in bytes 6-7.
      PutWord(f, 4, *word & 0xFFFF);
      PutWord(f, 6, *word >> 16);
      return true;
    }
  }
  return false;
}

}  // namespace bench
