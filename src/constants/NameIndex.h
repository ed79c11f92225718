#pragma once
// The name -> register index of the register constants: every expanded name of a file
// (hundreds of thousands for large maps) in one open-addressing table whose keys live in a
// few large text blocks, so that a load is a run of appends rather than one allocation per
// name, and a look-up touches one or two cache lines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class ModbusRegister;

class NameIndex {
  public:
    // Points `name` at `reg`; a name already present is repointed (the later register wins).
    void Insert(std::string_view name, ModbusRegister* reg);
    // Null when the name is not indexed.
    ModbusRegister* Find(std::string_view name) const;
    std::size_t Size() const { return size_; }
    void Clear();

  private:
    struct Slot {
        const char* key = nullptr;  // null: empty slot
        uint32_t length = 0;
        uint32_t hash = 0;
        ModbusRegister* reg = nullptr;
    };

    static uint32_t Hash(std::string_view name);
    std::string_view Store(std::string_view name);
    void Grow();
    std::size_t Probe(std::string_view name, uint32_t hash) const;

    std::vector<Slot> slots_;  // power-of-two size, at most half full
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
};
