#pragma once

// The stream a Session's WebSocket runs on. Until the session opens it passes
// everything through (TLS, the upgrade request, the handshake answer). From
// then on the session writes broadcast frames to the inner stream itself, one
// write in flight; what Beast writes on its own (pongs, keep-alive pings, close
// frames) becomes an entry of the session's queue, so the two never interleave.

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "lb/ServerState.hpp"

namespace Velmora::LB {

class ControlQueue {
public:
    virtual ~ControlQueue() = default;
    // Queues a frame Beast wrote.
    virtual void queueControl(Frame frame) = 0;
    // Calls `done` once everything queued is written or the connection failed.
    virtual void whenFlushed(std::function<void()> done) = 0;
};

template <class Inner>
class QueuedStream {
public:
    using executor_type = typename Inner::executor_type;

    template <class... Args>
    explicit QueuedStream(Args&&... args) : inner_(std::forward<Args>(args)...)
    {
    }

    executor_type get_executor() noexcept { return inner_.get_executor(); }
    Inner& next_layer() noexcept { return inner_; }
    const Inner& next_layer() const noexcept { return inner_; }

    // From now on Beast's writes go to `queue`.
    void queueWritesTo(ControlQueue* queue) { queue_ = queue; }
    ControlQueue* queue() const { return queue_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return inner_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) {
                if (queue_ == nullptr) {
                    inner_.async_write_some(data, std::move(handler));
                    return;
                }
                auto bytes = std::make_shared<std::vector<std::uint8_t>>(asio::buffer_size(data));
                asio::buffer_copy(asio::buffer(*bytes), data);
                const std::size_t size = bytes->size();
                queue_->queueControl(std::move(bytes));
                // Taken whole: Beast's frame is one queue entry.
                asio::post(inner_.get_executor(), [handler = std::move(handler), size]() mutable {
                    std::move(handler)(ErrorCode{}, size);
                });
            },
            token, buffers);
    }

private:
    Inner inner_;
    ControlQueue* queue_ = nullptr;
};

// Beast ends a connection (after a close frame, or on an error) with a
// teardown of its stream: here it waits until the close frame is on the wire.
template <class Inner, class Handler>
void async_teardown(boost::beast::role_type role, QueuedStream<Inner>& stream, Handler&& handler)
{
    auto pending = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    auto finish = [role, &stream, pending] {
        using boost::beast::async_teardown; // TLS streams
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(*pending));
    };
    if (stream.queue() == nullptr) {
        finish();
        return;
    }
    stream.queue()->whenFlushed(std::move(finish));
}

} // namespace Velmora::LB
