/*
 * Runs the controller's calibration menu as a state machine with one request outstanding at a
 * time: it counts and lists the services, then starts, stops, polls and keys the one selected. The
 * reply hook on the receive thread stores values and sets ReplyReceived only for the pending
 * object and sub-index. ServiceManagerStep on the user-interface thread advances Step and passes
 * the chosen step to the send hook outside the lock. The request builder then rebuilds the frame
 * from the same record. FormShow must run first; button calls only set flags for the next step.
 */
#include "diagnostics/service/rmenu_model.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include "core/engine/reply_processor.h"

namespace rmenu {

namespace {

// These six key bits are shared by the key mask (enabled keys) and the key word (pressed keys).
constexpr std::uint16_t kKeyBits = 0x003F;
constexpr std::uint16_t kStartWord = 0x4000;
constexpr std::uint16_t kStopWord = 0x8000;
// This has the same value as kStopWord, but it is only ever read from keyMask.
constexpr std::uint16_t kTextsChanged = 0x8000;

// The one outstanding request: what answers it, and when it went out.
struct Pending {
  // Request sets this; TakeReply, a time-out give-up or a reset clears it. Timers reports it for
  // the time-out timer.
  bool waiting = false;
  unsigned step = 0;
  std::uint16_t object = 0;
  std::uint8_t sub = 0;
  std::uint32_t sentAt = 0;
  // Set by the single resend; a second time-out makes the menu not available.
  bool repeated = false;
};

struct Shared {
  RMenuManagerState manager;
  TRMenuServiceGUIData gui;
  TRMenuControlServices control;
  Pending pending;
  bool started = false;  // a service was started and not yet stopped
  bool closing = false;
  // Marks that the stop key word went out for a close, so its reply ends the close instead of
  // starting a status poll.
  bool stopSentForClose = false;
  std::uint32_t closeDeadline = 0;
  bool keyReleaseArmed = false;
  std::uint32_t keyReleaseAt = 0;
  bool ran = false;  // a step ran under the menu's operation since the window showed
};

std::mutex g_lock;  // guards g_shared; held briefly by the reply hook and the step
Shared g_shared;
MenuHooks g_hooks;  // user-interface thread only

// Every Due* below runs under g_lock.
bool Due(std::uint32_t now, std::uint32_t at) { return static_cast<std::int32_t>(now - at) >= 0; }

// Index 0 shows working, 1 not available and 2 select a calibration; any other index counts as 0.
// Dropping KeyToSend and KeySent discards any key word waiting to go out.
void ShowPlaceholders(Shared& s, int m) {
  static const char* const kTexts[3][4] = {
      {"Working...", "Working...", "Searching for", "calibrations..."},
      {"Not available!", "Not available!", "No calibrations", "available!"},
      {"None", "No calibration sel.", "Select a calibration", "then click Start"},
  };
  static const char* const kCaptions[6] = {"OK ", "ESC", "UP ", "DW ", " + ", " - "};
  const auto* texts = kTexts[m >= 0 && m <= 2 ? m : 0];
  s.gui.name = texts[0];
  s.gui.title = texts[1];
  s.gui.line1 = texts[2];
  s.gui.line2 = texts[3];
  for (std::size_t i = 0; i < 6; ++i) s.gui.keyCaptions[i] = kCaptions[i];
  // PlaceholdersSet keeps display refresh on at every later tick until the control word is
  // cleared.
  s.manager.control = static_cast<std::uint16_t>((s.manager.control | PlaceholdersSet) & ~(KeyToSend | KeySent));
}

// The object and sub-index that answer a step.
std::pair<std::uint16_t, std::uint8_t> Target(const Shared& s, unsigned step) {
  // Steps 0-2 read the list object and each entry's object; steps 3-7 address the selected
  // service. Example: with index 2, step 1 reads sub-index 7.
  const std::uint16_t sel = s.control.selected;
  switch (step) {
    case 0: return {kListObject, 4};
    case 1: return {kListObject, static_cast<std::uint8_t>(5 + s.manager.index)};
    case 2:
      // An index past the list gives object 0, which no entry ever matches in the reply hook.
      return {s.manager.index < s.manager.list.size() ? s.manager.list[s.manager.index].object : std::uint16_t{0}, 1};
    case 3: return {sel, 4};
    case 4: return {sel, 5};
    default: return {sel, static_cast<std::uint8_t>(step + 1)};  // 5, 6, 7 -> 6, 7, 8
  }
}

// This replaces whatever was pending, so a reply to the older request no longer moves the menu on.
void Request(Shared& s, unsigned step, std::uint32_t now, std::optional<unsigned>& out) {
  const auto [object, sub] = Target(s, step);
  s.pending = {true, step, object, sub, now, false};
  out = step;
}

bool TakeReply(Shared& s) {
  if (!(s.manager.control & ReplyReceived)) return false;
  s.manager.control &= static_cast<std::uint16_t>(~ReplyReceived);
  s.pending.waiting = false;
  return true;
}

bool TakeControl(Shared& s, std::uint16_t flag) {
  if (!(s.manager.control & flag)) return false;
  s.manager.control &= static_cast<std::uint16_t>(~flag);
  return true;
}

// The gui texts and the selected object are kept; closeDeadline is only read while closing.
void FinishClose(Shared& s) {
  // The next showing scans again; nothing goes out until then.
  s.manager.state = Idle;
  s.manager.control = 0;
  s.manager.view = 0;
  s.manager.list.clear();
  s.manager.list.shrink_to_fit();
  s.pending = {};
  s.started = false;
  s.closing = false;
  s.stopSentForClose = false;
  s.keyReleaseArmed = false;
  s.ran = false;
}

// After a status (or the third text): the key word when one waits, else the next status.
void AfterStatus(Shared& s, std::uint32_t now, std::optional<unsigned>& out) {
  // KeyToSend stays set, so the key word follows every later status until placeholders clear it.
  // KeySent lets ServiceManagerStep arm the release.
  if (s.manager.control & KeyToSend) {
    Request(s, 4, now, out);
    s.manager.control |= KeySent;
    s.manager.state = Control;
  } else {
    Request(s, 3, now, out);
    s.manager.state = WaitStatus;
  }
}

// Returns true when the close finished in this step.
bool Step(Shared& s, std::uint32_t now, std::optional<unsigned>& out) {
  auto& m = s.manager;
  // Due uses a signed difference, so this survives clock wrap. Example: sent at 1000 with no
  // reply, it is resent once at 3000; still nothing by 5000 and the menu becomes not available.
  if (s.pending.waiting && !(m.control & ReplyReceived) && Due(now, s.pending.sentAt + kReplyTimeoutMs)) {
    if (!s.pending.repeated) {
      // One repeat of the same request before giving up.
      s.pending.sentAt = now;
      s.pending.repeated = true;
      out = s.pending.step;
      // The resend uses the whole tick; the switch waits for the next tick.
      return false;
    }
    s.pending.waiting = false;
    m.state = NotAvailable;
  }
  // A close waits at most kStopWaitMs, and it ends at once when the controller stops answering.
  if (s.closing && (Due(now, s.closeDeadline) || m.state == NotAvailable)) {
    FinishClose(s);
    return true;
  }
  switch (m.state) {
    case Idle:
      if (TakeControl(s, ScanRequested)) {
        Request(s, 0, now, out);
        m.state = WaitCount;
      }
      break;
    case WaitCount:
      if (TakeReply(s)) {
        // The hook already clamped the count; zero services leave the menu not available.
        if (m.count > 0) {
          m.index = 0;
          m.list.assign(m.count, {});
          m.state = ReadIndex;
        } else {
          m.state = NotAvailable;
        }
      }
      break;
    case ReadIndex:
      // Each entry costs two requests: its object, then its name. Example with two services: steps
      // 0, 1, 2, 1, 2, then ListComplete.
      Request(s, 1, now, out);
      m.state = WaitIndex;
      break;
    case WaitIndex:
      if (TakeReply(s)) {
        Request(s, 2, now, out);
        m.state = ReadName;
      }
      break;
    case ReadName:
      if (TakeReply(s)) {
        if (m.index + 1u < m.list.size()) {
          ++m.index;
          m.state = ReadIndex;
        } else {
          m.index = 0;
          m.state = ListComplete;
        }
      }
      break;
    case ListComplete:
      // Nothing is pending here, so a stray flag is dropped. With every key disabled, Control
      // sends nothing until Start or Stop.
      m.control &= static_cast<std::uint16_t>(~ReplyReceived);
      m.view |= ListDone | ListToShow;
      s.gui.keyMask = 0;
      m.state = Control;
      break;
    case WaitStatus:
    case ReadTexts:
      if (!TakeReply(s)) break;
      if (m.control & (StartRequested | StopRequested)) {
        // Start or Stop pressed while polling: the key word goes next.
        m.state = Control;
      } else if (m.state == WaitStatus && (s.gui.keyMask & kTextsChanged)) {
        // A status with bit 15 set reads the three texts. The counter goes 0 to step 5, 1 to step
        // 6, 2 to step 7, and at 3 AfterStatus continues.
        m.textCounter = 0;
        Request(s, 5, now, out);
        m.state = ReadTexts;
        break;
      } else if (m.state == ReadTexts && ++m.textCounter < 3) {
        Request(s, 5 + m.textCounter, now, out);
        break;
      } else {
        AfterStatus(s, now, out);
        break;
      }
      // Only the Start/Stop branch falls through, so the key word goes out in this same tick.
      [[fallthrough]];
    case Control:
      if (TakeControl(s, StartRequested)) {
        // Pressed keys are kept; only the start and stop bits change.
        s.gui.keyWord = static_cast<std::uint16_t>((s.gui.keyWord | kStartWord) & ~kStopWord);
        s.started = true;
        Request(s, 4, now, out);
      } else if (TakeControl(s, StopRequested)) {
        s.gui.keyWord = static_cast<std::uint16_t>((s.gui.keyWord & ~kStartWord) | kStopWord);
        s.started = false;
        Request(s, 4, now, out);
        if (s.closing) s.stopSentForClose = true;
      } else if (TakeReply(s)) {
        // The reply to a stop sent for a close ends the close; any other key-word reply starts
        // status polling.
        if (s.closing && s.stopSentForClose) {
          FinishClose(s);
          return true;
        }
        Request(s, 3, now, out);
        m.state = WaitStatus;
      }
      break;
    default:
      // This branch handles any other state, NotAvailable included, on every tick. Pending key
      // words are dropped, and the window is told to show not available.
      m.control = 0;
      m.view = ShowNotAvailable | DisplayRefresh;
      break;
  }
  return false;
}

}  // namespace

// The frame is built from the current record, so a resend carries the current key word.
bool RMenuBuildSdoRequest(CanFrame& frame, unsigned step) {
  if (step > 7) return false;
  std::lock_guard lock(g_lock);
  const Shared& s = g_shared;
  if (step == 2 && s.manager.index >= s.manager.list.size()) return false;
  const auto [object, sub] = Target(s, step);
  // The bytes are the command, the object's low and high bytes, the sub-index, then four data
  // bytes.
  std::uint8_t data[8] = {0x43, static_cast<std::uint8_t>(object & 0xFF), static_cast<std::uint8_t>(object >> 8),
                          sub, 0, 0, 0, 0};
  // The key-word write changes the command and puts the key word, low byte first, in bytes 4 and
  // 5.
  if (step == 4) {
    data[0] = 0x22;
    data[4] = static_cast<std::uint8_t>(s.gui.keyWord & 0xFF);
    data[5] = static_cast<std::uint8_t>(s.gui.keyWord >> 8);
  }
  frame.length = 8;
  for (std::size_t i = 0; i < 8; ++i) frame.data[i] = data[i];
  return true;
}

bool RMenuHandleSdoReply(const SdoReplyRecord& record) {
  // A command with top bits 010 counts as an upload; 0x60 to 0x7F counts as a download reply.
  const bool upload = (record.command & 0xE0) == 0x40;
  const bool download = record.command >= 0x60 && record.command < 0x80;
  const std::uint16_t value = static_cast<std::uint16_t>(record.data[0] | (record.data[1] << 8));
  // The text ends at the record length, the data size or the first zero byte, whichever comes
  // first.
  auto text = [&record] {
    std::size_t n = 0;
    while (n < record.length && n < record.data.size() && record.data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(record.data.data()), n);
  };
  std::lock_guard lock(g_lock);
  Shared& s = g_shared;
  auto& m = s.manager;
  // Only the answer to the outstanding request moves the menu on; values are kept anyway.
  auto answered = [&] {
    // A late reply to an earlier request still stores its value but does not advance the step.
    if (s.pending.waiting && s.pending.object == record.index && s.pending.sub == record.subIndex) {
      s.manager.control |= ReplyReceived;
    }
  };
  if (record.index == kListObject) {
    if (!upload) return false;
    if (record.subIndex == 4) {
      // The clamp keeps 5 plus the last index within a byte sub-index.
      m.count = value < kMaxServices ? value : kMaxServices;
    } else if (record.subIndex > 4) {
      const std::size_t j = record.subIndex - 5u;
      if (j < m.list.size()) m.list[j].object = value;  // only inside the list
    }
    // Sub-indices below 4 are accepted but never answer.
    if (record.subIndex >= 4) answered();
    return true;
  }
  RMenuServiceEntry* entry = nullptr;
  // The first entry with this object wins; object 0 never matches.
  for (auto& e : m.list) {
    if (e.object != 0 && e.object == record.index) {
      entry = &e;
      break;
    }
  }
  if (!entry) return false;
  if (upload) {
    switch (record.subIndex) {
      case 1: entry->name = text(); break;
      case 4: s.gui.keyMask = value; break;
      case 6: s.gui.title = text(); break;
      case 7: s.gui.line1 = text(); break;
      case 8: s.gui.line2 = text(); break;
      // Other sub-indices are accepted, but they store and answer nothing.
      default: return true;
    }
    answered();
  } else if (download && record.subIndex == 5) {
    answered();
  }
  return true;
}

void SetMenuHooks(MenuHooks hooks) { g_hooks = std::move(hooks); }

// Everything from a former showing is cleared before a new scan is requested.
void FormShow() {
  std::lock_guard lock(g_lock);
  Shared& s = g_shared;
  FinishClose(s);
  s.manager.control = ScanRequested;
  ShowPlaceholders(s, 0);
}

void ServiceManagerStep(std::uint32_t nowMs) {
  // A missing ready hook counts as ready.
  if (g_hooks.ready && !g_hooks.ready()) {
    // Nothing may go out: a close that waits for its stop ends here, or it never would.
    bool closed = false;
    {
      std::lock_guard lock(g_lock);
      Shared& s = g_shared;
      if (s.closing) {
        FinishClose(s);
        closed = true;
      } else if (s.ran && s.manager.state != NotAvailable) {
        // The engine ended the operation under the menu (an abort, a lost
        // connection): nothing will answer, so say so instead of waiting.
        s.pending = {};
        s.manager.state = NotAvailable;
        s.manager.control = 0;
        s.manager.view = ShowNotAvailable | DisplayRefresh;
      }
    }
    if (closed && g_hooks.endOperation) g_hooks.endOperation();
    return;
  }
  std::optional<unsigned> out;
  bool closed = false;
  {
    std::lock_guard lock(g_lock);
    Shared& s = g_shared;
    // The operation has been granted, so losing it later is reported instead of waited out.
    s.ran = true;
    closed = Step(s, nowMs, out);
    if (s.manager.control & PlaceholdersSet) s.manager.view |= DisplayRefresh;
    // Armed once per press: the key word repeats after every status, which must not postpone the release.
    if ((s.manager.control & KeySent) && (s.gui.keyWord & kKeyBits) && !s.keyReleaseArmed) {
      s.manager.control &= static_cast<std::uint16_t>(~KeySent);
      s.keyReleaseArmed = true;
      // Start or stop alone arms nothing. Example: keys sent at 1000 are released at 1020, and the
      // next status is followed by a key word without them.
      s.keyReleaseAt = nowMs + kKeyReleaseMs;
    }
    if (s.keyReleaseArmed && Due(nowMs, s.keyReleaseAt)) {
      // The keys are released: the key word goes once more without them.
      s.keyReleaseArmed = false;
      s.gui.keyWord &= static_cast<std::uint16_t>(~kKeyBits);
      s.manager.control |= KeyToSend;
    }
  }
  // Sent outside the lock: the request builder takes it again.
  if (out && g_hooks.send) g_hooks.send(*out);
  if (closed && g_hooks.endOperation) g_hooks.endOperation();
}

std::optional<MenuScreen> RefreshServiceGui() {
  std::lock_guard lock(g_lock);
  Shared& s = g_shared;
  auto& m = s.manager;
  // DisplayRefresh is never cleared here, so once it is on every call builds a screen.
  if (!(m.view & DisplayRefresh)) return std::nullopt;
  MenuScreen screen;
  if (m.view & ListToShow) {
    m.view &= static_cast<std::uint16_t>(~ListToShow);
    // An empty list leaves rows unset, and the grid keeps what it had.
    if (!m.list.empty()) {
      ShowPlaceholders(s, 2);
      std::vector<std::string> rows;
      for (const auto& e : m.list) rows.push_back(e.name);
      screen.rows = std::move(rows);
    }
  } else if (m.view & ShowNotAvailable) {
    m.view &= static_cast<std::uint16_t>(~ShowNotAvailable);
    ShowPlaceholders(s, 1);
    screen.rows = std::vector<std::string>{s.gui.name};
    screen.gridEnabled = false;
  }
  screen.title = s.gui.title;
  screen.line1 = s.gui.line1;
  screen.line2 = s.gui.line2;
  screen.keyCaptions = s.gui.keyCaptions;
  // A key the status disables is also taken out of the key word. Example: mask 0x0005 enables keys
  // 0 and 2 and clears the other four bits.
  for (int i = 0; i < 6; ++i) {
    screen.keyEnabled[static_cast<std::size_t>(i)] = (s.gui.keyMask >> i) & 1;
    if (!screen.keyEnabled[static_cast<std::size_t>(i)]) s.gui.keyWord &= static_cast<std::uint16_t>(~(1u << i));
  }
  return screen;
}

void ShowServiceList(int placeholders) {
  std::lock_guard lock(g_lock);
  ShowPlaceholders(g_shared, placeholders);
}

bool SelectService(int row) {
  std::lock_guard lock(g_lock);
  Shared& s = g_shared;
  // Rows count only once the list is complete.
  if (!(s.manager.view & ListDone) || row < 0 || static_cast<std::size_t>(row) >= s.manager.list.size()) return false;
  const auto& entry = s.manager.list[static_cast<std::size_t>(row)];
  s.control.selected = entry.object;
  s.gui.name = entry.name;
  return true;
}

void StartService() {
  std::lock_guard lock(g_lock);
  auto& c = g_shared.manager.control;
  // Clearing scan, start and stop means the last of Start and Stop wins.
  c = static_cast<std::uint16_t>((c & ~0x7) | StartRequested);
}

void StopService() {
  std::lock_guard lock(g_lock);
  auto& c = g_shared.manager.control;
  c = static_cast<std::uint16_t>((c & ~0x7) | StopRequested);
}

// The release time is set when the key word goes out, not here.
void KeyUp(int key, std::uint32_t /*nowMs*/) {
  if (key < 0 || key > 5) return;
  std::lock_guard lock(g_lock);
  if (!((g_shared.gui.keyMask >> key) & 1)) return;  // a disabled key
  // Presses build up until the release clears all six bits.
  g_shared.gui.keyWord |= static_cast<std::uint16_t>(1u << key);
  g_shared.manager.control |= KeyToSend;
}

bool FormClose(std::uint32_t nowMs) {
  bool closed = false;
  {
    std::lock_guard lock(g_lock);
    Shared& s = g_shared;
    const auto state = s.manager.state;
    // A second close while one is running returns false.
    if (s.closing) return false;
    const bool canSend = !g_hooks.ready || g_hooks.ready();
    // Only a started service in a control or polling state is stopped first. Example: a close at
    // 10000 ends at the stop's reply, or at the first tick from 10500 on.
    if (canSend && s.started && (state == Control || state == WaitStatus || state == ReadTexts)) {
      // A running service is stopped before the operation is given back.
      s.closing = true;
      s.closeDeadline = nowMs + kStopWaitMs;
      s.manager.control = static_cast<std::uint16_t>((s.manager.control & ~0x7) | StopRequested);
    } else {
      FinishClose(s);
      closed = true;
    }
  }
  if (closed && g_hooks.endOperation) g_hooks.endOperation();
  return closed;
}

bool Closing() {
  std::lock_guard lock(g_lock);
  return g_shared.closing;
}

TimerNeeds Timers() {
  std::lock_guard lock(g_lock);
  // These two flags drive the time-out timer and the release timer.
  return {g_shared.pending.waiting, g_shared.keyReleaseArmed};
}

Snapshot Read() {
  std::lock_guard lock(g_lock);
  return {g_shared.manager, g_shared.gui, g_shared.control};
}

void ResetForTest() {
  {
    std::lock_guard lock(g_lock);
    g_shared = {};
  }
  // Hooks are reset outside the lock; they are used only on the user-interface thread.
  g_hooks = {};
}

}  // namespace rmenu
