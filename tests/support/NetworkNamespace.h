#pragma once
// Runs a piece of a test in a network namespace of its own, so that anything that searches
// or broadcasts never reaches the host's interfaces.
#include <functional>
#include <string>

namespace zrntest {

// Forks a child that moves into a new network namespace, whose only interface is an up
// loopback, and runs `body` there (servers it starts inherit the namespace). GoogleTest
// failures inside the child make it fail. Returns "" on success, otherwise why it failed;
// "skip: ..." when the namespace cannot be made (not root). The child is killed after
// `timeoutSeconds`.
std::string RunInIsolatedNetwork(const std::function<void()>& body, int timeoutSeconds = 120);

}  // namespace zrntest

// Runs the rest of a test case inside an isolated network namespace (see above).
#define ZRN_RUN_ISOLATED(...)                                                             \
    do {                                                                                  \
        std::string zrnIsolatedResult = ::zrntest::RunInIsolatedNetwork(__VA_ARGS__);     \
        if (zrnIsolatedResult.rfind("skip: ", 0) == 0) GTEST_SKIP() << zrnIsolatedResult; \
        ASSERT_EQ(zrnIsolatedResult, "");                                                 \
    } while (0)
