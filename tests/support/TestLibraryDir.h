#pragma once
#include <string>

namespace zrntest {

// Creates a temporary directory and points ZRN_LIBRARY_DIR at it (trailing '/').
void CreateFreshLibraryDir();
void RemoveLibraryDir();
// The current test library directory, with a trailing '/'.
const std::string& LibraryDir();

// Copies the repository's shipped constants file into the test library directory.
void InstallShippedConstants();
// Writes a file into the test library directory and returns its full path.
std::string WriteLibraryFile(const std::string& name, const std::string& content);
// Whole content of a file ("" when it does not exist).
std::string ReadFile(const std::string& path);

}  // namespace zrntest
