/*
 * Searches a device's surface for lost FAT16 and FAT32 volumes and then builds a directory tree
 * for each one it keeps. Blocks go through AnalyzeBlock, which reads them from the read-ahead
 * cache or the device and hands each sector to AnalyzeSector. That method tries the sector as a
 * boot sector, then as the first sector of a FAT, then as a directory sector. Shared state:
 * candidates looked up by first data sector, expected FAT sectors waiting to be confirmed, a
 * sorted list of directory sectors, and per-sector file entries waiting for a sure volume to count
 * them. Calls run in this order: SetDevice, PreparetoSearch, AnalyzeBlock for each block in
 * ascending order, then EndSearch, which scores the candidates, registers the volumes with the
 * builder and builds their trees.
 */
#include "FATCompleteSearch.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "CheckedMath.h"
#include "FATDBR.h"
#include "FATDirEntry.h"
#include "FATFileNode.h"
#include "FATFolderAnalyser.h"
#include "FATTable.h"
#include "IStorageDevice.h"
#include "SectorSize.h"
#include "StorageDevices.h"
#include "Utility/CatchExeception.h"

namespace {

// NoteCountable steps through a directory sector in entries of this size: 16 per 512-byte sector,
// 128 per 4096-byte sector.
constexpr uint32_t kDirEntryBytes = 32;

// A FAT32 boot sector seen at sector s is also read as the backup of a volume starting at s - 6,
// and BootLabel looks here when the primary holds no label.
constexpr uint64_t kBackupBootOffset = 6;
// The highest cluster number a FAT32 entry can hold as a link.
constexpr uint64_t kLastLinkCluster = 0x0FFFFFF6;
// Sectors read from the cached block at once.
constexpr uint64_t kChunkBytes = 1 << 20;
// How far ahead of the sector looked at its successors' first bytes are
// fetched.
constexpr uint64_t kPrefetchSectors = 16;
// A FAT16 root directory lies in front of the data area, and a lost one is
// looked for in this many bytes there.
constexpr uint64_t kLostRootWindowBytes = 0x20000;
// The root directory assumed for a FAT16 volume rebuilt from its folders.
constexpr uint64_t kAssumedRootBytes = 0x4000;

// Cluster counts each type allows: above the first, up to the second.
struct ClusterRange {
    // Exclusive lower bound, so the FAT16 range starts at 4086 clusters.
    uint64_t above;
    uint64_t upTo;
    // A FAT entry's size in half-bytes: 8 for FAT32's four bytes, 4 for FAT16's two.
    uint64_t halfBytesPerEntry;
};

// Any type other than FAT32 gets the FAT16 range. The two ranges meet at 0xFFF4 without
// overlapping, so a cluster count fits at most one type.
constexpr ClusterRange RangeOf(int type) {
    return type == FILE_SYSTEM_FAT32 ? ClusterRange{0xFFF4, 0x0FFFFFF4, 8}
                                     : ClusterRange{4085, 0xFFF4, 4};
}

bool InRange(int type, uint64_t clusters) {
    const ClusterRange r = RangeOf(type);
    return clusters > r.above && clusters <= r.upTo;
}

// Sectors a FAT needs for `clusters` entries.
uint64_t FatSectorsFor(int type, uint64_t clusters, uint32_t sectorSize) {
    // Rounds up to whole sectors. Example: FAT32 with 1,000,000 clusters and 512-byte sectors
    // gives (8,000,000 + 1023) / 1024 = 7813 sectors, since 4,000,000 bytes fill 7812.5 sectors.
    const uint64_t twice = 2ULL * sectorSize;
    return (RangeOf(type).halfBytesPerEntry * clusters + twice - 1) / twice;
}

// The label in a found volume's boot sector (or the FAT32 copy of it);
// empty when neither holds one, or holds the blank label formatting leaves.
std::string BootLabel(IStorageDevice* device, const CFATSearchedPartitionInfo& p) {
    const bool fat32 = p.fileSystemType == FILE_SYSTEM_FAT32;
    const int deviceSector = device->GetSectorSize();
    // A device sector size outside 512..65536 falls back to a 512-byte buffer for the read.
    const size_t bytes = deviceSector >= 512 && deviceSector <= 65536 ? deviceSector : 512;
    std::vector<uint8_t> sector(bytes);
    // FAT32 tries the primary boot sector and then its backup. FAT16 reads only the primary, once
    // for each of the two loop passes.
    for (uint64_t at : {uint64_t{0}, fat32 ? kBackupBootOffset : uint64_t{0}}) {
        if (!device->ReadSector(sector.data(), p.startSector + static_cast<long long>(at), 1))
            continue;
        using namespace fat_layout::boot;
        if (sector[kSignature.offset] != kSignature0 ||
            sector[kSignature.offset + 1] != kSignature1)
            continue;
        const fat_layout::Field sig = fat32 ? kFat32BootSignature : kFat16BootSignature;
        // Only a sector carrying the extended boot signature has a label field, and that field
        // sits at a different offset for each type.
        if (sector[sig.offset] != 0x29)
            continue;
        const fat_layout::Field field = fat32 ? kFat32Label : kFat16Label;
        std::string label(reinterpret_cast<const char*>(sector.data() + field.offset), field.size);
        // Trailing padding is dropped before the blank-label comparison, so an all-space field
        // ends up empty.
        while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
            label.pop_back();
        // Bytes of an OEM code page are not shown as they are.
        for (char& c : label) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                c = '_';
        }
        return label == "NO NAME" ? std::string() : label;
    }
    return {};
}

}  // namespace

ICompleteFileSystemSearchController* CreateFATSearcher() {
    // Returns null instead of throwing when allocation fails.
    return new (std::nothrow) CFATCompleteFSearcher();
}

// The searcher owns every kept FAT, candidate and partition record it holds, and frees them all
// here.
CFATCompleteFSearcher::~CFATCompleteFSearcher() {
    for (const auto& [partition, fat] : m_keptFats)
        IFATTableFactory::DestroyFATTable(fat);
    ClearCandidates();
    for (CFATSearchedPartitionInfo* p : m_partitions)
        CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(p);
}

void CFATCompleteFSearcher::ClearCandidates() {
    // m_fatStarts entries point at candidates, so they are dropped before those candidates are
    // destroyed.
    m_fatStarts.clear();
    for (CFATSearchedPartitionInfo* c : m_candidates)
        CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(c);
    m_candidates.clear();
}

void CFATCompleteFSearcher::SetDevice(IStorageDevice* device) {
    m_device = device;
    // Reset before the checks, so a refused or null device never keeps an earlier device's
    // geometry.
    m_sectorSize = 512;
    m_sectorSizeUsable = true;
    m_deviceSectors = 0;
    if (!device)
        return;
    const int size = device->GetSectorSize();
    // Every FAT structure this search reads is one sector or a run of them,
    // and the FAT code understands 512 to 4096 bytes: a device answering
    // anything else (a damaged image record) is not searched.
    if (size < 512 || size > 4096 || !vk::IsValidSectorSize(static_cast<uint64_t>(size))) {
        CatchExeception::WriteLog("FAT deep search: device sector size %d refused\n", size);
        m_sectorSizeUsable = false;
        return;
    }
    m_sectorSize = static_cast<uint32_t>(size);
    const long long total = device->GetTotalSectors();
    // An unknown or negative size leaves 0. With that value, BuildPartitionInfoAccordingFATDBR and
    // IsValidFileSystem reject every volume, so no candidate is built.
    m_deviceSectors = total > 0 ? static_cast<uint64_t>(total) : 0;
}

void CFATCompleteFSearcher::PreparetoSearch() {
    // A searcher may serve a second scan: what the first one kept goes.
    for (CFATSearchedPartitionInfo* p : m_partitions)
        CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(p);
    // Only the kept partitions and the running-count state are cleared here. Directory records and
    // candidates are left as they are.
    m_partitions.clear();
    m_foundSoFar = 0;
    m_waiting.clear();
    m_blockSectors.clear();
    m_touched.clear();
    m_sure.clear();
}

int CFATCompleteFSearcher::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    // Each index the helper asks for is answered with a Clone of the kept record.
    return AnswerSearchedPartitionQuery(
        static_cast<int>(m_partitions.size()), out, capacity,
        [this](int i) -> CSearchedPartitionInfo* { return m_partitions[i]->Clone(); });
}

// ---------------------------------------------------------------------------
// The walk over the surface

void CFATCompleteFSearcher::AnalyzeBlock(long long firstSector, long long sectorCount) {
    // Counting runs after the whole block has been analysed, so boot, FAT and folder evidence from
    // this block can already make a candidate sure.
    AnalyzeBlockSectors(firstSector, sectorCount);
    TallySure();
}

void CFATCompleteFSearcher::AnalyzeBlockSectors(long long firstSector, long long sectorCount) {
    // A refused sector size, a null device, or an empty or negative range makes the block a no-op.
    if (!m_device || !m_sectorSizeUsable || firstSector < 0 || sectorCount <= 0)
        return;
    const uint64_t first = static_cast<uint64_t>(firstSector);
    const uint64_t count = static_cast<uint64_t>(sectorCount);
    // The read-ahead cache lends its block: looked at in place, nothing is
    // copied.
    if (auto* cache = dynamic_cast<IDeviceCache*>(m_device)) {
        long long heldFirst = 0, heldCount = 0;
        const uint8_t* held = cache->PeekCurrentBlock(&heldFirst, &heldCount);
        // The cached block is used only when it covers the whole requested range. Otherwise the
        // sectors are read again below.
        if (held && firstSector >= heldFirst &&
            firstSector + sectorCount <= heldFirst + heldCount) {
            AnalyzeSectors(
                first, held + static_cast<size_t>(firstSector - heldFirst) * m_sectorSize, count);
            return;
        }
    }
    // kChunkBytes is 1 MiB: 2048 sectors of 512 bytes or 256 of 4096 per read. The max keeps at
    // least one sector per read.
    const uint64_t chunk = std::max<uint64_t>(1, kChunkBytes / m_sectorSize);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(chunk, count - done);
        const uint64_t at = first + done;
        // m_block is reused across reads and blocks, so its storage grows only to the largest
        // chunk.
        m_block.resize(static_cast<size_t>(n * m_sectorSize));
        if (m_device->ReadSector(m_block.data(), static_cast<long long>(at),
                                 static_cast<long long>(n))) {
            AnalyzeSectors(at, m_block.data(), n);
        } else {
            // One bad sector must not hide its readable neighbours.
            for (uint64_t i = 0; i < n; ++i) {
                uint8_t* data = m_block.data();
                // The one-sector reads skip zero-first-byte sectors just as AnalyzeSectors does.
                if (m_device->ReadSector(data, static_cast<long long>(at + i), 1) && data[0] != 0)
                    AnalyzeSector(at + i, data);
            }
        }
        done += n;
    }
}

void CFATCompleteFSearcher::AnalyzeSectors(uint64_t first, const uint8_t* data, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        // Later sectors' first bytes are asked for before they are needed:
        // a block is mostly out of the processor's caches by now.
        if (i + kPrefetchSectors < count)
            __builtin_prefetch(data + (i + kPrefetchSectors) * m_sectorSize);
        const uint8_t* sector = data + i * m_sectorSize;
        // A sector whose first byte is zero is never analysed.
        if (sector[0] != 0)
            AnalyzeSector(first + i, sector);
    }
}

void CFATCompleteFSearcher::AnalyzeSector(uint64_t sector, const uint8_t* data) {
    // Most sectors are file data: what the first 64 bytes rule out is not
    // looked at further. A boot sector names the device's sector size at
    // 11, where a directory sector's first entry keeps its attribute (a
    // long-name entry, or bits 6 and 7 clear), and a FAT starts with its
    // media entry.
    const uint16_t bytesPerSector = vk::LoadLE<uint16_t>(data + 11);
    // Example: with 512-byte sectors, bytes 0x00 0x02 at offset 11 make both tests pass, so the
    // sector may still be either a boot sector or a folder sector.
    const uint8_t attribute = data[11];
    const bool mayBeBoot = bytesPerSector == m_sectorSize;
    const bool mayBeFolder = attribute <= 0x3F;
    // data[1] == 0xFF lets through a FAT first sector that passes neither test.
    if (!mayBeBoot && !mayBeFolder && data[1] != 0xFF)
        return;
    // A sector that looks like a boot sector but yields no candidate is still tried as a FAT or a
    // folder.
    if (mayBeBoot && CTempFATDBR::SimpleCheck(data, m_sectorSize) &&
        AnalyzeFATDBRSector(sector, data))
        return;
    int type = 0;
    // Only the yes/no answer is used here; the type found is discarded.
    if (CFATTableAnalyser::IsValidFATTableFirstSector(data, m_sectorSize, type)) {
        UpdateFATTableInfo(sector);
        return;
    }
    if (!mayBeFolder)
        return;
    CFATFolderAnalyser folder(m_sectorSize);
    if (!folder.AnalyseSector(data))
        return;
    // By default the record names no cluster, so a directory sector other than a subfolder's first
    // is still stored for the build.
    FIRSTFOLDERSECTOR record{sector, kFATNoFolderCluster, kFATNoFolderCluster};
    if (folder.GetVerdict() == CFATFolderAnalyser::kSubFolderFirstSector) {
        const uint64_t own = folder.GetCurDirCluster();
        const uint64_t parent = folder.GetParentDirCluster();
        // A "." below cluster 2 names no cluster of the data area; the
        // sector still counts as a directory sector.
        if (own >= 2 && own <= kLastLinkCluster) {
            AnalyzeFATSubFolderFirstSector(sector, static_cast<uint32_t>(own));
            record.cluster = static_cast<uint32_t>(own);
            // A folder claiming to be its own parent could hang nowhere.
            record.parentCluster = parent != own && parent <= kLastLinkCluster
                                       ? static_cast<uint32_t>(parent)
                                       : kFATNoFolderCluster;
        }
    }
    // Entries are noted only for a sector newly stored. A duplicate, or one over the record cap,
    // adds nothing to the count.
    if (RecordFolderSector(record))
        NoteCountable(sector, data);
}

// ---------------------------------------------------------------------------
// The running count

void CFATCompleteFSearcher::NoteCountable(uint64_t sector, const uint8_t* data) {
    // Collects the first clusters of the files the build would take from this sector. They wait in
    // m_waiting until a sure volume claims the sector.
    std::vector<CountableEntry> entries;
    long long pending = -1;  // where the long-name run before the entry began
    int dots = 0;
    for (uint32_t off = 0; off + kDirEntryBytes <= m_sectorSize; off += kDirEntryBytes) {
        const CTempFATDirEntry entry(data + off);
        if (!entry.IsSoundFATDirEntry(false)) {
            // An unsound entry breaks any long-name run, so the next short entry is read without a
            // long name.
            pending = -1;
            continue;
        }
        if (entry.IsLongFileNameEntry()) {
            // Only the first entry of a run is remembered; the rest of the run is skipped.
            if (pending < 0)
                pending = off;
            continue;
        }
        if (entry.IsDotEntry()) {
            // More than a folder's two links: the build takes none of it.
            if (++dots > 2)
                return;
            pending = -1;
            continue;
        }
        const long long run = pending;
        pending = -1;
        // Volume labels, directories and empty files are never counted, and each still ends the
        // pending run.
        if (entry.IsVolumeLabel() || entry.IsDirectory() || entry.GetSize() == 0)
            continue;
        // A long name that may have begun in the sector before: the name the
        // build gives the file is not known here.
        if (run == 0)
            continue;
        // The buffer spans the long-name run and its short entry. Example: run at 64 and short
        // entry at 128 gives 96 bytes, or three entries.
        CFATFileProperties* props =
            run > 0 ? CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
                          data + run, off + kDirEntryBytes - static_cast<uint32_t>(run))
                    : nullptr;
        // When the long name fails to build, or there is none, the file falls back to its short
        // name.
        if (props == nullptr) {
            const std::string name = entry.GetShortName(false);
            props = CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry(name.c_str(),
                                                                                data + off);
        }
        if (props == nullptr)
            continue;
        // With no builder, every file with a nonzero size counts. With a builder, its nonzero
        // answer for the name decides.
        const bool taken =
            props->GetFileSize() > 0 &&
            (m_builder == nullptr || m_builder->TakesFileNamed(props->GetFileName()) != 0);
        // The properties serve only this test and are freed before the loop goes on.
        CFATFileProperties::Destory(props);
        if (!taken)
            continue;
        const uint64_t cluster = entry.GetFirstClusterNO();
        if (cluster > kLastLinkCluster)
            continue;
        entries.push_back({static_cast<uint32_t>(cluster)});
    }
    // A sector with nothing to count, or any sector once kMaxWaitingSectors are waiting, is
    // dropped.
    if (entries.empty() || m_waiting.size() >= kMaxWaitingSectors)
        return;
    m_waiting.emplace(sector, std::move(entries));
    // Remembered so that TallySure can offer the sectors of this block to the already-sure
    // volumes.
    m_blockSectors.push_back(sector);
}

void CFATCompleteFSearcher::NoteTouched(CFATSearchedPartitionInfo* candidate) {
    // Linear search keeps each candidate in the list at most once per block.
    if (std::find(m_touched.begin(), m_touched.end(), candidate) == m_touched.end())
        m_touched.push_back(candidate);
}

bool CFATCompleteFSearcher::IsSure(const CFATSearchedPartitionInfo& c) {
    // AddSearchedPartitionInfoList2 keeps exactly these, and evidence only
    // grows.
    const uint32_t flag = c.GetFlag();
    return c.GetMatchedSubFolderCount() > 0 || ((flag & 0xF) != 0 && (flag & 0x140) != 0);
}

long long CFATCompleteFSearcher::FilesBuiltFrom(const CFATSearchedPartitionInfo& p, uint64_t sector,
                                                const std::vector<CountableEntry>& entries) const {
    // The volume's cluster size, start, first data sector and end feed the checks below. An
    // sectorsPerCluster of 0 or above 128, an overflowing end, or a sector outside the volume
    // gives -1, meaning the volume cannot claim it.
    const uint64_t spc = p.sectorsPerCluster;
    const uint64_t start = static_cast<uint64_t>(std::max(0LL, p.startSector));
    const uint64_t data = static_cast<uint64_t>(std::max(0LL, p.GetDataStartSector()));
    uint64_t end = 0;
    if (spc == 0 || spc > 128 || !vk::CheckedAdd<uint64_t>(start, p.GetTotalSectors(), &end) ||
        sector < start || sector >= end)
        return -1;
    const bool boot = (p.GetFlag() & 0xF) != 0;
    // The cluster the build reads the sector as the start of, and the
    // cluster of the folder whose entries they are (0: the root).
    uint64_t folderCluster = 0;
    bool read = false;
    // For FAT16, the root follows the reserved sectors and two FATs and spans GetRootInfo sectors,
    // which holds a sector count for this type.
    if (boot && p.fileSystemType == FILE_SYSTEM_FAT16) {
        const uint64_t root =
            start + p.GetReservedSector() + 2ULL * static_cast<uint64_t>(p.GetSectorPerFAT());
        read = sector >= root && sector < root + p.GetRootInfo();
    }
    if (!read && sector >= data) {
        // Example: data at 10000, 8 sectors per cluster, sector 10037: cluster (37 / 8) + 2 = 6,
        // whose first sector is 10032.
        const uint64_t cluster = (sector - data) / spc + 2;
        const uint64_t first = data + (cluster - 2) * spc;
        // Any sector of a FAT32 root cluster is read once a boot sector gave its number.
        if (boot && p.fileSystemType == FILE_SYSTEM_FAT32 && cluster == p.GetRootInfo()) {
            read = true;
        } else {
            // The cluster's first sector must be a folder's, naming itself.
            const auto at = std::lower_bound(
                m_folders.begin(), m_folders.end(), first,
                [](const FIRSTFOLDERSECTOR& r, uint64_t s) { return r.sector < s; });
            read = at != m_folders.end() && at->sector == first && at->cluster == cluster;
            folderCluster = cluster;
        }
    }
    if (!read)
        return -1;
    // The clusters the build takes entries to (its own cluster limit).
    const uint64_t limit = end > data ? (end - data) / spc + 2 : 2;
    long long files = 0;
    for (const CountableEntry& e : entries) {
        // A deleted file keeps at least its first cluster: the build's
        // guesses at a cleared high word stay inside the volume.
        if (e.cluster >= 2 && e.cluster < limit && e.cluster != folderCluster)
            ++files;
    }
    return files;
}

void CFATCompleteFSearcher::TallySure() {
    long long added = 0;
    // Returns true only when the volume claims the sector. It then erases the sector, so each
    // waiting sector is counted at most once.
    const auto take = [&](const CFATSearchedPartitionInfo& p, uint64_t sector) {
        const auto it = m_waiting.find(sector);
        if (it == m_waiting.end())
            return false;
        const long long files = FilesBuiltFrom(p, sector, it->second);
        if (files < 0)
            return false;
        added += files;
        m_waiting.erase(it);
        return true;
    };
    // First pass: each candidate that became sure in this block sweeps every waiting sector inside
    // its span, including those from earlier blocks.
    for (CFATSearchedPartitionInfo* c : m_touched) {
        if (!IsSure(*c) || std::find(m_sure.begin(), m_sure.end(), c) != m_sure.end())
            continue;
        m_sure.push_back(c);
        const uint64_t from = static_cast<uint64_t>(std::max(0LL, c->startSector));
        // The keys are gathered first because take erases from m_waiting, which would break the
        // iterator walking it.
        std::vector<uint64_t> inside;
        for (auto it = m_waiting.lower_bound(from); it != m_waiting.end(); ++it) {
            // lower_bound guarantees it->first >= from, so the subtraction cannot wrap.
            if (it->first - from >= c->GetTotalSectors())
                break;
            inside.push_back(it->first);
        }
        for (const uint64_t sector : inside)
            take(*c, sector);
    }
    m_touched.clear();
    // Second pass: the sectors of this block go to the first sure volume, in the order they became
    // sure, that claims them.
    for (const uint64_t sector : m_blockSectors) {
        for (const CFATSearchedPartitionInfo* c : m_sure) {
            if (take(*c, sector))
                break;
        }
    }
    m_blockSectors.clear();
    // The shared count changes only when some files were counted.
    if (added > 0)
        m_foundSoFar.fetch_add(added, std::memory_order_relaxed);
}

// Returns true only when the record is stored. The cap is logged once, and only from the appending
// path.
bool CFATCompleteFSearcher::RecordFolderSector(const FIRSTFOLDERSECTOR& record) {
    // Blocks come in ascending order, so the list stays sorted by appending;
    // a caller going back is served by a sorted insert.
    if (m_folders.empty() || m_folders.back().sector < record.sector) {
        if (m_folders.size() >= kMaxFolderRecords) {
            if (!m_loggedFolderCap)
                CatchExeception::WriteLog(
                    "FAT deep search: more than %zu directory sectors, later ones ignored\n",
                    kMaxFolderRecords);
            m_loggedFolderCap = true;
            return false;
        }
        m_folders.push_back(record);
        return true;
    }
    const auto at =
        std::lower_bound(m_folders.begin(), m_folders.end(), record.sector,
                         [](const FIRSTFOLDERSECTOR& r, uint64_t s) { return r.sector < s; });
    // A sector already recorded is refused on the insert path. The appending path cannot see one,
    // since it needs a larger sector.
    if (at != m_folders.end() && at->sector == record.sector)
        return false;
    if (m_folders.size() >= kMaxFolderRecords)
        return false;
    m_folders.insert(at, record);
    return true;
}

bool CFATCompleteFSearcher::HasDirectorySectorIn(uint64_t from, uint64_t to) const {
    const auto at =
        std::lower_bound(m_folders.begin(), m_folders.end(), from,
                         [](const FIRSTFOLDERSECTOR& r, uint64_t s) { return r.sector < s; });
    // Checks the half-open range [from, to).
    return at != m_folders.end() && at->sector < to;
}

// Takes ownership either way. On false the candidate has already been destroyed, so callers must
// not touch the pointer afterwards.
bool CFATCompleteFSearcher::InsertCandidate(CFATSearchedPartitionInfo* candidate) {
    if (m_candidates.size() >= kMaxCandidates) {
        if (!m_loggedCandidateCap)
            CatchExeception::WriteLog(
                "FAT deep search: more than %zu partition candidates, later ones dropped\n",
                kMaxCandidates);
        m_loggedCandidateCap = true;
        CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(candidate);
        return false;
    }
    m_candidates.insert(candidate);
    return true;
}

void CFATCompleteFSearcher::RegisterFATStarts(CFATSearchedPartitionInfo* candidate) {
    // Expects the first FAT right after the reserved sectors and the second right after the first.
    // Example: start 2048, 32 reserved, 1000 per FAT gives 2080 and 3080.
    const uint64_t first =
        static_cast<uint64_t>(candidate->startSector) + candidate->GetReservedSector();
    m_fatStarts.insert({first, candidate});
    m_fatStarts.insert({first + candidate->GetSectorPerFAT(), candidate});
}

bool CFATCompleteFSearcher::AnalyzeFATDBRSector(uint64_t sector, const uint8_t* data) {
    const CTempFATDBR boot(data, m_sectorSize, m_sectorSize);
    if (!boot.IsValidDBR())
        return false;
    // True when any record was built, even if the candidate cap then dropped it.
    bool result = false;
    if (CFATSearchedPartitionInfo* primary =
            BuildPartitionInfoAccordingFATDBR(sector, boot, false)) {
        if (InsertCandidate(primary))
            RegisterFATStarts(primary);
        result = true;
    }
    // A FAT32 boot sector may be the backup of a volume starting six sectors earlier.
    if (boot.GetFileSystemType() == FILE_SYSTEM_FAT32 && sector >= kBackupBootOffset) {
        CFATSearchedPartitionInfo* backup =
            BuildPartitionInfoAccordingFATDBR(sector - kBackupBootOffset, boot, true);
        if (backup) {
            // If a volume with the same data start and cluster size is already known, it only
            // gains the backup flag and the new record is freed.
            CFATSearchedPartitionInfo* known = FindMatchedPartitionInfo(
                static_cast<uint64_t>(backup->GetDataStartSector()), backup->sectorsPerCluster);
            if (known) {
                known->MergeFlag(kFATFlagFat32BackupBoot);
                NoteTouched(known);
                CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(backup);
            } else if (InsertCandidate(backup)) {
                RegisterFATStarts(backup);
            }
            result = true;
        }
    }
    return result;
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::BuildPartitionInfoAccordingFATDBR(
    uint64_t start, const CTempFATDBR& boot, bool backup) const {
    const int type = boot.GetFileSystemType();
    if (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32)
        return nullptr;
    uint64_t total = boot.GetTotalSectors();
    uint64_t end = 0;
    // A volume running past the device's end, or whose end overflows, is cut to the device's end.
    // One starting beyond the device is refused.
    if (!vk::CheckedAdd(start, total, &end) || end > m_deviceSectors) {
        if (start >= m_deviceSectors)
            return nullptr;
        total = m_deviceSectors - start;
        end = m_deviceSectors;
    }
    const uint32_t spc = boot.GetSectorsperCluster();
    const uint64_t spf = boot.GetSectorsPerFat();
    if (spc == 0)
        return nullptr;
    // Uses the boot sector's own count of FATs, whereas the folder-based build always assumes two.
    uint64_t firstData = start + boot.GetReservedSector() + boot.GetNumberOfFat() * spf;
    uint64_t rootInfo = boot.GetRootDirStartCluster();
    if (type == FILE_SYSTEM_FAT16) {
        // The FAT16 root's size in sectors. Example: 512 entries × 32 / 512 = 32 sectors, placed
        // in front of the data.
        rootInfo = static_cast<uint64_t>(boot.GetRootEntries()) * 32 / m_sectorSize;
        firstData += rootInfo;
    }
    if (end <= firstData)
        return nullptr;
    const uint64_t clusters = (end - firstData) / spc;
    if (!InRange(type, clusters))
        return nullptr;
    // The FATs must be big enough to map every cluster the volume's size implies.
    if (spf < FatSectorsFor(type, clusters, m_sectorSize))
        return nullptr;
    // A FAT32 root cluster above the cluster count cannot lie in the volume.
    if (type == FILE_SYSTEM_FAT32 && clusters < rootInfo)
        return nullptr;

    auto* record = CFATSearchedPartitionInfo::CreateFATSearchedPartitionInfo(m_sectorSize);
    if (!record)
        return nullptr;
    record->SetDataStartSector(static_cast<long long>(firstData));
    record->sectorsPerCluster = spc;
    record->SetMatchedSubFolderCount(0);
    record->fileSystemType = type;
    record->SetTotalSectors(total);
    record->SetSectorPerFAT(static_cast<uint32_t>(spf));
    record->SetTotalCluster(static_cast<uint32_t>(clusters));
    record->SetStartSector(static_cast<long long>(start));
    record->SetReservedSector(static_cast<uint16_t>(boot.GetReservedSector()));
    record->SetRootInfo(static_cast<uint32_t>(rootInfo));
    if (type == FILE_SYSTEM_FAT32)
        record->MergeFlag(backup ? kFATFlagFat32BackupBoot : kFATFlagFat32Boot);
    else if (!backup)
        record->MergeFlag(kFATFlagFat16Boot);
    return record;
}

void CFATCompleteFSearcher::UpdateFATTableInfo(uint64_t sector) {
    // All candidates expecting a FAT at this sector are flagged. Their entries are then erased, so
    // a later sector with the same number cannot add the flag again.
    const auto [from, to] = m_fatStarts.equal_range(FATTableInfo{sector, nullptr});
    for (auto it = from; it != to; ++it) {
        CFATSearchedPartitionInfo* c = it->partition;
        const uint64_t first = static_cast<uint64_t>(c->startSector) + c->GetReservedSector();
        if (sector == first)
            c->MergeFlag(kFATFlagFirstFat);
        else if (sector == first + c->GetSectorPerFAT())
            c->MergeFlag(kFATFlagSecondFat);
        NoteTouched(c);
    }
    m_fatStarts.erase(from, to);
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::FindMatchedPartitionInfo(
    uint64_t firstDataSector, uint32_t sectorsPerCluster) const {
    // A temporary record set only by data start sector, used as the search key among the
    // candidates.
    CFATSearchedPartitionInfo key(m_sectorSize);
    key.SetDataStartSector(static_cast<long long>(firstDataSector));
    const auto [from, to] = m_candidates.equal_range(&key);
    for (auto it = from; it != to; ++it)
        if ((*it)->sectorsPerCluster == sectorsPerCluster)
            return *it;
    return nullptr;
}

// Tries every supported cluster size. Example: cluster 100 at sector 50000 with 8 sectors per
// cluster puts the data start at 50000 - 784 = 49216.
bool CFATCompleteFSearcher::AnalyzeFATSubFolderFirstSector(uint64_t sector, uint32_t cluster) {
    if (cluster < 2)
        return false;
    uint32_t kept[std::size(FAT_SUPPORTED_SECTORS_PER_CLUSTER)] = {};
    size_t keptCount = 0;
    for (const uint32_t spc : FAT_SUPPORTED_SECTORS_PER_CLUSTER) {
        const uint64_t offset = static_cast<uint64_t>(cluster - 2) * spc;
        if (offset > sector)
            continue;
        kept[keptCount++] = spc;
        // The first candidate matching by data start and cluster size gains one matched folder,
        // and no new candidates are built.
        if (CFATSearchedPartitionInfo* match = FindMatchedPartitionInfo(sector - offset, spc)) {
            match->MergeFlag(kFATFlagSubFolder);
            match->SetMatchedSubFolderCount(match->GetMatchedSubFolderCount() + 1);
            NoteTouched(match);
            return true;
        }
    }
    // With no match, one candidate is built for each cluster size whose data start does not fall
    // before sector 0.
    for (size_t i = 0; i < keptCount; ++i)
        if (CFATSearchedPartitionInfo* c =
                BuildPartitionInfoAccordingtoSubFolder(sector, cluster, kept[i]))
            InsertCandidate(c);
    return true;
}

bool CFATCompleteFSearcher::IsValidFileSystem(uint64_t firstDataSector, uint32_t sectorsPerCluster,
                                              int type, uint64_t& clusters,
                                              uint64_t& sectorsPerFat) const {
    if (sectorsPerCluster == 0 || m_deviceSectors <= firstDataSector)
        return false;
    // First assumes the data runs to the device's end.
    clusters = (m_deviceSectors - firstDataSector) / sectorsPerCluster;
    if (!InRange(type, clusters))
        return false;
    sectorsPerFat = FatSectorsFor(type, clusters, m_sectorSize);
    // True when two FATs of that size fit in front of the data.
    if (firstDataSector / 2 >= sectorsPerFat)
        return true;
    // The data runs to the device's end only if two FATs that big fit in
    // front of it; otherwise the volume is as big as half the space in
    // front of the data can map.
    clusters = (firstDataSector / 2) * 2 * m_sectorSize / RangeOf(type).halfBytesPerEntry;
    if (!InRange(type, clusters))
        return false;
    sectorsPerFat = FatSectorsFor(type, clusters, m_sectorSize);
    return true;
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::BuildPartitionInfoAccordingtoSubFolder(
    uint64_t sector, uint32_t cluster, uint32_t sectorsPerCluster) const {
    if (cluster < 2 || sectorsPerCluster == 0)
        return nullptr;
    const uint64_t offset = static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
    if (offset > sector)
        return nullptr;
    // The data area's first sector, as implied by the folder's "." cluster and the cluster size
    // tried.
    const uint64_t firstData = sector - offset;
    uint64_t clusters = 0, spf = 0;
    int type = FILE_SYSTEM_UNKNOWN;
    // Directory sectors right in front of the data area are a FAT16 root:
    // a FAT32 volume has its FATs there. On a big disk the count of
    // clusters up to the disk's end would otherwise call a FAT16 volume
    // FAT32 and lose its root.
    const uint64_t window = kLostRootWindowBytes / m_sectorSize;
    const bool rootAreaInFront =
        HasDirectorySectorIn(firstData > window ? firstData - window : 0, firstData);
    if (rootAreaInFront) {
        if (IsValidFileSystem(firstData, sectorsPerCluster, FILE_SYSTEM_FAT16, clusters, spf)) {
            type = FILE_SYSTEM_FAT16;
        } else if (IsValidFileSystem(firstData, sectorsPerCluster, FILE_SYSTEM_FAT32, clusters,
                                     spf)) {
            // Room for more clusters than FAT16 can count: the volume ends
            // where its last FAT16 cluster does.
            type = FILE_SYSTEM_FAT16;
            // The clamp caps clusters at 0xFFF4, the most FAT16 allows.
            clusters = RangeOf(FILE_SYSTEM_FAT16).upTo;
            spf = FatSectorsFor(FILE_SYSTEM_FAT16, clusters, m_sectorSize);
        }
    }
    if (type == FILE_SYSTEM_UNKNOWN) {
        if (IsValidFileSystem(firstData, sectorsPerCluster, FILE_SYSTEM_FAT32, clusters, spf))
            type = FILE_SYSTEM_FAT32;
        else if (IsValidFileSystem(firstData, sectorsPerCluster, FILE_SYSTEM_FAT16, clusters, spf))
            type = FILE_SYSTEM_FAT16;
        else
            return nullptr;
    }
    // One reserved sector and two FATs in front of the data (and a FAT16
    // root between them).
    if (2 * spf + 1 > firstData)
        return nullptr;
    // Example: data at 20000 with 200 sectors per FAT32 FAT puts the start at 19599.
    uint64_t start = firstData - 2 * spf - 1;
    uint64_t rootSectors = 0;
    if (type == FILE_SYSTEM_FAT16) {
        // Never moves the start below sector 0. With 512-byte sectors the assumed root takes 32
        // sectors.
        rootSectors = std::min<uint64_t>(start, kAssumedRootBytes / m_sectorSize);
        start -= rootSectors;
    }
    auto* record = CFATSearchedPartitionInfo::CreateFATSearchedPartitionInfo(m_sectorSize);
    if (!record)
        return nullptr;
    record->SetDataStartSector(static_cast<long long>(firstData));
    record->sectorsPerCluster = sectorsPerCluster;
    record->SetMatchedSubFolderCount(0);
    record->fileSystemType = type;
    record->SetTotalSectors(clusters * sectorsPerCluster + rootSectors + 2 * spf + 1);
    record->SetSectorPerFAT(static_cast<uint32_t>(spf));
    record->SetTotalCluster(static_cast<uint32_t>(clusters));
    record->SetStartSector(static_cast<long long>(start));
    record->SetReservedSector(1);
    // FAT32's root cluster is assumed to be 2; a FAT16 root is given as its sector count.
    record->SetRootInfo(type == FILE_SYSTEM_FAT32 ? 2 : static_cast<uint32_t>(rootSectors));
    record->MergeFlag(kFATFlagSubFolder);
    return record;
}

// ---------------------------------------------------------------------------
// Winnowing, scoring and the trees

void CFATCompleteFSearcher::AddSearchedPartitionInfoList2(
    std::vector<CFATSearchedPartitionInfo*>& list) {
    // Keeps a candidate only with a matched folder, or with boot evidence plus FAT evidence. The
    // others are destroyed here.
    for (CFATSearchedPartitionInfo* c : m_candidates) {
        const uint32_t flag = c->GetFlag();
        const bool boot = (flag & 0xF) != 0;
        const bool folders = c->GetMatchedSubFolderCount() > 0;
        const bool fatSeen = (flag & 0x140) != 0;
        if (!(folders || (boot && fatSeen))) {
            CFATSearchedPartitionInfo::DestroyFATSearchedPartitionInfo(c);
            continue;
        }
        // Each half scores 10, 45 or 50 by how many of its bits are set. Example: a FAT32
        // candidate with flag 0x44 scores 45 + 45 = 90.
        const long long fatPart =
            ((flag & 0x40) && (flag & 0x100)) ? 50 : ((flag & 0x140) ? 45 : 10);
        long long bootPart = 10;
        if (c->fileSystemType == FILE_SYSTEM_FAT32)
            bootPart = ((flag & 0x4) && (flag & 0x8)) ? 50 : ((flag & 0xC) ? 45 : 10);
        else
            bootPart = (flag & 0x3) ? 50 : 10;
        c->SetScore(fatPart + bootPart);
        // The index continues after any records already in the list.
        c->partitionIndex = static_cast<int16_t>(list.size());
        list.push_back(c);
    }
    // Ownership of every candidate has passed to the list or been destroyed, so both containers
    // are only emptied.
    m_fatStarts.clear();
    m_candidates.clear();
}

VKRESULT CFATCompleteFSearcher::CompleteBulidDirectoryTree(CFATSearchedPartitionInfo* p) {
    const uint64_t start = static_cast<uint64_t>(p->startSector);
    const uint64_t fatStart = start + p->GetReservedSector();
    const uint32_t flag = p->GetFlag();
    // A FAT reader is made for each tree and freed once that tree is built.
    CDoubleFATTable* fat = IFATTableFactory::CreateFATTable(
        m_device, fatStart, p->fileSystemType, p->GetSectorPerFAT(), flag & 0x80, flag & 0x200);
    if (!fat) {
        CatchExeception::WriteLog("FAT deep search: no FAT table for the partition at %llu\n",
                                  static_cast<unsigned long long>(start));
        return VK_ERROR(kModuleFATSearch, kErrNoInformation);
    }
    if (!fat->HasCopy())
        CatchExeception::WriteLog(
            "FAT deep search: partition at %llu has no readable FAT; files taken as contiguous\n",
            static_cast<unsigned long long>(start));
    const bool boot = (flag & 0xF) != 0;
    // The geometry handed to the worker. Root details are filled in only when a boot sector was
    // seen.
    FATBuildGeometry g;
    g.fileSystemType = p->fileSystemType;
    g.startSector = start;
    g.sectorsPerCluster = p->sectorsPerCluster;
    g.bootSectorKnown = boot ? 1 : 0;
    g.firstDataSector = static_cast<uint64_t>(p->GetDataStartSector());
    g.totalSectors = p->GetTotalSectors();
    if (boot) {
        if (p->fileSystemType == FILE_SYSTEM_FAT32) {
            g.rootCluster = p->GetRootInfo();
        } else {
            g.rootDirSector = fatStart + 2ULL * p->GetSectorPerFAT();
            g.rootDirSectors = p->GetRootInfo();
        }
    } else {
        g.rootDirSector = 0xFFFFFFFF;
    }
    {
        CFATBuildWorker worker(m_builder, nullptr, p, m_device, g, fat);
        worker.SetFileSectorMap(m_fileSectorMap);
        // The worker is handed only the folder sectors no higher-scoring volume owns.
        worker.CompleteBuildDirectoryTree(RecordsFor(p));
    }
    IFATTableFactory::DestroyFATTable(fat);
    return VK_OK;
}

// Lazily creates one FAT reader per partition. A failed creation is stored too, so it is not
// retried. The readers are freed in EndSearch or the destructor.
const CDoubleFATTable* CFATCompleteFSearcher::KeptFat(const CFATSearchedPartitionInfo* p) {
    for (const auto& [partition, fat] : m_keptFats)
        if (partition == p)
            return fat;
    CDoubleFATTable* fat = IFATTableFactory::CreateFATTable(
        m_device, static_cast<uint64_t>(p->startSector) + p->GetReservedSector(), p->fileSystemType,
        p->GetSectorPerFAT(), p->GetFlag() & 0x80, p->GetFlag() & 0x200);
    m_keptFats.emplace_back(p, fat);
    return fat;
}

bool CFATCompleteFSearcher::OwnsSector(const CFATSearchedPartitionInfo* p, uint64_t sector) {
    const uint64_t start = static_cast<uint64_t>(p->startSector);
    const uint64_t data = static_cast<uint64_t>(p->GetDataStartSector());
    uint64_t end = 0;
    // An overflowing end is taken as reaching the last possible sector.
    if (!vk::CheckedAdd(start, static_cast<uint64_t>(p->GetTotalSectors()), &end))
        end = UINT64_MAX;
    if (sector < start || sector >= end)
        return false;
    if (sector < data)
        return true;  // its boot sector, FATs and root directory
    if (p->sectorsPerCluster == 0)
        return false;
    const uint64_t cluster = (sector - data) / p->sectorsPerCluster + 2;
    const CDoubleFATTable* fat = KeptFat(p);
    // Without a FAT every cluster may be in use.
    if (!fat || !fat->HasCopy())
        return true;
    // A cluster counts as owned only when its FAT entry is nonzero, meaning in use.
    return cluster <= kLastLinkCluster && fat->GetNextCluster(static_cast<uint32_t>(cluster)) != 0;
}

FATFolderSectorList CFATCompleteFSearcher::RecordsFor(const CFATSearchedPartitionInfo* p) {
    // Only partitions with a strictly higher score can take a sector away. Equal scores keep every
    // record.
    std::vector<const CFATSearchedPartitionInfo*> stronger;
    for (const CFATSearchedPartitionInfo* q : m_partitions)
        if (q != p && q->GetScore() > p->GetScore())
            stronger.push_back(q);
    // With no stronger partition, the full directory list is returned.
    if (stronger.empty())
        return m_folders;
    FATFolderSectorList records;
    records.reserve(m_folders.size());
    for (const FIRSTFOLDERSECTOR& r : m_folders) {
        bool owned = false;
        for (const CFATSearchedPartitionInfo* q : stronger)
            if ((owned = OwnsSector(q, r.sector)))
                break;
        if (!owned)
            records.push_back(r);
    }
    return records;
}

void CFATCompleteFSearcher::EndSearch(int build) {
    // The candidates become partitions or go below.
    m_sure.clear();
    m_touched.clear();
    m_waiting.clear();
    if (!build)
        return;
    AddSearchedPartitionInfoList2(m_partitions);
    if (m_partitions.empty() || !m_builder || !m_device)
        return;
    m_builder->AddSearcherInfo(SEARCHER_FAT, 0);
    // Each volume found gets its own folder in the tree, named before any
    // of its files arrive.
    for (CFATSearchedPartitionInfo* p : m_partitions) {
        const std::string label = BootLabel(m_device, *p);
        // Byte offset of the volume. Example: start 2048 with 512-byte sectors gives 1048576.
        const long long offset = p->startSector * static_cast<long long>(m_device->GetSectorSize());
        m_builder->AddVolume(SEARCHER_FAT, static_cast<unsigned short>(p->partitionIndex),
                             label.c_str(),
                             p->fileSystemType == FILE_SYSTEM_FAT32 ? "FAT32" : "FAT16", offset);
    }
    for (CFATSearchedPartitionInfo* p : m_partitions)
        CompleteBulidDirectoryTree(p);
    // Kept FATs are freed only after all trees are built, because RecordsFor consults them for
    // every partition.
    for (const auto& [partition, fat] : m_keptFats)
        IFATTableFactory::DestroyFATTable(fat);
    m_keptFats.clear();
    m_builder->SetPartitonDevice(nullptr, m_device);
    m_builder->FlashBuild(SEARCHER_FAT);
}
