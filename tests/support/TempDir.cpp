/*
 * Creates a uniquely named folder with mkdtemp and removes it, with everything inside, when the
 * object goes; write and readFile move whole files in and out as raw bytes.
 */
#include "support/TempDir.hpp"

#include "support/ByteWriter.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Velmora::TestSupport {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so afterwards `pattern` holds the path it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const
{
    const auto full = path_ / relative;
    writeBinaryFile(full, content);
    return full;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields an empty string, not an error.
    content << in.rdbuf();
    return content.str();
}

} // namespace Velmora::TestSupport
