#pragma once
// Helpers on the table of live instances: when entries lapse, and the diagnostic printers.
#include <chrono>
#include <cstdint>
#include <map>

#include "zrn.pb.h"

namespace process_table {

using ExpiryMap = std::map<uint32_t, std::chrono::steady_clock::time_point>;

// An entry not refreshed for this long counts as gone (followers refresh every 2 s).
constexpr std::chrono::seconds kLapse{4};

inline std::chrono::steady_clock::time_point GetHeartbeatDeadline(
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    return now + kLapse;
}

void UpdateTimeoutProcessDescription(std::chrono::steady_clock::time_point deadline,
                                     const corvane::ProcessDescription& description,
                                     ExpiryMap& expiry);
void UpdateTimeoutProcessDescriptions(std::chrono::steady_clock::time_point deadline,
                                      const corvane::ProcessDescriptions& table, ExpiryMap& expiry);

// "process_id: %d, process_name: %s, mumble_port: %d\n" on standard output.
void PrintProcessDescription(const corvane::ProcessDescription& description);
// "ProcessDescriptions", then each entry indented by four blanks.
void PrintProcessDescriptions(const corvane::ProcessDescriptions& table);

}  // namespace process_table
