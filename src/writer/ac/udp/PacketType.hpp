#pragma once

#include <cstdint>

namespace Velmora::AC::UDP {

// Byte 0 of every datagram of the race server's plugin protocol, with the
// ACSM enhanced UDP extension (150, 151, 210).
enum PACKET_TYPE : std::uint8_t {
    NEW_SESSION = 50,
    NEW_CONNECTION = 51,
    CONNECTION_CLOSED = 52,
    CAR_UPDATE = 53,
    CAR_INFO = 54,
    END_SESSION = 55,
    VERSION = 56,
    CHAT = 57,
    CLIENT_LOADED = 58,
    SESSION_INFO = 59,
    LAP_COMPLETED = 73,
    CLIENT_EVENT = 130,
    ACSM_SECTOR_COMPLETED = 150,
    ACSM_TYRE_CHANGED = 151,
    REALTIMEPOS_INTERVAL = 200,
    GET_CAR_INFO = 201,
    SEND_CHAT = 202,
    GET_SESSION_INFO = 204,
    ACSM_ENHANCED_UDP = 210,
};

} // namespace Velmora::AC::UDP
