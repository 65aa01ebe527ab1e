// Password evaluation, level passwords, handshake keys and the access rules.

#include "core/access/access_rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "foundation/secret_wipe.h"
#include "tests/support/process_memory.h"

namespace {

// Every profile in TestData is this one. Keys sit at levels 0 to 5, and the highest non-zero key
// above level 0 is at 3, the level the maker code gives below. A DownloadPassword of "NONE" leaves
// DownloadPasswordSet at 0.
ClientProfile TestProfile() {
  ClientProfile p;
  p.ProfileName = "ACME";
  p.AccessTextLow = "LOW";
  p.AccessText2 = "T2";
  p.AccessText3 = "T3";
  p.AccessText4 = "T4";
  p.AcceptUserPassword = 1;
  p.Password2 = "pw2";
  p.Password3 = "pw3";
  p.Password4 = "pw4";
  p.SpecialPassword = "special";
  p.HandshakeKeys = {0x10, 0x11, 0x12, 0x13, 0, 0};
  p.DownloadPassword = "NONE";
  p.InitialLevel = 0;
  return p;
}

AccessCodes TestCodes() {
  // In the cases below, the first four act as the maker code, tuning code, service code and
  // default password. The user password is passed separately, scrambled.
  return {"MAKERX", "TUNEX", "SRV01", "DEFPW7", {0x11, 0x22, 0x33, 0x44}, "TSTW", "", std::nullopt};
}

ProfileData TestData() {
  ProfileData data;
  // Filling every row lets a test apply any profile index, such as 27 or 5.
  for (ClientProfile& p : data.ClientProfileTable) p = TestProfile();
  data.Codes = TestCodes();
  return data;
}

TEST(Scramble, KnownValueAndRoundTrip) {
  // "AB": A(65) odd -> 61, B(66) even -> 68; then +1 / -1.
  EXPECT_EQ(Codifica("AB"), std::string("\x3E\x43"));
  // The expected 0x3E and 0x43 above are 62 = 61 + 1 and 67 = 68 - 1.
  EXPECT_EQ(Codifica(""), "");
  std::string all;
  // Every byte value, once and twice in a row, must survive Codifica and then Scodifica, so no two
  // bytes may scramble alike.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const std::string& t : {std::string("DEFPW7"), std::string("Ab;=\xE9\xFF"), all, all + all})
    EXPECT_EQ(Scodifica(Codifica(t)), t);
}

TEST(TopKeyLevel, HighestNonZeroKey) {
  // The result is the index of the highest non-zero key from 1 to 5, or 0 when there is none.
  EXPECT_EQ(TopKeyLevelOf({0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(TopKeyLevelOf({9, 0, 0, 0, 0, 0}), 0);  // level 0's key does not count
  EXPECT_EQ(TopKeyLevelOf({0, 1, 0, 3, 0, 0}), 3);
  EXPECT_EQ(TopKeyLevelOf({0, 0, 0, 0, 0, 1}), 5);
}

// Describes one call of EvaluatePassword: the granted level, current level and tarvik before the
// call, the stored and typed texts, then the expected result, level, access text and tarvik.
struct EvalCase {
  const char* what;
  std::int32_t granted;
  std::int32_t levelBefore;
  std::uint8_t tarvikBefore;
  std::string stored;  // unscrambled user password, "" for none
  std::string typed;
  bool ok;
  std::int32_t levelAfter;
  std::string accessText;
  std::uint8_t tarvikAfter;
};

TEST(EvaluatePassword, Cases) {
  // Typing nothing raises the level to the granted one yet returns false. A level password lifts
  // the level and sets its text, but never lowers the level. From level 0, the default, stored,
  // service and tuning passwords give level 1, and the special password gives at least 1. The
  // maker code gives the top key level, 3, and sets tarvik, after which any text succeeds.
  const std::vector<EvalCase> cases = {
      {"empty text at start", 0, 0, 0, "", "", false, 0, "LOW", 0},
      {"empty text raises to the granted level", 2, 0, 0, "", "", false, 2, "LOW", 0},
      {"wrong password at granted 2", 2, 2, 0, "", "nope", false, 2, "LOW", 0},
      {"level-2 password", 0, 0, 0, "", "pw2", true, 2, "T2", 0},
      {"level-4 password", 0, 1, 0, "", "pw4", true, 4, "T4", 0},
      {"level-3 password at level 4 changes nothing", 0, 4, 0, "", "pw3", false, 4, "LOW", 0},
      {"default password gives level 1", 0, 0, 0, "", "DEFPW7", true, 1, "LOW", 0},
      {"default password works beside a stored one", 0, 0, 0, "mine", "DEFPW7", true, 1, "LOW", 0},
      {"stored user password", 0, 0, 0, "mine", "mine", true, 1, "LOW", 0},
      {"special password from 0 gives 1", 0, 0, 0, "", "special", true, 1, "LOW", 0},
      {"special password keeps level 3", 0, 3, 0, "", "special", true, 3, "LOW", 0},
      {"service code", 0, 0, 0, "", "SRV01", true, 1, "LOW", 0},
      {"tuning code", 0, 0, 0, "", "TUNEX", true, 1, "LOW", 0},
      {"maker code gives the top key level and extended access", 0, 0, 0, "", "MAKERX", true, 3, "LOW", 1},
      {"extended access: every text succeeds", 0, 1, 1, "", "", true, 3, "LOW", 1},
      {"case matters", 0, 0, 0, "", "PW2", false, 0, "LOW", 0},
  };
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.what);
    SessionAccess access;
    // ApplyProfile sets the texts and passwords from profile 27 first. Granted and current levels
    // are overwritten afterwards, so each case starts where it says.
    ApplyProfile(access, TestData(), 27);
    access.GrantedLevel = c.granted;
    access.AccessLevel = c.levelBefore;
    std::uint8_t tarvik = c.tarvikBefore;
    // EvaluatePassword takes the stored user password scrambled, as Codifica gives it.
    const std::string stored = c.stored.empty() ? std::string() : Codifica(c.stored);
    EXPECT_EQ(EvaluatePassword(access, TestCodes(), c.typed, stored, tarvik), c.ok);
    EXPECT_EQ(access.AccessLevel.load(), c.levelAfter);
    EXPECT_EQ(access.CurrentAccessText, c.accessText);
    EXPECT_EQ(tarvik, c.tarvikAfter);
  }
}

// Judging a password unscrambles the stored user password; that copy is
// overwritten before it is freed. The search looks at freed memory as it
// lies: the C library's allocator writes its own records over the first 16
// bytes of a freed block (a sanitizer's over fewer), so the longer password
// shows a copy left unwiped in every build, the shorter one under the
// address and thread sanitizers.
TEST(EvaluatePassword, LeavesNoUnscrambledCopyOfTheUserPassword) {
  // Pieces of 8 characters in order, one every 1 to 64 bytes; each password
  // is distinct characters made up here, so no piece is there by chance.
  constexpr std::size_t kPiece = 8;
  struct Case {
    const char* what;
    const char* user;
    const char* typed;
    bool ok;
  } cases[] = {
      {"as long as the change dialog takes, typed", "UQ7ZK3XWM9TB2VPJ", "UQ7ZK3XWM9TB2VPJ", true},
      {"as long as the change dialog takes, wrong", "RW4QZ8KTX2MB7VJP", "nope", false},
      {"a longer one from an edited file, typed", "A7KQ2ZXW9MPT4VBJ3RNC8YHD5LFG6SEU",
       "A7KQ2ZXW9MPT4VBJ3RNC8YHD5LFG6SEU", true},
      {"a longer one from an edited file, wrong", "H3QZ7KWX2MPT9VBJ4RNC8YAD5LFG6SEU", "nope", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionAccess access;
    ApplyProfile(access, TestData(), 27);
    std::uint8_t tarvik = 0;
    std::string stored = Codifica(c.user);
    // A piece left over from an earlier case would be counted here, so the search must start at
    // zero.
    ASSERT_EQ(test::CountCodePieces(c.user, kPiece).count, 0u) << "no stale copy to hide a new one";
    {
      // A copy made on purpose must be found, which shows the search can see one. It is wiped
      // before the real check.
      std::string probe = Scodifica(stored);
      ASSERT_GT(test::CountCodePieces(c.user, kPiece).count, 0u) << "the search finds an unscrambled copy";
      foundation::WipeSecret(probe);
    }
    EXPECT_EQ(EvaluatePassword(access, TestCodes(), c.typed, stored, tarvik), c.ok);
    // After EvaluatePassword returns, no piece of the unscrambled password may remain in the
    // searched memory, whether the password matched or not.
    const test::CodePieces left = test::CountCodePieces(c.user, kPiece);
    EXPECT_EQ(left.count, 0u) << left.Describe();
    foundation::WipeSecret(stored);
  }
}

TEST(EvaluatePassword, FlagsAndLevelChange) {
  SessionAccess access;
  ProfileData data = TestData();
  // With user passwords refused, the default password fails too. "NONE" marks a level without a
  // password and is never accepted as one.
  data.ClientProfileTable[27].AcceptUserPassword = 0;
  data.ClientProfileTable[27].Password2 = "NONE";
  ApplyProfile(access, data, 27);
  std::uint8_t tarvik = 0;
  // Not accepted: the user password, and "NONE" typed for a level without one.
  EXPECT_FALSE(EvaluatePassword(access, TestCodes(), "DEFPW7", "", tarvik));
  EXPECT_FALSE(EvaluatePassword(access, TestCodes(), "NONE", "", tarvik));
  // NoteLevelChange compares the level with the last one it noted, -1 at the start, and sets
  // LevelChanged to 1 when they differ. The caller clears the flag.
  NoteLevelChange(access);
  EXPECT_EQ(access.LevelChanged, 1);  // from -1 to 0
  access.LevelChanged = 0;
  // The level is still 0, so nothing changed and the flag stays 0.
  NoteLevelChange(access);
  EXPECT_EQ(access.LevelChanged, 0);
  // The special password also sets CacheUnlocked, and the tuning code sets TuningUnlocked.
  EXPECT_TRUE(EvaluatePassword(access, TestCodes(), "special", "", tarvik));
  EXPECT_EQ(access.CacheUnlocked, 1);
  EXPECT_TRUE(EvaluatePassword(access, TestCodes(), "TUNEX", "", tarvik));
  EXPECT_EQ(access.TuningUnlocked, 1);
}

TEST(EvaluatePassword, MakerCodeWithoutKeysEndsAtLevelOne) {
  ProfileData data = TestData();
  data.ClientProfileTable[27].HandshakeKeys = {};
  SessionAccess access;
  ApplyProfile(access, data, 27);
  std::uint8_t tarvik = 0;
  // The maker code still succeeds. With no key above level 0, the top key level is 0 and the level
  // ends at 1.
  EXPECT_TRUE(EvaluatePassword(access, TestCodes(), "MAKERX", "", tarvik));
  EXPECT_EQ(access.TopKeyLevel.load(), 0);
  EXPECT_EQ(access.AccessLevel.load(), 1);
}

TEST(ApplyProfile, GrantedLevelOnlyAtFirstSelection) {
  ProfileData data = TestData();
  data.ClientProfileTable[27].InitialLevel = 3;
  data.ClientProfileTable[5].InitialLevel = 5;
  // Any download password other than "NONE" sets DownloadPasswordSet.
  data.ClientProfileTable[5].DownloadPassword = "dl";
  SessionAccess access;
  ApplyProfile(access, data, 27);
  EXPECT_EQ(access.GrantedLevel, 3);
  EXPECT_EQ(access.DownloadPasswordSet, 0);
  // GrantedLevel is taken from InitialLevel only while FirstProfileSelection is set. Later
  // selections still update the download-password flag and AppliedProfile.
  access.FirstProfileSelection = 0;
  ApplyProfile(access, data, 5);
  EXPECT_EQ(access.GrantedLevel, 3);
  EXPECT_EQ(access.DownloadPasswordSet, 1);
  EXPECT_EQ(access.AppliedProfile, 5);
}

TEST(GetPGL, KeyOfTheSmallerOfLevelAndTopKeyLevel) {
  SessionAccess access;
  ProfileData data = TestData();
  data.ClientProfileTable[27].HandshakeKeys = {0xA0, 0xA1, 0xA2, 0, 0, 0};
  ApplyProfile(access, data, 27);
  struct Case {
    std::int32_t level;
    std::uint32_t key;
  };
  // The top key level is 2 here, so levels 4 and 5 get the level-2 key. Level 0 gets its own key,
  // even though that key does not count toward the top level.
  for (const Case& c : std::vector<Case>{{0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {4, 0xA2}, {5, 0xA2}}) {
    access.AccessLevel = c.level;
    EXPECT_EQ(GetPGL(access), c.key) << c.level;
  }
}

// Every column gets one value, so each test sets only the columns it studies.
AccessRow Row(std::int32_t all) {
  AccessRow r;
  r.fill(all);
  return r;
}

TEST(DecideAccess, ColumnsAgainstLevel) {
  AccessRow r = Row(2);
  r[7] = 0x31;   // visible from 1, enabled from 3
  r[12] = 0x21;  // every menu: shown from 1, editable from 2
  r[13] = 0x43;  // menu 4: shown from 3, editable from 4
  // As the table expects, columns 13 to 15 govern menus 4, 5 and 6 in turn. The 0x00 leaves menu 5
  // editable at every level, and 0x55 shows menu 6 only from level 5.
  r[14] = 0x00;
  r[15] = 0x55;
  struct Case {
    std::int32_t level;
    bool eeprom, vaccVisible, vaccEnabled, menu0Shown, menu0Edit, menu4Shown, menu4Edit, menu5Edit, menu6Shown;
  };
  // With the other columns at 2, eepromFunction holds from level 2. Memory restore and store need
  // level 1, and menu 14 follows the every-menu column, like menu 0.
  const std::vector<Case> cases = {
      {0, false, false, false, false, false, false, false, true, false},
      {1, false, true, false, true, false, false, false, true, false},
      {2, true, true, false, true, true, false, false, true, false},
      {3, true, true, true, true, true, true, false, true, false},
      {5, true, true, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const AccessDecision d = DecideAccess(c.level, r, 27, 0, false, false, false);
    EXPECT_EQ(d.eepromFunction, c.eeprom);
    EXPECT_EQ(d.programVaccVisible, c.vaccVisible);
    EXPECT_EQ(d.programVaccEnabled, c.vaccEnabled);
    EXPECT_EQ(d.menus[0].shown, c.menu0Shown);
    EXPECT_EQ(d.menus[0].editable, c.menu0Edit);
    EXPECT_EQ(d.menus[4].shown, c.menu4Shown);
    EXPECT_EQ(d.menus[4].editable, c.menu4Edit);
    EXPECT_EQ(d.menus[5].editable, c.menu5Edit);
    EXPECT_EQ(d.menus[6].shown, c.menu6Shown);
    EXPECT_EQ(d.menus[14].shown, c.menu0Shown);
    EXPECT_EQ(d.anyMenuEditable, c.menu5Edit || c.menu0Edit);
    EXPECT_EQ(d.storeButton, d.anyMenuEditable);
    EXPECT_EQ(d.memoryRestoreStore, c.level >= 1);
  }
}

TEST(DecideAccess, ExtendedAccessAndSpecialRows) {
  const AccessRow r = Row(5);
  struct Case {
    const char* what;
    std::int32_t level, granted;
    bool tarvik, cache, sdo;
    bool X, pdo, backToBack, receiveParExt, cacheFreeze, password;
  };
  // With every column at 5, plain level 4 gets none of these items. Granted level 5 gives the
  // extended set and backToBack, and an SDO session then loses receiveParExt. tarvik gives the
  // extended set plus PDO mapping but not backToBack, and an unlocked cache gives only
  // cacheAndFreeze.
  const std::vector<Case> cases = {
      {"plain level 4", 4, 0, false, false, false, false, false, false, false, false, false},
      {"granted 5", 4, 5, false, false, false, true, false, true, true, true, true},
      {"granted 5 in an SDO session", 4, 5, false, false, true, true, false, true, false, true, true},
      {"extended access from the maker code", 0, 0, true, false, false, true, true, false, true, true, true},
      {"cache unlocked", 0, 0, false, true, false, false, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccessDecision d = DecideAccess(c.level, r, 0, c.granted, c.tarvik, c.cache, c.sdo);
    EXPECT_EQ(d.extendedItems, c.X);
    EXPECT_EQ(d.fluxMap, c.X);
    EXPECT_EQ(d.parameter, c.X);
    EXPECT_EQ(d.open, c.X);
    EXPECT_EQ(d.save, c.X);
    EXPECT_EQ(d.logbookClear, c.X);
    EXPECT_EQ(d.testerRecord, c.X);
    EXPECT_EQ(d.pdoMapping, c.pdo);
    EXPECT_EQ(d.backToBack, c.backToBack);
    EXPECT_EQ(d.extras, c.X);
    EXPECT_EQ(d.checkForUpdates, c.X);
    EXPECT_EQ(d.receiveParExt, c.receiveParExt);
    EXPECT_EQ(d.cacheAndFreeze, c.cacheFreeze);
    EXPECT_EQ(d.password, c.password);
    EXPECT_FALSE(d.txFile);  // no extended override
    EXPECT_FALSE(d.swDownload);
  }
  // The top level typed in reaches the bench without extended access.
  const AccessDecision top = DecideAccess(5, r, 0, 0, false, false, false);
  // Level 5 typed in reaches backToBack through the rows, but extras and update checks need
  // granted level 5 or tarvik.
  EXPECT_TRUE(top.backToBack);
  EXPECT_FALSE(top.extras);
  EXPECT_FALSE(top.checkForUpdates);
  // followsOpen is set for the kOpenFollowsProfile value of the third argument, and not for 22.
  EXPECT_TRUE(DecideAccess(0, r, kOpenFollowsProfile, 0, false, false, false).followsOpen);
  EXPECT_FALSE(DecideAccess(0, r, 22, 0, false, false, false).followsOpen);
}

}  // namespace
