/*
 * Tests a bounded queue of received datagrams and the UDP socket helpers that feed it. The queue
 * tests push byte vectors with arrival stamps, then check pop order, byte accounting, the clearing
 * callback, which datagrams are refused when the queue is full, and how a blocked pop is woken.
 * The socket tests use a fixture that opens two loopback sockets. They check receiving without
 * waiting, drop counting with a tiny receive buffer, and the cap the system puts on the buffer
 * size.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ac/DatagramQueue.hpp"
#include "ac/DatagramSocket.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::AC::DatagramQueue;
namespace DatagramSocket = Velmora::AC::DatagramSocket;
using Bytes = std::vector<std::uint8_t>;

// The first byte is the type, and every other byte holds the length cut to one byte, so datagrams
// of different lengths differ in content. For example, datagram(53, 33) is 53 followed by 32 bytes
// of 33. The length must be at least 1 because byte 0 is always written.
Bytes datagram(std::uint8_t type, std::size_t length)
{
    Bytes bytes(length, static_cast<std::uint8_t>(length));
    bytes[0] = type;
    return bytes;
}

// The queue counts each datagram as its length plus a fixed overhead, so byte totals and budgets
// in these tests are written in these units.
std::size_t cost(std::size_t length)
{
    return length + DatagramQueue::OVERHEAD_BYTES;
}

// Arrival times a second apart, as the receive loop stamps them.
Velmora::Util::TimePoint arrival(std::size_t n)
{
    // Each index gives a different stamp, so the pop test can match every datagram to its own
    // arrival.
    return Velmora::Util::TimePoint{} + std::chrono::seconds(1700000000 + n);
}

// Pushes a datagram as if it arrived now, for tests where the time does not matter.
bool push(DatagramQueue& queue, const Bytes& d)
{
    // The third argument is true only for type 53, the kind the full-queue test shows is refused
    // first.
    return queue.push(d.data(), d.size(), d[0] == 53, arrival(0));
}

TEST(DatagramQueueTest, HandsDatagramsOnInOrderWithTheirBytesAndArrival)
{
    DatagramQueue queue({1000, 0});
    const std::vector<Bytes> sent = {datagram(50, 12), datagram(53, 33), datagram(73, 1), datagram(53, 40)};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(queue.push(sent[i].data(), sent[i].size(), sent[i][0] == 53, arrival(i)));
    }
    EXPECT_EQ(queue.size(), 4U);
    EXPECT_EQ(queue.bytes(), cost(12) + cost(33) + cost(1) + cost(40));

    std::vector<std::uint8_t> out(100);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // A zero wait returns at once. The length says how many bytes went into out, which has
        // room for the largest datagram here (40 bytes).
        const auto popped = queue.pop(out.data(), 0ms);
        ASSERT_TRUE(popped);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(popped->length)), sent[i]);
        EXPECT_EQ(popped->receivedAt, arrival(i)) << "however long it waited";
    }
    // On an empty queue the pop gives up after the 10 ms wait. Afterwards largestSize still
    // reports the peak of 4, although the queue has been drained.
    EXPECT_FALSE(queue.pop(out.data(), 10ms));
    EXPECT_EQ(queue.bytes(), 0U);
    EXPECT_EQ(queue.largestSize(), 4U);
}

TEST(DatagramQueueTest, ClearingTellsTheTypeOfEachDatagramDropped)
{
    DatagramQueue queue({1000, 0});
    const std::vector<Bytes> sent = {datagram(53, 33), datagram(73, 1), datagram(50, 12), datagram(53, 40)};
    for (const Bytes& d : sent) {
        ASSERT_TRUE(push(queue, d));
    }
    std::vector<std::uint8_t> types;
    // Clear returns how many datagrams it dropped and calls the callback once per datagram, in
    // push order.
    EXPECT_EQ(queue.clear([&types](std::uint8_t type) { types.push_back(type); }), 4U);
    EXPECT_EQ(types, (std::vector<std::uint8_t>{53, 73, 50, 53}));
    EXPECT_EQ(queue.size(), 0U);
    EXPECT_EQ(queue.bytes(), 0U);
}

TEST(DatagramQueueTest, WhenFullCarUpdatesAreRefusedBeforeAnythingElse)
{
    // Room for two 48-byte datagrams in the budget and one more in the reserve.
    DatagramQueue queue({2 * cost(48), cost(48)});
    const Bytes update = datagram(53, 48);
    const Bytes lap = datagram(73, 48);
    struct Step {
        const Bytes& datagram;
        bool queued;
    };
    const std::vector<Step> steps = {
        {update, true}, {update, true}, // the budget is full
        {update, false},                // car updates are refused now
        {lap, true},                    // the rest still gets in, into the reserve
        {lap, false},                   // and is refused once that is full too
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(push(queue, steps[i].datagram), steps[i].queued) << "step " << i;
    }
    std::vector<std::uint8_t> out(100);
    // Popping the first update frees cost(48) of the budget, so a lap fits again even though the
    // reserve is still full.
    ASSERT_TRUE(queue.pop(out.data(), 0ms));
    EXPECT_TRUE(push(queue, lap)) << "room again once one is handled";
}

TEST(DatagramQueueTest, AWaitingPopEndsWithADatagramOrAWake)
{
    DatagramQueue queue({1000, 0});
    std::vector<std::uint8_t> out(100);
    // Waits far longer than any test runs: only the datagram or the wake ends them.
    constexpr auto FOREVER = std::chrono::hours(24);
    // The pusher sleeps first so that the pop below is already waiting when the datagram arrives.
    std::thread pusher([&] {
        std::this_thread::sleep_for(50ms);
        push(queue, datagram(58, 2));
    });
    const auto popped = queue.pop(out.data(), FOREVER);
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->length, 2U);
    pusher.join();

    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        queue.wake();
    });
    // A wake with nothing queued makes the waiting pop return empty instead of blocking for the
    // whole wait.
    EXPECT_FALSE(queue.pop(out.data(), FOREVER));
    waker.join();
}

// Two loopback UDP sockets, the receiver with a small receive buffer.
class DatagramSocketTest : public testing::Test {
protected:
    // The port is left at zero, so the system picks one. getsockname reads the chosen port back
    // into `to`, which is where send aims.
    DatagramSocketTest()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        to = address;
    }
    ~DatagramSocketTest() override
    {
        ::close(receiver);
        ::close(sender);
    }

    void send(const Bytes& bytes) const
    {
        ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
};

TEST_F(DatagramSocketTest, ReceivesWithoutWaitingAndCountsWhatTheSystemDropped)
{
    std::uint8_t buffer[2048];
    // Receive returns empty when nothing is waiting, rather than blocking.
    EXPECT_FALSE(DatagramSocket::receive(receiver, buffer, sizeof buffer)) << "nothing waiting";

    // Drop counting is switched on before any traffic, so every overflow from here on is counted.
    ASSERT_TRUE(DatagramSocket::countDrops(receiver));
    DatagramSocket::requestReceiveBuffer(receiver, 1); // the system's smallest
    constexpr std::size_t SENT = 200;
    for (std::size_t i = 0; i < SENT; ++i) {
        send(datagram(53, 1000));
    }
    std::size_t received = 0;
    // The loop drains until receive returns empty. Each datagram should come back whole from the
    // loopback sender.
    while (const auto got = DatagramSocket::receive(receiver, buffer, sizeof buffer)) {
        ++received;
        EXPECT_EQ(got->length, 1000U);
        EXPECT_EQ(got->senderAddress, INADDR_LOOPBACK);
    }
    // A datagram carries the count as it was when it arrived: the next one tells.
    send(datagram(73, 10));
    const auto next = DatagramSocket::receive(receiver, buffer, sizeof buffer);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->dropsSoFar) << "a small buffer overflows";
    EXPECT_EQ(received + *next->dropsSoFar, SENT) << "every datagram is either received or counted";
}

TEST_F(DatagramSocketTest, AskedBufferIsCappedByTheSystemMaximum)
{
    std::ifstream maximumFile("/proc/sys/net/core/rmem_max");
    std::size_t maximum = 0;
    ASSERT_TRUE(maximumFile >> maximum);
    // For example, an rmem_max of 212992 gives an expected 425984, and a maximum above 8 MiB gives
    // twice 8 MiB.
    const std::size_t granted = DatagramSocket::requestReceiveBuffer(receiver, 8 * 1024 * 1024);
    // Linux reports twice the size it grants.
    EXPECT_EQ(granted, 2 * std::min<std::size_t>(maximum, 8 * 1024 * 1024));
}

} // namespace
