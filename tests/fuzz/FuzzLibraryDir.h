#pragma once
// Fuzz targets never touch the installed library directory: without ZRN_LIBRARY_DIR they get
// a fresh temporary one.
#include <cstdlib>
#include <string>

namespace zrnfuzz {

inline void UseTemporaryLibraryDir() {
    if (std::getenv("ZRN_LIBRARY_DIR") != nullptr) return;
    static char dir[] = "/tmp/zrn-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    setenv("ZRN_LIBRARY_DIR", (std::string(dir) + "/").c_str(), 1);
}

}  // namespace zrnfuzz
