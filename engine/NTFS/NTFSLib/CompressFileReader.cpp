/*
 * Reads files whose data is stored in compression units. The data runs are cut into pieces aligned
 * to units, and each unit is typed sparse, compressed or plain. Open builds layout_ once from
 * runs_ and fileSize_. ReadData goes through DecodeRange and DecodeUnit, and DecodeUnit hands
 * compressed units to DecompressUnit, which splits them into LZNT1 chunks for DecompressBlock.
 * Recovery points Emit at a caller buffer and walks the units up to a byte budget through
 * DeCompressFile and RecoverCompressFile; units that cannot be read come out as zeros and their
 * file ranges are added to lost_.
 */
#include "CompressFileReader.h"

#include <algorithm>
#include <cstring>

#include "FileNode.h"
#include "ReleasePtr.h"
#include "SearchInterfaces.h"
#include "Utility/CatchExeception.h"

namespace {

// Most pieces one file may be cut into (4 TiB of 64 KiB units).
constexpr size_t kMaxPieces = size_t{1} << 26;

// Reads a little-endian 16-bit value; every caller checks first that two bytes are there.
uint16_t ChunkLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// Cuts runs into pieces that never cross a unit boundary, typing each unit by the run that
// completes it: a real run makes it plain, a sparse run covering the whole unit makes it sparse,
// and a sparse run finishing a partly filled unit makes it compressed. Example with U-cluster
// units: 5 real clusters then a long sparse run give pieces of 5 and U-5 clusters, both
// COMPRESSED_UNIT, followed by whole sparse units.
bool ReGroupCompressDataRunList(const std::vector<DataRun>& runs,
                                std::vector<tagCompressDataRun>& pieces, long long maxClusters) {
    pieces.clear();
    std::vector<tagCompressDataRun> pending;
    // missing counts the clusters still needed to close the current unit; placed stops the walk at
    // maxClusters, so runs past the last unit are dropped.
    long long missing = kCompressUnitClusters;
    long long placed = 0;
    for (const DataRun& run : runs) {
        if (placed >= maxClusters)
            break;
        if (run.length <= 0)
            continue;
        // A negative start means no clusters on disk; the start itself is kept as the piece's LCN
        // so DecodeUnit can tell kLostRunStart from a plain hole.
        const bool sparse = run.start < 0;
        long long left = run.length;
        long long used = 0;
        while (left >= missing && placed < maxClusters) {
            const int32_t type =
                sparse ? (missing == kCompressUnitClusters ? SPARSE_UNIT : COMPRESSED_UNIT)
                       : NONECOMPRESSED_UNIT;
            // Partial pieces waiting for this unit take its type now that it is decided.
            for (tagCompressDataRun& p : pending) {
                p.eType = type;
                pieces.push_back(p);
            }
            pending.clear();
            pieces.push_back(
                {sparse ? run.start : run.start + used, static_cast<int32_t>(missing), type});
            // Fails once the piece count passes kMaxPieces, bounding memory for huge run lists.
            if (pieces.size() > kMaxPieces)
                return false;
            left -= missing;
            used += missing;
            placed += missing;
            missing = kCompressUnitClusters;
        }
        // A tail shorter than what the unit still needs waits in pending until a later run decides
        // the unit's type.
        if (left > 0 && left < missing && placed < maxClusters) {
            pending.push_back({sparse ? run.start : run.start + used, static_cast<int32_t>(left),
                               NONECOMPRESSED_UNIT});
            missing -= left;
            placed += left;
        }
    }
    // Pieces still pending belong to an unfinished last unit; each is typed by its own LCN, a hole
    // meaning compressed.
    for (tagCompressDataRun& p : pending) {
        p.eType = p.s64LCN < 0 ? COMPRESSED_UNIT : NONECOMPRESSED_UNIT;
        pieces.push_back(p);
    }
    return true;
}

// Decodes one LZNT1 chunk into out, writing at most room bytes, and returns the count produced or
// -1 for a malformed header, short input, bad back-reference or overflow. The low 12 bits of the
// header plus 3 give the chunk's length including the header; bit 15 clear means the bytes are
// stored as is.
int DecompressBlock(const uint8_t* chunk, size_t size, uint8_t* out, size_t room) {
    if (!chunk || size < 2)
        return -1;
    const uint16_t header = ChunkLe16(chunk);
    const size_t length = static_cast<size_t>(header & 0x0FFF) + 3;
    if (length > size)
        return -1;
    if (!(header & 0x8000)) {
        // A stored chunk holds length - 2 bytes after its header.
        const size_t n = static_cast<size_t>(header & 0x0FFF) + 1;
        if (n > room)
            return -1;
        std::memcpy(out, chunk + 2, n);
        return static_cast<int>(n);
    }
    size_t in = 2, o = 0;
    while (in < length) {
        // Each flag byte governs up to eight tokens, low bit first: 0 is a literal byte, 1 a
        // two-byte back-reference.
        const uint8_t flags = chunk[in++];
        for (int bit = 0; bit < 8 && in < length; ++bit) {
            if (!((flags >> bit) & 1)) {
                if (o >= room)
                    return -1;
                out[o++] = chunk[in++];
                continue;
            }
            if (in + 2 > length)
                return -1;
            const uint16_t value = ChunkLe16(chunk + in);
            in += 2;
            // The further into the chunk, the more bits the distance takes.
            int shift = 0;
            for (size_t q = o == 0 ? 0 : o - 1; q > 15; q >>= 1)
                ++shift;
            // The 16 bits split into a distance of 4 + shift bits and a count of 12 - shift bits.
            // Example: at o = 40, 39 halves twice before reaching 15 or below, so shift is 2 and
            // the low 10 bits plus 3 give the count.
            const size_t count = static_cast<size_t>(value & (0x0FFF >> shift)) + 3;
            const size_t distance = static_cast<size_t>(value >> (12 - shift)) + 1;
            // A reference may not reach before the chunk's first output byte or past room; o never
            // exceeds room, so room - o cannot wrap.
            if (distance > o || count > room - o)
                return -1;
            // Copying byte by byte lets a reference overlap its own output: distance 1 and count 5
            // repeat the last byte five times.
            for (size_t k = 0; k < count; ++k, ++o)
                out[o] = out[o - distance];
        }
    }
    return static_cast<int>(o);
}

// Decodes the chunks of one compressed unit into out, which is zeroed first so short or missing
// chunks leave zeros; returns false only when a chunk overruns the data or fails to decode.
bool DecompressUnit(const uint8_t* data, size_t size, uint8_t* out, size_t unitBytes) {
    std::memset(out, 0, unitBytes);
    if (size < 2)
        return true;
    // A zero first header is taken as data stored without compression and copied as is, cut to the
    // unit size.
    if (ChunkLe16(data) == 0) {
        std::memcpy(out, data, std::min(size, unitBytes));
        return true;
    }
    size_t in = 0, o = 0;
    // Stops at the unit's end, at a zero header, or when no more than a header's two bytes of
    // input remain.
    while (o < unitBytes && size - in > 2) {
        const uint16_t header = ChunkLe16(data + in);
        if (header == 0)
            break;
        const size_t length = static_cast<size_t>(header & 0x0FFF) + 3;
        if (length > size - in)
            return false;
        const size_t room = std::min<size_t>(kLznt1ChunkBytes, unitBytes - o);
        if (DecompressBlock(data + in, length, out + o, room) < 0)
            return false;
        // Every chunk stands for 4 KiB of the unit; what it does not
        // produce stays zero.
        o += room;
        in += length;
    }
    return true;
}

CCompressFileReader* CreateCompressFileReader() {
    return new CCompressFileReader();
}

// Opens through the base reader, then refuses clusters under 512 bytes or units above
// kMaxCompressUnitBytes and builds layout_ for non-resident data; each failure closes the reader
// again and returns 0.
int CCompressFileReader::Open(IStorageDevice* device, CFileNode* node,
                              CSearchedPartitionInfo* partition) {
    if (!CFileReader::Open(device, node, partition))
        return 0;
    if (bytesPerCluster_ < 512 || UnitBytes() > kMaxCompressUnitBytes) {
        CatchExeception::WriteLog("CCompressFileReader::Open: %d-byte clusters are not supported\n",
                                  bytesPerCluster_);
        Close();
        return 0;
    }
    if (!resident_ && !BuildLayout(runs_, fileSize_, layout_)) {
        CatchExeception::WriteLog("CCompressFileReader::Open: run list too long for the file\n");
        Close();
        return 0;
    }
    return 1;
}

IFileReader* CCompressFileReader::Clone() {
    auto* copy = new CCompressFileReader(*this);
    // The copy writes nowhere until it is asked to.
    copy->memory_ = nullptr;
    copy->memorySize_ = 0;
    copy->memoryMode_ = false;
    return copy;
}

// Stores in firsts the index of each unit's first piece plus pieces.size() as a closing entry, so
// unit k owns pieces firsts[k] up to firsts[k+1]. This holds because no piece crosses a unit
// boundary; with no pieces firsts is {0}, meaning no units.
void CCompressFileReader::IndexUnits(Layout& layout) {
    layout.firsts.clear();
    long long clusters = 0;
    for (size_t i = 0; i < layout.pieces.size(); ++i) {
        if (clusters % kCompressUnitClusters == 0)
            layout.firsts.push_back(i);
        clusters += layout.pieces[i].count;
    }
    layout.firsts.push_back(layout.pieces.size());
}

// Fills layout for a file of bytes bytes rounded up to whole units: with 65536-byte units, 100000
// bytes make 2 units and the runs are cut at 2 * kCompressUnitClusters clusters.
bool CCompressFileReader::BuildLayout(const std::vector<DataRun>& runs, long long bytes,
                                      Layout& layout) const {
    layout = Layout{};
    const long long unit = UnitBytes();
    if (unit <= 0 || bytes < 0)
        return false;
    const long long units = bytes / unit + (bytes % unit ? 1 : 0);
    if (units > static_cast<long long>(kMaxPieces / kCompressUnitClusters))
        return false;
    if (!ReGroupCompressDataRunList(runs, layout.pieces, units * kCompressUnitClusters))
        return false;
    IndexUnits(layout);
    return true;
}

// Decodes unit k into out and returns false when any of its bytes were lost; raw is scratch space
// reused across calls. Units past the layout or starting at or beyond validSize_ come back as
// zeros and count as whole.
bool CCompressFileReader::DecodeUnit(const Layout& layout, size_t k, std::vector<uint8_t>& raw,
                                     uint8_t* out) {
    const size_t unitBytes = static_cast<size_t>(UnitBytes());
    const long long unitStart = static_cast<long long>(k) * UnitBytes();
    std::memset(out, 0, unitBytes);
    if (k + 1 >= layout.firsts.size())
        return true;  // past the runs: zeros
    if (unitStart >= validSize_)
        return true;  // never written: zeros, whatever the clusters hold
    const size_t first = layout.firsts[k], last = layout.firsts[k + 1];
    const int32_t type = layout.pieces[first].eType;
    // Marks the whole unit lost: zeros replace anything already decoded, and its file range goes
    // into lost_.
    auto lose = [&](const char* why) {
        CatchExeception::WriteLog("CCompressFileReader: unit %zu %s; its bytes are zeros\n", k,
                                  why);
        std::memset(out, 0, unitBytes);
        lost_.Add(unitStart, static_cast<long long>(unitBytes));
        return false;
    };

    if (type == SPARSE_UNIT) {
        // Zeros by definition, unless the clusters were lost.
        if (layout.pieces[first].s64LCN != kLostRunStart)
            return true;
        lost_.Add(unitStart, static_cast<long long>(unitBytes));
        return false;
    }
    // Plain units go straight to the output (every readable sector kept);
    // compressed ones gather their allocated clusters first.
    raw.resize(unitBytes);
    size_t at = 0;
    bool whole = true;
    for (size_t i = first; i < last; ++i) {
        const tagCompressDataRun& p = layout.pieces[i];
        const size_t bytes = static_cast<size_t>(p.count) * static_cast<size_t>(bytesPerCluster_);
        // Pieces adding up to more than a unit mean the unit is damaged.
        if (at + bytes > unitBytes)
            return lose("is longer than a unit");
        // Only positive LCNs are read from the device; other values that are not kLostRunStart
        // hold no stored data.
        if (p.s64LCN > 0) {
            long long position = 0;
            if (!ClusterToByte(p.s64LCN, 0, &position))
                return lose("lies outside the device");
            // Compressed bytes must be read in full, since one missing sector spoils the decoding
            // of the whole unit; plain bytes go through the salvaging read, given their file
            // offset, and a failure only clears whole.
            if (type == COMPRESSED_UNIT) {
                if (!ReadDeviceBytes(position, raw.data() + at, static_cast<long long>(bytes)))
                    return lose("cannot be read");
            } else if (!ReadDeviceBytesSalvaging(position, out + at, static_cast<long long>(bytes),
                                                 unitStart + static_cast<long long>(at))) {
                whole = false;
            }
            at += bytes;
        } else if (p.s64LCN == kLostRunStart) {
            if (type == COMPRESSED_UNIT)
                return lose("has lost clusters");
            lost_.Add(unitStart + static_cast<long long>(at), static_cast<long long>(bytes));
            whole = false;
            at += bytes;
        } else if (type != COMPRESSED_UNIT) {
            at += bytes;  // nothing stored there: zeros
        }
    }
    if (type != COMPRESSED_UNIT)
        return whole;
    if (!DecompressUnit(raw.data(), at, out, unitBytes))
        return lose("holds damaged compressed data");
    return true;
}

// Fills out with length file bytes from first, decoding every unit the range touches in full and
// copying the slice needed. Example with 65536-byte units: first 70000 and length 10000 give unit
// 1, within 4464, and one copy of 10000 bytes. Returns false when any unit had lost bytes; out is
// filled either way.
bool CCompressFileReader::DecodeRange(const Layout& layout, long long first, long long length,
                                      uint8_t* out) {
    const long long unit = UnitBytes();
    std::vector<uint8_t> raw, plain(static_cast<size_t>(unit));
    bool whole = true;
    while (length > 0) {
        const size_t k = static_cast<size_t>(first / unit);
        const long long within = first % unit;
        if (!DecodeUnit(layout, k, raw, plain.data()))
            whole = false;
        // Bytes at or past validSize_ are cleared after decoding, whatever the clusters held.
        ZeroUnwritten(static_cast<long long>(k) * unit, plain.data());
        const long long n = std::min(length, unit - within);
        std::memcpy(out, plain.data() + within, static_cast<size_t>(n));
        out += n;
        first += n;
        length -= n;
    }
    return whole;
}

// Zeroes the part of the unit at unitStart lying at or beyond validSize_. Example: validSize_
// 70000, unitStart 65536 and 65536-byte units give from 4464, clearing the last 61072 bytes; a
// unit starting at or past validSize_ is cleared whole.
void CCompressFileReader::ZeroUnwritten(long long unitStart, uint8_t* out) const {
    const long long unit = UnitBytes();
    if (validSize_ >= unitStart + unit)
        return;
    const long long from = std::max(0LL, validSize_ - unitStart);
    std::memset(out + from, 0, static_cast<size_t>(unit - from));
}

// Writes into the Recovery buffer only in memory mode; bytes beyond its end are dropped.
void CCompressFileReader::Emit(const uint8_t* data, size_t length) {
    if (!memoryMode_ || !memory_ || writePosition_ >= memorySize_)
        return;
    const size_t n = std::min<size_t>(length, static_cast<size_t>(memorySize_ - writePosition_));
    std::memcpy(memory_ + writePosition_, data, n);
    writePosition_ += static_cast<long long>(n);
}

// Decodes units from 0 upward, emitting min(unit, budget) bytes of each until the budget is spent.
// A failed unit still emits zeros and is recorded in lost_, so only a progress cancel ends the
// walk early, and the result is always true.
bool CCompressFileReader::RecoverCompressFile(const std::vector<tagCompressDataRun>& pieces,
                                              long long budget) {
    Layout layout;
    layout.pieces = pieces;
    IndexUnits(layout);
    _PROGRESS_INFO info{};
    info.state = PROGRESS_RUNNING;
    info.total = fileSize_;
    const long long unit = UnitBytes();
    std::vector<uint8_t> raw, plain(static_cast<size_t>(unit));
    for (size_t k = 0; budget > 0; ++k) {
        if (progress_ && !progress_->Continued())
            return true;  // stopped: what was written stays
        DecodeUnit(layout, k, raw, plain.data());
        ZeroUnwritten(static_cast<long long>(k) * unit, plain.data());
        const long long n = std::min(unit, budget);
        Emit(plain.data(), static_cast<size_t>(n));
        budget -= n;
        info.done += n;
        if (progress_)
            progress_->UpdateProgress(&info);
    }
    return true;
}

// Copies at most kMaxReaderRuns runs from list and builds a fresh layout for budget bytes, leaving
// layout_ untouched.
bool CCompressFileReader::DeCompressFile(IDataRunList* list, long long budget) {
    if (!list || budget < 0 || !device_)
        return false;
    std::vector<DataRun> runs;
    for (const DataRun* r = list->GetFirst(); r && runs.size() < kMaxReaderRuns;
         r = list->GetNext())
        runs.push_back(*r);
    Layout layout;
    if (!BuildLayout(runs, budget, layout))
        return false;
    return RecoverCompressFile(layout.pieces, budget);
}

// Decompresses the file into buffer, writing at most min(size, fileSize_) bytes, then turns memory
// mode off again. progress_ is set before the checks, so it stays set even when the call is
// refused; resident files are refused.
bool CCompressFileReader::Recovery(char* buffer, int size, IProgress* progress) {
    progress_ = progress;
    if (!buffer || size < 0 || !device_ || resident_)
        return false;
    memoryMode_ = true;
    memory_ = buffer;
    memorySize_ = size;
    writePosition_ = 0;
    CDataRunList runs;
    for (const DataRun& r : runs_)
        runs.AddDataRun(&r);
    const bool ok = DeCompressFile(&runs, std::min<long long>(size, fileSize_));
    memoryMode_ = false;
    memory_ = nullptr;
    memorySize_ = 0;
    return ok;
}

// Returns the byte count clamped to the file end even when part of it was lost and came back as
// zeros.
unsigned CCompressFileReader::ReadData(long long offset, char* buffer, unsigned length) {
    if (!buffer || !device_ || offset < 0 || offset >= fileSize_)
        return 0;
    if (resident_)
        return CFileReader::ReadData(offset, buffer, length, nullptr);
    const long long n = std::min<long long>(length, fileSize_ - offset);
    DecodeRange(layout_, offset, n, reinterpret_cast<uint8_t*>(buffer));
    return static_cast<unsigned>(n);
}

// Reports -1 through error for bad arguments and kReadDataLost when a unit touched had lost bytes;
// error is not written when every unit decodes. Resident data goes to the base reader before any
// argument check.
unsigned CCompressFileReader::ReadData(long long offset, char* buffer, unsigned length,
                                       int* error) {
    if (resident_)
        return CFileReader::ReadData(offset, buffer, length, error);
    if (!buffer || !device_ || offset < 0 || offset >= fileSize_) {
        if (error)
            *error = -1;
        return 0;
    }
    const long long n = std::min<long long>(length, fileSize_ - offset);
    if (!DecodeRange(layout_, offset, n, reinterpret_cast<uint8_t*>(buffer)) && error)
        *error = kReadDataLost;
    return static_cast<unsigned>(n);
}

IFileReader* CreateNTFSCompressFileReader() {
    return CreateCompressFileReader();
}

// The reader leaves the ReleasePtr only when Open succeeds; otherwise nullptr is returned.
IFileReader* OpenNTFSCompressFileReader(IStorageDevice* device, CFileNode* node,
                                        CSearchedPartitionInfo* partition) {
    vk::ReleasePtr<CCompressFileReader> reader(CreateCompressFileReader());
    if (reader && reader->Open(device, node, partition))
        return reader.release();
    return nullptr;
}
