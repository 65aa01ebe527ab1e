// Reaching the boot loader against a scripted link: connect in both
// dialects, node check, password, boot information, node scan, boot-code
// start and the alive check.

#include "burnex/boot_connect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "burnex/results.h"
#include "tests/burnex/scripted_link.h"
#include "tests/support/boot_profiles.h"

namespace {

using burnex::BootConnect;
using burnex_test::F;
using burnex_test::ScriptedLink;
using burnex_test::Texts;

// Drives BootConnect against a ScriptedLink that records every sent frame and plays back queued
// replies or a responder's answers. It covers ConnectStart in the command and SDO dialects, the
// node check, the password, the boot information, the node scan, StartBootCode and Alive. Hooks
// stands in for the connect callbacks: each hook except LoadBootCode appends its name to calls, so
// a test can assert which side effects ran and in what order, and LoadBootCode returns whatever
// load holds. The Connect fixture holds one LibraryState, the images, a link and the hooks, and
// each test builds a BootConnect over them. Anything a call writes into state, such as a found
// node or a password read from the profile file, is therefore still there for the next call.
struct Hooks : burnex::ConnectHooks {
  std::vector<std::string> calls;
  CanResult load = 0;
  burnex::FlashImages* images = nullptr;
  CanResult SwitchToBootRate() override {
    calls.push_back("switch");
    return 0;
  }
  void KeepIds() override { calls.push_back("keep"); }
  void RestoreChannel() override { calls.push_back("restore"); }
  void DrainReceiveQueue() override { calls.push_back("drain"); }
  void ApplyIdsAndFilter() override { calls.push_back("apply"); }
  CanResult LoadBootCode() override { return load; }
  void WaitSeconds(unsigned n) override { calls.push_back("wait " + std::to_string(n)); }
};

// The constructor sets up the command dialect: request 0x7E0, reply 0x7E1, node 3, connect command
// 0x20 and a six-byte signature. Sdo() turns the same state into the SDO dialect.
class Connect : public ::testing::Test {
 protected:
  Connect() : images(burnex::NewImages()) {
    burnex::FlashConfig& c = state.config;
    c.requestId = 0x7E0;
    c.replyId = 0x7E1;
    c.node = 3;
    c.connectCommand = 0x20;
    // Replies echo these bytes after the command and node. {0x20, 3} and {0x20, 3, 0xA1} are
    // accepted elsewhere, while 0xFF in the third signature position gives 53, so only the bytes a
    // reply carries are compared.
    const std::uint8_t sig[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    std::memcpy(c.signature, sig, 6);
  }
  // 0x603 and 0x583 are 0x600 and 0x580 plus node 3, the same pattern the node scan produces for
  // node 5 (0x605 and 0x585).
  void Sdo(bool nodeCheck = false) {
    burnex::FlashConfig& c = state.config;
    c.useSdoDialect = 1;
    c.nodeCheck = nodeCheck;
    c.requestId = 0x603;
    c.replyId = 0x583;
  }
  // Each call builds a fresh BootConnect, but the LibraryState it writes into is the fixture's, so
  // results of one call are seen by the next.
  CanResult Start() { return BootConnect(link, hooks, state, *images).ConnectStart(); }
  // All 22 bytes of the boot information are compared, so the padding and the bytes between texts
  // are checked too.
  std::string Info() const { return std::string(reinterpret_cast<const char*>(state.boot.info), 22); }

  burnex::LibraryState state;
  burnex::ImagesPtr images;
  ScriptedLink link;
  Hooks hooks;
};

TEST_F(Connect, CommandDialectFrameByFrame) {
  state.boot.password = "SECRET99";  // eight characters: seven are sent
  // The connect reply comes from 0x7E1 and holds the command, the node, then the full signature.
  link.Reply({0x20, 3, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, 0x7E1);
  link.Reply({0x50, 1}, 0x7E1);
  link.Reply({0x40, 'B', '1', '.', '2', 'x'}, 0x7E1);
  ASSERT_EQ(Start(), 0);
  // Three frames go out: the connect with the node, the password command holding only the first
  // seven characters, and the information request 0x40.
  EXPECT_EQ(link.SentText(), Texts({F({0x20, 3}, 0x7E0), F({0x50, 'S', 'E', 'C', 'R', 'E', 'T', '9'}, 0x7E0),
                                    F({0x40}, 0x7E0)}));
  // Of the five characters after 0x40 only four are kept, behind a leading 1; the remaining 17
  // bytes stay zero.
  EXPECT_EQ(Info(), std::string("\1B1.2", 5) + std::string(17, '\0')) << "the command dialect leaves the extended text";
  // In this dialect the connect only drains the receive queue and waits two seconds; no rate
  // switch or identifier hook runs.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"drain", "wait 2"}));
}

TEST_F(Connect, CommandReplyChecks) {
  struct Case {
    const char* what;
    FlashFrame reply;
    CanResult expected;
  };
  // Identifier 0x7E2 instead of 0x7E1 gives 51, node 4 instead of 3 gives 52, and a wrong
  // signature byte gives 53.
  for (const Case& c : {Case{"other identifier", F({0x20, 3, 0xA1}, 0x7E2), 51},
                        Case{"other node", F({0x20, 4, 0xA1}, 0x7E1), 52},
                        Case{"signature byte wrong", F({0x20, 3, 0xA1, 0xA2, 0xFF}, 0x7E1), 53}}) {
    ScriptedLink l;
    // Each reply is queued twice so that both exchanges get one.
    l.replies = {c.reply, c.reply};
    EXPECT_EQ(BootConnect(l, hooks, state, *images).ConnectStart(), c.expected) << c.what;
    EXPECT_EQ(l.sent.size(), 2u) << c.what << ": judged after a second exchange";
  }
}

TEST_F(Connect, PasswordReplies) {
  // The password reply must be 0x50 followed by 1; a 0 or 2 there gives 57, while a reply starting
  // 0x51 passes whatever follows. The {0x41} reply answers the information request.
  for (auto [first, second, expected] : {std::tuple{0x50, 0, 57}, std::tuple{0x50, 2, 57}, std::tuple{0x50, 1, 0},
                                         std::tuple{0x51, 0, 0}}) {
    ScriptedLink l;
    l.Reply({0x20, 3, 0xA1}, 0x7E1);
    l.Reply({static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)}, 0x7E1);
    l.Reply({0x41}, 0x7E1);
    EXPECT_EQ(BootConnect(l, hooks, state, *images).ConnectStart(), expected) << first << " " << second;
  }
}

// The fixture leaves the password empty, so the default comes from the profile file installed by
// ScopedBootProfiles. In the command dialect the default fills bytes 1-4 after the command byte,
// and byte 5 is zero.
TEST_F(Connect, EmptyPasswordSendsTheProfileFilesInBothDialects) {
  const test::ScopedBootProfiles profiles;
  link.Reply({0x20, 3}, 0x7E1);
  link.Reply({0x50, 1}, 0x7E1);
  ASSERT_EQ(Start(), 0);
  const FlashFrame& command = link.sent[1].frame;
  EXPECT_EQ(std::memcmp(command.data + 1, test::kTestBootPassword, 4), 0);
  EXPECT_EQ(command.data[5], 0);

  // Switched to SDO on the same state. Two acknowledgements, one for the connect and one for the
  // password, are enough for a 0 result.
  Sdo();
  ScriptedLink sdo;
  sdo.Acks(2);
  EXPECT_EQ(BootConnect(sdo, hooks, state, *images).ConnectStart(), 0);
  const FlashFrame& pw = sdo.sent[1].frame;
  // The frame has 0x23 at byte 0 and sub-index 0x50 at byte 3, as in the node-check test, and the
  // password takes the four data bytes 4-7.
  EXPECT_EQ(pw.data[0], 0x23);
  EXPECT_EQ(pw.data[3], 0x50);
  EXPECT_EQ(std::memcmp(pw.data + 4, test::kTestBootPassword, 4), 0);
}

// Without a default no password frame goes out: the connect is refused as a
// wrong password would be.
TEST_F(Connect, NoDefaultPasswordRefusesWithoutSendingOne) {
  // Each kind of profile-file problem is tried in both dialects.
  for (const auto kind :
       {test::BootProfileFile::Missing, test::BootProfileFile::WithoutRow, test::BootProfileFile::Oversized}) {
    for (const bool sdoDialect : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (sdoDialect ? " SDO" : " command"));
      const test::ScopedBootProfiles profiles(kind);
      // A fresh LibraryState is used for each run because a password once read stays in the state,
      // as ProfileFileIsReadOncePerInit shows, and would hide the absent default.
      burnex::LibraryState fresh;
      fresh.config = state.config;
      if (sdoDialect) {
        fresh.config.useSdoDialect = 1;
        fresh.config.requestId = 0x603;
        fresh.config.replyId = 0x583;
      }
      ScriptedLink l;
      if (sdoDialect)
        l.Acks(2);
      else
        l.Reply({0x20, 3}, 0x7E1);
      EXPECT_EQ(BootConnect(l, hooks, fresh, *images).ConnectStart(), 57);
      EXPECT_EQ(l.sent.size(), 1u) << "only the connect frame";
    }
  }
}

// The first connect stores in state the default it read from the file.
TEST_F(Connect, ProfileFileIsReadOncePerInit) {
  {
    const test::ScopedBootProfiles profiles;
    link.Reply({0x20, 3}, 0x7E1);
    link.Reply({0x50, 1}, 0x7E1);
    ASSERT_EQ(Start(), 0);
  }
  // The file is gone now; the value read stays until KV_InitFlash.
  const test::ScopedBootProfiles gone(test::BootProfileFile::Missing);
  ScriptedLink again;
  again.Reply({0x20, 3}, 0x7E1);
  again.Reply({0x50, 1}, 0x7E1);
  ASSERT_EQ(BootConnect(again, hooks, state, *images).ConnectStart(), 0);
  EXPECT_EQ(std::memcmp(again.sent[1].frame.data + 1, test::kTestBootPassword, 4), 0);
}

// The SDO node-check sequence starts with a one-byte download (0x2F) of the node to index 0x1F50
// (bytes 0x50, 0x1F), sub-index 0x20. Uploads of sub-indices 0x41 and 0x20 carry the node and
// return the signature halves. The password follows as a four-byte download, then uploads of
// sub-indices 0x40 to 0x43, with a zero node byte, read the boot information.
TEST_F(Connect, SdoWithNodeCheckFrameByFrame) {
  Sdo(true);
  // The password has seven characters, but the SDO password frame holds only the first four.
  state.boot.password = "ABCDEFG";
  link.Reply({0x60, 0x50, 0x1F, 0x20}, 0x583);
  // The reply to sub-index 0x41 carries the last three signature bytes in bytes 5-7, and the reply
  // to 0x20 carries the first three.
  link.Reply({0x43, 0x50, 0x1F, 0x41, 0, 0xA4, 0xA5, 0xA6}, 0x583);
  link.Reply({0x43, 0x50, 0x1F, 0x20, 0, 0xA1, 0xA2, 0xA3}, 0x583);
  link.Reply({0x60, 0x50, 0x1F, 0x50}, 0x583);
  link.Reply({0x43, 0x50, 0x1F, 0x40, 'V', '0', '0', '7'}, 0x583);
  link.Reply({0x43, 0x50, 0x1F, 0x41, 'E', 'X', 'T', '-'}, 0x583);
  link.Reply({0x43, 0x50, 0x1F, 0x42, 'B', 'O', 'O', 'T'}, 0x583);
  link.Reply({0x80, 0x50, 0x1F, 0x43, 0, 0, 0x02, 0x06}, 0x583);  // the third part refused
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(link.SentText(), Texts({F({0x2F, 0x50, 0x1F, 0x20, 3}, 0x603), F({0x40, 0x50, 0x1F, 0x41, 3}, 0x603),
                                    F({0x40, 0x50, 0x1F, 0x20, 3}, 0x603),
                                    F({0x23, 0x50, 0x1F, 0x50, 'A', 'B', 'C', 'D'}, 0x603),
                                    F({0x40, 0x50, 0x1F, 0x40, 0}, 0x603), F({0x40, 0x50, 0x1F, 0x41, 0}, 0x603),
                                    F({0x40, 0x50, 0x1F, 0x42, 0}, 0x603), F({0x40, 0x50, 0x1F, 0x43, 0}, 0x603)}));
  // The texts of sub-indices 0x40, 0x41 and 0x42 fill the information behind a leading 1, with a
  // zero after the first text and spaces up to 22 bytes.
  EXPECT_EQ(Info(), std::string("\1V007\0EXT-BOOT        ", 22)) << "extended text invalid after a refusal";
  // With node 3 and the fixture's identifiers no scan runs, so nodeScanActive stays 0.
  EXPECT_EQ(state.boot.nodeScanActive, 0);
}

TEST_F(Connect, SdoRefusals) {
  struct Case {
    const char* what;
    std::vector<FlashFrame> replies;
    CanResult expected;
  };
  const FlashFrame ok = F({0x60}, 0x583);
  const FlashFrame abort = F({0x80, 0x50, 0x1F}, 0x583);
  // Only the password refusal gives 57. Refusals of the connect or node check, or a wrong
  // signature byte, give 53, and no reply at all gives 58.
  for (const Case& c : {Case{"connect aborted", {abort}, 53},
                        Case{"node check signature", {ok, F({0x43, 0, 0, 0, 0, 0xA4, 0xA5, 0x00}, 0x583)}, 53},
                        Case{"node check aborted", {ok, abort}, 53},
                        Case{"password refused", {ok, F({0x43, 0, 0, 0, 0, 0xA4, 0xA5, 0xA6}, 0x583),
                                                  F({0x43, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3}, 0x583), abort},
                         57},
                        Case{"silence", {}, 58}}) {
    Sdo(true);
    ScriptedLink l;
    l.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(BootConnect(l, hooks, state, *images).ConnectStart(), c.expected) << c.what;
  }
}

// requestId 0x7FF with node 0x80 makes ConnectStart scan, starting with node 0, each try on 0x600
// plus the node. The responder stays silent below 0x605 and answers on the request identifier
// minus 0x80, so node 5 is the first to reply.
TEST_F(Connect, NodeScanStopsAtTheFirstNodeThatAnswers) {
  Sdo();
  state.config.requestId = 0x7FF;
  state.config.node = 0x80;
  link.responder = [](const FlashFrame& request, FlashFrame& reply) {
    if (request.identifier < 0x605) return false;  // nodes 0-4 are silent
    reply = F({0x60, 0x50, 0x1F, 0x20}, static_cast<std::uint16_t>(request.identifier - 0x80));
    return true;
  };
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(state.config.node, 5);
  EXPECT_EQ(state.config.requestId, 0x605);
  EXPECT_EQ(state.config.replyId, 0x585);
  EXPECT_EQ(state.boot.nodeScanActive, 1);
  // There is one "apply" per node tried, 0 through 5, as each try installs that node's
  // identifiers.
  EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), "apply"), 6);
  EXPECT_EQ(link.sent[0].frame.data[4], 0) << "node 0 first";

  // The alive check now reports the node it found.
  link.responder = [](const FlashFrame&, FlashFrame& reply) {
    reply = F({0x60, 0x50, 0x1F, 0x20, 0}, 0x585);
    return true;
  };
  // After a scan, Alive returns 127 even though the reply's status byte is 0, and it records the
  // node in scanFoundNode.
  EXPECT_EQ(BootConnect(link, hooks, state, *images).Alive(nullptr), 127);
  EXPECT_EQ(state.boot.scanFoundNode, 5);
}

// The 128 silent tries run from 0x600 to 0x67F (0x600 + 127). The fallback command connect then
// goes out twice on the last request identifier and ends in 58, and replyId is left at 0x580 + 127
// = 0x5FF.
TEST_F(Connect, NodeScanWithoutAnswerFallsBackToTheCommandConnect) {
  Sdo();
  state.config.requestId = 0x7FF;
  state.config.node = 0x80;
  std::vector<std::uint16_t> ids;
  link.responder = [&](const FlashFrame& request, FlashFrame&) {
    ids.push_back(request.identifier);
    return false;
  };
  EXPECT_EQ(Start(), 58);
  ASSERT_EQ(ids.size(), 128u + 2) << "128 connect attempts, then the command connect with one retry";
  EXPECT_EQ(ids[127], 0x67F);
  EXPECT_EQ(ids[128], 0x67F);
  EXPECT_EQ(state.config.replyId, 0x5FF);
}

// Byte 4 of the reply to sub-index 0x20 decides the result: 0 gives 0, 1 gives 121, 2 gives 122
// and 5 gives 115. 0x0E gives 0 with byte 5 copied to the status when a pointer is passed, or 124
// without one. A reply for sub-index 0x21 gives 0; one abort is retried, and two aborts give 68.
TEST_F(Connect, AliveStatuses) {
  Sdo();
  struct Case {
    std::vector<FlashFrame> replies;
    bool pointer;
    CanResult expected;
    std::uint8_t status;
  };
  const FlashFrame abort = F({0x80}, 0x583);
  for (const Case& c : {Case{{F({0x60, 0x50, 0x1F, 0x20, 0}, 0x583)}, true, 0, 0},
                        Case{{F({0x60, 0x50, 0x1F, 0x20, 1}, 0x583)}, true, 121, 0},
                        Case{{F({0x60, 0x50, 0x1F, 0x20, 2}, 0x583)}, true, 122, 0},
                        Case{{F({0x60, 0x50, 0x1F, 0x20, 0x0E, 0x37}, 0x583)}, true, 0, 0x37},
                        Case{{F({0x60, 0x50, 0x1F, 0x20, 0x0E, 0x37}, 0x583)}, false, 124, 0},
                        Case{{F({0x60, 0x50, 0x1F, 0x20, 5}, 0x583)}, true, 115, 0},
                        Case{{F({0x60, 0x50, 0x1F, 0x21, 5}, 0x583)}, true, 0, 0},
                        Case{{abort, F({0x60, 0x50, 0x1F, 0x20, 0}, 0x583)}, true, 0, 0},
                        Case{{abort, abort}, true, 68, 0}}) {
    ScriptedLink l;
    l.replies.assign(c.replies.begin(), c.replies.end());
    // 0xAA shows that Alive writes the status: every case expecting 0 must have overwritten it.
    std::uint8_t status = 0xAA;
    EXPECT_EQ(BootConnect(l, hooks, state, *images).Alive(c.pointer ? &status : nullptr), c.expected);
    if (c.pointer) {
      EXPECT_EQ(status, c.status);
    }
  }
}

class BootCode : public Connect {
 protected:
  // Code(n) turns boot-code start on, fills the routine image with bytes 0, 1, 2 and so on, and
  // sets highestLoadAddress to n - 1, giving n bytes of code.
  void Code(std::uint32_t bytes) {
    state.config.bootCodeStart = 1;
    for (std::uint32_t i = 0; i < bytes; ++i) images->routine[i] = static_cast<std::uint8_t>(i);
    images->highestLoadAddress = bytes - 1;
  }
};

// A header frame to 0x555 announces the code, then 20 bytes go out eight per frame: 8 + 8 + 4,
// three frames, the count held in byte 4 of the header. Only the header waits for a reply, which
// comes from 0x556, the value in header bytes 2-3 low byte first. Word swap exchanges the two
// 16-bit halves of every four bytes, so 0 1 2 3 becomes 2 3 0 1.
TEST_F(BootCode, TwentyBytesInThreeFrames) {
  for (bool swap : {false, true}) {
    Code(20);
    state.config.bootCodeWordSwap = swap;
    ScriptedLink l;
    l.Reply({0x01}, 0x556);
    hooks.calls.clear();
    ASSERT_EQ(BootConnect(l, hooks, state, *images).StartBootCode(0), 0);
    const std::vector<std::string> plain = Texts(
        {F({0xC4, 0x23, 0x56, 0x05, 3}, 0x555), F({0, 1, 2, 3, 4, 5, 6, 7}, 0x555),
         F({8, 9, 10, 11, 12, 13, 14, 15}, 0x555), F({16, 17, 18, 19}, 0x555)},
        {true, false, false, false});
    const std::vector<std::string> swapped = Texts(
        {F({0xC4, 0x23, 0x56, 0x05, 3}, 0x555), F({2, 3, 0, 1, 6, 7, 4, 5}, 0x555),
         F({10, 11, 8, 9, 14, 15, 12, 13}, 0x555), F({18, 19, 16, 17}, 0x555)},
        {true, false, false, false});
    EXPECT_EQ(l.SentText(), swap ? swapped : plain);
    // KeepIds runs before the transfer and RestoreChannel after it.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"keep", "restore"}));
  }
}

TEST_F(BootCode, FailuresRestoreTheChannel) {
  struct Case {
    const char* what;
    std::uint32_t bytes;
    std::vector<FlashFrame> replies;
    CanResult load;
    CanResult expected;
    std::size_t sent;
  };
  // Every outcome ends with RestoreChannel. A reply from 0x557 gives 51 after the header alone,
  // silence gives 58 after the header went out twice, and a failing LoadBootCode passes its 65
  // through before anything is sent. 2040 bytes take 255 data frames plus the header, 256 frames;
  // 2041 bytes would need a 256th data frame and give 56 without sending.
  for (const Case& c : {Case{"header answered elsewhere", 20, {F({1}, 0x557)}, 0, 51, 1},
                        Case{"header unanswered", 20, {}, 0, 58, 2},
                        Case{"file unreadable", 20, {}, 65, 65, 0},
                        Case{"too long for the frame count", 2041, {F({1}, 0x556)}, 0, 56, 0},
                        Case{"longest accepted", 2040, {F({1}, 0x556)}, 0, 0, 256}}) {
    Code(c.bytes);
    hooks.load = c.load;
    hooks.calls.clear();
    ScriptedLink l;
    l.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(BootConnect(l, hooks, state, *images).StartBootCode(0), c.expected) << c.what;
    EXPECT_EQ(l.sent.size(), c.sent) << c.what;
    EXPECT_EQ(hooks.calls.back(), "restore") << c.what;
  }
}

}  // namespace
