#include "EndSignatures.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rawscan {

namespace {

std::atomic<uint64_t> g_examined{0};

struct Signature {
    const char* bytes;
    size_t length;
};

constexpr Signature kSignatures[static_cast<size_t>(EndMark::Count)] = {
    {"PK\x05\x06", 4},
    {"  0\nEOF\n", 8},
    {"  0\r\nEOF\r\n", 10},
};

const Signature& Of(EndMark mark) {
    return kSignatures[static_cast<size_t>(mark)];
}

const uint8_t* Search(const uint8_t* from, size_t length, EndMark mark) {
    const Signature& sig = Of(mark);
    return static_cast<const uint8_t*>(memmem(from, length, sig.bytes, sig.length));
}

const uint8_t* DirectFirst(EndMark mark, const uint8_t* from, const uint8_t* to) {
    if (to <= from)
        return nullptr;
    CountExamined(static_cast<uint64_t>(to - from));
    // A signature that begins before `to` may end past it.
    return Search(from, static_cast<size_t>(to - from) + Of(mark).length - 1, mark);
}

const uint8_t* DirectLast(EndMark mark, const uint8_t* from, const uint8_t* to) {
    if (to <= from)
        return nullptr;
    CountExamined(static_cast<uint64_t>(to - from));
    const uint8_t* last = nullptr;
    for (const uint8_t* at = from; at < to;) {
        const uint8_t* hit = Search(at, static_cast<size_t>(to - at), mark);
        if (hit == nullptr)
            break;
        last = hit;
        at = hit + 1;
    }
    return last;
}

}  // namespace

void CountExamined(uint64_t bytes) {
    g_examined.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t ExaminedBytes() {
    return g_examined.load(std::memory_order_relaxed);
}

void ResetExamined() {
    g_examined.store(0, std::memory_order_relaxed);
}

const uint8_t* SignatureOf(EndMark mark, size_t& length) {
    length = Of(mark).length;
    return reinterpret_cast<const uint8_t*>(Of(mark).bytes);
}

const std::vector<uint32_t>& BlockSignatures::PlacesOf(EndMark mark) {
    Places& places = m_places[static_cast<size_t>(mark)];
    std::call_once(places.once, [&] {
        // One pass over the block for every candidate that will ask.
        CountExamined(m_length);
        const uint8_t* end = m_from + m_length;
        for (const uint8_t* at = m_from; at < end;) {
            const uint8_t* hit = Search(at, static_cast<size_t>(end - at), mark);
            if (hit == nullptr)
                break;
            places.offsets.push_back(static_cast<uint32_t>(hit - m_from));
            at = hit + 1;
        }
    });
    return places.offsets;
}

const uint8_t* BlockSignatures::Find(EndMark mark, const uint8_t* from, const uint8_t* to) {
    if (to <= from)
        return nullptr;
    // A place near the covered bytes' end may hold a signature that runs
    // past them: those are searched directly.
    if (from < m_from || to + Of(mark).length - 1 > m_from + m_length)
        return DirectFirst(mark, from, to);
    const std::vector<uint32_t>& offsets = PlacesOf(mark);
    const auto it =
        std::lower_bound(offsets.begin(), offsets.end(), static_cast<uint32_t>(from - m_from));
    if (it == offsets.end() || m_from + *it >= to)
        return nullptr;
    return m_from + *it;
}

const uint8_t* BlockSignatures::FindLast(EndMark mark, const uint8_t* from, const uint8_t* to) {
    const size_t length = Of(mark).length;
    if (to <= from || static_cast<size_t>(to - from) < length)
        return nullptr;
    if (from < m_from || to > m_from + m_length)
        return DirectLast(mark, from, to);
    const std::vector<uint32_t>& offsets = PlacesOf(mark);
    // Places after the last one the whole signature fits in are not wanted.
    const uint32_t past = static_cast<uint32_t>(to - m_from - length) + 1;
    auto it = std::lower_bound(offsets.begin(), offsets.end(), past);
    if (it == offsets.begin())
        return nullptr;
    --it;
    if (m_from + *it < from)
        return nullptr;
    return m_from + *it;
}

const uint8_t* FindEndMark(BlockSignatures* block, EndMark mark, const uint8_t* from,
                           const uint8_t* to) {
    return block != nullptr ? block->Find(mark, from, to) : DirectFirst(mark, from, to);
}

const uint8_t* FindLastEndMark(BlockSignatures* block, EndMark mark, const uint8_t* from,
                               const uint8_t* to) {
    return block != nullptr ? block->FindLast(mark, from, to) : DirectLast(mark, from, to);
}

}  // namespace rawscan
