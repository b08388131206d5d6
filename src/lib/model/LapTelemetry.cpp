/*
 * Builds a lap's telemetry as one byte buffer of little-endian words: a header of two 32-bit
 * values, then a 17-byte record for each accepted sample (nsp, gear byte, speed, x, z). The buffer
 * is stored and read as the telemetry column of the lap_telemetry row keyed by lap_id. addSample
 * keeps nsp from going down, reset restores a fresh header for the next lap, and save writes
 * nothing while lap_id is 0.
 */
#include "model/LapTelemetry.hpp"

#include <bit>

#include <spdlog/spdlog.h>

#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // The least significant byte comes first, whatever the host's byte order; 0x01020304 becomes
    // 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendFloat(std::vector<std::uint8_t>& out, float value)
{
    // bit_cast carries the float's exact bit pattern into the word.
    appendU32(out, std::bit_cast<std::uint32_t>(value));
}

} // namespace

LapTelemetry::LapTelemetry(std::int32_t headerValue) : header_value(headerValue)
{
    setupHeader();
}

void LapTelemetry::setupHeader()
{
    appendU32(telemetry, 1);
    appendU32(telemetry, static_cast<std::uint32_t>(header_value));
}

bool LapTelemetry::addSample(float nsp, std::uint8_t gear, float speedKmh, float x, float z)
{
    const bool first = last_nsp == -1.0f;
    // A first sample above 0.9 is refused, and so is any later one below the previous nsp; equal
    // values pass. After 0.5, a sample of 0.4 is refused and 0.5 is accepted.
    if ((first && nsp > 0.9f) || nsp < last_nsp) {
        return false;
    }
    last_nsp = nsp;
    appendFloat(telemetry, nsp);
    telemetry.push_back(gear);
    appendFloat(telemetry, speedKmh);
    appendFloat(telemetry, x);
    appendFloat(telemetry, z);
    return true;
}

void LapTelemetry::reset()
{
    lap_id = 0;
    last_nsp = -1.0f;
    telemetry.clear();
    // The header is written again after the clear, so the buffer always begins with it.
    setupHeader();
}

void LapTelemetry::save(DB::Connection& connection)
{
    if (lap_id == 0) {
        return;
    }
    spdlog::debug("Telemetry data for lap id: {} is of size: {} KB", lap_id, telemetry.size() / 1024);
    runOneStatement(connection, [&] {
        DB::Assignments<lap_telemetry_t> values;
        values.set<lap_telemetry_t_::lap_id>(lap_id).set<lap_telemetry_t_::telemetry>(
            std::string(telemetry.begin(), telemetry.end()));
        values.insert().execute(connection);
        connection.markTransaction(values.findInserted<lap_telemetry_t_::lap_id>(lap_id));
    });
}

void LapTelemetry::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<lap_telemetry_t>(connection, lap_id);
    if (!row) {
        // The web server answers "no telemetry" for a lap id that comes back as 0.
        lap_id = 0;
        return;
    }
    lap_id = row->get<lap_telemetry_t_::lap_id>();
    const std::string bytes = row->get<lap_telemetry_t_::telemetry>();
    telemetry.assign(bytes.begin(), bytes.end());
}

std::ostream& LapTelemetry::write(std::ostream& out) const
{
    // Writes nothing: the stream is returned unchanged, so telemetry never appears in the JSON
    // output.
    return out;
}

} // namespace Velmora::Model
