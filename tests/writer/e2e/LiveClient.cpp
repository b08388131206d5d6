#include "writer/e2e/LiveClient.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace Velmora::TestSupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct LiveClient::Impl {
    Impl(std::uint16_t port, Clock::duration connectTimeout)
        : endpoint(asio::ip::make_address("127.0.0.1"), port)
        , deadline(Clock::now() + connectTimeout)
    {
    }

    void connect()
    {
        // The whole connect timeout covers connecting and the handshake; it is cleared after the
        // handshake and replaced by the client's suggested WebSocket timeouts.
        ws.next_layer().expires_at(deadline);
        ws.next_layer().async_connect(endpoint, [this](beast::error_code ec) {
            if (ec) {
                retryConnect(ec);
                return;
            }
            ws.async_handshake("127.0.0.1", "/live", [this](beast::error_code handshakeError) {
                if (handshakeError) {
                    fail("handshake: " + handshakeError.message());
                    return;
                }
                ws.next_layer().expires_never();
                ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                {
                    std::lock_guard lock(mutex);
                    isConnected = true;
                }
                read();
            });
        });
    }

    // Nothing listens yet while the writer starts: try again until the deadline.
    void retryConnect(beast::error_code ec)
    {
        if (Clock::now() >= deadline) {
            fail("connect: " + ec.message());
            return;
        }
        beast::error_code ignored;
        // Closes the half-used socket so the next async_connect starts on a fresh one.
        ws.next_layer().socket().close(ignored);
        timer.expires_after(std::chrono::milliseconds(100));
        timer.async_wait([this](beast::error_code timerError) {
            // On a timer error no further attempt is made.
            if (!timerError) {
                connect();
            }
        });
    }

    void read()
    {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                fail("read: " + ec.message());
                return;
            }
            // The buffer holds exactly one message; it is consumed afterwards so the next read
            // starts empty.
            const auto data = buffer.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
            try {
                Message message = LeaderBoardWire::decode(bytes);
                std::lock_guard lock(mutex);
                received.push_back(std::move(message));
            } catch (const std::exception& e) {
                // A decode failure is recorded, but reading goes on.
                fail(std::string("decode: ") + e.what());
            }
            buffer.consume(buffer.size());
            // Wakes waitFor after every message so it rescans the new entries.
            changed.notify_all();
            read();
        });
    }

    void fail(const std::string& why)
    {
        {
            std::lock_guard lock(mutex);
            // Keeps only the first failure; later ones are dropped.
            if (failure.empty()) {
                failure = why;
            }
        }
        changed.notify_all();
    }

    tcp::endpoint endpoint;
    Clock::time_point deadline;
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    asio::steady_timer timer{ioc};
    beast::flat_buffer buffer;
    std::thread thread;

    // Guards isConnected, received and failure; mutable so the const getters can lock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool isConnected = false;
    std::vector<Message> received;
    std::string failure;
};

LiveClient::LiveClient(std::uint16_t port, Clock::duration connectTimeout)
    : impl(std::make_unique<Impl>(port, connectTimeout))
{
    // The connect is queued before the thread starts run(), so run() has work and does not return
    // at once.
    impl->connect();
    impl->thread = std::thread([this] { impl->ioc.run(); });
}

LiveClient::~LiveClient()
{
    // Stops the loop without running pending handlers, then joins the thread.
    impl->ioc.stop();
    impl->thread.join();
}

bool LiveClient::connected() const
{
    std::lock_guard lock(impl->mutex);
    return impl->isConnected;
}

std::vector<LiveClient::Message> LiveClient::messages() const
{
    std::lock_guard lock(impl->mutex);
    return impl->received;
}

std::vector<LeaderBoardWire::Feed> LiveClient::feeds() const
{
    std::lock_guard lock(impl->mutex);
    std::vector<LeaderBoardWire::Feed> all;
    for (const Message& message : impl->received) {
        all.insert(all.end(), message.feeds.begin(), message.feeds.end());
    }
    return all;
}

// `looked` persists across wakeups, so each message is tested once, including those received
// before the call. Returns a copy of the first match, and nullopt on a recorded failure or
// timeout. Failure is checked only after scanning, so an existing match still wins.
std::optional<LiveClient::Message> LiveClient::waitFor(const std::function<bool(const Message&)>& match,
                                                        Clock::duration timeout) const
{
    const auto end = Clock::now() + timeout;
    std::unique_lock lock(impl->mutex);
    std::size_t looked = 0;
    for (;;) {
        for (; looked < impl->received.size(); ++looked) {
            if (match(impl->received[looked])) {
                return impl->received[looked];
            }
        }
        if (!impl->failure.empty() || Clock::now() >= end) {
            return std::nullopt;
        }
        impl->changed.wait_until(lock, end);
    }
}

std::string LiveClient::error() const
{
    std::lock_guard lock(impl->mutex);
    return impl->failure;
}

} // namespace Velmora::TestSupport
