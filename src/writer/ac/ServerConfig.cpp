/*
 * Parses the race server's server_cfg.ini into a ServerConfig. fromIniFile requires a [SERVER]
 * section. readPluginSettings then checks the plugin's local port and address and splits the
 * address into host and port. MAX_CLIENTS is required next. The optional session keys keep the
 * struct's defaults when absent or not numeric, except that a missing TIME reads as "0". Each
 * missing or malformed required value throws std::runtime_error with a message for the operator.
 */
#include "ac/ServerConfig.hpp"

#include <charconv>
#include <stdexcept>

#include <INIReader.h>

#include "content/IniConfig.hpp"
#include "util/Util.hpp"

namespace Velmora::AC {

namespace {

constexpr std::uint32_t MAX_PORT = 65535;

bool isSetNumber(const std::string& text)
{
    // Empty text counts as not set, whatever Util::isNumber says of it.
    return !text.empty() && Util::isNumber(text);
}

// The port a digits-only text names. Outside 1..65535 (0, and values that
// would wrap into 16 bits, included) fails with a message naming the key.
std::int32_t requirePort(const std::string& digits, const std::string& what)
{
    std::uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars must use up every digit and the value must be 1 to 65535: "70000" parses but is
    // too large, and a digit run too long for 32 bits fails with result_out_of_range; both throw.
    const auto [last, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc() || last != end || value < 1 || value > MAX_PORT) {
        throw std::runtime_error(what + " '" + digits + "' is not a port between 1 and " + std::to_string(MAX_PORT) +
                                 ". Please fix and try again...");
    }
    return static_cast<std::int32_t>(value);
}

void readPluginSettings(const IniConfig& ini, ServerConfig& config)
{
    const std::string localPort = ini.getString("SERVER", "UDP_PLUGIN_LOCAL_PORT");
    // Presets of servers without the plugin often leave the key out altogether.
    const std::string address = ini.reader->Get("SERVER", "UDP_PLUGIN_ADDRESS", "");

    if (localPort.empty()) {
        throw std::runtime_error("UDP_PLUGIN_LOCAL_PORT not set in server config. UDP Plugin is not enabled in AC "
                                 "server. Please enabled and try again...");
    }
    if (!Util::isNumber(localPort)) {
        throw std::runtime_error("UDP_PLUGIN_LOCAL_PORT value '" + localPort +
                                 "' is not a number. Please fix and try again...");
    }

    if (address.empty()) {
        throw std::runtime_error("UDP_PLUGIN_ADDRESS not set in server config. UDP Plugin is not enabled in AC "
                                 "server. Please enabled and try again...");
    }
    const std::size_t colon = address.find(':');
    config.udpPluginAddress = address.substr(0, colon);
    const std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
    if (!Util::isNumber(portText)) {
        throw std::runtime_error("UDP_PLUGIN_ADDRESS's port value '" + portText +
                                 "' is not a number. Please fix and try again...");
    }

    // Checked after the address, so a preset that leaves the plugin off
    // (port 0, no address) gets the hint above.
    config.udpPluginLocalPort = requirePort(localPort, "UDP_PLUGIN_LOCAL_PORT value");
    config.udpPluginPort = requirePort(portText, "UDP_PLUGIN_ADDRESS's port value");
}

} // namespace

ServerConfig ServerConfig::fromIniFile(const std::string& path)
{
    const IniConfig ini(path);
    const INIReader& reader = *ini.reader;
    ServerConfig config;

    // Without [SERVER] nothing is enabled: report the plugin as not set up
    // rather than returning ports of 0.
    if (!reader.HasSection("SERVER")) {
        throw std::runtime_error("Missing config 'SERVER.UDP_PLUGIN_LOCAL_PORT' in: " + path);
    }

    readPluginSettings(ini, config);
    // NAME is optional; its bytes are made valid UTF-8 by Util::toValidUtf8.
    config.name = Util::toValidUtf8(reader.Get("SERVER", "NAME", ""));

    const std::string maxClients = ini.getString("SERVER", "MAX_CLIENTS");
    if (!isSetNumber(maxClients)) {
        throw std::runtime_error("MAX_CLIENTS not set properly in server config. Please fix it and try again...");
    }
    // Unlike the session keys below, a missing or non-numeric MAX_CLIENTS throws instead of
    // falling back.
    config.maxClients = Util::toInt32(maxClients);

    const std::string extraLap = reader.Get("SERVER", "RACE_EXTRA_LAP", "0");
    // A non-numeric value falls back to 0 instead of throwing.
    config.raceExtraLap = isSetNumber(extraLap) ? Util::toInt32(extraLap) : 0;

    if (reader.HasSection("PRACTICE")) {
        const std::string time = reader.Get("PRACTICE", "TIME", "0");
        if (isSetNumber(time)) {
            // A section whose TIME is not numeric leaves practiceTime at -1; a missing TIME reads
            // as "0" and sets 0.
            config.practiceTime = Util::toInt32(time);
        }
    }
    if (reader.HasSection("QUALIFY")) {
        const std::string time = reader.Get("QUALIFY", "TIME", "0");
        if (isSetNumber(time)) {
            config.qualifyTime = Util::toInt32(time);
        }
    }
    if (reader.HasSection("RACE")) {
        const std::string time = reader.Get("RACE", "TIME", "0");
        // TIME and LAPS are read in turn, so when both are nonzero LAPS wins: TIME=30 and LAPS=10
        // give raceDuration 10 with type 1.
        if (isSetNumber(time) && time != "0") {
            config.raceDuration = Util::toInt32(time);
            config.raceDurationType = 0;
        }
        const std::string laps = reader.Get("RACE", "LAPS", "0");
        if (isSetNumber(laps) && laps != "0") {
            config.raceDuration = Util::toInt32(laps);
            config.raceDurationType = 1;
        }
        const std::string waitTime = reader.Get("RACE", "WAIT_TIME", "0");
        if (isSetNumber(waitTime)) {
            // A missing WAIT_TIME reads as "0" and sets 0; a non-numeric one keeps the default 0.
            config.raceWaitTime = Util::toInt32(waitTime);
        }
    }

    const std::string reversedGrid = reader.Get("SERVER", "REVERSED_GRID_RACE_POSITIONS", "0");
    // A missing key reads as "0"; INIReader returns an explicitly empty value as empty text, which
    // keeps the default 0.
    if (!reversedGrid.empty()) {
        config.reversedGridRacePositions = Util::toInt32(reversedGrid);
    }
    return config;
}

} // namespace Velmora::AC
