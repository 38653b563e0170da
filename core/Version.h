#pragma once

// The release, in one place: the build reads it for the package's version (CMakeLists.txt), and the
// program shows it and asks the update check about it.
inline constexpr const char* sondrelVersion = "0.5.1";
