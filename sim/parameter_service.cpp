/*
 * Serves a controller's parameter dictionary over SDO through one handler built from its
 * description. Each parameter keeps a working value and a stored value, and tables keep working
 * and stored elements: writes change the working copy, a store copies working to stored for each
 * parameter that is kept, end of editing copies stored back to working, and restore defaults
 * resets both. Serve picks the menu, text and descriptor objects from the controller's family and
 * release, and every answer goes through Guard, which aborts while access is required and not
 * granted and refuses writes to read-only objects. Objects it does not know get no answer
 * (nullopt).
 */
#include "sim/parameter_service.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint32_t kValueTooHigh = 0x06090031;
constexpr std::uint32_t kValueTooLow = 0x06090032;
// Filler for the unused bytes when four or fewer enum codes are sent packed into one value.
constexpr std::uint8_t kValueCodeMissing = 68;

// Runtime state of one parameter: description keeps the configured limits, value and table are the
// working copies, stored and storedTable what the last store kept.
struct Live {
  SimParameter description;
  std::uint16_t value = 0;
  std::uint16_t stored = 0;
  std::vector<std::uint16_t> table, storedTable;
  std::uint8_t input = 0;  // what a live parameter's input reads now
};

bool IsTable(const SimParameter& p) { return p.kind == 7; }

// Little-endian: at[0] becomes the lowest byte.
std::uint32_t Chars(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The command word is four ASCII characters in bytes 4-7; the terminator of word is not compared,
// and a request shorter than 8 bytes never matches.
bool IsCommand(const SdoRequest& r, const char (&word)[5]) {
  return r.length >= 8 && std::memcmp(r.data.data() + 4, word, 4) == 0;
}

class ParameterHandler final : public SdoHandler {
 public:
  // Dereferences config.parameters, which MakeParameterHandler checks for null first; a live input
  // starts at the low byte of the value.
  explicit ParameterHandler(const ControllerConfig& config) : dictionary_(*config.parameters) {
    for (const SimParameter& p : dictionary_.parameters) {
      Live live;
      live.description = p;
      live.value = live.stored = p.value;
      live.table = live.storedTable = p.table;
      live.input = static_cast<std::uint8_t>(p.value);
      parameters_.push_back(std::move(live));
    }
  }

  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    const ControllerConfig& c = node.Config();
    const std::uint16_t family = c.NewFamily() ? 0x3200 : 0x6000;
    // Locked while the controller requires access and the session's granted level is still
    // negative.
    const bool locked = c.accessRequired && node.CurrentSession().grantedLevel < 0;
    // family | 0x20 gives 0x3220 or 0x6020.
    if (r.index == (family | 0x20)) return Guard(locked, r, [&] { return Menus(r); });
    if (r.index == (family | 0x21)) return Guard(locked, r, [&] { return ValueTexts(r); });
    if (r.index == DescriptorObject(c)) return Guard(locked, r, [&] { return Descriptor(c, r); });
    // Fixed objects are matched before the parameters, so a parameter on one of them is never
    // reached; store commands pass writes so downloads reach StoreCommands, which refuses uploads
    // itself.
    if (r.index == 0x1010 || r.index == 0x1011) return Guard(locked, r, [&] { return StoreCommands(c, r); }, true);
    // The separate end-of-editing object exists from release 101; below it, 0x1010 sub 127 serves.
    if (r.index == (c.NewFamily() ? 0x3301 : 0x1F71) && c.release >= 101)
      return Guard(locked, r, [&] { return EndOfEditing(r); }, true);
    // writes is true for every download, so Guard never refuses here; Parameter decides per
    // sub-index.
    if (Live* p = Find(r.index)) return Guard(locked, r, [&] { return Parameter(c, *p, r); }, !r.IsUpload());
    return std::nullopt;
  }

 private:
  template <typename Fn>
  static SdoAnswer Guard(bool locked, const SdoRequest& r, Fn serve, bool writes = false) {
    // The lock comes first, so a locked node answers kLocalControl to reads and writes alike.
    if (locked) return SdoAnswer::MakeAbort(abort_code::kLocalControl);
    if (!writes && !r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    return serve();
  }

  static std::uint16_t DescriptorObject(const ControllerConfig& c) {
    if (c.NewFamily()) return 0x3222;
    return c.release >= 104 ? 0x6022 : 0x6010;
  }

  // Linear search; CheckParameterDictionary keeps objects distinct, so the first match is the only
  // one.
  Live* Find(std::uint16_t object) {
    for (Live& p : parameters_)
      if (p.description.object == object) return &p;
    return nullptr;
  }

  SdoAnswer Menus(const SdoRequest& r) const {
    // Sub 0 is the count in one byte (at most 255 menus); sub n is menu n, counted from 1.
    if (r.sub == 0) return SdoAnswer::MakeValue(static_cast<std::uint32_t>(dictionary_.menus.size()), 1);
    if (r.sub > dictionary_.menus.size()) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    return SdoAnswer::MakeText(dictionary_.menus[r.sub - 1u]);
  }

  SdoAnswer ValueTexts(const SdoRequest& r) const {
    if (r.sub == 0) return SdoAnswer::MakeValue(static_cast<std::uint32_t>(dictionary_.valueTexts.size()), 1);
    if (r.sub > dictionary_.valueTexts.size()) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    return SdoAnswer::MakeText(dictionary_.valueTexts[r.sub - 1u]);
  }

  // Sub 0: the count. Sub n, or sub 255 with n in bytes 4-5: parameter n's
  // object (bytes 4-5), flags or name code (6) and acquire kind (7).
  SdoAnswer Descriptor(const ControllerConfig& c, const SdoRequest& r) const {
    // The count takes two bytes, as up to 4000 parameters exceed a byte; sub 255 with n in bytes
    // 4-5 reaches parameters past 254.
    if (r.sub == 0) return SdoAnswer::MakeValue(static_cast<std::uint32_t>(parameters_.size()), 2);
    const std::uint32_t n = r.sub == 0xFF ? r.Word4() : r.sub;
    if (n == 0 || n > parameters_.size()) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    const SimParameter& p = parameters_[n - 1].description;
    std::uint8_t byte6 = p.code;
    // Only 0x6010 sends the name code; the other descriptors send flags instead: bit 0 visible,
    // bit 1 not saved, bit 2 no file, so a shown, unsaved parameter gives 3.
    if (DescriptorObject(c) != 0x6010)
      byte6 = static_cast<std::uint8_t>((p.hidden ? 0 : 1) | (p.notSaved ? 2 : 0) | (p.noFile ? 4 : 0));
    // Object in bits 0-15, byte 6 in bits 16-23, acquire kind in bits 24-31.
    return SdoAnswer::MakeValue(p.object | static_cast<std::uint32_t>(byte6) << 16 |
                                static_cast<std::uint32_t>(p.acquire) << 24);
  }

  SdoAnswer StoreCommands(const ControllerConfig& c, const SdoRequest& r) {
    if (r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kWriteOnly);
    // Both words store; not-saved parameters keep their old stored value, so a later end of
    // editing reverts them.
    if (r.index == 0x1010 && r.sub == 1 && (IsCommand(r, "save") || IsCommand(r, "REST"))) {
      for (Live& p : parameters_) {
        if (p.description.notSaved) continue;
        p.stored = p.value;
        p.storedTable = p.table;
      }
      SdoAnswer answer = SdoAnswer::MakeConfirm();
      // The confirmation goes out store_ms later.
      answer.delay = std::chrono::milliseconds(dictionary_.storeMilliseconds);
      return answer;
    }
    if (r.index == 0x1010 && r.sub == 127 && c.release < 101) return EndOfEditing(r);
    // Resets working and stored copies of every parameter, not-saved ones included.
    if (r.index == 0x1011 && r.sub == 1 && IsCommand(r, "load")) {
      for (Live& p : parameters_) {
        p.value = p.stored = p.description.defaultValue;
        p.table = p.storedTable = p.description.table;
      }
      return SdoAnswer::MakeConfirm();
    }
    // Subs 1 and 127 with an unknown command word abort as not transferred; other subs as missing.
    if (r.sub != 1 && r.sub != 127) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
  }

  SdoAnswer EndOfEditing(const SdoRequest& r) {
    if (r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kWriteOnly);
    for (Live& p : parameters_) {
      p.value = p.stored;
      p.table = p.storedTable;
    }
    return SdoAnswer::MakeConfirm();
  }

  SdoAnswer Parameter(const ControllerConfig& c, Live& live, const SdoRequest& r) {
    const SimParameter& p = live.description;
    if (r.IsUpload()) return Read(c, live, r);
    // Only subs 1 and 3 take writes; the other subs up to 16 are read-only, higher ones do not
    // exist.
    if (r.sub != 1 && r.sub != 3) return SdoAnswer::MakeAbort(r.sub <= 16 ? abort_code::kReadOnly : abort_code::kNoSubIndex);
    if (p.readOnly) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    const std::uint16_t value = r.Word4();
    if (IsTable(p)) {
      // A table write carries the value in bytes 4-5 and the element index in bytes 6-7; its limit
      // is tableMax, not min and max.
      const std::uint16_t element = static_cast<std::uint16_t>(r.data[6] | r.data[7] << 8);
      if (element >= live.table.size()) return SdoAnswer::MakeAbort(abort_code::kValueRange);
      if (value > p.tableMax) return SdoAnswer::MakeAbort(kValueTooHigh);
      live.table[element] = value;
      return SdoAnswer::MakeConfirm();
    }
    // An enumeration's value is a code index, so only the upper bound applies, with its own abort
    // code.
    if (p.kind == 4 || p.kind == 9) {
      if (value > p.max) return SdoAnswer::MakeAbort(abort_code::kValueRange);
    } else if (value > p.max) {
      return SdoAnswer::MakeAbort(kValueTooHigh);
    } else if (value < p.min) {
      return SdoAnswer::MakeAbort(kValueTooLow);
    }
    live.value = value;
    return SdoAnswer::MakeConfirm();
  }

  SdoAnswer Read(const ControllerConfig& c, Live& live, const SdoRequest& r) {
    const SimParameter& p = live.description;
    const bool older = c.release < 104;
    switch (r.sub) {
      case 1:
      case 2: {
        std::uint16_t value = live.value;
        if (IsTable(p)) {
          // A table read takes the element index from bytes 4-5 of the request.
          const std::uint16_t element = r.Word4();
          if (element >= live.table.size()) return SdoAnswer::MakeAbort(abort_code::kValueRange);
          value = live.table[element];
        }
        if (r.sub == 1) {
          // Below release 104 the top bits of byte 7 say the value is not kept.
          const std::uint32_t notSaved = older && p.notSaved ? 0xC0000000u : 0;
          return SdoAnswer::MakeValue(value | notSaved);
        }
        // Each read of a live input steps by one and wraps to min after max: with min 0 and max 2,
        // from 1 it reads 2, then 0.
        if (p.live) {
          live.input = static_cast<std::uint8_t>(live.input + 1 > p.max || live.input < p.min ? p.min : live.input + 1);
          return SdoAnswer::MakeValue(live.input);
        }
        return SdoAnswer::MakeValue(value);
      }
      case 10: return SdoAnswer::MakeText(p.name);
      case 11:
        // Kind 8 sends its full 16-bit max and no min; other kinds pack max and min into a byte
        // each, so menu 4, kind 2, max 100, min 0 gives 0x00640204.
        if (p.kind == 8)
          return SdoAnswer::MakeValue(p.menu | static_cast<std::uint32_t>(p.kind) << 8 | static_cast<std::uint32_t>(p.max) << 16);
        return SdoAnswer::MakeValue(p.menu | static_cast<std::uint32_t>(p.kind) << 8 |
                                    static_cast<std::uint32_t>(p.max & 0xFF) << 16 |
                                    static_cast<std::uint32_t>(p.min & 0xFF) << 24);
      case 12:
        return SdoAnswer::MakeValue(p.valueClass | static_cast<std::uint32_t>(p.unit) << 8 |
                                    static_cast<std::uint32_t>(p.scale) << 16);
      case 13: {
        // More than four codes go as text; fewer are packed with filler, so codes 2,3 give
        // 0x44440302.
        if (p.enumCodes.size() > 4) return SdoAnswer::MakeText(p.enumCodes);
        std::uint8_t codes[4] = {kValueCodeMissing, kValueCodeMissing, kValueCodeMissing, kValueCodeMissing};
        std::copy(p.enumCodes.begin(), p.enumCodes.end(), codes);
        return SdoAnswer::MakeValue(Chars(codes));
      }
      case 14: return SdoAnswer::MakeValue(static_cast<std::uint32_t>(p.min) << 16);
      // The default fills both halves.
      case 15: return SdoAnswer::MakeValue(p.defaultValue | static_cast<std::uint32_t>(p.defaultValue) << 16);
      case 16: return SdoAnswer::MakeValue(p.configuration);
      default: return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    }
  }

  ParameterDictionary dictionary_;
  std::vector<Live> parameters_;
};

}  // namespace

// Null when the controller description has no [parameters] section.
std::unique_ptr<SdoHandler> MakeParameterHandler(const ControllerConfig& config) {
  if (!config.parameters) return nullptr;
  return std::make_unique<ParameterHandler>(config);
}

}  // namespace sim
