#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "BaseSession.hpp"
#include "BeastMessages.hpp"

namespace Velmora::HTTP {

// Keeps the answer a request got away from its connection (on a database pool
// thread), to hand it to the connection later on the connection's own strand.
// Holds at most one answer: the router answers each request exactly once.
class DeferredAnswer final : public BaseSession {
public:
    explicit DeferredAnswer(const ServerResources& resources) : resources_(resources) {}

    void send(StringResponse&& response) override { answer = std::move(response); }
    void send(FileResponse&& response) override { answer = std::move(response); }
    void send(EmptyResponse&& response) override { answer = std::move(response); }
    void closeAfterAnswer() override { closeAfter = true; }
    const ServerResources& resources() const override { return resources_; }

    bool holdsAnswer() const { return !std::holds_alternative<std::monostate>(answer); }

    // Sends the kept answer on `connection`, with the wish to close after it.
    void deliverTo(BaseSession& connection)
    {
        if (closeAfter) {
            connection.closeAfterAnswer();
        }
        std::visit(
            [&connection](auto& response) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(response)>, std::monostate>) {
                    connection.send(std::move(response));
                }
            },
            answer);
        answer = std::monostate{};
    }

private:
    const ServerResources& resources_;
    std::variant<std::monostate, StringResponse, FileResponse, EmptyResponse> answer;
    bool closeAfter = false;
};

} // namespace Velmora::HTTP
