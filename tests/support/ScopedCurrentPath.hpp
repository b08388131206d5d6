#pragma once

#include <filesystem>

namespace Velmora::TestSupport {

// Makes `path` the process's working directory for the life of the object, for
// code that reads files relative to it (the migration files).
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const std::filesystem::path& path) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~ScopedCurrentPath()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

private:
    std::filesystem::path previous_;
};

// The repository folder, which holds data/schema and data/migration.
inline std::filesystem::path sourceDir()
{
    return VELMORA_SOURCE_DIR;
}

} // namespace Velmora::TestSupport
