#pragma once

#include "ac/udp/ConnectionEvent.hpp"

namespace Velmora::AC::UDP {

// A driver joined a car slot (51).
class NewConnection : public ConnectionEvent {
public:
    NewConnection() = default;
    explicit NewConnection(PacketReader& reader)
        : ConnectionEvent(reader)
    {
    }
    void print() const override;
};

} // namespace Velmora::AC::UDP
