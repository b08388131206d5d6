#pragma once

#include <functional>

#include "program/CommandLine.hpp"

namespace Velmora::Util {

// The entry of a program that runs on config.toml (the writer, the web
// server), in order: the options every program knows (answerProgramOptions,
// on standard output); the configuration file of the command line
// (ConfigFile::locate, "./<program>" in its refusal: status 1); "Reading
// config from file: <path>" on standard output and the file installed in
// Config::instance; then `run` on the calling thread. Status 0 when `run`
// returns. Any failure after the file was found ends with status 1 after
// reportFatalError, so a supervisor sees it.
int runConfiguredProgram(int argc, char** argv, const ProgramUsage& usage, const std::function<void()>& run);

} // namespace Velmora::Util
