// The virtual bus between processes: frames both ways, and a peer that dies
// (killed, or even holding the bus lock) does not break the bus.
#include <signal.h>

#include "bus_fixture.h"
#include "peer_process.h"

namespace test {
namespace {

using canbus::BusFrame;

TEST_F(BusTest, FramesFromAnotherProcessArriveInOrder) {
  auto receiver = Open(1000000);
  // Arguments: 1500 frames with ids 0x100 through 0x5DB, each carrying its index as a 4-byte
  // counter.
  PeerProcess peer({"send", bus_, "1000000", "1500", "0x100"});
  ASSERT_TRUE(peer.WaitReady());
  for (int i = 0; i < 1500; ++i) {
    const BusFrame frame = Next(*receiver);
    ASSERT_EQ(frame.id, 0x100u + i);
    int counter = -1;
    std::memcpy(&counter, frame.data, 4);
    ASSERT_EQ(counter, i);
  }
  // The sender exits 0 only after receiving back all 1500 of its own frames.
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(receiver->TakeOverruns(), 0u);
}

TEST_F(BusTest, AnotherProcessAnswersEveryFrame) {
  // `otherRate` runs at a different bit rate and must hear nothing of the 500000 traffic.
  auto node = Open(500000), otherRate = Open(250000);
  PeerProcess echo({"echo", bus_, "500000", "300"});
  ASSERT_TRUE(echo.WaitReady());
  // Odd indices carry the Extended flag, which the echo must keep while it adds 0x100 to the id.
  for (std::uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(node->Send(DataFrame(i, 8, i & 1 ? BusFrame::Extended : 0)));
  for (std::uint32_t i = 0; i < 300; ++i) {
    const BusFrame answer = Next(*node);
    ASSERT_EQ(answer.id, i + 0x100);
    ASSERT_EQ(answer.flags, i & 1 ? BusFrame::Extended : 0);
  }
  // The echo exits 5 on a receive timeout and 6 on overruns.
  EXPECT_EQ(echo.Wait(), 0) << "the peer saw every frame in order, without overruns";
  EXPECT_TRUE(Silent(*otherRate));
}

TEST_F(BusTest, AKilledPeerLeavesTheBusWorkingAndItsSlotIsReclaimed) {
  auto a = Open();
  {
    PeerProcess holder({"hold", bus_, "500000"});
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_EQ(Endpoints(), 2);
    // Killed while waiting in Receive.
    ASSERT_TRUE(Eventually([&] { return canbus::vbus::TakeCensus(name_).waiters == 1; }));
    holder.Kill();
  }
  auto b = Open();  // opening sweeps out endpoints of dead processes
  EXPECT_EQ(Endpoints(), 2);
  EXPECT_EQ(canbus::vbus::TakeCensus(name_).waiters, 0) << "its wait does not outlive it";
  ASSERT_TRUE(a->Send(DataFrame(5)));
  EXPECT_EQ(Next(*b).id, 5u);
  a.reset();
  b.reset();
  // -1 here means the bus itself no longer exists.
  EXPECT_EQ(Endpoints(), -1) << "the dead peer does not keep the bus alive";
}

TEST_F(BusTest, ABusLeftByKilledProcessesIsRemovedByTheNextOpener) {
  const std::string left = name_ + "-left";
  {
    PeerProcess holder({"hold", "vbus:" + left, "500000"});
    ASSERT_TRUE(holder.WaitReady());
    // SIGKILL gives the holder no chance to close its endpoint.
    holder.Kill();  // nobody closes its bus
  }
  auto other = Open();  // on another bus
  EXPECT_EQ(canbus::vbus::TakeCensus(left).endpoints, -1);
  // False means the segment was already removed by the open on the other bus.
  EXPECT_FALSE(canbus::vbus::RemoveSegment(left)) << "nothing left in the shared memory";
}

TEST_F(BusTest, APeerDyingWithTheBusLockHeldDoesNotBreakTheBus) {
  auto a = Open(), b = Open();
  PeerProcess peer({"die-locked", bus_, "500000"});
  ASSERT_TRUE(peer.WaitReady());
  // Exit 0 shows that the lock really was taken and abandoned, since a failure exits 7.
  EXPECT_EQ(peer.Wait(), 0);
  // Traffic in both directions must still pass after the abandoned lock.
  ASSERT_TRUE(a->Send(DataFrame(6)));
  EXPECT_EQ(Next(*b).id, 6u);
  ASSERT_TRUE(b->Send(DataFrame(7)));
  EXPECT_EQ(Next(*a).id, 7u);
}

}  // namespace
}  // namespace test
