/*
 * Decides from the arguments whether a program stops at once. Only the first argument that starts
 * with '-' and has more than one character is looked at, so in ["a.toml", "--version", "-x"] the
 * version is printed and "-x" is ignored; a lone "-" is no option.
 */
#include "program/CommandLine.hpp"

#include <algorithm>

#include "version/Version.hpp"

namespace Velmora::Util {

std::optional<int> answerProgramOptions(const std::vector<std::string>& arguments, const ProgramUsage& usage,
                                        std::ostream& out)
{
    const auto isOption = [](const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; };
    const auto option = std::find_if(arguments.begin(), arguments.end(), isOption);
    if (option == arguments.end()) {
        return std::nullopt;
    }
    if (*option == "--help" || *option == "-h") {
        out << usage.text << std::flush;
        return 0;
    }
    if (*option == "--version") {
        out << usage.program << " " << Version::CURRENT_VERSION.toString() << "\n" << std::flush;
        return 0;
    }
    out << "Unknown option: " << *option << "\n" << usage.text << std::flush;
    return 1;
}

} // namespace Velmora::Util
