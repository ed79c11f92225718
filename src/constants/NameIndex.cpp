/*
 * Maps names to registers in one open-addressing table, probed linearly from an FNV-1a hash. Key
 * text is copied into large blocks that stay in place until Clear, so slots only point into them.
 */
#include "constants/NameIndex.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kInitialSlots = 256;
}  // namespace

uint32_t NameIndex::Hash(std::string_view name) {
    // FNV-1a: names are short, and this is cheaper than a general-purpose hash for them.
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

std::string_view NameIndex::Store(std::string_view name) {
    // A name that does not fit opens a new block and abandons the old block's tail; a name over 64
    // KiB gets a block of its own size.
    if (blocks_.empty() || blockSize_ - blockUsed_ < name.size()) {
        blockSize_ = std::max(kBlockSize, name.size());
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, name.data(), name.size());
    blockUsed_ += name.size();
    return {at, name.size()};
}

std::size_t NameIndex::Probe(std::string_view name, uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // The loop ends because the table is never over half full; it returns the matching slot, or
    // the empty one where the name belongs.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.key == nullptr) return i;
        if (s.hash == hash && s.length == name.size() &&
            std::memcmp(s.key, name.data(), name.size()) == 0)
            return i;
    }
}

void NameIndex::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    // Doubling from 256 keeps the size a power of two for the mask; slots move with their stored
    // hash and key pointer, without rehashing or copying text.
    slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.key == nullptr) continue;
        std::size_t i = s.hash & mask;
        while (slots_[i].key != nullptr) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void NameIndex::Insert(std::string_view name, ModbusRegister* reg) {
    // At 128 names in 256 slots, the next insert gives 258 > 256 and grows to 512 first, even for
    // a name already present.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const uint32_t hash = Hash(name);
    Slot& slot = slots_[Probe(name, hash)];
    if (slot.key == nullptr) {
        std::string_view kept = Store(name);
        slot.key = kept.data();
        slot.length = static_cast<uint32_t>(kept.size());
        slot.hash = hash;
        ++size_;
    }
    slot.reg = reg;
}

ModbusRegister* NameIndex::Find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    return slots_[Probe(name, Hash(name))].reg;
}

void NameIndex::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    blocks_.clear();
    blockUsed_ = blockSize_ = 0;
}
