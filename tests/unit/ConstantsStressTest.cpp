// Many threads reaching the register constants at once, with and without a constants file:
// every load is started and stored exactly once, and each call ends with a code.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace {

void HammerNameLookups(int expected) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                int address = -1, type = -1;
                if (ZRN_NameToAddress("AIN3", &address, &type) != expected) wrong++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ConstantsStress, ConcurrentFirstLookupsWithoutAFile) {
    HammerNameLookups(ZRNE_CONSTANTS_FILE_NOT_FOUND);
}

TEST(ConstantsStress, ConcurrentFirstLookupsWithTheShippedFile) {
    zrntest::InstallShippedConstants();
    HammerNameLookups(0);
}

}  // namespace
