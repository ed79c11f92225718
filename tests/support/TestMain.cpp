// Every test process gets a fresh, empty library directory through ZRN_LIBRARY_DIR, so no
// test reads or writes the installed one, and removes it at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/TestLibraryDir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    zrntest::CreateFreshLibraryDir();
    int result = RUN_ALL_TESTS();
    zrntest::RemoveLibraryDir();
    return result;
}
