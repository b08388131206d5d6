#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "lb/LeaderBoardServer.hpp"
#include "support/TestCertificate.hpp"

// The leaderboard server under test, its loop on a thread of its own, fed by a
// stand-in for the message builder.
namespace Velmora::TestSupport::LeaderBoardLink {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using LB::LeaderBoardServer;

// How long any one step of a test waits before it counts as failed.
inline constexpr std::chrono::seconds OPERATION_LIMIT{10};

// --- The message builder's stand-in -------------------------------------------

// A message: subscriber count and tick number (both little-endian 32-bit),
// then filler that depends on the tick, so every tick's bytes differ.
inline Bytes makeMessage(std::int32_t count, std::uint32_t tick, std::size_t size)
{
    Bytes bytes(std::max<std::size_t>(size, 8));
    const auto ucount = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(ucount >> (8 * i));
        bytes[4 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
    }
    for (std::size_t i = 8; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(tick * 31 + i);
    }
    return bytes;
}

inline std::uint32_t readU32(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
    }
    return value;
}

inline std::int32_t countOf(const Bytes& message)
{
    return static_cast<std::int32_t>(readU32(message, 0));
}

inline std::uint32_t tickOf(const Bytes& message)
{
    return readU32(message, 4);
}

// Like the real builder, it returns a view of one buffer that the next call
// overwrites; it records when it was called and with which count.
class FakeBuilder {
public:
    struct Call {
        Clock::time_point at;
        std::int32_t count;
    };

    explicit FakeBuilder(std::size_t messageSize = 300) : messageSize(messageSize) {}

    LeaderBoardServer::MessageSource source()
    {
        return [this](std::int32_t count, std::int32_t) { return build(count); };
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

private:
    std::span<const std::uint8_t> build(std::int32_t count)
    {
        std::lock_guard lock(mutex);
        recorded.push_back({Clock::now(), count});
        buffer = makeMessage(count, static_cast<std::uint32_t>(recorded.size()), messageSize);
        return buffer;
    }

    std::size_t messageSize;
    mutable std::mutex mutex;
    std::vector<Call> recorded;
    Bytes buffer;
};

// --- The server under test ----------------------------------------------------

inline std::optional<LB::TlsSettings> settingsOf(const std::optional<TlsFiles>& files)
{
    if (!files) {
        return std::nullopt;
    }
    return LB::TlsSettings{files->cert, files->key, files->passphrase};
}

class RunningServer {
public:
    RunningServer(FakeBuilder& builder, std::int32_t intervalMS, std::optional<TlsFiles> tls = {},
                  LeaderBoardServer::Timeouts timeouts = {})
        : server(0, intervalMS, settingsOf(tls), builder.source())
    {
        server.setListenAddress("127.0.0.1");
        server.setTimeouts(timeouts);
        armedBefore = Clock::now();
        server.startListening();
        loop = std::thread([this] { server.run(); });
    }

    ~RunningServer()
    {
        server.stop();
        loop.join();
    }

    std::uint16_t port() const { return server.boundPort(); }

    LeaderBoardServer server;
    Clock::time_point armedBefore;

private:
    std::thread loop;
};

} // namespace Velmora::TestSupport::LeaderBoardLink
