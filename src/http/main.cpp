/*
 * Starts the HTTP server: main passes the program name, the usage text and a lambda that calls
 * Startup::run to runConfiguredProgram, and returns that call's result as the exit status.
 */
#include "Startup.hpp"
#include "program/ConfiguredProgram.hpp"

namespace {

// The usage text goes to runConfiguredProgram together with the program name; it lists the
// optional config path and the help and version flags.
constexpr const char* USAGE =
    "Usage: VelmoraHttp [path to config.toml]\n"
    "       VelmoraHttp --help | --version\n"
    "\n"
    "Serves the web front end, the results API under /api/ac/, images and track\n"
    "maps over HTTP or HTTPS, from the database the writer fills.\n"
    "\n"
    "  path to config.toml  the configuration (start from http.example.toml, the\n"
    "                       web server's keys; the writer's config.toml serves\n"
    "                       too); without it, config.toml in the working\n"
    "                       directory is read, else config/config.toml there\n"
    "  --help, -h           prints this text\n"
    "  --version            prints the version\n"
    "\n"
    "The front end's files come from \"app.server.doc.root\" (default: html in the\n"
    "working directory).\n";

} // namespace

int main(int argc, char** argv)
{
    // The lambda holds off Startup::run until runConfiguredProgram calls it.
    return Velmora::Util::runConfiguredProgram(argc, argv, {"VelmoraHttp", USAGE},
                                               [] { Velmora::HTTP::Startup::run(); });
}
