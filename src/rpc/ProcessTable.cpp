/*
 * Keeps per-process lapse times for the live-instance table and prints table entries to standard
 * output. The expiry map is separate from the table itself and is keyed by process id, so callers
 * refresh it from each table they receive.
 */
#include "rpc/ProcessTable.h"

#include <cstdio>

namespace process_table {

void UpdateTimeoutProcessDescription(std::chrono::steady_clock::time_point deadline,
                                     const corvane::ProcessDescription& description,
                                     ExpiryMap& expiry) {
    // Replaces any earlier deadline for the same process id rather than keeping the later of the
    // two.
    expiry[description.process_id()] = deadline;
}

void UpdateTimeoutProcessDescriptions(std::chrono::steady_clock::time_point deadline,
                                      const corvane::ProcessDescriptions& table,
                                      ExpiryMap& expiry) {
    // Every entry gets the same deadline; ids that are in the map but absent from this table keep
    // their old deadline.
    for (const auto& entry : table.process_descriptions())
        UpdateTimeoutProcessDescription(deadline, entry.second, expiry);
}

void PrintProcessDescription(const corvane::ProcessDescription& description) {
    std::printf("process_id: %d, process_name: %s, mumble_port: %d\n",
                static_cast<int>(description.process_id()), description.process_name().c_str(),
                static_cast<int>(description.mumble_port()));
}

void PrintProcessDescriptions(const corvane::ProcessDescriptions& table) {
    std::printf("ProcessDescriptions\n");
    // Entries appear in the map's own iteration order, not sorted by process id.
    for (const auto& entry : table.process_descriptions()) {
        std::printf("    ");
        PrintProcessDescription(entry.second);
    }
}

}  // namespace process_table
