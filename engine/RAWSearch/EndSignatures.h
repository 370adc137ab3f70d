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
#include <vector>

namespace rawscan {

// The signatures candidates hunt for.
enum class EndMark : uint8_t {
    ZipEnd,      // a ZIP end of central directory record
    DxfEndLF,    // a DXF drawing's EOF group, lines ended by line feeds
    DxfEndCRLF,  // the same with carriage returns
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
