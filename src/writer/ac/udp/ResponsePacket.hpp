#pragma once

#include <cstdint>
#include <string>

#include "ac/udp/Vector3f.hpp"

namespace Velmora::AC::UDP {

// Base of every packet received from the race server.
class ResponsePacket {
public:
    virtual ~ResponsePacket() = default;
    // Debugging aid: the fields on standard output, one labelled value a line.
    virtual void print() const = 0;

protected:
    ResponsePacket() = default;
    ResponsePacket(const ResponsePacket&) = default;
    ResponsePacket& operator=(const ResponsePacket&) = default;
    ResponsePacket(ResponsePacket&&) = default;
    ResponsePacket& operator=(ResponsePacket&&) = default;

    // Helpers for print(): a byte as a number, a UTF-32 text one byte per code
    // point, a float cut to its whole part, a vector as "x, y, z".
    static unsigned number(std::uint8_t value) { return value; }
    static std::string narrow(const std::u32string& text);
    static std::string wholeNumber(float value);
    static std::string coordinates(const Vector3f& v);
};

} // namespace Velmora::AC::UDP
