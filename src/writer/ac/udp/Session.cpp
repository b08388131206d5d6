/*
 * Decodes the session layout shared by types 50 and 59 field by field in wire order, and prints it
 * for debugging.
 */
#include "ac/udp/Session.hpp"

#include <iostream>

#include "ac/udp/PacketReader.hpp"

namespace Velmora::AC::UDP {

// Members are initialised in their declaration order in Session.hpp, not in the order of this
// list. The two orders match the wire order, and each read advances the reader, so reordering the
// fields in the header would change which bytes each field is read from.
Session::Session(PacketReader& reader)
    : version(reader.readByte())
    , sessionIndex(reader.readByte())
    , currentSessionIndex(reader.readByte())
    , sessionCount(reader.readByte())
    , serverName(reader.readUTF32())
    , track(reader.readString())
    , trackConfig(reader.readString())
    , name(reader.readString())
    , type(reader.readByte())
    , time(reader.readUint16())
    , laps(reader.readUint16())
    , waitTime(reader.readUint16())
    , ambientTemp(reader.readByte())
    , roadTemp(reader.readByte())
    , weather(reader.readString())
    , elapsedMs(reader.readInt32())
{
}

void Session::print() const
{
    // number() makes the uint8 fields print as digits rather than as characters.
    std::cout << "Version: " << number(version) << "\n"
              << "Session Index: " << number(sessionIndex) << "\n"
              << "Current Session Index: " << number(currentSessionIndex) << "\n"
              << "Session Count: " << number(sessionCount) << "\n"
              << "Server Name: " << narrow(serverName) << "\n"
              << "Track: " << track << "\n"
              << "Track Config: " << trackConfig << "\n"
              << "Name: " << name << "\n"
              << "Session Type: " << number(type) << "\n"
              << "Session Time (Mins): " << time << "\n"
              << "Laps: " << laps << "\n"
              << "Wait Time: " << waitTime << "\n"
              << "Ambient Temp: " << number(ambientTemp) << "\n"
              << "Road Temp: " << number(roadTemp) << "\n"
              << "Weather: " << weather << "\n"
              << "Elapsed: " << elapsedMs << "\n";
}

} // namespace Velmora::AC::UDP
