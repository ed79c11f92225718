/*
 * Keeps one process-wide temporary library directory path in a function-local static.
 * CreateFreshLibraryDir creates the directory and exports it through ZRN_LIBRARY_DIR. The other
 * helpers build paths by appending names to it, so they expect that call to have come first.
 */
#include "support/TestLibraryDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zrntest {
namespace {
std::string& Dir() {
    // The path stays empty until a directory is created, and RemoveLibraryDir uses that empty
    // state to tell.
    static std::string dir;
    return dir;
}
}  // namespace

void CreateFreshLibraryDir() {
    std::string pattern = (fs::temp_directory_path() / "zrn-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place with the name it created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir() = pattern + "/";
    setenv("ZRN_LIBRARY_DIR", Dir().c_str(), 1);
}

void RemoveLibraryDir() {
    // Without a created directory there is nothing to remove; removal errors are swallowed through
    // ec.
    if (Dir().empty()) return;
    std::error_code ec;
    fs::remove_all(Dir(), ec);
}

const std::string& LibraryDir() { return Dir(); }

void InstallShippedConstants() {
    fs::copy_file(std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json",
                  Dir() + "zrn_constants.json", fs::copy_options::overwrite_existing);
}

std::string WriteLibraryFile(const std::string& name, const std::string& content) {
    std::string path = Dir() + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that failed to open gives no characters, so the result is empty.
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace zrntest
