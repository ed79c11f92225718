// zrn stream's command line: what to stream, for how long, and where the scans go.
#pragma once

#include <string>
#include <vector>

namespace zrntool {

struct StreamSettings {
    std::string ident;
    double rate = 0;       // requested scans per second
    long long scans = 0;   // scans to take (0: --seconds decides)
    double seconds = 0;    // seconds to stream (0: --scans decides)
    int scansPerRead = 0;  // 0: about a twentieth of a second's worth
    int streamPort = -1;   // -1: the library's configured stream port
    std::string csvPath;   // empty: the CSV goes to standard output
    std::string plotPath;  // empty: no plot
    std::vector<std::string> channels;
    std::vector<std::string> outputs;  // --out TARGET=WAVEFORM, one stream-out slot each
};

// Parses the arguments after "stream". Returns false with a message naming the fault.
bool ParseStreamSettings(const std::vector<std::string>& args, StreamSettings* settings,
                         std::string* error);

// The help line and the option lines below it.
extern const char* const kStreamUsage;

}  // namespace zrntool
