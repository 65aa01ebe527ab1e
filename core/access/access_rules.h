#pragma once
// Access levels: the password evaluation of the password dialog, the level
// passwords of the selected customer profile, the handshake key the reply
// processor answers the controller's access handshake with, and the access
// rules that decide which commands the user may see and use. Plain data and
// decisions; the windows apply them to their controls.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/client_profiles.h"
#include "foundation/password_scramble.h"


// The highest level 1..5 whose handshake key is not 0; 0 when none is.
std::int32_t TopKeyLevelOf(const std::array<std::uint32_t, 6>& keys);

// The access state of the run: the client-connection window's copy of the
// selected profile and the password dialog's level.
struct SessionAccess {
  ClientProfile Profile;           // copy of the applied profile
  int AppliedProfile = -1;         // its row
  std::string CurrentAccessText;   // remote-protocol log-in text of the current level
  std::int32_t GrantedLevel = 0;   // the level never fallen below after an evaluation
  std::int32_t LastAccessLevel = -1;
  std::uint8_t LevelChanged = 0;
  std::uint8_t CacheUnlocked = 0;
  std::uint8_t TuningUnlocked = 0;  // motor autotuning unlocked by the tuning code
  std::uint8_t FirstProfileSelection = 1;
  std::uint8_t DownloadPasswordSet = 0;
  // Read by the reply processor on the receive thread.
  std::atomic<std::int32_t> AccessLevel{0};
  std::atomic<std::int32_t> TopKeyLevel{0};
  std::array<std::atomic<std::uint32_t>, 6> HandshakeKeys{};

  // Back to the state at program start.
  void Reset();
};

extern SessionAccess Access;

// Copies profile `index` into the state (steps of a profile selection before
// the configuration and language files are read).
void ApplyProfile(SessionAccess& access, const ProfileData& data, int index);

// Raises `level` by the profile's level passwords; true when `text` was one
// of them or the special password.
bool CheckPWDlevel(SessionAccess& access, std::string_view text, std::int32_t& level);

// Evaluates a typed password (the empty text at start-up). `tarvikMode` is
// the extended-access flag of the configuration; `storedPassword` the
// scrambled user password. The caller applies the access rules afterwards.
bool EvaluatePassword(SessionAccess& access, const AccessCodes& codes, std::string_view text,
                      const std::string& storedPassword, std::uint8_t& tarvikMode);
// Marks a level change for the connection engine (after the rules applied).
void NoteLevelChange(SessionAccess& access);

// The handshake key of the current level; safe on any thread.
std::uint32_t GetPGL(const SessionAccess& access);

// What the access rules decide for one level, access row and state.
struct MenuAccessPair {
  bool shown = false;
  bool editable = false;
};

struct AccessDecision {
  bool eepromFunction = false;      // enabled and visible
  bool restoreDefaults = false;     // "Restore Default Parameters", enabled and visible
  bool remoteMenu = false;          // toolbar RMenu
  bool customerDefaults = false;    // customer defaults allowed
  bool eepRange = false;
  bool motorAcq = false;
  bool sensAcq = false;
  bool ramFunction = false;         // visible and enabled
  bool programVaccEnabled = false;
  bool programVaccVisible = false;
  bool canControl = false;
  bool downloadDefault = false;
  bool pdoMapping = false;
  std::array<MenuAccessPair, 15> menus{};
  bool anyMenuEditable = false;
  bool memoryRestoreStore = false;  // parameter window "Restore" and "Store" items
  bool storeButton = false;         // parameter window "&Store" button
  bool swDownload = false;
  bool extendedItems = false;       // "Receive ALL EXT", "Save PAR EXT", "Save ALL EXT"
  bool receiveParExt = false;
  bool cacheAndFreeze = false;      // "&Receive Cache" and "&Freeze"
  bool fluxMap = false;             // also the tester's "Load Xml" and "RemoteControl"
  bool backToBack = false;          // also "Client" and ReplyTrace
  bool extras = false;              // the Extras menu (second hour meter), shown and enabled
  bool checkForUpdates = false;     // Help "Check For Updates"
  bool password = false;            // Password1Button, "Enter Password", "Change Password"
  bool parameter = false;
  bool open = false;
  bool followsOpen = false;         // the parameter window's "Open" takes `open`
  bool txFile = false;
  bool save = false;
  bool logbookClear = false;
  bool testerRecord = false;        // "Start Rec.", "Stop Rec.", "&Advanced"
};

AccessDecision DecideAccess(std::int32_t level, const AccessRow& row, int selectedRow, std::int32_t grantedLevel,
                            bool tarvikMode, bool cacheUnlocked, bool sdoSession);

// What the access rules leave for the windows built elsewhere to read.
extern std::array<MenuAccessPair, 15> MenuAccess;  // per parameter menu: tab shown, values editable
extern std::uint8_t AnyMenuEditable;
extern std::uint8_t CustomerDefaultsAllowed;  // the customer defaults window may be used
// Whether the controller speaks the SDO dialect; the connection engine sets
// it. Empty: no SDO session.
extern bool (*SdoSessionQuery)();
