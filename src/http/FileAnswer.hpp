#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "BaseSession.hpp"
#include "FileCache.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

// Answers a request with a file from disk (ControllerBase::responseFileRequest
// documents the answers), through a file cache so an unchanged file is not
// opened and read again for every request.
//
// A small file the cache holds in memory is answered from the calling
// thread's prepared files (PreparedFiles) once it has been answered there:
// its header bytes are written out already, and no lock is taken.
//
// Threads: any thread; the cache takes its own lock.
class FileAnswer {
public:
    explicit FileAnswer(FileCache& cache) : cache(cache) {}

    // Answers a request whose file is there but cannot be opened (no right
    // to read it, or gone since it was looked up), told why; nothing has
    // been sent then.
    using OpenFailure = std::function<void(const std::error_code& error)>;

    // Without `onOpenFailure` such a request is answered 500 (logged,
    // rate-limited).
    void answer(BaseSession& session, const Request& request, std::filesystem::path path,
                const OpenFailure& onOpenFailure = {}) const;

    // The content type of a file by its extension (case ignored).
    static std::string mimeType(const std::filesystem::path& path);
    // The same, as a text that lives as long as the program.
    static std::string_view mimeTypeOf(const std::filesystem::path& path);

private:
    FileCache& cache;
};

} // namespace Velmora::HTTP
