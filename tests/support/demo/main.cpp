// velmora_demo_game: writes a small race-server folder for the demo, with the
// generated square track the simulated race server drives on.
//
//   velmora_demo_game GAME_DIR SERVER_PORT WRITER_PORT [MAX_CLIENTS]
//
// GAME_DIR/cfg/server_cfg.ini: the plugin listens on SERVER_PORT and sends to
// 127.0.0.1:WRITER_PORT; content/tracks/velmora_square (AI lanes, KN5 model,
// description, images); content/cars/velmora_gt/ui (description, badge); an
// empty logs/session.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/SquareTrack.hpp"

namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

int portArgument(const char* text)
{
    const int port = std::atoi(text);
    if (port <= 0 || port > 65535) {
        throw std::runtime_error(std::string("not a port: ") + text);
    }
    return port;
}

// A 1x1 transparent PNG for the images the writer copies into its cache.
const std::string PNG = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\x0aIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\x0d\x0a-\xb4\0\0\0\0IEND\xae\x42\x60\x82",
    67);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::cout << "Usage: velmora_demo_game GAME_DIR SERVER_PORT WRITER_PORT [MAX_CLIENTS]\n";
        return 1;
    }
    try {
        const fs::path game = argv[1];
        const int serverPort = portArgument(argv[2]);
        const int writerPort = portArgument(argv[3]);
        const std::string maxClients = argc == 5 ? argv[4] : "24";

        writeText(game / "cfg" / "server_cfg.ini",
                  "[SERVER]\nNAME=Velmora demo server\nMAX_CLIENTS=" + maxClients +
                      "\nUDP_PLUGIN_LOCAL_PORT=" + std::to_string(serverPort) +
                      "\nUDP_PLUGIN_ADDRESS=127.0.0.1:" + std::to_string(writerPort) +
                      "\n\n[PRACTICE]\nNAME=Practice\nTIME=30\n\n[QUALIFY]\nNAME=Qualify\nTIME=15\n\n"
                      "[RACE]\nNAME=Race\nLAPS=10\n");
        Velmora::TestSupport::SquareTrack().writeInto(game, "velmora_square", "");
        writeText(game / "content" / "cars" / "velmora_gt" / "ui" / "ui_car.json",
                  "{\n  \"name\": \"Velmora GT\",\n  \"brand\": \"Velmora\",\n  \"class\": \"GT3\"\n}\n");
        for (const fs::path image : {"tracks/velmora_square/ui/outline.png", "tracks/velmora_square/ui/preview.png",
                                     "cars/velmora_gt/ui/badge.png"}) {
            writeText(game / "content" / image, PNG);
        }
        fs::create_directories(game / "logs" / "session");
        std::cout << "demo game folder: " << fs::absolute(game).string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << "velmora_demo_game: " << e.what() << "\n";
        return 1;
    }
}
