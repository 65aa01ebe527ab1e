/*
 * Keeps the run's access state in one global SessionAccess and turns typed passwords and profiles
 * into an access level and a handshake key. ApplyProfile copies the selected profile and its keys.
 * EvaluatePassword checks the fixed codes and then the profile's level passwords through
 * CheckPWDlevel, storing the result in AccessLevel, which NoteLevelChange then compares with the
 * last level. GetPGL may run on another thread and reads only atomics whose publication order
 * ApplyProfile sets. DecideAccess is a pure mapping from level, access row and flags to command
 * states, and the globals at the end hold rule results for other windows.
 */
#include "core/access/access_rules.h"

#include <string>

#include "foundation/secret_wipe.h"

SessionAccess Access;

void SessionAccess::Reset() {
  Profile = ClientProfile{};
  AppliedProfile = -1;
  CurrentAccessText.clear();
  GrantedLevel = 0;
  LastAccessLevel = -1;
  LevelChanged = 0;
  CacheUnlocked = 0;
  TuningUnlocked = 0;
  FirstProfileSelection = 1;
  DownloadPasswordSet = 0;
  AccessLevel = 0;
  TopKeyLevel = 0;
  // Each key is zeroed by atomic store, so TopKeyLevel 0 and key 0 agree.
  for (auto& key : HandshakeKeys) key = 0;
}

std::int32_t TopKeyLevelOf(const std::array<std::uint32_t, 6>& keys) {
  // Key 0 is never examined: a profile whose keys 1..5 are all 0 gives level 0, and GetPGL then
  // answers with key 0.
  for (std::int32_t i = 5; i >= 1; --i)
    if (keys[static_cast<std::size_t>(i)] != 0) return i;
  return 0;
}

void ApplyProfile(SessionAccess& access, const ProfileData& data, int index) {
  // at() throws std::out_of_range for an index outside the table.
  const ClientProfile& p = data.ClientProfileTable.at(static_cast<std::size_t>(index));
  access.Profile = p;
  access.AppliedProfile = index;
  access.CurrentAccessText = p.AccessTextLow;
  access.DownloadPasswordSet = p.DownloadPassword != kNoPassword ? 1 : 0;
  // GrantedLevel is taken from the profile only while FirstProfileSelection is set.
  if (access.FirstProfileSelection) access.GrantedLevel = p.InitialLevel;
  for (std::size_t i = 0; i < 6; ++i) access.HandshakeKeys[i].store(p.HandshakeKeys[i], std::memory_order_relaxed);
  // The keys are stored before this release store, so a thread that acquires TopKeyLevel in GetPGL
  // sees the keys of the same profile.
  access.TopKeyLevel.store(TopKeyLevelOf(p.HandshakeKeys), std::memory_order_release);
}

bool CheckPWDlevel(SessionAccess& access, std::string_view text, std::int32_t& level) {
  bool ok = false;
  // Starting from GrantedLevel means an evaluation never drops below it.
  if (level < access.GrantedLevel) level = access.GrantedLevel;
  const ClientProfile& p = access.Profile;
  struct Step {
    const std::string& password;
    std::int32_t level;
    const std::string& accessText;
  };
  const Step steps[] = {{p.Password4, 4, p.AccessText4}, {p.Password3, 3, p.AccessText3}, {p.Password2, 2, p.AccessText2}};
  for (const Step& step : steps) {
    // Steps run from level 4 down and only raise the level, so when one text equals several
    // passwords, the highest level and its access text win. The kNoPassword check keeps an unset
    // password from matching.
    if (text == step.password && level < step.level && step.password != kNoPassword) {
      level = step.level;
      access.CurrentAccessText = step.accessText;
      ok = true;
    }
  }
  if (text == p.SpecialPassword && p.SpecialPassword != kNoPassword) {
    access.CacheUnlocked = 1;
    ok = true;
  }
  return ok;
}

bool EvaluatePassword(SessionAccess& access, const AccessCodes& codes, std::string_view text,
                      const std::string& storedPassword, std::uint8_t& tarvikMode) {
  bool ok = false;
  std::string user = Scodifica(storedPassword);
  if (user.empty()) user = codes.DefaultPassword;
  std::int32_t level = access.AccessLevel.load();
  // Once tarvikMode is set, every later evaluation, even of the empty start-up text, grants the
  // top key level and the tuning unlock.
  if (text == codes.MakerCode || tarvikMode) {
    tarvikMode = 1;
    level = access.TopKeyLevel.load();
    ok = true;
  }
  if (text == codes.TuningCode || tarvikMode) {
    access.TuningUnlocked = 1;
    ok = true;
  }
  if (text == codes.ServiceCode) ok = true;
  if (CheckPWDlevel(access, text, level)) ok = true;
  if (access.Profile.AcceptUserPassword && (text == codes.DefaultPassword || text == user)) ok = true;
  foundation::WipeSecret(user);  // unscrambled: not left in freed memory
  // Any accepted text yields at least level 1; a rejected text stores the level unchanged, apart
  // from a raise to GrantedLevel.
  if (ok && level <= 0) level = 1;
  access.AccessLevel.store(level, std::memory_order_release);
  return ok;
}

void NoteLevelChange(SessionAccess& access) {
  const std::int32_t level = access.AccessLevel.load();
  if (level != access.LastAccessLevel) {
    access.LastAccessLevel = level;
    access.LevelChanged = 1;
  }
}

std::uint32_t GetPGL(const SessionAccess& access) {
  const std::int32_t top = access.TopKeyLevel.load(std::memory_order_acquire);
  std::int32_t level = access.AccessLevel.load(std::memory_order_acquire);
  // Clamping to 0..TopKeyLevel, which is at most 5, keeps the index inside the six keys.
  if (level > top) level = top;
  if (level < 0) level = 0;
  return access.HandshakeKeys[static_cast<std::size_t>(level)].load(std::memory_order_relaxed);
}

AccessDecision DecideAccess(std::int32_t L, const AccessRow& r, int selectedRow, std::int32_t grantedLevel,
                            bool tarvikMode, bool cacheUnlocked, bool sdoSession) {
  const bool X = grantedLevel >= 5 || tarvikMode;
  // Columns 7 and 12..15 hold two levels in one byte; for example, r[7] = 0x31 at L = 2 makes the
  // program item visible (2 >= 1) but not enabled (2 < 3).
  auto low = [&](int column) { return r[static_cast<std::size_t>(column)] & 0xF; };
  auto high = [&](int column) { return (r[static_cast<std::size_t>(column)] >> 4) & 0xF; };
  auto at = [&](int column) { return L >= r[static_cast<std::size_t>(column)]; };
  AccessDecision d;
  d.eepromFunction = at(0);
  d.restoreDefaults = at(1);
  d.remoteMenu = at(10);
  d.customerDefaults = at(2);
  d.eepRange = at(3);
  d.motorAcq = at(4);
  d.sensAcq = at(5);
  d.ramFunction = at(6);
  d.programVaccEnabled = L >= high(7);
  d.programVaccVisible = L >= low(7);
  d.canControl = at(8);
  d.downloadDefault = at(9);
  d.pdoMapping = at(11) || tarvikMode;
  // All 15 menus first take column 12, then menus 4..6 are overwritten from columns 13..15.
  for (auto& menu : d.menus) menu = {L >= low(12), L >= high(12)};
  for (int m = 4; m <= 6; ++m) d.menus[static_cast<std::size_t>(m)] = {L >= low(9 + m), L >= high(9 + m)};
  for (const auto& menu : d.menus) d.anyMenuEditable = d.anyMenuEditable || menu.editable;
  d.memoryRestoreStore = L >= 1;
  d.storeButton = d.anyMenuEditable;
  d.swDownload = at(17);
  d.extendedItems = X;
  d.receiveParExt = X && !sdoSession;
  d.cacheAndFreeze = X || cacheUnlocked;
  d.fluxMap = X;
  // The bench, the trace replay and the profile list are for the top level,
  // whether the start-up profile grants it or a code typed later reaches it.
  d.backToBack = grantedLevel >= 5 || L >= 5;
  // Nothing else would ever offer these two; extended access does.
  d.extras = X;
  d.checkForUpdates = X;
  d.password = X || at(16);
  d.parameter = X || at(19);
  d.open = X || at(20);
  // followsOpen depends only on the selected row, not on the level.
  d.followsOpen = selectedRow == kOpenFollowsProfile;
  d.txFile = at(18);
  d.save = X || at(21);
  d.logbookClear = X || at(22);
  d.testerRecord = X || at(23);
  return d;
}

// Zero-initialized, so nothing is shown or allowed until the rules are applied.
std::array<MenuAccessPair, 15> MenuAccess{};
std::uint8_t AnyMenuEditable = 0;
std::uint8_t CustomerDefaultsAllowed = 0;
bool (*SdoSessionQuery)() = nullptr;
