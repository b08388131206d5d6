/*
 * Catches SIGTERM and SIGINT by running an io_context on a thread of its own, and re-arms the wait
 * after each signal. The destructor stops that context and joins the thread.
 */
#include "StopSignals.hpp"

#include <csignal>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace Velmora::AC {

struct StopSignals::Impl {
    explicit Impl(std::function<void(int)> onSignal) : onSignal(std::move(onSignal)) {}

    void wait()
    {
        signals.async_wait([this](const boost::system::error_code& ec, int number) {
            if (ec) {
                return; // cancelled: the object is going
            }
            onSignal(number);
            wait(); // a second signal is handled too
        });
    }

    std::function<void(int)> onSignal;
    boost::asio::io_context context{1};
    boost::asio::signal_set signals{context, SIGTERM, SIGINT};
    std::thread thread;
};

StopSignals::StopSignals(std::function<void(int)> onSignal) : impl(std::make_unique<Impl>(std::move(onSignal)))
{
    // The wait is armed before run() starts, so the context has work and run() does not return at
    // once.
    impl->wait();
    impl->thread = std::thread([this] { impl->context.run(); });
}

StopSignals::~StopSignals()
{
    impl->context.stop();
    impl->thread.join();
}

} // namespace Velmora::AC
