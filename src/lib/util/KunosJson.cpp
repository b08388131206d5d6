#include "util/KunosJson.hpp"

#include <fstream>
#include <limits>

#include <spdlog/spdlog.h>

#include "util/Util.hpp"

namespace Velmora::Util {

namespace {

// The word-by-word read that normalises white space. The description files of
// ks_nordschleife carry a "geotags" line the parser cannot take: that word and
// the rest of its line are dropped.
std::string cleanedText(std::ifstream& in, bool dropGeotags)
{
    std::string text;
    std::string word;
    while (in >> word) {
        if (dropGeotags && word.find("\"geotags\"") != std::string::npos) {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        text += word;
        text += ' ';
    }
    return text;
}

} // namespace

nlohmann::json parseKunosJsonConfigFile(const std::string& path)
{
    spdlog::info("Parsing {}", path);
    std::ifstream in(path);
    if (!in.is_open()) {
        spdlog::error("Cannot open file at: {}, make sure file exists!", path);
        return nullptr;
    }
    try {
        const std::string text = cleanedText(in, path.find("ks_nordschleife") != std::string::npos);
        in.close();
        // The parser refuses a whole file for one byte that is not UTF-8.
        return nlohmann::json::parse(toValidUtf8(text), nullptr, true, false);
    } catch (const nlohmann::json::parse_error& e) {
        spdlog::error("Parsing error while reading config file at path: {}", path);
        spdlog::error("{}", e.what());
    } catch (const std::exception& e) {
        spdlog::error("Cannot read config file at path: {}", path);
        spdlog::error("{}", e.what());
    }
    return nullptr;
}

} // namespace Velmora::Util
