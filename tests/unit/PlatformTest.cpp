// The platform singleton: the library directory override, and refusal after teardown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/ExportFrame.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "nix/NixPlatform.h"
#include "platform/PlatformFactory.h"
#include "support/TestLibraryDir.h"

namespace {

TEST(Platform, FilesLiveInTheOverriddenLibraryDirectory) {
    auto platform = PlatformFactory::GetPlatform();
    const std::string& dir = zrntest::LibraryDir();
    EXPECT_EQ(platform->GetZRNDirPath(), dir);
    EXPECT_EQ(platform->GetModbusFileName(), dir + "zrn_constants.json");
    EXPECT_EQ(platform->GetErrorCodeFileName(), dir + "zrn_constants.json");
    EXPECT_EQ(platform->GetLogFileName(), dir + "zrn.log");
    EXPECT_EQ(platform->GetSpecificIPsFileName(), dir + "zrn_specific_ips.config");
    EXPECT_EQ(platform->GetDeepSearchIPsFileName(), dir + "zrn_deep_search.config");
    EXPECT_EQ(platform->GetDefaultAutoIPsFileName(), dir + "zrn_auto_ips.json");
    EXPECT_EQ(platform->GetStartupConfigsFileName(), dir + "zrn_startup_configs.json");
    EXPECT_EQ(platform->GetPID(), static_cast<int>(getpid()));
    EXPECT_EQ(PlatformFactory::GetPlatform(), platform) << "one platform per process";
}

TEST(Platform, LibraryDirectoryGetsATrailingSlashAndFallsBackWhenEmpty) {
    std::string saved = getenv("ZRN_LIBRARY_DIR");
    setenv("ZRN_LIBRARY_DIR", "/tmp/zrn-no-slash", 1);
    EXPECT_EQ(NixPlatform::ResolveLibraryDirectory(), "/tmp/zrn-no-slash/");
    setenv("ZRN_LIBRARY_DIR", "", 1);
    EXPECT_EQ(NixPlatform::ResolveLibraryDirectory(), ZRN_DEFAULT_LIBRARY_DIR);
    setenv("ZRN_LIBRARY_DIR", saved.c_str(), 1);
}

// Teardown is final for the process, so it runs in a child.
TEST(Platform, EverythingIsRefusedWithUnknownErrorOnceTeardownBegan) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        PlatformFactory::GetPlatform();
        SingletonDestroyerManager::Teardown();
        int failures = 0;
        try {
            PlatformFactory::GetPlatform();
            failures++;
        } catch (int code) {
            failures += code != ZRNE_UNKNOWN_ERROR;
        }
        try {
            SingletonDestroyerManager::SetDoomed(std::make_shared<NixPlatform>());
            failures++;
        } catch (int code) {
            failures += code != ZRNE_UNKNOWN_ERROR;
        }
        failures += zrn::RunExport(ZRN_SITE, [] { return 0; }) != ZRNE_UNKNOWN_ERROR;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The teardown releases the platform (its destructor exits the USB layer), while a call that
// still holds the platform keeps it alive until it lets go.
TEST(Platform, TeardownReleasesThePlatformOnceNoCallHoldsIt) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        std::shared_ptr<Platform> held = PlatformFactory::GetPlatform();
        std::weak_ptr<Platform> watch = held;
        SingletonDestroyerManager::Teardown();
        int failures = 0;
        failures += watch.expired();                // still held by the running call
        failures += held->GetZRNDirPath().empty();  // and still usable by it
        held.reset();
        failures += !watch.expired();  // released: nothing else kept it
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
