#pragma once
// The register calls shared by the exports of the register family: one request of frames
// bound to a handle, and the typed single-address path.
namespace zrn {

// Reads or writes count values of one numeric type from an address (count 1 = one value).
int ReadWriteValues(int handle, int address, int type, int count, double* values, int direction);

// The general request: numFrames frames bound to the handle; the caller's arrays are
// never modified (except read values and the error address).
int Addresses(int handle, int numFrames, const int* addresses, const int* types,
              const int* directions, const int* counts, double* values, int* errorAddress);

// An array of count values at one address, split into packet-sized chunks.
int AddressArray(int handle, int address, int type, int count, double* values, int* errorAddress,
                 int direction);

// Byte arrays (type BYTE); a read copies its bytes back also after a failure.
int ReadByteArray(int handle, int address, int count, char* bytes, int* errorAddress);
int WriteByteArray(int handle, int address, int count, const char* bytes, int* errorAddress);

// String registers: 49 characters and a terminating zero in a 50-byte buffer; 1269 for a
// longer string to write.
int ReadString(int handle, int address, char* string);
int WriteString(int handle, int address, const char* string);

// Whether consecutive chunks of an array go to the same address (a buffer register).
bool IsBufferRegister(int address);

}  // namespace zrn
