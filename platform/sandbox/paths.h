// Path arithmetic of the sandbox: pure functions, no libc file calls, so the
// interposed entry points can use them without recursing.
#pragma once

#include <cstddef>

namespace sandbox {

// Lexically normalises an absolute path: repeated slashes, "." and ".."
// components collapse ("/data/../etc" is "/etc"; ".." at the top stays at
// "/"). A trailing slash is kept, since it changes what open and mkdir mean.
// Returns false when the result does not fit in cap bytes with its NUL.
bool normalize_path(const char* path, char* out, std::size_t cap);

// The handset areas that live inside the sandbox root.
enum class Area { kOutside, kDev, kMapped };

// Classifies a normalised absolute path.
Area classify(const char* normalized);

// The host's own pseudo-devices that stay usable under the sandbox.
bool is_host_device(const char* normalized);

}  // namespace sandbox
