#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "BaseSession.hpp"
#include "FileCache.hpp"
#include "FileLookup.hpp"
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
    // Files looked up as `lookup` says: the cache's without following links.
    explicit FileAnswer(FileCache& cache, FileLookup lookup = {}) : cache(cache), lookup(std::move(lookup)) {}

    // Answers a request whose file cannot be served, told why; nothing has
    // been sent then. `error` says nothing is there (FileLookup::nothingThere),
    // that something else is (a folder, a FIFO, a device, a link where links
    // are not followed: a FileLookup::Refusal), or why the file there cannot
    // be opened (no right to read it, gone since it was looked up).
    using OpenFailure = std::function<void(const std::error_code& error)>;

    // Without `onOpenFailure` a path that names no regular file is answered
    // 404, and a file that cannot be opened 500 (logged, rate-limited).
    void answer(BaseSession& session, const Request& request, std::filesystem::path path,
                const OpenFailure& onOpenFailure = {}) const;

    // The content type of a file by its extension (case ignored).
    static std::string mimeType(const std::filesystem::path& path);
    // The same, as a text that lives as long as the program.
    static std::string_view mimeTypeOf(const std::filesystem::path& path);

private:
    static void notServed(BaseSession& session, const Request& request, const std::filesystem::path& path,
                          const std::error_code& why, bool varies, const OpenFailure& onOpenFailure);

    FileCache& cache;
    FileLookup lookup;
};

} // namespace Velmora::HTTP
