#pragma once
// Turns a packet exchanged with a device into the text of a log entry: the bytes in hex and,
// at packet level, each Feedback frame explained with its register name and value. Read
// frames of a command are remembered until the matching response is logged.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "services/Logger.h"

class LogPacketInterpreter {
  public:
    struct FrameData {
        std::string name;
        int type = 0;
        int byteCount = 0;  // -1 marks where the decoding of the command stopped
    };

    struct Packet {
        int level = 0;  // ZRN_PACKET or ZRN_STREAM_PACKET
        int handle = 0;
        int direction = 0;  // 1 sent, 0 received
        const uint8_t* bytes = nullptr;
        std::size_t length = 0;
        const char* prefix = nullptr;
        bool interpret = true;
    };

    std::string Describe(const Packet& packet);

    // Values of one frame's data bytes (big-endian), followed by ")\n".
    static std::string InterpretByteValue(int type, const uint8_t* data, std::size_t count);

    static void SetRegisterLookup(Logger::RegisterLookup lookup);

    // Number of transactions waiting for a response (tests).
    std::size_t PendingCount();

  private:
    using Key = std::pair<int, int>;  // handle, transaction ID
    using Queue = std::deque<FrameData>;

    void DescribeCommandFrames(const Packet& p, const std::string& indent, std::string& out);
    void DescribeResponse(const Packet& p, const std::string& indent, std::string& out);
    static Key KeyOf(const Packet& p);

    std::mutex mutex_;  // guards pending_; no register lookup runs under it
    std::map<Key, Queue> pending_;
};
