// The singleton template every library singleton is made with: one object under concurrent
// first calls, what each retention hands out once the teardown began, and re-entrant creation.
// The info-handle table serves as the object: it is one of the destroyer's types and has no
// dependencies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "core/InfoHandleManager.h"
#include "lifecycle/LazySingleton.h"
#include "lifecycle/SingletonDestroyerManager.h"

namespace {

using Table = InfoHandleManager;

// Runs `body` in a child process (the teardown is final for a process) and returns what it
// reported: empty when every check held.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        try {
            report = body();
        } catch (int code) {
            report = "unexpected code " + std::to_string(code);
        }
        if (!report.empty() && write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (child did not exit cleanly)";
    return report;
}

// The code thrown by f, or 0.
template <class F>
int CodeOf(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

std::shared_ptr<Table> MakeTable() {
    return std::make_shared<Table>();
}

TEST(LazySingleton, ConcurrentFirstCallsShareOneObject) {
    static LazySingleton<Table, SingletonRetention::Kept> singleton;
    std::atomic<int> made{0};
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<Table>> got(8);
    std::vector<std::thread> threads;
    for (auto& slot : got) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            slot = singleton.Get([&] {
                made++;
                // Widens the window in which the others find it not yet published.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return MakeTable();
            });
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    for (auto& p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(singleton.Peek(), got[0].get());
}

TEST(LazySingleton, FailedCreationLeavesNothingAndTheNextCallCreates) {
    static LazySingleton<Table, SingletonRetention::ReleasedAtTeardown> singleton;
    EXPECT_EQ(CodeOf([] { singleton.Get([]() -> std::shared_ptr<Table> { throw 1260; }); }), 1260);
    EXPECT_EQ(singleton.Peek(), nullptr);
    EXPECT_EQ(singleton.Existing(), nullptr);
    auto made = singleton.Get(MakeTable);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(singleton.Get(MakeTable), made);
}

// What a retention gives once the teardown ran, to a caller that kept its reference and to
// one that asks again.
struct AfterTeardown {
    const char* name;
    std::function<std::string()> run;
};

template <SingletonRetention R>
std::string Observe(bool askAgainWhileHeld, int expectedWhileHeld, bool dropThenAsk,
                    int expectedAfterDrop) {
    static LazySingleton<Table, R> singleton;
    std::shared_ptr<Table> held = singleton.Get(MakeTable);
    std::weak_ptr<Table> watch = held;
    SingletonDestroyerManager::Teardown();
    std::string report;
    if (watch.expired()) report += "a held reference did not keep the object; ";
    if (held->RegisterInfo("still usable") == 0) report += "held object unusable; ";
    if (askAgainWhileHeld) {
        std::shared_ptr<Table> again;
        const int code = CodeOf([&] { again = singleton.Get(MakeTable); });
        if (code != expectedWhileHeld) report += "while held: code " + std::to_string(code) + "; ";
        if (code == 0 && again != held) report += "while held: another object; ";
    }
    if (dropThenAsk) {
        held.reset();
        const int code = CodeOf([&] { singleton.Get(MakeTable); });
        if (code != expectedAfterDrop) report += "after drop: code " + std::to_string(code) + "; ";
    }
    return report;
}

TEST(LazySingleton, RetentionDecidesWhatTheTeardownRefuses) {
    using R = SingletonRetention;
    const AfterTeardown cases[] = {
        // Alive while a running call holds it; gone with the last reference, then refused.
        {"released",
         [] { return Observe<R::ReleasedAtTeardown>(true, 0, true, ZRNE_UNKNOWN_ERROR); }},
        // Refused from the destroyed flag on, though a running call keeps it alive.
        {"kept, refused",
         [] {
             return Observe<R::KeptRefusedOnceDestroyed>(true, ZRNE_UNKNOWN_ERROR, true,
                                                         ZRNE_UNKNOWN_ERROR);
         }},
        // Handed out for the life of the process.
        {"kept", [] { return Observe<R::Kept>(true, 0, true, 0); }},
    };
    for (const auto& c : cases) EXPECT_EQ(InChild(c.run), "") << c.name;
}

TEST(LazySingleton, NothingIsCreatedOnceTheTeardownBegan) {
    EXPECT_EQ(InChild([] {
                  static LazySingleton<Table, SingletonRetention::Kept> singleton;
                  SingletonDestroyerManager::Teardown();
                  bool made = false;
                  const int code = CodeOf([&] {
                      singleton.Get([&] {
                          made = true;
                          return MakeTable();
                      });
                  });
                  std::string report;
                  if (code != ZRNE_UNKNOWN_ERROR) report += "code " + std::to_string(code) + "; ";
                  if (made) report += "made after teardown; ";
                  if (singleton.Peek() != nullptr) report += "published; ";
                  return report;
              }),
              "");
}

// The creating thread's own requests during preparation get the object being prepared;
// another thread waits until preparation ends; the finishing step runs once, on the creating
// thread, after the lock is released (it may wait for a thread that asks again).
TEST(LazySingleton, CreatingThreadReentersWhileOthersWaitForThePreparation) {
    static LazySingleton<Table, SingletonRetention::Kept, std::recursive_mutex> singleton;
    std::atomic<bool> prepared{false};
    std::atomic<int> finishes{0};
    std::shared_ptr<Table> reentered;
    std::shared_ptr<Table> fromOther;
    bool otherSawPrepared = false;
    std::thread other;
    std::mutex m;
    std::condition_variable cv;
    bool otherStarted = false;

    auto made = singleton.Get(
        MakeTable,
        [&](const std::shared_ptr<Table>&) {
            reentered = singleton.Get([]() -> std::shared_ptr<Table> { throw 1221; });
            other = std::thread([&] {
                {
                    std::lock_guard<std::mutex> lock(m);
                    otherStarted = true;
                }
                cv.notify_one();
                fromOther = singleton.Get([]() -> std::shared_ptr<Table> { throw 1221; });
                otherSawPrepared = prepared.load();
            });
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return otherStarted; });
            // Give the other thread time to reach the creation lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            prepared = true;
        },
        [&](const std::shared_ptr<Table>&) {
            finishes++;
            // Would wait forever if the finishing step still held the lock another thread
            // needs; the other thread is done once the object is published.
            other.join();
        });
    EXPECT_EQ(reentered, made);
    EXPECT_EQ(fromOther, made);
    EXPECT_TRUE(otherSawPrepared) << "another thread got the object before it was prepared";
    EXPECT_EQ(finishes.load(), 1);
    EXPECT_EQ(singleton.Get(MakeTable), made);
    EXPECT_EQ(finishes.load(), 1);
}

}  // namespace
