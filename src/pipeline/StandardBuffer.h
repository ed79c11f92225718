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
    void Write(short value) override { WriteValue(value); }
    void Write(unsigned short value) override { WriteValue(value); }
    void Write(unsigned char value) override { WriteValue(value); }
    void Write(float value) override { WriteValue(value); }
    void Write(int value) override { WriteValue(value); }
    void Write(unsigned int value) override { WriteValue(value); }
    void Write(double value) override { WriteValue(value); }
    void Write(long long value) override { WriteValue(value); }
    void Write(Buffer* other) override;
    unsigned char* GetAsArray() override { return bytes_; }
    int GetLength() const override { return length_; }
    int GetBytesRemaining() const override { return length_ - cursor_; }
    unsigned char* GetCursorPointer() override { return bytes_ + cursor_; }
    int GetInternalOffset() const override { return cursor_; }
    void Seek(int offset) override;
    const unsigned char* ReadArray(int count) override;
    int ReadInt() override { return ReadValue<int>(); }
    unsigned int ReadUnsignedInt() override { return ReadValue<unsigned int>(); }
    uint64_t ReadUnsignedLong() override { return ReadValue<uint64_t>(); }
    long long ReadLongLong() override { return ReadValue<long long>(); }
    float ReadFloat() override { return ReadValue<float>(); }
    short ReadShort() override { return ReadValue<short>(); }
    unsigned short ReadUnsignedShort() override { return ReadValue<unsigned short>(); }
    unsigned char ReadByte() override { return ReadValue<unsigned char>(); }
    std::unique_ptr<Buffer> ReadBuffer(int count) override;
    double ReadDouble() override { return ReadValue<double>(); }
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
