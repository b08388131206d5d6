#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "AnswerHeader.hpp"
#include "FileCache.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

class BaseSession;

// The file a 200 answer serves: the opened file, its content type (the type
// of the path asked for, also when its gzip sibling stands for it), whether
// it is that sibling, and whether the path has one at all.
struct ServedFile {
    std::shared_ptr<const OpenedFile> file;
    // One of FileAnswer's type names, which live as long as the program.
    std::string_view type;
    bool compressed = false;
    // The path has a gzip sibling, served or not: what a request gets depends
    // on its Accept-Encoding, and the answer says so (addVaryByEncoding).
    bool varies = false;

    // The answer to GET as a message (ControllerBase::responseFileRequest
    // documents its fields), with the request's version and keep-alive.
    FileResponse message(unsigned version, bool keepAlive) const;
    // Sends that message for `request`, or its header alone when the request is HEAD.
    void sendMessage(BaseSession& session, const Request& request) const;
};

// Names Accept-Encoding in the Vary field of an answer about a path with a
// gzip sibling (200, 304 or 404 alike), so a shared cache keeps one answer
// per encoding instead of handing gzip bytes to a client that did not ask for them.
void addVaryByEncoding(ResponseHeader& header);

// A file held in memory with the header of its 200 answer written out once,
// byte for byte as the connection writes the message (ServedFile::message),
// for HTTP/1.0 and 1.1, with and without keep-alive: the status line and every
// field but the common ones each answer adds last (addCommonFields).
// Answering it takes that header, the common fields and the bytes, and builds
// no message.
//
// Threads: immutable once built; shared by pointer.
class PreparedFile {
public:
    explicit PreparedFile(ServedFile served);

    const ServedFile& served() const { return served_; }
    // The status line and fields, each line ended by CRLF, without the blank
    // line that ends the header; empty for any other HTTP version.
    std::string_view header(unsigned version, bool keepAlive) const;

private:
    static std::size_t variant(unsigned version, bool keepAlive);

    ServedFile served_;
    std::array<std::string, 4> headers;
};

// The 200 answer to GET or HEAD of a prepared file, handed to
// BaseSession::send. Both are only borrowed for the call: a connection that
// still needs the file when send returns keeps a copy of the pointer.
struct PreparedFileAnswer {
    const std::shared_ptr<const PreparedFile>& file;
    // The request answered: its version, keep-alive and method.
    const Request& request;
};

} // namespace Velmora::HTTP
