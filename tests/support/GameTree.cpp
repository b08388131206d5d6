#include "support/GameTree.hpp"

#include "support/ByteWriter.hpp"

namespace Velmora::TestSupport {

namespace {

std::string gameConfigToml(const std::filesystem::path& root)
{
    return "[game]\npath = " + tomlString((root / "server").string()) + "\n[app.server]\ncache.path = " +
           tomlString((root / "cache").string()) + "\n";
}

} // namespace

GameTree::GameTree()
    : config_(gameConfigToml(dir_.path()))
{
}

std::filesystem::path GameTree::write(const std::filesystem::path& relative, std::string_view content) const
{
    const std::filesystem::path path = game() / relative;
    writeBinaryFile(path, content);
    return path;
}

} // namespace Velmora::TestSupport
