/*
 * Holds version constants as inline constexpr, so all including sources share one definition.
 */
#pragma once

#include <string_view>

namespace varno_office {

inline constexpr std::string_view kWorkerVersion = "0.5.3";
inline constexpr int kProtocolMajor = 1;
inline constexpr int kProtocolMinor = 0;

}  // namespace varno_office
