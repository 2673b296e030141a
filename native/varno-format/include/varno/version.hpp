#pragma once

#include <string_view>

namespace varno {

// Version of the native library, reported by backend_version().
inline constexpr std::string_view kBackendVersion = "0.5.3";

}  // namespace varno
