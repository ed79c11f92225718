#pragma once
// Cuts a byte stream into Modbus TCP packets: six header bytes, then as many bytes as the
// header's length field (bytes 4-5) announces. One read hands out exactly one packet and never
// a part of the next; bytes that arrived behind a packet stay held for the next read. Any byte
// connection (TCP socket, UDP, USB bulk, stream socket) uses it through a ByteSource.
#include <chrono>

class ByteSource {
  public:
    using Deadline = std::chrono::steady_clock::time_point;
    // Reads at most max (>= 1) bytes, waiting until some arrive or the deadline passes.
    // Returns the count, 0 when the deadline passed, -1 when the link closed or failed.
    virtual int ReadSome(unsigned char* out, int max, Deadline deadline) = 0;

  protected:
    ~ByteSource() = default;
};

class PacketFramer {
  public:
    using Deadline = ByteSource::Deadline;
    static constexpr int kHeaderBytes = 6;  // the length field counts what follows it
    static constexpr int kInboxBytes = 1040;

    struct Packet {
        int arrived;  // bytes of the packet that arrived (a short count only when stopped)
        int length;   // length the header announces; -1 when the header did not arrive
        int stopped;  // the source's last result: > 0 complete, 0 deadline, -1 closed or failed
        bool framed;  // false: the header was no Modbus header and what arrived came as it was
        bool Complete() const { return length >= 0 && arrived == length; }
    };

    // Reads one packet. The first min(arrived, capacity) bytes are copied to out; a packet
    // longer than capacity is still consumed whole. A packet cut short by the deadline or a
    // closed link is consumed as far as it arrived. A header announcing fewer than 2 bytes (unit
    // and function) or a packet longer than `longest` is no header: everything that arrived
    // is handed out as one unframed packet, so that garbage is reported instead of waited for.
    Packet ReadPacket(ByteSource& source, unsigned char* out, int capacity, int longest,
                      Deadline deadline);
    // Up to count bytes, held ones first, without looking at any header: stops at count, at
    // the deadline or when the link closes. *stopped as in Packet.
    int ReadRaw(ByteSource& source, unsigned char* out, int count, Deadline deadline, int* stopped);

    // Bytes that arrived behind the last packet.
    int Held() const { return held_; }
    const unsigned char* HeldBytes() const { return inbox_; }
    void DropHeld() { held_ = 0; }

  private:
    // Moves up to count held bytes to out (count may be 0); returns how many.
    int TakeHeld(unsigned char* out, int count, int copyLimit);

    unsigned char inbox_[kInboxBytes];
    int held_ = 0;
};
