#pragma once

// The Util functions that need nothing but the standard library and the
// logger: text, time and file helpers. The content and cache paths, which read
// the configuration, are in content/ContentPaths.hpp.
#include "util/FileUtil.hpp"
#include "util/TextUtil.hpp"
#include "util/TimeUtil.hpp"
