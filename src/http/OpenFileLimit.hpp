#pragma once

namespace Velmora::HTTP {

// Raises the process's soft limit of open files to its hard limit, so the
// default 1,024 of a service does not cap the connections when the system
// allows more, and logs the limit it leaves. Failing to raise it is only
// logged (the server then serves within the old limit). At start-up, before
// other threads exist.
void raiseOpenFileLimit();

} // namespace Velmora::HTTP
