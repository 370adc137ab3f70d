/*
 * Finds end signatures (a ZIP end record, DXF EOF groups, an empty RealMedia index record) in
 * three ways. It searches a buffer directly, takes place lists that a block computes once and
 * shares, or searches a device through DevicePlaces, which caches the places found and the
 * stretches searched for each mark. Every search adds the bytes it examined to one process-wide
 * counter. FindEndMark and FindLastEndMark use the block's lists when one is given, and otherwise
 * search directly.
 */
#include "EndSignatures.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "IStorageDevice.h"
#include "NotifyCenter.h"

namespace rawscan {

namespace {

// Relaxed ordering suffices: only the total is read, never ordered against other data.
std::atomic<uint64_t> g_examined{0};

struct Signature {
    const char* bytes;
    size_t length;
};

// Indexed by EndMark, so the rows must follow the enum's order. Lengths are explicit because the
// last signature holds zero bytes that strlen would stop at.
constexpr Signature kSignatures[static_cast<size_t>(EndMark::Count)] = {
    {"PK\x05\x06", 4},
    {"  0\nEOF\n", 8},
    {"  0\r\nEOF\r\n", 10},
    {"INDX\0\0\0\x14\0\0\0\0\0\0\0\x02\0\0\0\0", 20},
};

const Signature& Of(EndMark mark) {
    return kSignatures[static_cast<size_t>(mark)];
}

const uint8_t* Search(const uint8_t* from, size_t length, EndMark mark) {
    const Signature& sig = Of(mark);
    return static_cast<const uint8_t*>(memmem(from, length, sig.bytes, sig.length));
}

// The search may read up to length - 1 bytes past `to`, which the caller must have readable; only
// to - from is counted.
const uint8_t* DirectFirst(EndMark mark, const uint8_t* from, const uint8_t* to) {
    if (to <= from)
        return nullptr;
    CountExamined(static_cast<uint64_t>(to - from));
    // A signature that begins before `to` may end past it.
    return Search(from, static_cast<size_t>(to - from) + Of(mark).length - 1, mark);
}

// Only signatures lying wholly in [from, to) are found. Stepping one byte past each hit also finds
// overlapping ones, and the last is kept.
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

// call_once lets candidates on other threads share one pass; a later caller waits for the list.
// Offsets come out ascending since the search only moves forward.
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
    // The first place at or after `from`; one at or past `to` is rejected.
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
    // The place just below `past` lies before `from`, so none is in range.
    if (m_from + *it < from)
        return nullptr;
    return m_from + *it;
}

bool DevicePlaces::Places(IStorageDevice* device, EndMark mark, uint64_t from, uint64_t to,
                          std::vector<uint64_t>& out) {
    out.clear();
    if (device == nullptr)
        return false;
    const long long total = device->GetTotalSectors();
    // A new device, or a changed sector count, drops every cached place and stretch.
    if (device != m_device || total != m_total) {
        m_device = device;
        m_total = total;
        m_found = {};
    }
    Found& found = m_found[static_cast<size_t>(mark)];
    // After one failed read for this mark, every later call for it returns false until the device
    // changes.
    if (found.failed || !Cover(found, mark, from, to))
        return false;
    const auto first = std::lower_bound(found.places.begin(), found.places.end(), from);
    const auto last = std::lower_bound(first, found.places.end(), to);
    out.assign(first, last);
    return true;
}

bool DevicePlaces::Cover(Found& found, EndMark mark, uint64_t from, uint64_t to) {
    const int sectorBytes = m_device->GetSectorSize();
    // A sector size that is not positive falls back to 512; an unknown sector count makes
    // deviceEnd 0, so nothing is searched.
    const uint64_t S = sectorBytes > 0 ? static_cast<uint64_t>(sectorBytes) : 512;
    const uint64_t deviceEnd = m_total > 0 ? static_cast<uint64_t>(m_total) * S : 0;
    to = std::min(to, deviceEnd);
    if (from >= to)
        return true;
    const size_t length = Of(mark).length;
    constexpr uint64_t kChunk = 1u << 20;
    std::vector<uint8_t> buffer;
    // The stretches of [from, to) not searched yet.
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t at = from;
    // Relies on `covered` being sorted and apart. With covered [0,100) and [200,300), from 50 and
    // to 400 give the gaps [100,200) and [300,400).
    for (const auto& [a, b] : found.covered) {
        if (b <= at)
            continue;
        if (a >= to)
            break;
        if (a > at)
            gaps.emplace_back(at, a);
        at = std::max(at, b);
    }
    if (at < to)
        gaps.emplace_back(at, to);
    for (const auto& [a, b] : gaps) {
        // Places in [a, b); a signature there may end past b.
        for (uint64_t chunk = a / S * S; chunk < b; chunk += kChunk) {
            // A stop asked meanwhile ends the search here, as it ends the
            // sizers' own reads.
            if (CNotifyCenter::Instance().isContinue() == 0)
                return false;
            // The read reaches length - 1 bytes past the chunk or gap end for a straddling
            // signature, rounded up to a sector and capped at the device end. With S 512, chunk 0,
            // b 1000 and length 4, 1003 rounds up to 1024.
            const uint64_t readEnd =
                std::min(deviceEnd, (std::min(chunk + kChunk, b) + length - 1 + S - 1) / S * S);
            buffer.resize(static_cast<size_t>(readEnd - chunk));
            if (m_device->ReadSector(buffer.data(), static_cast<long long>(chunk / S),
                                     static_cast<long long>((readEnd - chunk) / S)) == 0) {
                found.failed = true;
                return false;
            }
            CountExamined(readEnd - chunk);
            const uint8_t* base = buffer.data();
            const uint8_t* end = base + buffer.size();
            for (const uint8_t* p = base + (std::max(a, chunk) - chunk); p < end;) {
                const uint8_t* hit = Search(p, static_cast<size_t>(end - p), mark);
                if (hit == nullptr)
                    break;
                const uint64_t place = chunk + static_cast<uint64_t>(hit - base);
                // A hit at or past this chunk's end or the gap's end is left to the next chunk,
                // which finds it again.
                if (place >= std::min(chunk + kChunk, b))
                    break;
                // A stretch left unfinished by a stop may be searched again.
                const auto it = std::lower_bound(found.places.begin(), found.places.end(), place);
                if (it == found.places.end() || *it != place)
                    found.places.insert(it, place);
                p = hit + 1;
            }
        }
        // A gap is recorded only after all of its chunks were searched; a stop or failed read
        // leaves it unrecorded.
        found.covered.emplace_back(a, b);
    }
    // Keep the stretches sorted and merged.
    std::sort(found.covered.begin(), found.covered.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& c : found.covered) {
        // Stretches that touch end to start are merged too, keeping `covered` apart for the gap
        // walk.
        if (!merged.empty() && c.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, c.second);
        else
            merged.push_back(c);
    }
    found.covered.swap(merged);
    return true;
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
