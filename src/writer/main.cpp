/*
 * Entry point of the writer: main passes argc, argv, the program name and the usage text to
 * runConfiguredProgram, together with a lambda that builds a VelmoraWriter and calls start on it,
 * and returns whatever that call returns. The usage text names one optional argument, the config
 * path, and the --help, -h and --version flags.
 */
#include "VelmoraWriter.hpp"
#include "program/ConfiguredProgram.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: VelmoraWriter [path to config.toml]\n"
    "       VelmoraWriter --help | --version\n"
    "\n"
    "Records the sessions of an Assetto Corsa race server into the database, from\n"
    "its UDP plugin packets and its session logs, and serves the live leaderboard\n"
    "over WebSocket.\n"
    "\n"
    "  path to config.toml  the configuration (start from config.example.toml);\n"
    "                       without it, config.toml in the working directory is\n"
    "                       read, else config/config.toml there\n"
    "  --help, -h           prints this text\n"
    "  --version            prints the version\n"
    "\n"
    "Run it from the folder that holds data/migration: it migrates the database\n"
    "schema from there when needed.\n";

} // namespace

int main(int argc, char** argv)
{
    return Velmora::Util::runConfiguredProgram(argc, argv, {"VelmoraWriter", USAGE}, [] {
        // The writer is a local of the lambda, so it is destroyed as soon as start returns or
        // throws.
        Velmora::AC::VelmoraWriter writer;
        writer.start();
    });
}
