// The library's build identity: printed at the head of the log and returned as the library's
// version text.
#pragma once

namespace zorbelt {

inline constexpr char BUILD_VERSION[] = "Zorbelt_DLL_V02";
inline constexpr char BUILD_DATE[] = "Jun  1 2017";
inline constexpr char BUILD_TIME[] = "10:29:22";

static_assert(sizeof(BUILD_VERSION) == 16 && sizeof(BUILD_DATE) == 12 && sizeof(BUILD_TIME) == 9);

}  // namespace zorbelt
