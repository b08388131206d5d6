#pragma once

#include <filesystem>
#include <string>

#include "BaseSession.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

// Answers with a file from disk: the work behind
// ControllerBase::responseFileRequest and ControllerBase::mimeType, whose
// header states the answers.
//
// Threads: any I/O or database thread; no state, no lock.
class FileAnswer {
public:
    FileAnswer() = delete;

    static void send(BaseSession& session, const Request& request, std::filesystem::path path);
    static std::string mimeType(const std::filesystem::path& path);
};

} // namespace Velmora::HTTP
