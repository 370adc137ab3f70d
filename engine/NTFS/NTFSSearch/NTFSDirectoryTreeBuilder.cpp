/*
 * Builds a directory tree for each kept NTFS volume candidate. BuildDirectoryTrees first gives
 * each found $MFT to at most one candidate through MatchMFTs, earliest candidate first. It then
 * adds a volume folder labelled from $Volume and calls BuildDirectoryTree, which prepares the
 * log-file analysers and one node maker per matched $MFT. ReadFileProperties scans the recorded
 * FILE-record areas inside the volume and hands each readable record to the maker whose $MFT maps
 * it to a record number. m_kept and m_matched are shared by these calls and filled only during
 * BuildDirectoryTrees.
 */
#include "NTFSDirectoryTreeBuilder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CheckedMath.h"
#include "FindFileFromLogFile.h"
#include "IStorageDevice.h"
#include "NTFSLib/NTFSFileRecord.h"
#include "NTFSNodeMaker.h"

namespace {

// Bytes of FILE records read back per device request while the trees are
// built.
constexpr size_t kReadBackBytes = 256 * 1024;

// True when at least four bytes are there and they spell the FILE record signature.
bool IsFileRecordMagic(const uint8_t* p, size_t length) {
    return length >= 4 && std::memcmp(p, "FILE", 4) == 0;
}

}  // namespace

// Ties a matched $MFT to the log-file analyser found with it and to the node maker
// BuildDirectoryTree makes for it.
struct CNTFSDirectoryTreeBuilder::Matched {
    CMFTInfo* mft;
    CFindFileFromLogFile* log;
    std::unique_ptr<CNTFSNodeMaker> maker;
};

CNTFSDirectoryTreeBuilder::CNTFSDirectoryTreeBuilder(const CNTFSIntelligentSearchInfo& info,
                                                     IStorageDevice* device,
                                                     IDirecotryTreeBuilder* builder,
                                                     uint32_t sectorSize, vk::DamageCounter* damage)
    : m_info(info),
      m_device(device),
      m_builder(builder),
      m_sectorSize(sectorSize),
      m_damage(damage) {
    // A negative sector total is clamped to 0, so no sector is read.
    if (m_device != nullptr)
        m_deviceTotal = std::max<long long>(0, m_device->GetTotalSectors());
}

CNTFSDirectoryTreeBuilder::~CNTFSDirectoryTreeBuilder() = default;

// Returns the found $MFTs no earlier candidate claimed whose record sits where this volume puts
// it: volume start plus first cluster times sectors per cluster. For example, start 2048, first
// cluster 786432 and 8 sectors per cluster give sector 6293504. A candidate without a cluster size
// or clusters gets none.
std::vector<CMFTInfo*> CNTFSDirectoryTreeBuilder::MatchMFTs(
    const CSearchedNTFSPartitionInfo& c, const std::set<const CMFTInfo*>& claimed) const {
    std::vector<CMFTInfo*> out;
    const int64_t start = c.Start();
    const uint32_t spc = c.sectorsPerCluster;
    if (spc == 0 || c.totalClusters <= 0)
        return out;
    // A stated cluster size must agree (0 counts as unknown), and the last cluster any run of the
    // $MFT uses must lie inside the volume; an $MFT without allocated runs never fits.
    auto fits = [&](const CMFTInfo& mft) {
        if (mft.GetSectorsPerCluster() != 0 && mft.GetSectorsPerCluster() != spc)
            return false;
        int64_t last = -1;
        for (const CDataRun& r : mft.GetNTFSDataRunList().Runs()) {
            if (r.lcn >= 0)
                last = std::max(last, r.lcn + r.length - 1);
        }
        return last >= 0 && last < c.totalClusters;
    };
    for (const FindFileMFTAndLogx& ff : (*m_info.findFiles)) {
        const CMFTInfo& mft = *ff.mft;
        if (!claimed.count(ff.mft) &&
            mft.GetSectorAddress() == start + mft.GetFirstClusterNO() * static_cast<int64_t>(spc) &&
            fits(mft))
            out.push_back(ff.mft);
    }
    if (out.empty() && c.mftRecordSector != -1) {
        // The $MFT's own first record is lost; the copy its mirror keeps
        // still says where the records lie.
        for (const FindFileMFTAndLogx& ff : (*m_info.findFiles)) {
            if (!claimed.count(ff.mft) && ff.mft->GetSectorAddress() == c.mftRecordSector &&
                fits(*ff.mft)) {
                out.push_back(ff.mft);
                // The fallback takes only the first fitting copy.
                break;
            }
        }
    }
    return out;
}

// True when an $MFT matched to another kept volume maps this record position to a record number,
// meaning the record belongs there.
bool CNTFSDirectoryTreeBuilder::HeldByAnotherVolume(int64_t sector, uint32_t offset,
                                                    int ordinal) const {
    for (size_t k = 0; k < m_kept.size(); ++k) {
        if (static_cast<int>(k) == ordinal)
            continue;
        const CSearchedNTFSPartitionInfo& other = *m_kept[k];
        for (const CMFTInfo* mft : m_matched[k]) {
            if (CMFTDirectoryTreeBuilder::GetMFTNumber(sector, offset, *mft, other.Start(),
                                                       other.sectorsPerCluster, m_sectorSize) >= 0)
                return true;
        }
    }
    return false;
}

// Matching runs over all candidates before any tree is built, so each $MFT is claimed once, by the
// earliest candidate in kept.
void CNTFSDirectoryTreeBuilder::BuildDirectoryTrees(
    const std::vector<CSearchedNTFSPartitionInfo*>& kept) {
    m_kept = kept;
    const int count = static_cast<int>(m_kept.size());
    // One $MFT makes one volume's tree: the most reliable candidate that
    // fits it takes it.
    m_matched.clear();
    std::set<const CMFTInfo*> claimed;
    for (const CSearchedNTFSPartitionInfo* c : m_kept) {
        m_matched.push_back(MatchMFTs(*c, claimed));
        claimed.insert(m_matched.back().begin(), m_matched.back().end());
    }
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        CSearchedNTFSPartitionInfo& c = *m_kept[static_cast<size_t>(ordinal)];
        c.partitionIndex = static_cast<int16_t>(ordinal);
        // Earlier candidates score higher: with three kept, the scores are 3, 2 and 1.
        c.score = static_cast<double>(count - ordinal);
        // Each volume gets its own folder in the tree, named before any of
        // its files arrive; a reading of the surface that finds no file
        // shows none.
        if (m_builder != nullptr) {
            const std::string label = VolumeLabel(c, ordinal);
            m_builder->AddVolume(SEARCHER_NTFS, static_cast<unsigned short>(ordinal), label.c_str(),
                                 "NTFS", c.Start() * static_cast<long long>(m_sectorSize));
        }
        BuildDirectoryTree(c, ordinal);
    }
    // With the matches cleared, HeldByAnotherVolume and VolumeLabel only work inside this call.
    m_matched.clear();
}

// Returns the first label any matched $MFT's record 3 yields, or an empty string when none can be
// located, read or parsed.
std::string CNTFSDirectoryTreeBuilder::VolumeLabel(const CSearchedNTFSPartitionInfo& c,
                                                   int ordinal) const {
    // The label lives in $Volume, record 3 of the volume's $MFT.
    constexpr int64_t kVolumeRecord = 3;
    if (m_device == nullptr || c.sectorsPerCluster == 0)
        return {};
    for (const CMFTInfo* mft : m_matched[static_cast<size_t>(ordinal)]) {
        NTFSRecordLocator locator;
        locator.runOrigin = c.Start();
        locator.sectorSize = m_sectorSize;
        locator.clusterBytes = uint64_t{c.sectorsPerCluster} * m_sectorSize;
        locator.recordBytes = mft->GetRecordBytes();
        locator.mftRuns = &mft->GetNTFSDataRunList();
        int64_t sector = 0;
        uint32_t offset = 0;
        std::vector<uint8_t> record;
        if (!locator.Locate(kVolumeRecord, &sector, &offset) ||
            !NTFSRecordLocator::ReadAt(m_device, sector, offset, locator.recordBytes, record))
            continue;
        char text[512];
        if (CVolumeFileAnalyzer::GetLabel(record.data(), record.size(), text, sizeof(text)) >= 0)
            return text;
    }
    return {};
}

// Turns an absolute sector and in-sector offset into a record number of mft, or -1. The byte
// offset from the volume start gives a cluster, GetVCN finds where it lies in the $MFT's data, and
// that position divided by the record size is the number. Example: 512-byte sectors, 8 per
// cluster, rel 410624 is cluster 100 plus 1024; if cluster 100 is VCN 2, the $MFT byte is 9216,
// record 9 of 1024 bytes.
int64_t CMFTDirectoryTreeBuilder::GetMFTNumber(int64_t sector, uint32_t offset, const CMFTInfo& mft,
                                               int64_t start, uint32_t sectorsPerCluster,
                                               uint32_t sectorSize) {
    if (sector < start || sectorsPerCluster == 0 || sectorSize == 0)
        return -1;
    uint64_t rel = 0;
    // Overflowing arithmetic gives -1 instead of wrapping.
    if (!vk::CheckedMul<uint64_t>(static_cast<uint64_t>(sector - start), sectorSize, &rel) ||
        !vk::CheckedAdd<uint64_t>(rel, offset, &rel))
        return -1;
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * sectorSize;
    const int64_t vcn = mft.GetNTFSDataRunList().GetVCN(static_cast<int64_t>(rel / clusterBytes));
    if (vcn < 0)
        return -1;
    uint64_t mftByte = 0;
    if (!vk::CheckedMul<uint64_t>(static_cast<uint64_t>(vcn), clusterBytes, &mftByte))
        return -1;
    mftByte += rel % clusterBytes;
    const uint32_t recordBytes = mft.GetRecordBytes();
    // A position off a record boundary is not a record start.
    if (recordBytes == 0 || mftByte % recordBytes != 0)
        return -1;
    const int64_t number = static_cast<int64_t>(mftByte / recordBytes);
    // Past the $MFT's data: old bytes, not one of its records.
    if (mft.GetDataSize() > 0 && number >= mft.GetDataSize() / recordBytes)
        return -1;
    return number;
}

// Builds one volume's tree from its matched $MFTs. Each one's log-file analyser is set up and run
// if not yet analysed, and all analysed logs are shared by every maker of the volume. After the
// records are read, each maker also makes nodes from records its log shows were reused.
void CNTFSDirectoryTreeBuilder::BuildDirectoryTree(CSearchedNTFSPartitionInfo& c, int ordinal) {
    const int64_t start = c.Start();
    const uint32_t spc = c.sectorsPerCluster;
    const uint32_t ss = m_sectorSize;
    if (spc == 0 || c.totalSectors <= 0)
        return;

    std::vector<Matched> matched;
    for (CMFTInfo* mft : m_matched[static_cast<size_t>(ordinal)]) {
        // Every matched $MFT came from findFiles, so its entry is looked up there to reach its log
        // file.
        auto owner = std::find_if(m_info.findFiles->begin(), m_info.findFiles->end(),
                                  [&](const FindFileMFTAndLogx& ff) { return ff.mft == mft; });
        matched.push_back({mft, owner->logFile.get(), nullptr});
    }

    std::vector<CFindFileFromLogFile*> logs;
    for (Matched& m : matched) {
        if (!m.log->IsAnalysed() &&
            m.log->Init(m_device, m.mft->GetNTFSDataRunList(), spc, start, m.mft->GetRecordBytes()))
            m.log->Analyzer();
        if (m.log->IsAnalysed())
            logs.push_back(m.log);
    }
    NTFSNodeContext context;
    context.device = m_device;
    context.builder = m_builder;
    context.locator.runOrigin = start;
    context.locator.sectorSize = ss;
    context.locator.clusterBytes = uint64_t{spc} * ss;
    context.sectorsPerCluster = spc;
    context.totalClusters = c.totalClusters > 0 ? static_cast<uint64_t>(c.totalClusters) : 0;
    context.partitionIndex = static_cast<unsigned short>(ordinal);
    context.logFiles = logs;
    context.damage = m_damage;
    for (Matched& m : matched) {
        // Each maker gets the shared context plus its own $MFT's record size and runs, which its
        // locator needs to place records.
        NTFSNodeContext own = context;
        own.locator.recordBytes = m.mft->GetRecordBytes();
        own.locator.mftRuns = &m.mft->GetNTFSDataRunList();
        m.maker = std::make_unique<CNTFSNodeMaker>(own);
    }
    // Records found outside every $MFT of this volume carry their own
    // numbers; only the most reliable volume takes them, so that one
    // record does not show up in every reading of the surface.
    CNTFSNodeMaker loose(context);
    ReadFileProperties(c, ordinal, matched, loose);
    for (Matched& m : matched) {
        if (m.log->IsAnalysed())
            m.maker->MakeNodesFromReusedRecords(*m.log);
    }
    // A reader whose $MFT fits another candidate reads again for that one.
    for (Matched& m : matched)
        m.log->Reset();
}

// Scans each recorded FILE-record area overlapping the volume in chunks, handing each record to
// the maker of the $MFT that maps it, or to loose. A record touching a sector that could not be
// read is skipped and reported to m_damage.
void CNTFSDirectoryTreeBuilder::ReadFileProperties(const CSearchedNTFSPartitionInfo& c, int ordinal,
                                                   std::vector<Matched>& matched,
                                                   CNTFSNodeMaker& loose) {
    const int64_t start = c.Start();
    const uint32_t spc = c.sectorsPerCluster;
    const uint32_t ss = m_sectorSize;
    const int64_t end = start + c.totalSectors;
    std::vector<uint8_t> buffer(std::max<size_t>(kReadBackBytes, ss));
    std::vector<uint8_t> bad;
    for (const CCommonFileRecordPositionInfo& e : *m_info.positions) {
        if (e.End() <= start || e.GetFileRecordStartSector() >= end)
            continue;
        const int64_t spr = e.GetSectorsPerRecord();
        int64_t from = e.GetFileRecordStartSector();
        // An area starting before the volume moves forward onto its own record grid: from 100, 2
        // sectors per record and volume start 105 give from 106.
        if (from < start)
            from += (start - from + spr - 1) / spr * spr;
        const int64_t to = std::min(e.End(), end);
        // A chunk is a whole number of records fitting the buffer but at least one record: a 256
        // KiB buffer, 512-byte sectors and 2-sector records give 512 sectors. The buffer grows
        // when a single record is larger.
        const int64_t chunk =
            std::max<int64_t>(spr, static_cast<int64_t>(buffer.size() / ss) / spr * spr);
        if (static_cast<size_t>(chunk) * ss > buffer.size())
            buffer.resize(static_cast<size_t>(chunk) * ss);
        // Reading stops at the device's last sector as well as at the area's end.
        for (int64_t at = from; at < to && at < m_deviceTotal; at += chunk) {
            const int64_t n = std::min({chunk, to - at, m_deviceTotal - at});
            const size_t bytes = static_cast<size_t>(n) * ss;
            bad.assign(static_cast<size_t>(n), 0);
            // After a failed chunk read each sector is read alone; unreadable ones become zeros
            // and are flagged in bad.
            if (!m_device->ReadSector(buffer.data(), at, n)) {
                for (int64_t i = 0; i < n; ++i) {
                    uint8_t* p = buffer.data() + static_cast<size_t>(i) * ss;
                    if (!m_device->ReadSector(p, at + i, 1)) {
                        std::memset(p, 0, ss);
                        bad[static_cast<size_t>(i)] = 1;
                    }
                }
            }
            // Record starts are sought in 1024-byte steps; after a record the search resumes right
            // behind it.
            for (size_t o = 0; o + 1024 <= bytes;) {
                const uint8_t* p = buffer.data() + o;
                if (!IsFileRecordMagic(p, bytes - o)) {
                    o += 1024;
                    continue;
                }
                const size_t rb = CNTFSFileRecord::StatedRecordSize(p, bytes - o);
                // A record running past this chunk's end ends the scan of the chunk.
                if (o + rb > bytes)
                    break;
                const int64_t sector = at + static_cast<int64_t>(o / ss);
                const uint32_t offset = static_cast<uint32_t>(o % ss);
                bool damaged = false;
                for (size_t s = o / ss; s <= (o + rb - 1) / ss; ++s)
                    damaged |= bad[s] != 0;
                if (damaged) {
                    m_damage->Skip("file record", static_cast<uint64_t>(sector),
                                   "its sectors cannot be read");
                    o += rb;
                    continue;
                }
                Matched* owner = nullptr;
                int64_t number = -1;
                // Record numbers come from the $MFTs only when the volume's $MFT location is known
                // (mftLocated 1); the first matched $MFT that maps the position wins.
                if (c.mftLocated == 1) {
                    for (Matched& m : matched) {
                        number = CMFTDirectoryTreeBuilder::GetMFTNumber(sector, offset, *m.mft,
                                                                        start, spc, ss);
                        if (number >= 0) {
                            owner = &m;
                            break;
                        }
                    }
                }
                if (owner != nullptr)
                    owner->maker->MakeNodes(p, rb, number, sector, offset);
                else if (ordinal == 0 && !HeldByAnotherVolume(sector, offset, ordinal))
                    loose.MakeNodes(p, rb, -1, sector, offset);
                o += rb;
            }
        }
    }
}
