#pragma once

#include "ac/udp/ConnectionEvent.hpp"

namespace Velmora::AC::UDP {

// A driver left a car slot (52).
class ConnectionClosed : public ConnectionEvent {
public:
    ConnectionClosed() = default;
    explicit ConnectionClosed(PacketReader& reader)
        : ConnectionEvent(reader)
    {
    }
    void print() const override;
};

} // namespace Velmora::AC::UDP
