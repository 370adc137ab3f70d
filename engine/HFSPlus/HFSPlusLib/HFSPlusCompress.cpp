/*
 * Decodes HFS+ compressed files into their plain bytes. lzvn_decode is a table-driven LZVN
 * decoder. The reader copies what it needs from a file node when it is made. On its first read,
 * Prepare parses the decmpfs attribute: inline data is decoded whole into plain_, while
 * resource-fork data gets a map of its blocks. ReadData then copies from plain_, or calls
 * DecodeBlock, which fetches one block through ReadFork and keeps the decoded block in current_.
 * FromMemory serves the attribute and fork from vectors instead of a volume.
 */
#include "HFSPlusCompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteReader.h"
#include "DataRun.h"
#include "HFSPlusFileNode.h"
#include "HFSPlusLayout.h"
#include "HFSPlusVolume.h"
#include "Utility/CatchExeception.h"

namespace hfsplus {

namespace L = layout;

// ---------------------------------------------------------------- LZVN

namespace {

// Every possible first byte of an LZVN opcode falls into one of these classes. The class decides
// how many opcode bytes follow and how the literal count, match length and distance are unpacked.
enum LzvnClass : uint8_t {
    kSmallDistance,
    kPreviousDistance,
    kLargeDistance,
    kMediumDistance,
    kEndOfStream,
    kNop,
    kLargeLiteral,
    kSmallLiteral,
    kLargeMatch,
    kSmallMatch,
    kUndefined,
};

// Built during compilation. The ranges are tried in order: medium-distance, literal and match
// opcodes win first, and only what is left in distanceRange is split by its low three bits.
struct LzvnTable {
    uint8_t cls[256];
    constexpr LzvnTable() : cls() {
        for (int op = 0; op < 256; ++op) {
            const int low = op & 7;
            const bool distanceRange =
                op <= 0x6F || (op >= 0x80 && op <= 0x9F) || (op >= 0xC0 && op <= 0xCF);
            LzvnClass c = kUndefined;
            if (op >= 0xA0 && op <= 0xBF)
                c = kMediumDistance;
            else if (op == 0xE0)
                c = kLargeLiteral;
            else if (op >= 0xE1 && op <= 0xEF)
                c = kSmallLiteral;
            else if (op == 0xF0)
                c = kLargeMatch;
            else if (op >= 0xF1)
                c = kSmallMatch;
            else if (distanceRange) {
                if (low == 7)
                    c = kLargeDistance;
                else if (low < 6)
                    c = kSmallDistance;
                else if (op == 0x06)
                    c = kEndOfStream;
                else if (op == 0x0E || op == 0x16)
                    c = kNop;
                else if (op >= 0x40)
                    c = kPreviousDistance;
                // 0x1E-0x3E with low bits 6 stay undefined.
            }
            cls[op] = c;
        }
    }
};
// One shared table, so classifying an opcode is a single index.
constexpr LzvnTable kLzvn;

}  // namespace

size_t lzvn_decode(void* destination, size_t destinationSize, const void* source,
                   size_t sourceSize) {
    if (!destination || !source)
        return 0;
    auto* dst = static_cast<uint8_t*>(destination);
    const auto* src = static_cast<const uint8_t*>(source);
    // sp is the source position and dp the count of bytes written. lastDistance carries the
    // previous match distance for opcodes that reuse it; it starts at 0, so reusing before any
    // distance is set fails the distance check below.
    size_t sp = 0, dp = 0, lastDistance = 0;
    for (;;) {
        if (sp >= sourceSize)
            return 0;  // no end-of-stream opcode
        const uint8_t op = src[sp];
        // Each case overrides these defaults: no literals, no match, the inherited distance and a
        // one-byte opcode.
        size_t literals = 0, match = 0, distance = lastDistance, length = 1;
        // Tests that n bytes, counted from the current opcode, lie inside the source.
        auto need = [&](size_t n) { return sp + n <= sourceSize; };
        switch (kLzvn.cls[op]) {
            case kSmallDistance:
                if (!need(2))
                    return 0;
                // Example: op 0x4A followed by 0x10 gives 1 literal, a match of ((0x4A>>3)&7)+3 =
                // 4 and a distance of (2<<8)|0x10 = 528, from a 2-byte opcode.
                literals = op >> 6;
                match = ((op >> 3) & 7) + 3;
                distance = (size_t{op & 7u} << 8) | src[sp + 1];
                length = 2;
                break;
            // A single byte with no distance field, so the match uses lastDistance.
            case kPreviousDistance:
                literals = op >> 6;
                match = ((op >> 3) & 7) + 3;
                break;
            case kLargeDistance:
                if (!need(3))
                    return 0;
                literals = op >> 6;
                match = ((op >> 3) & 7) + 3;
                distance = src[sp + 1] | (size_t{src[sp + 2]} << 8);
                length = 3;
                break;
            // The match takes 5 bits, from the op's low three and the next byte's low two, giving
            // 3..34. The distance takes 14 bits from the rest of the two following bytes.
            case kMediumDistance:
                if (!need(3))
                    return 0;
                literals = (op >> 3) & 3;
                match = ((size_t{op & 7u} << 2) | (src[sp + 1] & 3u)) + 3;
                distance = (src[sp + 1] >> 2) | (size_t{src[sp + 2]} << 6);
                length = 3;
                break;
            case kEndOfStream:
                return dp;
            case kNop:
                ++sp;
                continue;
            // The count byte plus 16 gives 16..271 literal bytes after the 2-byte opcode.
            case kLargeLiteral:
                if (!need(2))
                    return 0;
                literals = size_t{src[sp + 1]} + 16;
                length = 2;
                break;
            // The range 0xE1-0xEF gives 1..15 literal bytes; 0xE0 is taken by the large form.
            case kSmallLiteral:
                literals = op & 0x0F;
                break;
            case kLargeMatch:
                if (!need(2))
                    return 0;
                match = size_t{src[sp + 1]} + 16;
                length = 2;
                break;
            // Matches 1..15 bytes at lastDistance.
            case kSmallMatch:
                match = op & 0x0F;
                break;
            default:
                return 0;
        }
        // The opcode and all its literal bytes must be present before anything is copied, so a
        // truncated stream fails without reading past the source.
        if (!need(length + literals))
            return 0;
        sp += length;
        if (literals) {
            // Literals are copied only up to the room left. When the room runs out, the returned
            // full size signals the cut.
            const size_t n = std::min(literals, destinationSize - dp);
            std::memcpy(dst + dp, src + sp, n);
            dp += n;
            if (n < literals)
                return destinationSize;
            sp += literals;
        }
        if (match) {
            // A distance of 0 would copy the bytes being written; one past
            // the output's start would read what was never produced.
            if (distance == 0 || distance > dp)
                return 0;
            // The copy goes byte by byte, so a distance shorter than the match repeats recent
            // output. For example, distance 1 and match 4 after "a" writes "aaaa".
            const size_t n = std::min(match, destinationSize - dp);
            for (size_t i = 0; i < n; ++i, ++dp)
                dst[dp] = dst[dp - distance];
            if (n < match)
                return destinationSize;
            // Recorded only after a whole match, for later opcodes that reuse the distance.
            lastDistance = distance;
        }
    }
}

// ---------------------------------------------------------------- reader

CHFSPlusCompressFileReader::CHFSPlusCompressFileReader(CHFSPlusVolume* volume,
                                                       CHFSPlusFileNode* node)
    : volume_(volume) {
    // A null node, as FromMemory passes, leaves hasNode_ false; a reader that is not in memory
    // then fails in Prepare.
    if (node == nullptr)
        return;
    hasNode_ = true;
    fileSize_ = node->GetFileSize();
    dataFileId_ = node->DataFileID();
    forkLength_ = node->ForkLength();
    nodeId_ = node->GetCurrentNodeID();
    // Reads use this private copy of the runs, never the node's list.
    if (IDataRunList* list = node->GetDataRunList()) {
        // Bounded against a damaged list.
        constexpr size_t kMaxRuns = 1u << 20;
        for (const DataRun* run = list->GetFirst(); run && runs_.size() < kMaxRuns;
             run = list->GetNext())
            runs_.push_back(*run);
    }
}

// Copies the identity and the in-memory inputs, but not the prepared state, block map or decoded
// data. The copy parses and decodes again on its first read.
CHFSPlusCompressFileReader::CHFSPlusCompressFileReader(const CHFSPlusCompressFileReader& other)
    : IFileReader(),
      volume_(other.volume_),
      hasNode_(other.hasNode_),
      fileSize_(other.fileSize_),
      dataFileId_(other.dataFileId_),
      forkLength_(other.forkLength_),
      nodeId_(other.nodeId_),
      runs_(other.runs_),
      inMemory_(other.inMemory_),
      memoryAttribute_(other.memoryAttribute_),
      memoryFork_(other.memoryFork_) {}

// The reader has neither volume nor node. inMemory_ sends Prepare and ReadFork to the two vectors.
// The caller frees the result with Release.
CHFSPlusCompressFileReader* CHFSPlusCompressFileReader::FromMemory(std::vector<uint8_t> decmpfs,
                                                                   std::vector<uint8_t> fork) {
    auto* reader = new CHFSPlusCompressFileReader(nullptr, nullptr);
    reader->inMemory_ = true;
    reader->memoryAttribute_ = std::move(decmpfs);
    reader->memoryFork_ = std::move(fork);
    return reader;
}

long long CHFSPlusCompressFileReader::GetDataSize() const {
    if (inMemory_)
        return static_cast<long long>(size_);
    // A node-backed reader reports the node's file size, not the size in the decmpfs header.
    return hasNode_ ? fileSize_ : 0;
}

namespace {

// Inflates one zlib stream into exactly `out.size()` bytes at most; the
// length produced, or -1.
long long Inflate(const uint8_t* data, size_t size, uint8_t* out, size_t room) {
    // produced goes in as the room and comes back as the bytes written. Z_BUF_ERROR is accepted so
    // that output filling the room returns those bytes rather than failing.
    uLongf produced = static_cast<uLongf>(room);
    const int rc = uncompress(out, &produced, data, static_cast<uLong>(size));
    if (rc != Z_OK && rc != Z_BUF_ERROR)
        return -1;
    return static_cast<long long>(produced);
}

}  // namespace

// prepared_ is set before any check, so a failure is remembered and later calls return the stored
// usable_ without rereading. Types 3 and 4 decode with zlib and types 7 and 8 with LZVN; 3 and 7
// are inline, 4 and 8 live in the resource fork.
bool CHFSPlusCompressFileReader::Prepare() {
    if (prepared_)
        return usable_;
    prepared_ = true;
    std::vector<uint8_t> attr;
    if (inMemory_) {
        attr = memoryAttribute_;
    } else if (!volume_ || !volume_->Header() || !hasNode_ ||
               volume_->getAttribute(dataFileId_, L::kDecmpfsName, &attr) < L::kDecmpfsHeaderSize) {
        return false;
    }
    HFSPlusDecmpfs head;
    if (ResultFailed(flipHFSPlusDecmpfs(attr.data(), attr.size(), &head)))
        return false;
    type_ = head.compressionType;
    size_ = head.uncompressedSize;
    // This rejects an absurd header before anything is sized from it.
    if (size_ > kMaxUncompressedSize)
        return false;
    payload_.assign(attr.begin() + L::kDecmpfsHeaderSize, attr.end());
    switch (type_) {
        case 3:
        case 7: {
            // Empty inline data is accepted only for an empty file.
            if (payload_.empty())
                return size_ == 0 && (usable_ = true);
            // A stream that did not shrink is kept raw behind a marker:
            // a low nibble 0xF before zlib data, 0x06 before LZVN data.
            const bool raw = type_ == 3 ? (payload_[0] & 0x0F) == 0x0F : payload_[0] == 0x06;
            if (raw) {
                // The one marker byte is dropped, and the rest is the file.
                plain_.assign(payload_.begin() + 1, payload_.end());
            } else {
                // Inline data is a few KiB; neither decoder expands more
                // than about a thousandfold, so the header cannot make this
                // allocate more than the data could fill.
                const uint64_t room =
                    std::min<uint64_t>(size_, uint64_t{payload_.size()} * 1100 + 4096);
                // Example: 100 payload bytes with a header size of 1,000,000 allocate
                // min(1,000,000, 114,096) = 114,096 bytes.
                plain_.resize(static_cast<size_t>(room));
                long long produced = -1;
                if (type_ == 3)
                    produced =
                        Inflate(payload_.data(), payload_.size(), plain_.data(), plain_.size());
                else
                    produced = static_cast<long long>(lzvn_decode(
                        plain_.data(), plain_.size(), payload_.data(), payload_.size()));
                // Inflate reports -1 and lzvn_decode reports 0 on damage, so zero output for a
                // non-empty file counts as failure.
                if (produced < 0 || (produced == 0 && size_ != 0))
                    return false;
                plain_.resize(static_cast<size_t>(produced));
            }
            // A mismatch is only logged and the reader stays usable. ReadData serves plain_ as
            // decoded and flags reads that fall past it but within size_.
            if (plain_.size() != size_)
                if (ErrorLinesOn())
                    std::fprintf(stderr, "decmpfs: size mismatch\n");
            return usable_ = true;
        }
        case 4:
        case 8:
            break;
        default:
            return false;
    }

    // F is the fork length that can be read. In memory it is the vector's size; on disk it is
    // forkLength_, capped by the bytes the runs cover.
    uint64_t F = memoryFork_.size();
    if (!inMemory_) {
        if (runs_.empty()) {
            if (ErrorLinesOn())
                CatchExeception::WriteLog("%s decompress flag %d,got empty IDataRunList\n",
                                          "ReadData", type_);
            return false;
        }
        // Example: with block size 4096 and runs of 2 and 3 blocks, runStarts_ becomes 0 and 8192,
        // and the runs cover 20480 bytes.
        uint64_t at = 0;
        const uint64_t B = volume_->BlockSize();
        for (const DataRun& run : runs_) {
            runStarts_.push_back(at);
            at += static_cast<uint64_t>(run.length) * B;
        }
        F = std::min<uint64_t>(forkLength_, at);
    }
    // Rounds up: with 64 KiB blocks, 150000 bytes need 3 blocks.
    const uint64_t blockCount = (size_ + L::kCompressionBlock - 1) / L::kCompressionBlock;
    if (type_ == 4) {
        uint8_t head16[L::kRsrcHeadSize];
        if (F < L::kRsrcHeadSize || !ReadFork(0, head16, sizeof head16))
            return false;
        // H is the fork's first big-endian word. The 8 bytes at H hold the little-endian block
        // count, and the entry table follows them.
        const uint64_t H = vk::ByteReader(head16, sizeof head16).BE32(0);
        uint8_t table[8];
        if (H + 8 > F || !ReadFork(H, table, sizeof table))
            return false;
        const uint32_t n = vk::ByteReader(table, sizeof table).LE32(L::kRsrcBlockTable);
        // The count must equal the block count that size_ implies, and the whole entry table must
        // fit inside F.
        if (n != blockCount || H + 8 + uint64_t{n} * L::kRsrcBlockEntry > F)
            return false;
        std::vector<uint8_t> entries(size_t{n} * L::kRsrcBlockEntry);
        if (n && !ReadFork(H + 8, entries.data(), entries.size()))
            return false;
        vk::ByteReader r(entries.data(), entries.size());
        for (uint32_t i = 0; i < n; ++i) {
            // Each entry holds an offset counted from H+4 and a length.
            const uint64_t offset = H + 4 + r.LE32(i * L::kRsrcBlockEntry);
            const uint64_t length = r.LE32(i * L::kRsrcBlockEntry + 4);
            // A block ending exactly at the fork's end is the last one.
            if (offset + length > F || length > 2 * L::kCompressionBlock)
                return false;
            blocks_.push_back({offset, length});
        }
    } else {
        uint8_t first[4];
        if (F < 4 || !ReadFork(0, first, sizeof first))
            return false;
        // The fork opens with little-endian offsets; the first is the table's own length T. Its
        // T/4 offsets therefore bound T/4-1 blocks, for example T = 16 for 3 blocks, with block k
        // spanning offsets k to k+1.
        const uint64_t T = vk::ByteReader(first, sizeof first).LE32(0);
        if (T < 8 || T % 4 != 0 || T > F || T / 4 - 1 != blockCount)
            return false;
        std::vector<uint8_t> table(static_cast<size_t>(T));
        if (!ReadFork(0, table.data(), table.size()))
            return false;
        vk::ByteReader r(table.data(), table.size());
        for (uint64_t k = 0; k + 1 < T / 4; ++k) {
            const uint64_t start = r.LE32(4 * k), end = r.LE32(4 * (k + 1));
            if (end < start || end > F || end - start > 2 * L::kCompressionBlock)
                return false;
            blocks_.push_back({start, end - start});
        }
    }
    return usable_ = true;
}

// Maps a fork offset onto the runs, in list order, and reads the covered bytes from the volume.
bool CHFSPlusCompressFileReader::ReadFork(uint64_t offset, uint8_t* out, uint64_t length) {
    if (inMemory_) {
        // Bounds are tested by subtraction, so offset+length cannot overflow.
        if (offset > memoryFork_.size() || length > memoryFork_.size() - offset)
            return false;
        std::memcpy(out, memoryFork_.data() + offset, static_cast<size_t>(length));
        return true;
    }
    const uint64_t B = volume_->BlockSize();
    uint64_t done = 0;
    // Example: with runs of 8192 and 12288 bytes, reading 500 bytes at 8000 takes 192 bytes from
    // the first run and 308 from the start of the second.
    for (size_t i = 0; i < runs_.size() && i < runStarts_.size() && done < length; ++i) {
        const DataRun* run = &runs_[i];
        const uint64_t start = runStarts_[i];
        const uint64_t bytes = static_cast<uint64_t>(run->length) * B;
        const uint64_t want = offset + done;
        if (want >= start + bytes)
            continue;
        const uint64_t within = want - start;
        const uint64_t take = std::min(length - done, bytes - within);
        if (volume_->Read(static_cast<uint64_t>(run->start) * B + within, out + done, take) != take)
            return false;
        done += take;
    }
    // The result is false when the runs end before length is covered.
    return done == length;
}

bool CHFSPlusCompressFileReader::DecodeBlock(size_t k) {
    // Only one block is cached, so consecutive reads inside a block decode it once.
    if (k == currentIndex_)
        return true;
    // The cache is cleared first, so a failed decode leaves nothing that later calls would take as
    // valid.
    currentIndex_ = SIZE_MAX;
    if (k >= blocks_.size())
        return false;
    // Every block but the last is full. Example: size 150000 and k = 2 give 150000 - 131072 =
    // 18928 bytes.
    const uint64_t expected =
        std::min<uint64_t>(L::kCompressionBlock, size_ - uint64_t{k} * L::kCompressionBlock);
    std::vector<uint8_t> data(static_cast<size_t>(blocks_[k].size));
    if (data.empty() || !ReadFork(blocks_[k].offset, data.data(), data.size()))
        return false;
    current_.assign(static_cast<size_t>(expected), 0);
    // Blocks that did not shrink are stored raw: 0xFF before a zlib
    // block, 0x06 before an LZVN chunk.
    const uint8_t marker = type_ == 4 ? 0xFF : 0x06;
    long long produced = 0;
    // A raw block contributes at most expected bytes after its marker; a shorter one fails the
    // check below.
    if (data[0] == marker) {
        produced = static_cast<long long>(std::min<uint64_t>(data.size() - 1, expected));
        std::memcpy(current_.data(), data.data() + 1, static_cast<size_t>(produced));
    } else if (type_ == 4) {
        produced = Inflate(data.data(), data.size(), current_.data(), current_.size());
    } else {
        produced = static_cast<long long>(
            lzvn_decode(current_.data(), current_.size(), data.data(), data.size()));
    }
    if (produced != static_cast<long long>(expected)) {
        if (ErrorLinesOn())
            CatchExeception::WriteLog(
                "HFS+ compressed file %lld: block %zu gives %lld of %llu bytes", nodeId_, k,
                produced, static_cast<unsigned long long>(expected));
        return false;
    }
    currentIndex_ = k;
    return true;
}

unsigned CHFSPlusCompressFileReader::ReadData(long long offset, char* buffer, unsigned size,
                                              int* error) {
    // These inputs return 0 without setting *error.
    if (!buffer || offset < 0 || size == 0)
        return 0;
    if (!Prepare()) {
        if (error)
            *error = -1;
        return 0;
    }
    const uint64_t start = static_cast<uint64_t>(offset);
    // The inline types are served from plain_, which Prepare decoded whole.
    if (type_ == 3 || type_ == 7) {
        if (start >= plain_.size()) {
            // The header promised more than the stream held.
            if (start < size_ && error)
                *error = -1;
            return 0;
        }
        const uint64_t n = std::min<uint64_t>(size, plain_.size() - start);
        std::memcpy(buffer, plain_.data() + start, static_cast<size_t>(n));
        return static_cast<unsigned>(n);
    }
    // Past size_ is the end of the file, not an error.
    if (start >= size_)
        return 0;
    const uint64_t want = std::min<uint64_t>(size, size_ - start);
    uint64_t done = 0;
    while (done < want) {
        const uint64_t at = start + done;
        // Example: offset 70000 gives k = 1 and within = 4464. Up to 61072 bytes come from this
        // block, then the loop moves on to block 2.
        const size_t k = static_cast<size_t>(at / L::kCompressionBlock);
        if (!DecodeBlock(k)) {
            if (error)
                *error = -1;
            // The count returned covers the bytes copied before the failing block.
            return static_cast<unsigned>(done);
        }
        const uint64_t within = at - uint64_t{k} * L::kCompressionBlock;
        const uint64_t n = std::min<uint64_t>(want - done, current_.size() - within);
        std::memcpy(buffer + done, current_.data() + within, static_cast<size_t>(n));
        done += n;
    }
    return static_cast<unsigned>(done);
}

}  // namespace hfsplus
