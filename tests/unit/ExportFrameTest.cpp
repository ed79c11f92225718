// The export frame: each kind of failure becomes its code, and only the last-resort clauses
// write to standard error.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/ExportFrame.h"

namespace {

// One row per kind of failure: a thrower that raises it, the code RunExport must return, and text
// that standard error must contain.
struct FrameCase {
    const char* what;
    void (*thrower)();
    int expectedCode;
    const char* expectedStderr;  // substring; "" means nothing may be written
};

const FrameCase kCases[] = {
    {"thrown code", [] { throw ZRNE_INVALID_HANDLE; }, ZRNE_INVALID_HANDLE, ""},
    {"thrown warning", [] { throw ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE; }, 201, ""},
    {"allocation failure", [] { throw std::bad_alloc(); }, ZRNE_MEMORY_ALLOCATION_FAILURE, ""},
    {"inter-process failure",
     [] { throw boost::interprocess::interprocess_exception("no semaphore"); },
     ZRNE_UNKNOWN_ERROR, "interprocess_exception: no semaphore\n"},
    {"thread resource failure",
     [] { throw boost::thread_resource_error(11, "no threads left"); }, ZRNE_UNKNOWN_ERROR,
     "error_info_injector<boost::thread_resource_error> >: no threads left"},
    {"anything else", [] { throw std::runtime_error("?"); }, ZRNE_UNKNOWN_ERROR,
     "unknown error - "},
};

TEST(ExportFrame, MapsEveryKindOfFailureToItsCode) {
    for (const auto& c : kCases) {
        // Capture restarts for each case, so text written by one case cannot satisfy or fail the
        // next.
        testing::internal::CaptureStderr();
        // The body always throws before its return, so the returned code comes only from the
        // frame's handling of the exception.
        int code = zrn::RunExport(ZRN_SITE, [&]() -> int {
            c.thrower();
            return 0;
        });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.expectedCode) << c.what;
        // An empty expectation requires the capture to be exactly empty; otherwise only a
        // substring is checked, so surrounding text such as a type prefix may vary.
        if (*c.expectedStderr == '\0') {
            EXPECT_EQ(err, "") << c.what;
        } else {
            EXPECT_NE(err.find(c.expectedStderr), std::string::npos) << c.what << ": " << err;
        }
    }
}

TEST(ExportFrame, ReturnsTheBodysCodeUnchanged) {
    EXPECT_EQ(zrn::RunExport(ZRN_SITE, [] { return 0; }), 0);
    EXPECT_EQ(zrn::RunExport(ZRN_SITE, [] { return 204; }), 204);
}

TEST(ExportFrame, SilentExportSwallowsAllButReportsInterProcessFailures) {
    testing::internal::CaptureStderr();
    // These first two calls must stay silent: a thrown code and an ordinary exception are both
    // swallowed without output.
    zrn::RunSilentExport([] { throw ZRNE_INVALID_PARAMETER; });
    zrn::RunSilentExport([] { throw std::runtime_error("x"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Only the inter-process failure writes, and its message forms the whole capture, newline
    // included.
    zrn::RunSilentExport([] { throw boost::interprocess::interprocess_exception("busy"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "interprocess_exception: busy\n");
}

}  // namespace
