#pragma once
// The reader's check of a whole auto-response stream packet's Modbus header: the transaction
// ID sequence (expected from 0, +1 per accepted packet, wrapping at 16 bits), protocol 0,
// function 76 and the length of the packet fixed at start.
#include <cstdint>

class StreamHeaderCheck {
  public:
    StreamHeaderCheck(int packetLength, int handle);

    // True: the packet is the next one. False: a first packet out of sequence (a repeated or
    // stray packet), to be dropped. Throws 1279 at the second out-of-sequence packet in a row,
    // 1280 for a protocol other than 0, 1283 for a function other than 76, 1254 for a length
    // other than the packet's.
    bool Accept(const unsigned char* packet);

  private:
    static constexpr int kMismatchLimit = 2;
    const int packetLength_;
    const int handle_;
    uint16_t expectedTid_ = 0;
    int mismatches_ = 0;
};
