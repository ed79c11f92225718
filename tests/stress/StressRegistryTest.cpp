// Many threads on a few demo devices while another thread keeps opening and closing
// handles: every call completes or fails with a code, and the registry ends consistent.
// Also run under ThreadSanitizer (ctest label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "support/TestLibraryDir.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kCallsPerWorker = 1500;

// Opens a demo device through the ZRN_DEMO_MODE identifier. If the open fails, the EXPECT records
// it and 0 is returned as the handle.
int OpenDemo() {
    int handle = 0;
    EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctANY, ZRN_DEMO_MODE, &handle), 0);
    return handle;
}

// Handles the churn thread has opened recently; workers call on them while it closes them.
class ChurnHandles {
  public:
    // Keeps only the four newest handles: when a fifth arrives, the oldest is dropped.
    void Add(int h) {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.push_back(h);
        if (handles_.size() > 4) handles_.erase(handles_.begin());
    }
    // Returns 0 while no handle has been added yet.
    int Pick(std::mt19937& rng) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handles_.empty()) return 0;
        return handles_[rng() % handles_.size()];
    }

  private:
    std::mutex mutex_;
    std::vector<int> handles_;
};

// One call of the register family (or a query) on handle h; returns its code.
int MixedCall(int h, int which) {
    double value = 1, values[40] = {};
    int errorAddress = 0;
    // which may be negative, because callers pass static_cast<int>(rng()). A negative value leaves
    // a remainder from -8 to 0, so -5 % 9 == -5 falls to default, while -9 % 9 == 0 still reaches
    // case 0.
    switch (which % 9) {
        case 0:
            return ZRN_eReadAddress(h, 1000, ZRN_FLOAT32, &value);
        case 1:
            return ZRN_eWriteAddress(h, 1000, ZRN_UINT16, 42);
        case 2: {
            const int addresses[] = {0, 2000, 55100};
            const int types[] = {ZRN_FLOAT32, ZRN_UINT16, ZRN_BYTE};
            const int directions[] = {ZRN_READ, ZRN_WRITE, ZRN_READ};
            int counts[] = {2, 1, 5};
            // Three frames share values: read 2 FLOAT32 at 0, write 1 UINT16 at 2000, and read 5
            // BYTE at 55100.
            return ZRN_eAddresses(h, 3, addresses, types, directions, counts, values,
                                  &errorAddress);
        }
        case 3:
            return ZRN_eReadAddressArray(h, 0, ZRN_UINT16, 40, values, &errorAddress);
        case 4: {
            char text[ZRN_STRING_MAX_SIZE];
            return ZRN_eReadAddressString(h, 60500, text);
        }
        case 5: {
            int type = 0, maxBytes = 0;
            return ZRN_GetHandleInfo(h, &type, nullptr, nullptr, nullptr, nullptr, &maxBytes);
        }
        case 6:
            return ZRN_eReadName(h, "AIN1", &value);
        case 7: {
            unsigned char packet[32] = {0, 0, 0, 0, 0, 10, 1, 76, 0, 0, 0, 2, 0, 0, 8, 1};
            return ZRN_MBFBComm(h, 1, packet, &errorAddress);
        }
        default: {
            int info = 0;
            const char* text = nullptr;
            int code = Internal_ZRN_GetHandles(&info, &text);
            // A successful listing must begin with {"handles":[; otherwise the call reports -1,
            // which the worker counts as unexpected.
            if (code == 0 && std::strncmp(text, "{\"handles\":[", 12) != 0) return -1;
            // The info block is freed only when the listing succeeded; a failure code is returned
            // as is.
            return code == 0 ? ZRN_CleanInfo(info) : code;
        }
    }
}

TEST(StressRegistry, MixedCallsWhileHandlesOpenAndClose) {
    zrntest::InstallShippedConstants();
    // These three handles stay open for the whole test, so every call on them must return 0.
    const int fixed[3] = {OpenDemo(), OpenDemo(), OpenDemo()};
    ChurnHandles churn;
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0}, onChurn{0};

    std::thread opener([&] {
        while (!stop.load()) {
            int h = OpenDemo();
            // Published before the close, so workers can pick a handle that is closed under them.
            churn.Add(h);
            std::this_thread::yield();
            int code = ZRN_Close(h);
            if (code != 0) ++unexpected;
        }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            // Each worker gets its own fixed seed, w * 7919 + 1; for example, worker 2 gets 15839.
            // Runs are therefore repeatable per worker.
            std::mt19937 rng(static_cast<unsigned>(w) * 7919u + 1u);
            for (int i = 0; i < kCallsPerWorker; ++i) {
                // About one call in four goes to a churned handle.
                bool useChurn = rng() % 4 == 0;
                int h = useChurn ? churn.Pick(rng) : fixed[rng() % 3];
                int code = MixedCall(h, static_cast<int>(rng()));
                // A churned handle may be closed at any moment: 1224 is its only failure.
                bool ok = code == 0 || (useChurn && code == ZRNE_INVALID_HANDLE);
                if (!ok) {
                    ++unexpected;
                    ADD_FAILURE() << "handle " << h << " code " << code;
                }
                if (useChurn) ++onChurn;
            }
        });
    }
    for (auto& t : workers) t.join();
    // The opener stops only after all workers finish, so churn runs for their whole duration.
    stop = true;
    opener.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(onChurn.load(), 0);
    int info = 0;
    const char* text = nullptr;
    ASSERT_EQ(Internal_ZRN_GetHandles(&info, &text), 0);
    // Every churned handle is closed by now, so the registry must list exactly the three fixed
    // handles, in that order.
    EXPECT_EQ(std::string(text), "{\"handles\":[" + std::to_string(fixed[0]) + "," +
                                     std::to_string(fixed[1]) + "," + std::to_string(fixed[2]) +
                                     "]}\n");
    EXPECT_EQ(ZRN_CleanInfo(info), 0);
    EXPECT_EQ(ZRN_CloseAll(), 0);
}

TEST(StressRegistry, CloseAllWhileCallsRun) {
    zrntest::InstallShippedConstants();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> workers;
    // Each worker opens a handle, makes 20 calls and closes it, while the main thread's CloseAll
    // can invalidate the handle at any step. INVALID_HANDLE is therefore accepted from the calls
    // and from the close.
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            while (!stop.load()) {
                int h = 0;
                if (ZRN_Open(ZRN_dtANY, ZRN_ctANY, ZRN_DEMO_MODE, &h) != 0) ++unexpected;
                for (int i = 0; i < 20; ++i) {
                    // w + i is never negative, so each worker cycles through the cases starting at
                    // case w.
                    int code = MixedCall(h, w + i);
                    if (code != 0 && code != ZRNE_INVALID_HANDLE) ++unexpected;
                }
                int code = ZRN_Close(h);
                if (code != 0 && code != ZRNE_INVALID_HANDLE) ++unexpected;
            }
        });
    }
    // 200 CloseAll calls, with yields between them, race against the workers' opens.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(ZRN_CloseAll(), 0);
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(ZRN_CloseAll(), 0);
}

TEST(StressRegistry, TeardownWhileCallsRun) {
    zrntest::InstallShippedConstants();
    // Workers 0 and 2 call on the first handle, workers 1 and 3 on the second.
    const int handles[2] = {OpenDemo(), OpenDemo()};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0}, refused{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; !stop.load(); ++i) {
                int code = MixedCall(handles[w % 2], w + i);
                // The devices are force-closed, then the library refuses every call.
                if (code == ZRNE_UNKNOWN_ERROR)
                    ++refused;
                else if (code != 0 && code != ZRNE_INVALID_HANDLE)
                    ++unexpected;
            }
        });
    }
    // Lets the workers make calls before the teardown starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SingletonDestroyerManager::Teardown();
    // Keeps the workers running after teardown so they meet the refusal that refused counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(refused.load(), 0);
}

}  // namespace
