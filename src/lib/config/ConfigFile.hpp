#pragma once

#include <optional>
#include <string>
#include <string_view>

// Finding and reading config.toml, as the writer and the web server do at start-up.
namespace Velmora::ConfigFile {

// The configuration path of a program's command line: the only argument as
// given, else <cwd>/config.toml, else <cwd>/config/config.toml (regular files
// only, links followed). Empty after printing the refusal on standard output
// when there are more arguments ("Wrong number of arguments" and the usage
// line, `program` followed by " [absolute path to config.toml]") or no file.
std::optional<std::string> locate(int argc, char** argv, std::string_view program);

// Parses the file into Config::instance, replacing any earlier table. Throws
// std::runtime_error "Cannot parse config file: " and the parser's description,
// followed by " (<path>)" or " (<path>, line <n>)".
void install(const std::string& path);

} // namespace Velmora::ConfigFile
