#pragma once

#include "Messages.hpp"

namespace Velmora::HTTP {

struct ServerResources;
struct PreparedFileAnswer;

// What a request's handler sees of its connection: the three ways to answer,
// and what the server shares with every handler (content folders, file cache).
// Handlers run on the connection's strand, synchronously inside
// Router::route, and answer each request exactly once; the connection writes
// that answer and then reads the next request or closes.
//
// Answers to HEAD requests are written without their body (the header,
// Content-Length included, stays as for GET).
class BaseSession {
public:
    virtual ~BaseSession() = default;

    virtual void send(StringResponse&& response) = 0;
    virtual void send(FileResponse&& response) = 0;
    virtual void send(EmptyResponse&& response) = 0;
    // A file answer whose header is written out already (PreparedFile). A
    // connection that can write those bytes as they are overrides it; by
    // default the answer is sent as the message it stands for (a FileResponse,
    // or for HEAD its header as an EmptyResponse).
    virtual void send(PreparedFileAnswer&& answer);

    // The connection is closed once the answer in flight has been written,
    // whatever its keep-alive says: the router calls it when a handler failed
    // after it had answered, so nothing more can be trusted on it.
    virtual void closeAfterAnswer() = 0;

    // The server's shared resources; they outlive every session.
    virtual const ServerResources& resources() const = 0;

protected:
    BaseSession() = default;
    BaseSession(const BaseSession&) = default;
    BaseSession& operator=(const BaseSession&) = default;
};

} // namespace Velmora::HTTP
