#pragma once
// A byte buffer with a cursor, used by the packet operations (read data is appended at the
// cursor) and the stream path. Every access outside the data throws 1268.
#include <cstdint>
#include <memory>

class Buffer {
  public:
    virtual void Write(const unsigned char* bytes, int count) = 0;
    virtual void Write(short value) = 0;
    virtual void Write(unsigned short value) = 0;
    virtual void Write(unsigned char value) = 0;
    virtual void Write(float value) = 0;
    virtual void Write(int value) = 0;
    virtual void Write(unsigned int value) = 0;
    virtual void Write(double value) = 0;
    virtual void Write(long long value) = 0;
    // Appends the whole content of another buffer.
    virtual void Write(Buffer* other) = 0;
    virtual unsigned char* GetAsArray() = 0;
    virtual int GetLength() const = 0;
    virtual int GetBytesRemaining() const = 0;
    virtual unsigned char* GetCursorPointer() = 0;
    virtual int GetInternalOffset() const = 0;
    // Moves the cursor to an absolute offset in [0, length].
    virtual void Seek(int offset) = 0;
    // The next count bytes (a pointer into the buffer); the cursor moves past them.
    virtual const unsigned char* ReadArray(int count) = 0;
    virtual int ReadInt() = 0;
    virtual unsigned int ReadUnsignedInt() = 0;
    virtual uint64_t ReadUnsignedLong() = 0;  // 8 bytes
    virtual long long ReadLongLong() = 0;
    virtual float ReadFloat() = 0;
    virtual short ReadShort() = 0;
    virtual unsigned short ReadUnsignedShort() = 0;
    virtual unsigned char ReadByte() = 0;
    // A view of the next count bytes; the cursor moves past them.
    virtual std::unique_ptr<Buffer> ReadBuffer(int count) = 0;
    virtual double ReadDouble() = 0;
    // A view of [start, start + count), cursor unchanged.
    virtual std::unique_ptr<Buffer> Slice(int start, int count) = 0;
    // -1 for different lengths, otherwise the byte comparison (memcmp).
    virtual int Compare(Buffer* other) = 0;
    virtual void AdvanceCursor(int count) = 0;
    virtual ~Buffer() = default;
    // Copies the bytes into an array the buffer owns (a view becomes independent).
    virtual void Allocate() = 0;
};
