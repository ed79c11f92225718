#pragma once
// A cursor over a caller's byte array (not owned until Allocate), values in host byte order.
// A negative length throws 1269.
#include <memory>

#include "pipeline/Buffer.h"

class StandardBuffer : public Buffer {
  public:
    StandardBuffer(unsigned char* bytes, int length);
    ~StandardBuffer() override;

    void Write(const unsigned char* bytes, int count) override;
    void Write(short value) override;
    void Write(unsigned short value) override;
    void Write(unsigned char value) override;
    void Write(float value) override;
    void Write(int value) override;
    void Write(unsigned int value) override;
    void Write(double value) override;
    void Write(long long value) override;
    void Write(Buffer* other) override;
    unsigned char* GetAsArray() override { return bytes_; }
    int GetLength() const override { return length_; }
    int GetBytesRemaining() const override { return length_ - cursor_; }
    unsigned char* GetCursorPointer() override { return bytes_ + cursor_; }
    int GetInternalOffset() const override { return cursor_; }
    void Seek(int offset) override;
    const unsigned char* ReadArray(int count) override;
    int ReadInt() override;
    unsigned int ReadUnsignedInt() override;
    uint64_t ReadUnsignedLong() override;
    long long ReadLongLong() override;
    float ReadFloat() override;
    short ReadShort() override;
    unsigned short ReadUnsignedShort() override;
    unsigned char ReadByte() override;
    std::unique_ptr<Buffer> ReadBuffer(int count) override;
    double ReadDouble() override;
    std::unique_ptr<Buffer> Slice(int start, int count) override;
    int Compare(Buffer* other) override;
    void AdvanceCursor(int count) override;
    void Allocate() override;

  protected:
    // Byte-order conversion of multi-byte values, set by TransitionBuffer.
    bool swapOnRead_ = false;
    bool swapOnWrite_ = false;

    // A buffer of the same kind viewing other bytes.
    virtual std::unique_ptr<Buffer> MakeView(unsigned char* bytes, int length) const;
    // Throws 1268 unless [offset, offset + count) lies within the data.
    void CheckRange(int offset, int count) const;

  private:
    template <class T>
    void WriteValue(T value);
    template <class T>
    T ReadValue();

    unsigned char* bytes_;
    int length_;
    int cursor_ = 0;
    std::unique_ptr<unsigned char[]> owned_;
};
