// End signatures found once per block for every candidate that hunts for
// one. An archive that lost its sizes looks for its end record at every
// byte it streams past, up to twenty times its size limit; with several such
// archives open, each looked at every byte again. The search now finds the
// places of such a signature in a block once, when a candidate first asks,
// and every candidate takes the places that lie in its sector from there, so
// the work grows with the disk, not with the disk times the open candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class IStorageDevice;

namespace rawscan {

// The signatures candidates hunt for.
enum class EndMark : uint8_t {
    ZipEnd,        // a ZIP end of central directory record
    DxfEndLF,      // a DXF drawing's EOF group, lines ended by line feeds
    DxfEndCRLF,    // the same with carriage returns
    RmEmptyIndex,  // RealMedia's empty index record after the media data
    Count
};

// Bytes examined looking for end signatures, by the shared pass over a
// block and by any search a candidate makes on its own: what the table
// tests compare, since a time would measure the machine.
void CountExamined(uint64_t bytes);
uint64_t ExaminedBytes();
void ResetExamined();

class BlockSignatures {
public:
    // The bytes [from, from + length) of the search's buffer: the current
    // block and the end of the block before it.
    BlockSignatures(const uint8_t* from, size_t length) : m_from(from), m_length(length) {}
    BlockSignatures(const BlockSignatures&) = delete;
    BlockSignatures& operator=(const BlockSignatures&) = delete;

    // The first place in [from, to) where the signature begins, or null.
    // Outside the bytes the pass covers it searches those bytes itself.
    const uint8_t* Find(EndMark mark, const uint8_t* from, const uint8_t* to);
    // The last place where the whole signature lies in [from, to), or null.
    const uint8_t* FindLast(EndMark mark, const uint8_t* from, const uint8_t* to);

private:
    const std::vector<uint32_t>& PlacesOf(EndMark mark);

    struct Places {
        std::once_flag once;
        std::vector<uint32_t> offsets;  // from m_from, ascending
    };
    const uint8_t* m_from;
    size_t m_length;
    std::array<Places, static_cast<size_t>(EndMark::Count)> m_places;
};

// The places of end signatures on a device, for the whole-file sizers of
// one scan: candidates cut short and let go of (evicted, or ended without a
// size) search the device from where they were for their end, each up to
// its limit; the stretches one of them had searched are not searched again
// for the next. Belongs to an analyser of the scan's own set.
class DevicePlaces {
public:
    // Every place of `mark` in [from, to) (device bytes), in order, into
    // `out`. False when a read failed in the stretch: the caller then
    // searches itself, as a failed read ends its search where it fails.
    bool Places(IStorageDevice* device, EndMark mark, uint64_t from, uint64_t to,
                std::vector<uint64_t>& out);

private:
    struct Found {
        std::vector<std::pair<uint64_t, uint64_t>> covered;  // sorted, apart
        std::vector<uint64_t> places;                        // sorted
        bool failed = false;
    };
    bool Cover(Found& found, EndMark mark, uint64_t from, uint64_t to);
    IStorageDevice* m_device = nullptr;
    long long m_total = 0;
    std::array<Found, static_cast<size_t>(EndMark::Count)> m_found;
};

// The signature's bytes and length.
const uint8_t* SignatureOf(EndMark mark, size_t& length);
// The first place of the signature in [from, to) (it may end past `to`),
// searched directly (and counted), or taken from the search's shared places
// when `block` is set.
const uint8_t* FindEndMark(BlockSignatures* block, EndMark mark, const uint8_t* from,
                           const uint8_t* to);
// The last place where the whole signature lies in [from, to), the same way.
const uint8_t* FindLastEndMark(BlockSignatures* block, EndMark mark, const uint8_t* from,
                               const uint8_t* to);

}  // namespace rawscan
