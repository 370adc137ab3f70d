/*
 * Moves file-system nodes between a result file's frames and restored node objects, and keeps the
 * HFS+ volumes those nodes read compressed data through. Saving streams each node's fields as a
 * fixed little-endian layout. Loading first reads that layout into a FileNodeRecord, or a
 * SystemNodeRecord for a root, checking every count against what the frame still holds, and only
 * then builds a RestoreFileNode or RestoreSystemNode from it. A restored node that is asked for a
 * compressed-file reader climbs to its root and, for HFS+, looks its catalog record up again on a
 * volume kept in RestoredVolumeCache, whose process-wide stores share one mutex and are emptied by
 * Clear.
 */
#include "RestoreNodes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "ByteReader.h"
#include "HFSPlusLib/HFSPlusCompress.h"
#include "HFSPlusLib/HFSPlusFileNode.h"
#include "HFSPlusLib/HFSPlusJournal.h"
#include "HFSPlusLib/HFSPlusKeys.h"
#include "HFSPlusLib/HFSPlusVolume.h"
#include "RecoveryInterfaces.h"
#include "ReleasePtr.h"
#include "ResultFrames.h"
#include "SearchedPartitionInfo.h"
#include "StorageDevices.h"

namespace SaveRestoreResult {

namespace {

// A run list read back from a file keeps the resident mark it was saved
// with: recovery reads resident data from the file record, not from runs.
class CRestoredRunList final : public CDataRunList {
public:
    explicit CRestoredRunList(int resident) : resident_(resident) {}
    int IsResident() override { return resident_; }
    IDataRunList* Clone() override { return new CRestoredRunList(*this); }

private:
    int resident_;
};

// The list of a file of one run, which most files are: no index of
// extents to keep. Runs added later are checked against those held, as the
// plain list does.
class CRestoredShortRunList final : public IDataRunList {
public:
    explicit CRestoredShortRunList(int resident) : resident_(resident) {}
    // Resets the cursor, so every walk starts over from the first run; on an empty list it returns
    // null.
    const DataRun* GetFirst() override {
        cursor_ = 0;
        return At(0);
    }
    // The cursor stops at Count(), where At returns null, so calls past the end keep returning
    // null instead of running on.
    const DataRun* GetNext() override {
        if (cursor_ < Count())
            ++cursor_;
        return At(cursor_);
    }
    int IsDone() override { return cursor_ >= Count() ? 1 : 0; }
    int IsResident() override { return resident_; }
    IDataRunList* Clone() override { return new CRestoredShortRunList(*this); }
    void AddDataRun(const DataRun* run) override {
        // Null and zero- or negative-length runs are dropped without a trace.
        if (run == nullptr || run->length <= 0)
            return;
        DataRun added = *run;
        // Only runs with a non-negative start are checked; a run that already has a negative start
        // is added as it is.
        if (added.start >= 0) {
            long long end = 0;
            // A start plus length that overflows is treated the same as an overlap.
            bool bad = __builtin_add_overflow(added.start, added.length, &end);
            for (size_t i = 0; i < Count() && !bad; ++i) {
                const DataRun* held = At(i);
                // Each range begins before the other ends. A held {100,8} and an added {108,4}
                // give 100 < 112 but 108 < 108 fails, so they do not overlap and go on to the
                // joining step below.
                bad = held->start >= 0 && held->start < end &&
                      added.start < held->start + held->length;
            }
            // The overlapping run keeps its length but is listed under kLostRunStart instead of
            // its own start.
            if (bad)
                added.start = kLostRunStart;
        }
        if (Count() != 0) {
            DataRun& last = *At(Count() - 1);
            // Joins a run that begins exactly where the last one ends: {100,8} then {108,4} become
            // {100,12}. The length bound keeps the sum from overflowing, and a run with a negative
            // start is never joined.
            if (added.start >= 0 && last.start >= 0 && last.start + last.length == added.start &&
                last.length <= INT64_MAX - added.length) {
                last.length += added.length;
                return;
            }
        }
        // The first run is held inline, so a one-run file allocates no vector.
        if (!hasOne_) {
            one_ = added;
            hasOne_ = true;
            return;
        }
        // On the second run that cannot be joined, the inline one is copied into more_ first; from
        // then on Count and At read more_ alone.
        if (more_.empty())
            more_.push_back(one_);
        more_.push_back(added);
    }
    long long GetOffset() override { return 0; }
    int GetDataRunListType() override { return DATARUN_LIST_PLAIN; }
    void Release() override { delete this; }

private:
    // The one run lives in the list itself; a second moves them all out.
    size_t Count() const { return more_.empty() ? (hasOne_ ? 1 : 0) : more_.size(); }
    // Returns null for any index past the end, which GetFirst and GetNext rely on to signal the
    // end.
    DataRun* At(size_t i) {
        if (!more_.empty())
            return i < more_.size() ? &more_[i] : nullptr;
        return hasOne_ && i == 0 ? &one_ : nullptr;
    }

    int resident_;
    DataRun one_;
    bool hasOne_ = false;
    std::vector<DataRun> more_;
    // Index of the run GetNext last returned; it equals Count() once the walk is done.
    size_t cursor_ = 0;
};

// Parent links of a restored tree are the builder's, so a walk up ends;
// the bound only guards against a tree that is still being linked.
constexpr int kMaxClimb = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Records

namespace {

// Every early end of a frame passes through here, so all readers report truncation the same way.
RecordRead Short(const FrameReader&) {
    return RecordRead::kTruncated;
}

// Reads a length-prefixed text; lengths past the frame are cut short, a
// negative one is damage.
RecordRead ReadText(FrameReader& in, std::string* text) {
    int32_t length = 0;
    if (!in.I32(&length))
        return Short(in);
    if (length < 0)
        return RecordRead::kDamaged;
    // The length is checked against the bytes left before the string is resized, so a damaged
    // length cannot cause a huge allocation.
    if (static_cast<uint64_t>(length) > in.Remaining())
        return Short(in);
    text->resize(static_cast<size_t>(length));
    if (!in.Bytes(text->data(), text->size()))
        return Short(in);
    return RecordRead::kOk;
}

}  // namespace

// The layout is 66 fixed bytes, 16 per run, a 4-byte name length and the name, then 18 fixed
// bytes. 66 + 4 + 18 = 88 is kFileNodeFixedBytes, so a node with 2 runs and a 10-byte name takes
// 88 + 32 + 10 = 130 bytes.
RecordRead ReadFileNode(FrameReader& in, FileNodeRecord* record) {
    // The fixed fields before the runs, and those after the name.
    constexpr size_t kHead = 66, kTail = 18;
    uint8_t head[kHead];
    if (!in.Bytes(head, sizeof head))
        return Short(in);
    FileNodeRecord& r = *record;
    // The offsets follow WriteFileNode's order. Three int64 fields take bytes 0 to 23 and the
    // 16-bit attribute sits at 24. The three times start at 26, then directory, deleted, run count
    // and resident are int32 at 50, 54, 58 and 62.
    r.id = vk::LoadLE<int64_t>(head);
    r.parentId = vk::LoadLE<int64_t>(head + 8);
    r.size = vk::LoadLE<int64_t>(head + 16);
    r.attribute = vk::LoadLE<uint16_t>(head + 24);
    r.creationTime = vk::LoadLE<int64_t>(head + 26);
    r.modificationTime = vk::LoadLE<int64_t>(head + 34);
    r.accessTime = vk::LoadLE<int64_t>(head + 42);
    r.directory = vk::LoadLE<int32_t>(head + 50);
    r.deleted = vk::LoadLE<int32_t>(head + 54);
    const int32_t runCount = vk::LoadLE<int32_t>(head + 58);
    r.resident = vk::LoadLE<int32_t>(head + 62);
    // A negative count is damage rather than truncation, because nothing after it can be placed.
    if (runCount < 0)
        return RecordRead::kDamaged;
    // Sized by the frame, never by the count alone.
    if (static_cast<uint64_t>(runCount) * 16 > in.Remaining())
        return Short(in);
    // The list's presence follows from the count, so a node saved with an empty list reads back
    // with none.
    r.hasRunList = runCount > 0;
    r.runs.resize(static_cast<size_t>(runCount));
    for (DataRun& run : r.runs) {
        uint8_t bytes[16];
        if (!in.Bytes(bytes, sizeof bytes))
            return Short(in);
        run = DataRun(vk::LoadLE<int64_t>(bytes), vk::LoadLE<int64_t>(bytes + 8));
    }
    // Damage or truncation in the name is passed up unchanged.
    if (RecordRead text = ReadText(in, &r.name); text != RecordRead::kOk)
        return text;
    uint8_t tail[kTail];
    if (!in.Bytes(tail, sizeof tail))
        return Short(in);
    r.shown = vk::LoadLE<int32_t>(tail);
    r.partitionIndex = vk::LoadLE<uint16_t>(tail + 4);
    r.metadataSector = vk::LoadLE<int64_t>(tail + 6);
    r.compressed = vk::LoadLE<int32_t>(tail + 14);
    return RecordRead::kOk;
}

RecordRead ReadSystemNode(FrameReader& in, SystemNodeRecord* record) {
    // The record is read into a local and assigned only on success, so unlike ReadFileNode a
    // failure leaves *record as it was.
    SystemNodeRecord r;
    if (RecordRead node = ReadFileNode(in, &r.node); node != RecordRead::kOk)
        return node;
    if (!in.I32(&r.searcherType))
        return Short(in);
    if (RecordRead text = ReadText(in, &r.volumeName); text != RecordRead::kOk)
        return text;
    // A name the interface cannot hold is dropped after it was consumed.
    if (r.volumeName.size() > kMaxVolumeNameLength)
        r.volumeName.clear();
    *record = std::move(r);
    return RecordRead::kOk;
}

// Streams the record straight from the node: a save of millions of nodes
// makes no copy of any of them.
FileNodeRecord FileNodeRecordOf(IFileNode* node) {
    FileNodeRecord r;
    // Only CFileNode gives a run list, partition and metadata sector; any other node gets no runs,
    // partition 0xFFFF and sector 0, exactly as WriteFileNode writes it.
    auto* fileNode = dynamic_cast<CFileNode*>(node);
    IDataRunList* list = fileNode != nullptr ? fileNode->GetDataRunList() : nullptr;
    r.id = node->GetCurrentNodeID();
    r.parentId = node->GetParentNodeID();
    r.size = node->GetFileSize();
    r.attribute = static_cast<uint16_t>(node->GetAttribute());
    r.creationTime = node->GetCreationTime();
    r.modificationTime = node->GetModificationTime();
    r.accessTime = node->GetLastAccessTime();
    r.directory = node->IsDirectory();
    r.deleted = node->IsDeleted();
    r.hasRunList = list != nullptr;
    if (list != nullptr) {
        r.resident = list->IsResident();
        // Runs are capped at INT32_MAX, so their count still fits the int32 field of the layout.
        for (const DataRun* run = list->GetFirst(); run != nullptr && r.runs.size() < INT32_MAX;
             run = list->GetNext())
            r.runs.push_back(*run);
    }
    const char* name = node->GetFileName();
    if (name != nullptr)
        r.name.assign(name, std::min<size_t>(std::strlen(name), INT32_MAX));
    r.shown = node->IsNodeShow();
    r.partitionIndex = fileNode != nullptr ? fileNode->GetBelongedPartition() : 0xFFFF;
    r.metadataSector = fileNode != nullptr ? fileNode->GetMetadataStartPosition() : 0;
    r.compressed = node->IsCompressed();
    return r;
}

// Byte for byte what WriteFileNode streams.
void WriteFileNodeRecord(const FileNodeRecord& r, FrameWriter& out) {
    out.I64(r.id);
    out.I64(r.parentId);
    out.I64(r.size);
    out.I16(r.attribute);
    out.I64(r.creationTime);
    out.I64(r.modificationTime);
    out.I64(r.accessTime);
    out.I32(r.directory);
    out.I32(r.deleted);
    out.I32(static_cast<int32_t>(r.runs.size()));
    // Resident is written as 0 when the node had no list, matching what WriteFileNode writes for
    // that case.
    out.I32(r.hasRunList ? r.resident : 0);
    for (const DataRun& run : r.runs) {
        out.I64(run.start);
        out.I64(run.length);
    }
    out.I32(static_cast<int32_t>(r.name.size()));
    out.Bytes(r.name.data(), r.name.size());
    out.I32(r.shown);
    out.I16(r.partitionIndex);
    out.I64(r.metadataSector);
    out.I32(r.compressed);
}

// Returns 1 in every case; a write failure is kept inside the FrameWriter, not reported here.
int WriteFileNode(IFileNode* node, FrameWriter& out) {
    auto* fileNode = dynamic_cast<CFileNode*>(node);
    IDataRunList* list = fileNode != nullptr ? fileNode->GetDataRunList() : nullptr;
    out.I64(node->GetCurrentNodeID());
    out.I64(node->GetParentNodeID());
    out.I64(node->GetFileSize());
    out.I16(static_cast<uint16_t>(node->GetAttribute()));
    out.I64(node->GetCreationTime());
    out.I64(node->GetModificationTime());
    out.I64(node->GetLastAccessTime());
    out.I32(node->IsDirectory());
    out.I32(node->IsDeleted());
    // The runs are counted in a first pass because the count comes before them in the layout; each
    // GetFirst restarts the list.
    int32_t runs = 0;
    if (list != nullptr) {
        for (const DataRun* run = list->GetFirst(); run != nullptr && runs < INT32_MAX;
             run = list->GetNext())
            ++runs;
    }
    out.I32(runs);
    out.I32(list != nullptr ? list->IsResident() : 0);
    if (list != nullptr) {
        int32_t written = 0;
        // The second pass stops at the counted number, so the runs written always agree with the
        // count, even at the INT32_MAX cap.
        for (const DataRun* run = list->GetFirst(); run != nullptr && written < runs;
             run = list->GetNext(), ++written) {
            out.I64(run->start);
            out.I64(run->length);
        }
    }
    const char* name = node->GetFileName();
    // A null name is written as length 0 with no bytes.
    const size_t length = name != nullptr ? std::min<size_t>(std::strlen(name), INT32_MAX) : 0;
    out.I32(static_cast<int32_t>(length));
    out.Bytes(name, length);
    out.I32(node->IsNodeShow());
    out.I16(fileNode != nullptr ? fileNode->GetBelongedPartition() : 0xFFFF);
    out.I64(fileNode != nullptr ? fileNode->GetMetadataStartPosition() : 0);
    out.I32(node->IsCompressed());
    return 1;
}

int WriteSystemNode(IFilesystemNode* root, FrameWriter& out) {
    // Writes the file-node record, then the searcher type as int32, then the volume name with a
    // length prefix: the order ReadSystemNode reads them in.
    WriteFileNode(root, out);
    out.I32(root->GetSearcheType());
    const char* volume = root->GetVolumeName();
    const size_t length = volume != nullptr ? std::min<size_t>(std::strlen(volume), INT32_MAX) : 0;
    out.I32(static_cast<int32_t>(length));
    out.Bytes(volume, length);
    return 1;
}

// ---------------------------------------------------------------------------
// Nodes

RestoreFileNode::RestoreFileNode(const FileNodeRecord& r)
    : name_(r.name.c_str()),  // a name is text up to its first NUL
      size_(r.size),
      attribute_(r.attribute),
      creationTime_(r.creationTime),
      modificationTime_(r.modificationTime),
      accessTime_(r.accessTime),
      directory_(r.directory != 0 ? 1 : 0),
      deleted_(r.deleted != 0 ? 1 : 0) {
    // Id and parent go through the base class. The fields above were copied from the record, with
    // directory and deleted folded to 0 or 1 and the name cut at its first NUL.
    SetNodeId(r.id);
    SetParentNodeID(r.parentId);
    if (r.hasRunList) {
        // hasRunList is set only when the count is above zero, so the short list takes exactly one
        // run and CRestoredRunList takes two or more.
        IDataRunList* list = r.runs.size() == 1
                                 ? static_cast<IDataRunList*>(new CRestoredShortRunList(r.resident))
                                 : new CRestoredRunList(r.resident);
        // Runs that continue each other are joined, overlapping ones kept
        // as lost (the list's own rules).
        for (const DataRun& run : r.runs)
            list->AddDataRun(&run);
        SetDataRunList(list);
    }
    // r.shown is not used here: every restored node is shown.
    ShowNode(1);
    SetBelongedPartition(r.partitionIndex);
    SetMetaDataSector(r.metadataSector);
    SetCompressed(r.compressed);
}

// The copy gets its own clone of the run list rather than sharing it, and validLength_ comes along
// with the other fields.
IFileNode* RestoreFileNode::Clone() {
    auto* copy = new RestoreFileNode();
    copy->SetNodeId(GetCurrentNodeID());
    copy->SetParentNodeID(GetParentNodeID());
    copy->SetStateWord(GetStateWord());
    copy->SetCompressed(IsCompressed());
    if (IDataRunList* list = GetDataRunList())
        copy->SetDataRunList(list->Clone());
    copy->name_ = name_;
    copy->size_ = size_;
    copy->attribute_ = attribute_;
    copy->creationTime_ = creationTime_;
    copy->modificationTime_ = modificationTime_;
    copy->accessTime_ = accessTime_;
    copy->directory_ = directory_;
    copy->deleted_ = deleted_;
    copy->validLength_ = validLength_;
    return copy;
}

namespace {

// Reads an HFS+ compressed file of a restored node through the catalog
// record its parent and name lead to, on the volume the load opened. Owns
// the HFS+ node it reads through.
class CRestoredHfsReader final : public IFileReader {
public:
    static IFileReader* Open(hfsplus::CHFSPlusVolume* volume, RestoreFileNode* node) {
        const char* name = node->GetFileName();
        // HFS+ catalog keys carry a 32-bit parent id, so a parent outside 0 to UINT32_MAX cannot
        // be looked up.
        if (volume == nullptr || name == nullptr || node->GetParentNodeID() < 0 ||
            node->GetParentNodeID() > UINT32_MAX)
            return nullptr;
        const hfsplus::BTKey key = hfsplus::MakeCatalogKey(
            static_cast<uint32_t>(node->GetParentNodeID()), hfsplus::Utf16Units(name));
        hfsplus::HFSPlusCatalogRecord record;
        if (!volume->LookupCatalog(key, &record))
            return nullptr;
        // The HFS+ node is held by shared_ptr because the inner compressed reader gets only a raw
        // pointer to it, and a Clone must keep the same node alive.
        auto hfsNode =
            std::make_shared<hfsplus::CHFSPlusFileNode>(volume, key, record, node->IsDeleted());
        // The record must be the node's: same id, a compressed file.
        if (hfsNode->GetCurrentNodeID() != node->GetCurrentNodeID() || !hfsNode->IsCompressed())
            return nullptr;
        hfsNode->UpdateNodeInfo();
        return new CRestoredHfsReader(
            hfsNode, new hfsplus::CHFSPlusCompressFileReader(volume, hfsNode.get()));
    }
    // The inner reader is released in the destructor body, before node_ is destroyed, so it never
    // outlives the node it reads through.
    ~CRestoredHfsReader() override { inner_->Release(); }

    unsigned ReadData(long long offset, char* buffer, unsigned length, int* error) override {
        return inner_->ReadData(offset, buffer, length, error);
    }
    // The clone shares node_ and gets its own inner reader.
    IFileReader* Clone() override { return new CRestoredHfsReader(node_, inner_->Clone()); }
    long long GetDataSize() const override { return inner_->GetDataSize(); }
    int IsCompressFile() override { return 1; }
    void Release() override { delete this; }
    const CLostRanges* GetLostRanges() const override { return inner_->GetLostRanges(); }
    void ClearLostRanges() override { inner_->ClearLostRanges(); }

private:
    CRestoredHfsReader(std::shared_ptr<hfsplus::CHFSPlusFileNode> node, IFileReader* inner)
        : node_(std::move(node)), inner_(inner) {}

    std::shared_ptr<hfsplus::CHFSPlusFileNode> node_;
    IFileReader* inner_;
};

}  // namespace

IFileReader* RestoreFileNode::CreateCompressFileReader(void* fileSystemContext) {
    IFileNode* top = GetParent();
    // A node with no parent has no root to ask, so it gets no reader.
    if (top == nullptr)
        return nullptr;
    // Walks up while a parent exists, for at most kMaxClimb steps.
    for (int steps = 0; top->GetParent() != nullptr && steps < kMaxClimb; ++steps)
        top = top->GetParent();
    switch (top->GetSearcheType()) {
        case SEARCHER_HFSPLUS:
            // The volume of the node's own partition when the load opened
            // one for it, else the one of the root's type.
            return CRestoredHfsReader::Open(
                fileSystemContext != nullptr
                    ? static_cast<hfsplus::CHFSPlusVolume*>(fileSystemContext)
                    : RestoredVolumeCache::Find(SEARCHER_HFSPLUS),
                this);
        case SEARCHER_NTFS:
            // NTFS compressed data is read through the base class's own reader.
            return CreateNTFSCompressFileReader();
        default:
            return nullptr;
    }
}

RestoreSystemNode::RestoreSystemNode(const SystemNodeRecord& record)
    : RestoreFileNode(record.node),
      searcherType_(record.searcherType),
      volumeName_(record.volumeName.c_str()) {}

RestoreSystemNode::~RestoreSystemNode() = default;

// Any volume held before is destroyed when the new one takes its place.
void RestoreSystemNode::SetCHFSPlusVolume(std::unique_ptr<hfsplus::CHFSPlusVolume> volume) {
    volume_ = std::move(volume);
}

std::unique_ptr<hfsplus::CHFSPlusVolume> RestoreSystemNode::TakeCHFSPlusVolume() {
    // Afterwards the node holds no volume, and GetCHFSPlusVolume returns null.
    return std::move(volume_);
}

// ---------------------------------------------------------------------------
// HFS+ volumes of the last load

namespace {

std::mutex& CacheLock() {
    // A function-local static is built on first use, so the lock does not depend on the start-up
    // order of other globals.
    static std::mutex lock;
    return lock;
}

std::map<int, std::unique_ptr<hfsplus::CHFSPlusVolume>>& CacheMap() {
    // Keyed by searcher type; only Offer adds entries.
    static std::map<int, std::unique_ptr<hfsplus::CHFSPlusVolume>> map;
    return map;
}

// A partition's volume and the window it reads through (the window goes
// after the volume).
struct PartitionVolume {
    std::unique_ptr<IStorageDevice> window;
    std::unique_ptr<hfsplus::CHFSPlusVolume> volume;
};

std::vector<PartitionVolume>& PartitionVolumes() {
    // Volumes opened for single partitions, each with its window; kept until Clear.
    static std::vector<PartitionVolume> volumes;
    return volumes;
}

}  // namespace

void RestoredVolumeCache::Clear() {
    std::lock_guard<std::mutex> hold(CacheLock());
    CacheMap().clear();
    // Each volume is reset before the vector is cleared, so every volume is gone before the window
    // device it reads through.
    for (PartitionVolume& p : PartitionVolumes())
        p.volume.reset();
    PartitionVolumes().clear();
}

hfsplus::CHFSPlusVolume* RestoredVolumeCache::OpenForPartition(
    IStorageDevice* device, const CSearchedPartitionInfo& partition) {
    if (device == nullptr || partition.startSector < 0 || partition.totalSectors < 0)
        return nullptr;
    // A device that reports no sector size is taken to have 512-byte sectors.
    const long long deviceSector = device->GetSectorSize() > 0 ? device->GetSectorSize() : 512;
    // The record counts its own sectors; the window counts the device's.
    long long startByte = 0, lengthBytes = 0;
    // The partition's sectors are turned into bytes first. startSector 10 with 4096-byte sectors
    // is byte 40960, which is sector 80 of a 512-byte device. A product that overflows gives no
    // volume.
    if (__builtin_mul_overflow(partition.startSector, static_cast<long long>(partition.sectorSize),
                               &startByte) ||
        __builtin_mul_overflow(partition.totalSectors, static_cast<long long>(partition.sectorSize),
                               &lengthBytes))
        return nullptr;
    const long long start = startByte / deviceSector;
    const long long total = device->GetTotalSectors();
    // A partition starting at or past the device's end has no volume.
    if (start >= total)
        return nullptr;
    long long count = lengthBytes / deviceSector;
    // A zero length, or one running past the end, is cut to the rest of the device.
    if (count <= 0 || count > total - start)
        count = total - start;
    PartitionVolume p;
    p.window.reset(CreatePartitionDevice(device, start, count));
    if (!p.window)
        return nullptr;
    // The volume is opened without the lock held; only adding it to the vector is guarded.
    p.volume = OpenRestoredHfsVolume(p.window.get());
    if (!p.volume)
        return nullptr;
    // The pointer stays valid after the push, because moving the unique_ptr into the vector does
    // not move the volume.
    hfsplus::CHFSPlusVolume* volume = p.volume.get();
    std::lock_guard<std::mutex> hold(CacheLock());
    PartitionVolumes().push_back(std::move(p));
    return volume;
}

bool RestoredVolumeCache::Offer(int searcherType,
                                std::unique_ptr<hfsplus::CHFSPlusVolume>& volume) {
    if (!volume)
        return false;
    std::lock_guard<std::mutex> hold(CacheLock());
    // try_emplace leaves an existing entry untouched. On refusal the caller still owns volume; on
    // success the caller's pointer is left null.
    auto [it, inserted] = CacheMap().try_emplace(searcherType);
    if (!inserted)
        return false;
    it->second = std::move(volume);
    return true;
}

hfsplus::CHFSPlusVolume* RestoredVolumeCache::Find(int searcherType) {
    std::lock_guard<std::mutex> hold(CacheLock());
    auto it = CacheMap().find(searcherType);
    // The map keeps ownership, so the pointer is good only until the next Clear.
    return it != CacheMap().end() ? it->second.get() : nullptr;
}

std::unique_ptr<hfsplus::CHFSPlusVolume> OpenRestoredHfsVolume(IStorageDevice* device) {
    if (device == nullptr)
        return nullptr;
    hfsplus::VolumeOptions options;
    // The journal is read, not skipped, so deleted files can be reached through it.
    options.skipJournal = false;
    auto volume = std::make_unique<hfsplus::CHFSPlusVolume>(device, options);
    // A volume that reported an error while being built, or that has no header, is dropped.
    if (ResultFailed(volume->GetLastError()) || volume->Header() == nullptr)
        return nullptr;
    // Deleted files are read through the records the journal still holds.
    if (hfsplus::CHFSPlusJournal* journal = volume->Journal(); journal && journal->IsOpen())
        journal->GetDeleteRecord([] { return true; }, {});
    return volume;
}

}  // namespace SaveRestoreResult
