// The remote protocol's parameter operations reply by reply: the list read
// with its count and menu sizes, writing with the enumeration walk, Memory
// Restore, storing, and sending and verifying a parameter file.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_parameters.h"
#include "core/remote/remote_transport.h"
#include "foundation/file_params.h"
#include "foundation/name_tables.h"
#include "core/engine/param_form_commands.h"
#include "tests/core/remote/remote_fixture.h"

namespace {

class RemoteParameters : public test::RemoteByHand {
 protected:
  void SetUp() override {
    RemoteByHand::SetUp();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    MenuParameterCount.fill(255);
    MenuPresent.fill(0);
    ParameterCount = 0;
    ControllerConnected.store(1);
    ParameterView& v = ParameterViewHooks();
    v.KoPulsanti = [this] { ++buttonsOff; };
    v.CommLabel = [this](const std::string& t) { commLabel = t; };
    v.ParamBar = [this](int position, int max) {
      barPosition = position;
      barMax = max;
    };
    v.ScriviParametri = [this](bool) { ++gridsBuilt; };
    v.RefreshParamRow = [this](std::int32_t record) { refreshed.push_back(record); };
    v.FileMarkCellError = [this](int row) { marked.push_back(row); };
    v.FileCommLabel = [this](const std::string& t) { fileLabel = t; };
    EngineViewHooks().MessageWindow = [this](const std::string& t, const std::string&) { messages.push_back(t); };
    RemoteParameterView& p = RemoteParameterViewHooks();
    p.ConfirmWarning = [this](const std::string& text, const std::string&) {
      asked.push_back(text);
      return answerOk;
    };
    p.CloseParameterWindow = [this] { ++windowClosed; };
  }

  void TearDown() override {
    ReleaseFileParams();
    FileLoaded = 0;
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    CancellaParametri();
    MenuParameterCount.fill(255);
    ParameterCount = 0;
    RemoteByHand::TearDown();
  }

  // The idle state takes operation `op` at the next status reply.
  void Begin(OperationCode op) {
    RemoteState = remote::kRemoteIdle;
    CurrentOperation.store(op);
    ReplyData("000000");
  }
  // The reply to a parked request's "O": the request itself is then pending.
  std::string AfterO() {
    EXPECT_EQ(PendingPayload(), "O");
    EXPECT_EQ(RemoteState, remote::kRemoteParked);
    ReplyData("00");
    return PendingPayload();
  }
  // Replies to the count and six menu sizes: the "O" before each size question
  // is answered on the way. Returns the requests, in order.
  std::vector<std::string> AnswerSizes(const std::string& count, const std::array<std::string, 6>& sizes) {
    std::vector<std::string> requests{PendingPayload()};
    ReplyData(count);
    for (const std::string& size : sizes) {
      requests.push_back(AfterO());
      ReplyData(size);
    }
    return requests;
  }
  const ParameterRecord& Record(std::size_t i) { return ParameterList.at(i); }
  // The walk of record 0's combo box (value 1, largest value 2) loses the
  // reply to its write of 1: the controller holds 1 or 2, the program cannot
  // tell which.
  void LoseAWalk() {
    SelectedParam = 0;
    GridReady = 0;
    EditedParam = 0;
    EditedValueByte = 1;
    ValueChanged = 1;
    Begin(Op::WriteParameter);
    for (const auto& [request, value] : std::vector<std::pair<std::string, std::string>>{
             {"H000001", "00013D"}, {"H0000FF", "000246"}}) {
      ASSERT_EQ(PendingPayload(), request);
      ReplyData("00");
      ReplyData(value);
    }
    ASSERT_EQ(PendingPayload(), "H000001");
    ASSERT_EQ(EnumScanStep, 3);
  }

  int buttonsOff = 0, gridsBuilt = 0, windowClosed = 0, barPosition = -1, barMax = -1;
  bool answerOk = true;
  std::string commLabel, fileLabel;
  std::vector<std::int32_t> refreshed;  // records shown after a write
  std::vector<int> marked;
  std::vector<std::string> messages, asked;
};

constexpr char kParAt = 0x40;
std::string ParAsk40(const std::string& args) { return std::string(1, kParAt) + args; }

// "AB C" packed as the controller sends it, then three groups of blanks.
const std::string kParPackedName = std::string("\xA3\x01\xA4") + "\x01\x01\x41\x01\x01\x41\x01\x01\x41";

TEST_F(RemoteParameters, FirstReadAsksCountAndSizesAfterOThenEveryRow) {
  MenuToReceive.fill(1);
  Begin(Op::ReadParameterList);
  EXPECT_EQ(buttonsOff, 1);
  EXPECT_EQ(commLabel, std::string(BuiltInLanguageText(TxtPleaseWait)));
  // Three parameters: menu 0 has rows 0-1, menu 1 row 0; d1 + 1 = 3 makes a menu absent.
  const auto requests = AnswerSizes("FF02", {"FF01", "FF00", "FF02", "FF02", "FF02", "FF02"});
  EXPECT_EQ(requests, (std::vector<std::string>{ParAsk40("00FF"), ParAsk40("FF00"), ParAsk40("FF01"), ParAsk40("FF02"),
                                                ParAsk40("FF03"), ParAsk40("FF83"), ParAsk40("FF81")}));
  ASSERT_EQ(ParameterList.size(), 3u);
  EXPECT_EQ(ParameterCount, 3);
  EXPECT_EQ(MenuParameterCount[2], 3);  // absent
  EXPECT_EQ(AfterO(), ParAsk40("000000"));  // the first descriptor names its menu twice
  EXPECT_EQ(barMax, 3);

  ReplyData("0C025501" "00FF");  // code 12: named from the table, no "A"
  EXPECT_EQ(PendingPayload(), "B0000");
  EXPECT_EQ(commLabel, TogliVuoti(ParamNameTable[12]));
  ReplyData("0007000055");  // AskSave: the next request goes after an "O"
  EXPECT_EQ(AfterO(), ParAsk40("0100"));
  ReplyData("C8040003");  // code 200: its name is asked
  EXPECT_EQ(PendingPayload(), "A0100");
  Reply(test::Framed("R?" + kParPackedName));
  EXPECT_EQ(PendingPayload(), "B0100");
  ReplyData("000242000000");
  EXPECT_EQ(PendingPayload(), ParAsk40("0001"));
  ReplyData("0501");
  ReplyData("00010000");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ParametersLoaded.load(), 1);
  EXPECT_EQ(gridsBuilt, 1);

  EXPECT_EQ(Record(0).Name, TogliVuoti(ParamNameTable[12]));
  EXPECT_EQ(Record(0).Class, 0x55);
  EXPECT_EQ(Record(0).Scale, 255);
  EXPECT_EQ(Record(0).Raw[0], 7);
  EXPECT_EQ(Record(0).StoredValue, 7);
  EXPECT_EQ(Record(0).AskSave, 1);
  EXPECT_EQ(Record(1).Name, "AB C" + std::string(14, ' '));
  EXPECT_EQ(Record(1).Kind, ParamKind::Enumeration);
  EXPECT_EQ(Record(1).Raw[1], 0x42);
  EXPECT_EQ(Record(1).Position, 1);
  EXPECT_EQ(Record(2).MenuCode, 1);
  EXPECT_EQ(Record(2).TabIndex, 0);
  EXPECT_EQ(MenuPresent[0], 1);
  EXPECT_EQ(MenuPresent[1], 1);

  // Sizes known: the next read starts with the descriptors at once.
  MenuToReceive.fill(0);
  MenuToReceive[1] = 1;
  Begin(Op::ReadParameterList);
  EXPECT_EQ(PendingPayload(), ParAsk40("0001"));
}

TEST_F(RemoteParameters, ValueMarkersNeedTheWholeFifthByte) {
  struct Case {
    std::string data;
    int askSave, deviceType, clearsTester;
  } cases[] = {{"0001000055", 1, 0, 0}, {"0001000066", 0, 1, 0}, {"0001000077", 0, 0, 1},
               {"000100005", 0, 0, 0},  // 17 characters
               {"0001000012", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    MenuToReceive.fill(1);
    Begin(Op::ReadParameterList);
    AnswerSizes("FF01", {"FF00", "FF01", "FF01", "FF01", "FF01", "FF01"});
    AfterO();
    ReplyData("01010000");
    ReplyData(c.data);
    EXPECT_EQ(Record(0).AskSave, c.askSave);
    EXPECT_EQ(Record(0).DeviceTypeValue, c.deviceType);
    EXPECT_EQ(Record(0).ClearsTester, c.clearsTester);
    CancellaParametri();
  }
}

TEST_F(RemoteParameters, WithoutACountTheListHoldsWhatTheMenusAnnounce) {
  MenuToReceive.fill(1);
  Begin(Op::ReadParameterList);
  AnswerSizes("FFFE", {"FF02", "FFFF", "FF00", "FFFF", "FFFF", "FFFF"});
  EXPECT_EQ(ParameterCount, 4);
  EXPECT_EQ(ParameterList.size(), 4u);
  EXPECT_EQ(MenuParameterCount[1], 4);  // unknown size: absent, not 256 rows
  EXPECT_EQ(barMax, 4);
  EXPECT_EQ(AfterO(), ParAsk40("000000"));
}

TEST_F(RemoteParameters, MenusLargerThanTheCountEndAsARefusedRead) {
  MenuToReceive.fill(1);
  Begin(Op::ReadParameterList);
  // Three parameters, but menus 0 and 1 announce two rows each.
  AnswerSizes("FF02", {"FF01", "FF01", "FF02", "FF02", "FF02", "FF02"});
  ASSERT_EQ(ParameterList.size(), 3u);
  AfterO();
  for (int row = 0; row < 3; ++row) {
    ReplyData("01020000" "00FF");
    ReplyData("0001000000");
  }
  ReplyData("01020000" "00FF");  // a third descriptor: no record left for it
  EXPECT_EQ(ParameterListAllocated, 0);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(AfterO(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(RemoteCountPending, 1);  // the next read asks everything again
}

TEST_F(RemoteParameters, OddCountRepliesAreTakenOrRefused) {
  struct Case {
    std::string reply;
    bool refused;
    std::uint16_t count;
    std::size_t records;
  } cases[] = {// an empty reply reads its checksum digits (0C), a short one its checksum as d1
               {"", true, 0, 0},         {"ZZ", true, 0, 0},        {"FE05", true, 0, 0},
               {"FF", false, 0x7F, 0x7F}, {"FFZZ", false, 1, 1},     {"FFFF", false, 256, 256},
               {"FFFE", false, 1000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    MenuToReceive.fill(1);
    Begin(Op::ReadParameterList);
    ASSERT_EQ(PendingPayload(), ParAsk40("00FF"));
    ReplyData(c.reply);
    if (c.refused) {
      EXPECT_EQ(PendingPayload(), "5");
      EXPECT_EQ(CurrentOperation.load(), Op::None);
    } else {
      EXPECT_EQ(PendingPayload(), "O");
      EXPECT_EQ(ParameterCount, c.count);
      EXPECT_EQ(ParameterList.size(), c.records);
    }
    CancellaParametri();
    CurrentOperation.store(Op::None);
  }
}

TEST_F(RemoteParameters, ShortAndGarbledDescriptorsStayInsideTheList) {
  MenuToReceive.fill(1);
  Begin(Op::ReadParameterList);
  AnswerSizes("FF03", {"FF02", "FF03", "FF03", "FF03", "FF03", "FF03"});
  // Only menu 0 is present: a highest row of 3 with a count of 4 is absent.
  AfterO();
  for (const char* descriptor : {"", "0", "GG02"}) {
    ReplyData(descriptor);  // reads as code 0, kind 0
    ASSERT_EQ(PendingPayload().substr(0, 1), "B");
    ReplyData("");
  }
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(ParametersLoaded.load(), 1);
  EXPECT_EQ(ParameterList.size(), 4u);
}

TEST_F(RemoteParameters, AMenuEndingEarlyKeepsTheRowsRead) {
  MenuToReceive.fill(1);
  Begin(Op::ReadParameterList);
  AnswerSizes("FF02", {"FF01", "FF00", "FF02", "FF02", "FF02", "FF02"});
  AfterO();
  ReplyData("01020000" "00FF");
  ReplyData("0001000000");
  ReplyData("FF");  // menu 0 holds one row, not two
  EXPECT_EQ(MenuParameterCount[0], 0);
  EXPECT_EQ(AfterO(), ParAsk40("0001"));
  ReplyData("02020000" "00FF");
  ReplyData("0001000000");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(Record(1).MenuCode, 1);
  EXPECT_EQ(ParametersLoaded.load(), 1);
}

// A list of one record at row 0 of menu 0, of `kind`, named.
void ParOneRecord(std::uint8_t kind) {
  ParameterCount = 1;
  ParameterList = InitParametro(1);
  ParameterListAllocated = 1;
  ParameterList[0].Kind = kind;
  ParameterList[0].Name = "P";
  MenuParameterCount.fill(1);
  MenuParameterCount[0] = 0;
  MenuPresent[0] = 1;
}

TEST_F(RemoteParameters, AWriteThatAsksToStoreStoresOnOkOnly) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    ParOneRecord(ParamKind::Number);
    answerOk = ok;
    EditedParam = 0;
    EditedValueByte = 0x2A;
    ValueChanged = 1;
    Begin(Op::WriteParameter);
    ParameterList[0].AskSave = 1;  // as the list read found it
    EXPECT_EQ(PendingPayload(), "H00002A");
    ReplyData("00");
    EXPECT_EQ(PendingPayload(), "B0000");
    refreshed.clear();
    ReplyData("002A00");
    EXPECT_EQ(refreshed, std::vector<std::int32_t>{0});
    EXPECT_EQ(ParameterList[0].Raw[0], 0x2A);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string(BuiltInLanguageText(TxtSaveChanges)));
    if (ok) {
      EXPECT_EQ(StoreAsked, 1);
      EXPECT_EQ(PendingPayload(), "N");
      ReplyData("00");
      EXPECT_EQ(PendingPayload(), "5");
    } else {
      EXPECT_EQ(AfterO(), "5");
    }
    EXPECT_EQ(RemoteState, remote::kRemoteIdle);
    asked.clear();
    CancellaParametri();
  }
}

// Replies for the walk of an enumeration of values 0..2 whose texts are
// codes 60, 61 and 70 (no name: entry 67), the value being 1; the same for
// an enumeration the controller defines.
TEST_F(RemoteParameters, EnumerationWalkLearnsEveryTextAndPutsTheValueBack) {
  const auto step = EnumScanStep;
  for (const std::uint8_t kind : {ParamKind::Enumeration, ParamKind::ControllerEnumeration}) {
    SCOPED_TRACE(int(kind));
    ParOneRecord(kind);
    GridReady = 0;
    EnumScanStep = step;
    EditedParam = 0;
    EditedValueByte = 1;
    ValueChanged = 1;
    Begin(Op::WriteParameter);
    const std::vector<std::pair<std::string, std::string>> walk = {
        {"H000001", "00013D"},  // the user's write, read back: 1 is saved
        {"H0000FF", "000246"},  // 255 gives the largest value, 2
        {"H000001", "00013D"}, {"H000000", "00003C"},
        {"H000001", "00013D"},  // the saved value back
    };
    for (const auto& [request, value] : walk) {
      ASSERT_EQ(PendingPayload(), request);
      ReplyData("00");
      ASSERT_EQ(PendingPayload(), "B0000");
      ReplyData(value);
    }
    EXPECT_EQ(PendingPayload(), "5");
    EXPECT_EQ(EnumScanStep, 1);
    const ParameterRecord& r = Record(0);
    ASSERT_EQ(r.EnumTexts.size(), 3u);
    EXPECT_EQ(r.EnumTexts[0], &ValueNameTable[60]);
    EXPECT_EQ(r.EnumTexts[1], &ValueNameTable[61]);
    EXPECT_EQ(r.EnumTexts[2], &ValueNameTable[kUnknownValueName]);
    EXPECT_EQ(r.Raw[0], 1);
    EXPECT_EQ(r.Raw[2], 2);
    CancellaParametri();
  }
  GridReady = 1;
}

TEST_F(RemoteParameters, EnumerationWalkStopsAndPutsTheValueBackWhenTheControllerDisagrees) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> walk;
    std::size_t texts;
  } cases[] = {
      {"read back at the maximum",
       {{"H000001", "000100"}, {"H0000FF", "000200"}, {"H000001", "000200"}, {"H000001", "000100"}}, 0},
      {"0 twice for 255",
       {{"H000001", "000100"}, {"H0000FF", "000000"}, {"H0000FE", "00003C"}, {"H000001", "000100"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParOneRecord(ParamKind::Enumeration);
    GridReady = 0;
    EnumScanStep = 1;
    EditedParam = 0;
    EditedValueByte = 1;
    ValueChanged = 1;
    Begin(Op::WriteParameter);
    for (const auto& [request, value] : c.walk) {
      ASSERT_EQ(PendingPayload(), request);
      ReplyData("00");
      ReplyData(value);
    }
    EXPECT_EQ(PendingPayload(), "5");
    EXPECT_EQ(EnumScanStep, 1);
    EXPECT_EQ(Record(0).EnumTexts.size(), c.texts);
    EXPECT_EQ(Record(0).Raw[0], 1);
    CancellaParametri();
    GridReady = 1;
  }
}

// A reply lost in the middle of a walk: the next log-in ends it. The partial
// list goes, the combo box that waited is shown again (while GridReady is
// still clear, so that it takes what is known), the first idle pass writes
// the earlier value back and reads it into the row before any request, and
// the next walk starts from its beginning.
TEST_F(RemoteParameters, AWalkALostReplyLeavesUnfinishedEndsAtTheNextLogIn) {
  ParOneRecord(ParamKind::Enumeration);
  std::vector<int> readyWhenShown;
  ParameterViewHooks().RefreshParamRow = [&](std::int32_t record) {
    refreshed.push_back(record);
    readyWhenShown.push_back(GridReady);
  };
  LoseAWalk();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Record(0).EnumTexts.size(), 3u);
  ASSERT_EQ(Record(0).Raw[0], 2);  // read back from 255

  refreshed.clear();
  remote::PrepareLogin();
  EXPECT_EQ(EnumScanStep, 1);
  EXPECT_TRUE(Record(0).EnumTexts.empty());
  EXPECT_EQ(Record(0).Raw[0], 1) << "the value before the walk";
  EXPECT_EQ(refreshed, std::vector<std::int32_t>{0});
  EXPECT_EQ(readyWhenShown, std::vector<int>{0});
  EXPECT_EQ(GridReady, 1);
  EXPECT_EQ(PendingPayload(), "LOGIN") << "the log-in goes first, as always";

  // Logged in again to the same controller, the list kept: the first idle
  // pass writes the earlier value and reads it back, the request waits.
  PendingRequests.store(Req::ReadParameterChecksum);
  CurrentOperation.store(Op::None);
  RemoteState = remote::kRemoteIdle;
  refreshed.clear();
  ReplyData("000000");
  ASSERT_EQ(PendingPayload(), "H000001");
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  EXPECT_EQ(PendingRequests.load(), Req::ReadParameterChecksum);
  ReplyData("00");
  ASSERT_EQ(PendingPayload(), "B0000");
  ReplyData("00013D");
  EXPECT_EQ(Record(0).Raw[0], 1);
  EXPECT_EQ(Record(0).Raw[1], 0x3D);
  EXPECT_EQ(refreshed, std::vector<std::int32_t>{0});
  EXPECT_EQ(readyWhenShown.back(), 1) << "the row's value, not a combo box list";
  EXPECT_EQ(PendingPayload(), "5");
  ReplyData("000000");  // the write ends
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  PendingRequests.store(0);
  ReplyData("000000");
  EXPECT_NE(PendingPayload()[0], 'H') << "written once";

  // The combo box asks anew (writing the record's value), and its walk
  // begins at 255.
  GridReady = 0;
  EditedValueByte = Record(0).Raw[0];
  ValueChanged = 1;
  Begin(Op::WriteParameter);
  ASSERT_EQ(PendingPayload(), "H000001");
  ReplyData("00");
  ReplyData("00013D");
  EXPECT_EQ(PendingPayload(), "H0000FF");
  EXPECT_EQ(EnumSavedValue, 1);
}

// The earlier value of a walk cut short is owed only to the controller whose
// list is kept, and only into an editing state at rest; a write of its record
// read back settles it.
TEST_F(RemoteParameters, AWalkCutShortIsPutBackOnlyWhileNothingElseHasTakenItsPlace) {
  enum class Then { ListDroppedAndReadAnew, ChangeQueued, RecordWrittenFirst, FileSentFirst };
  const std::pair<Then, const char*> cases[] = {{Then::ListDroppedAndReadAnew, "list dropped and read anew"},
                                                {Then::ChangeQueued, "a change queued"},
                                                {Then::RecordWrittenFirst, "the record written first"},
                                                {Then::FileSentFirst, "a parameter file sent first"}};
  for (const auto& [then, what] : cases) {
    SCOPED_TRACE(what);
    ParOneRecord(ParamKind::Enumeration);
    LoseAWalk();
    ASSERT_FALSE(HasFatalFailure());
    remote::PrepareLogin();
    CurrentOperation.store(Op::None);
    RemoteState = remote::kRemoteIdle;
    RemoteIdleCount = 0;  // a status reply then polls again rather than logs in
    switch (then) {
      case Then::ListDroppedAndReadAnew:
        // Another controller answered, or No at the prompt, or Stop; a list
        // read later holds a record at the same place.
        CancellaParametri();
        ParOneRecord(ParamKind::Enumeration);
        ReplyData("000000");
        EXPECT_EQ(PendingPayload(), "5");
        EXPECT_EQ(CurrentOperation.load(), Op::None);
        break;
      case Then::ChangeQueued:
        // A change made while the connection was away waits for its write;
        // its record and value stay as the window set them.
        EditedParam = 7;
        EditedValueByte = 9;
        ValueChanged = 1;
        ReplyData("000000");
        EXPECT_EQ(PendingPayload(), "5");
        EXPECT_EQ(EditedParam, 7);
        EXPECT_EQ(EditedValueByte, 9);
        ValueChanged = 0;
        ReplyData("000000");
        EXPECT_EQ(PendingPayload(), "H000001") << "written once nothing waits";
        ReplyData("00");
        ReplyData("00013D");
        break;
      case Then::RecordWrittenFirst:
        // Memory Restore put the stored value back before the idle pass.
        ParameterList[0].StoredValue = 0;
        RestoreRequest = 1;
        CurrentOperation.store(Op::WriteParameter);
        ReplyData("000000");
        ASSERT_EQ(PendingPayload(), "H000000");
        ReplyData("00");
        ReplyData("00003C");
        ReplyData("000000");  // no other record differs: the restore ends
        EXPECT_EQ(CurrentOperation.load(), Op::None);
        RemoteIdleCount = 0;
        ReplyData("000000");
        EXPECT_EQ(PendingPayload(), "5") << "the stored value stays";
        break;
      case Then::FileSentFirst:
        // A parameter file started before the first idle pass writes what
        // it holds; the walk's value must not be written over it afterwards.
        CurrentOperation.store(Op::SendParameterFile);
        ReplyData("000000");
        CurrentOperation.store(Op::None);
        RemoteState = remote::kRemoteIdle;
        RemoteIdleCount = 0;
        ReplyData("000000");
        EXPECT_EQ(PendingPayload(), "5") << "nothing written after the file";
        break;
    }
    CancellaParametri();
    ParametersLoaded.store(0);
    RestoreRequest = 0;
    ValueChanged = 0;
    GridReady = 1;
    CurrentOperation.store(Op::None);
  }
}

TEST_F(RemoteParameters, MemoryRestoreWritesNamedChangedRecordsOnePerPass) {
  ParameterCount = 4;
  ParameterList = InitParametro(4);
  ParameterListAllocated = 1;
  MenuParameterCount.fill(4);
  MenuParameterCount[0] = 3;
  for (std::uint8_t i = 0; i < 4; ++i) {
    ParameterList[i].Position = i;
    ParameterList[i].Kind = ParamKind::Number;
    ParameterList[i].Name = i == 2 ? "" : "P";
    ParameterList[i].StoredValue = 5;
    ParameterList[i].Raw[0] = i == 0 ? 5 : 9;
  }
  paramcmd::Restore();
  Begin(Op::WriteParameter);
  EXPECT_EQ(PendingPayload(), "H010005");
  ReplyData("00");
  ReplyData("0005");
  EXPECT_EQ(PendingPayload(), "5");
  ReplyData("000000");  // the next idle pass
  EXPECT_EQ(PendingPayload(), "H030005");
  ReplyData("00");
  ReplyData("0005");
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RestoreRequest, 0);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(Record(2).Raw[0], 9);  // no name: left alone
}

TEST_F(RemoteParameters, StoringAfterADeviceTypeChangeConnectsAgainOnOk) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    answerOk = ok;
    ReconnectAfterStore = 1;
    Begin(Op::StoreParameters);
    EXPECT_EQ(PendingPayload(), "N");
    ReplyData("00");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string(BuiltInLanguageText(TxtSaveConnectsOther)));
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    if (ok) {
      EXPECT_EQ(PendingPayload(), "LOGIN");
      EXPECT_EQ(RemoteState, remote::kRemoteLogin);
      EXPECT_EQ(windowClosed, 1);
      EXPECT_EQ(ReconnectAfterStore, 0);
    } else {
      EXPECT_EQ(PendingPayload(), "5");
      EXPECT_EQ(windowClosed, 1);
    }
    asked.clear();
  }
}

TEST_F(RemoteParameters, EndOfEditingSendsO) {
  Begin(Op::EndParameterEditing);
  EXPECT_EQ(PendingPayload(), "O");
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

void ParThreeFileRows() {
  FileParams.clear();
  for (std::uint8_t i = 0; i < 3; ++i) {
    FileParamRecord row;
    row.Code = i;
    row.Name = "ROW" + std::to_string(i);
    row.Position = i;
    row.Menu = 1;
    row.Value = 10 + i;
    FileParams.push_back(row);
  }
}

TEST_F(RemoteParameters, SendingAFileChecksWritesAndStoresTheRowsTaken) {
  ParThreeFileRows();
  FileParams[1].Skip = 1;  // stale: every check sets it anew
  FileParams[2].Value = 300;  // only its low byte goes
  Begin(Op::SendParameterFile);
  EXPECT_EQ(fileLabel, std::string(BuiltInLanguageText(TxtTransmitting)));
  EXPECT_EQ(PendingPayload(), "B000137");
  ReplyData("000033");  // refused
  EXPECT_EQ(PendingPayload(), "B010137");
  ReplyData("FF0033");  // d0 = 255: taken whatever d2 says
  EXPECT_EQ(PendingPayload(), "B020137");
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "H01010B");
  EXPECT_EQ(fileLabel, "ROW1");
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "H02012C");
  EXPECT_EQ(marked, std::vector<int>{3});
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "N");
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(FileParams[0].Skip, 1);
  EXPECT_EQ(FileParams[1].Skip, 0);
}

TEST_F(RemoteParameters, RefusedRowsPassedAfterAWriteAreMarked) {
  ParThreeFileRows();
  Begin(Op::SendParameterFile);
  ReplyData("FF");
  ReplyData("000033");
  ReplyData("000033");
  EXPECT_EQ(PendingPayload(), "H00010A");
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "N");
  EXPECT_EQ(marked, (std::vector<int>{2, 3}));
}

TEST_F(RemoteParameters, AllRowsRefusedStoresAtOnceOrComparesNothing) {
  for (const OperationCode op : {Op::SendParameterFile, Op::VerifyParameterFile}) {
    SCOPED_TRACE(op);
    ParThreeFileRows();
    Begin(op);
    for (int i = 0; i < 3; ++i) ReplyData("000033");
    EXPECT_EQ(PendingPayload(), op == Op::SendParameterFile ? "N" : "5");
    EXPECT_TRUE(marked.empty());
  }
}

TEST_F(RemoteParameters, VerifyingMarksRowsThatDiffer) {
  ParThreeFileRows();
  FileParams[2].Value = 268;  // above 255: never equal to one byte
  Begin(Op::VerifyParameterFile);
  ReplyData("FF");
  ReplyData("FF");
  ReplyData("FF");
  EXPECT_EQ(PendingPayload(), "B0001");
  ReplyData("000A");
  EXPECT_EQ(PendingPayload(), "B0101");
  ReplyData("000C");  // 11 expected
  EXPECT_EQ(PendingPayload(), "B0201");
  ReplyData("000C");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(marked, (std::vector<int>{2, 3}));
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

TEST_F(RemoteParameters, AFirstReadWithAFileLoadedChecksTheFileFirst) {
  ParThreeFileRows();
  FileLoaded = 1;
  Begin(Op::ReadParameterList);
  EXPECT_EQ(commLabel, std::string(BuiltInLanguageText(TxtPleaseWait)));
  EXPECT_EQ(PendingPayload(), "B000137");
  EXPECT_EQ(RemoteState, 44);
}

// The file is used once: the next Receive reads the list instead of sending
// and storing the same values again.
TEST_F(RemoteParameters, AReceiveThatSentTheFileUsesItUp) {
  ParThreeFileRows();
  FileLoaded = 1;
  Begin(Op::ReadParameterList);
  for (int i = 0; i < 3; ++i) ReplyData("FF");
  for (const char* written : {"H00010A", "H01010B", "H02010C"}) {
    ASSERT_EQ(PendingPayload(), written);
    ReplyData("00");
  }
  ASSERT_EQ(PendingPayload(), "N");
  ReplyData("00");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_TRUE(FileParams.empty());

  Begin(Op::ReadParameterList);
  EXPECT_EQ(PendingPayload(), "@00FF");
  EXPECT_EQ(RemoteState, 6);
}

TEST_F(RemoteParameters, FileRowsDroppedMidwayEndTheTransfer) {
  ParThreeFileRows();
  Begin(Op::SendParameterFile);
  ReplyData("FF");
  ReleaseFileParams();
  ReplyData("FF");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

}  // namespace
