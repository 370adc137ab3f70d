/*
 * The APFS deep scan walks the surface in groups of up to 16 blocks, looking at them in the
 * read-ahead cache's memory when the cache holds the whole range, and otherwise reading them into
 * its own buffer. Each block that passes the object header check goes to AnalyzeGroup. There, a
 * container superblock outside every known container starts a new APFSContainer, keyed by its
 * sector and walked at once. A volume superblock seen while no container is known stands for one
 * covering the device, and any other block goes to every container's AnalyzeLostNode. Nodes reach
 * the builder through AddNode, which announces their container's folder first, and EndSearch
 * flushes and builds.
 */
#include "APFSDeepScan.h"

#include <cstring>

#include "APFSLayout.h"
#include "ByteReader.h"
#include "IStorageDevice.h"
#include "SearchedPartitionInfo.h"
#include "StorageDevices.h"

namespace apfs {
namespace {

// The surface is read 16 blocks (64 KiB) at a time into one buffer.
constexpr int kGroupBlocks = 16;

}  // namespace

// One group of 16 blocks, zero-initialized and reused by every read in AnalyzeBlock.
APFSDeepScan::APFSDeepScan() : buffer_(new uint8_t[kGroupBlocks * kBlockSize]()) {}

APFSDeepScan::~APFSDeepScan() = default;

void APFSDeepScan::SetDevice(IStorageDevice* device) {
    device_ = device;
    const int size = device != nullptr ? device->GetSectorSize() : 0;
    // A missing device or a size below 1 falls back to 512, so later divisions by the sector size
    // never see zero.
    sectorSize_ = size < 1 ? 512 : size;
}

bool APFSDeepScan::Continued() {
    // With no progress sink the scan never stops on its own; otherwise it goes on while the sink
    // returns nonzero.
    return progress_ == nullptr || progress_->Continued() != 0;
}

int APFSDeepScan::AddNode(APFSFileNode* node) {
    // The reported flag makes a second call for the same node return 0. The flag is set even when
    // no builder is attached, so such a node is never handed on later.
    if (node == nullptr || (node->flags_ & APFSFileNode::kReported))
        return 0;
    node->flags_ |= APFSFileNode::kReported;
    if (builder_ == nullptr)
        return 0;
    AnnounceContainer(node->GetBelongedPartition());
    return builder_->AddNode(node, SEARCHER_APFS);
}

void APFSDeepScan::AnnounceContainer(unsigned short ordinal) {
    // insert fails for an ordinal already announced, so each folder is added at most once; an
    // ordinal with no matching container stays marked without a volume.
    if (!announced_.insert(ordinal).second)
        return;
    // Each container gets its own folder in the tree, named by its first
    // volume, before its first node: its volume names are read before any
    // of its nodes is reported.
    for (const auto& [start, container] : containers_) {
        if (container->Ordinal() != ordinal)
            continue;
        const std::vector<std::string>& names = container->VolumeNames();
        const std::string label = names.empty() ? std::string() : names.front();
        // The folder's byte offset is start sector times sector size: sector 409640 at 512 bytes
        // gives 209735680.
        builder_->AddVolume(SEARCHER_APFS, ordinal, label.c_str(), "APFS",
                            static_cast<long long>(container->StartSector()) * sectorSize_);
        return;
    }
}

int APFSDeepScan::ReadBlocks(APFSContainer* container, unsigned long long block, int bytes,
                             void* buffer) {
    if (device_ == nullptr || buffer == nullptr || bytes <= 0)
        return 0;
    const unsigned long long ss = static_cast<unsigned long long>(sectorSize_);
    // A block must be made of whole sectors.
    if (ss > kBlockSize || kBlockSize % ss != 0)
        return 0;
    const unsigned long long perBlock = kBlockSize / ss;
    const unsigned long long start = container != nullptr ? container->StartSector() : 0;
    unsigned long long sector = 0;
    // Block 1000 at 512-byte sectors in a container starting at sector 40 reads from sector 8040;
    // an overflow in either step, or a sector past the signed range, reads nothing.
    if (__builtin_mul_overflow(block, perBlock, &sector) ||
        __builtin_add_overflow(sector, start, &sector) ||
        sector > static_cast<unsigned long long>(INT64_MAX))
        return 0;
    // Rounds down, so fewer bytes than one sector read nothing.
    const long long count = bytes / static_cast<long long>(ss);
    if (count <= 0)
        return 0;
    return device_->ReadSector(buffer, static_cast<long long>(sector), count);
}

bool APFSDeepScan::OnContainerSuperblock(unsigned long long sector, const uint8_t* data) {
    vk::ByteReader r(data, kBlockSize);
    // Only object id 1 of the container superblock type, with the magic and a 4096-byte block
    // size, is taken; anything else is left to OnVolumeSuperblock.
    if (r.LE64(obj::kOid) != 1 || r.LE16(obj::kType) != obj::kTypeContainerSuperblock ||
        r.LE32(nx::kMagic) != nx::kMagicValue || r.LE32(nx::kBlockSize) != kBlockSize)
        return false;
    for (const auto& [start, container] : containers_) {
        // A checkpoint copy inside a container already known.
        if (sector - container->StartSector() < container->SizeInSectors() &&
            std::memcmp(data + nx::kUuid, container->Uuid(), nx::kUuidSize) == 0)
            return true;
    }
    // The ordinal is the count of containers so far: 0 for the first, 1 for the second.
    auto container =
        std::make_unique<APFSContainer>(this, static_cast<int>(containers_.size()), sector);
    container->SetSectorSize(sectorSize_);
    // The searcher info is registered with the first container only.
    if (containers_.empty() && builder_ != nullptr)
        builder_->AddSearcherInfo(SEARCHER_APFS, 2);
    // The pointer is taken before the unique_ptr moves into the map, and the walk starts only
    // after the container is stored.
    APFSContainer* walked = container.get();
    containers_.emplace(sector, std::move(container));
    walked->WalkFromContainerSuperblock();
    return true;
}

bool APFSDeepScan::OnVolumeSuperblock(unsigned long long sector, const uint8_t* data) {
    if (!containers_.empty() ||
        vk::ByteReader(data, kBlockSize).LE32(apsb::kMagic) != apsb::kMagicValue)
        return false;
    auto container = std::make_unique<APFSContainer>(this, 0, 0);
    container->SetSectorSize(sectorSize_);
    const long long total = device_ != nullptr ? device_->GetTotalSectors() : 0;
    container->SetSizeInSectors(total > 0 ? static_cast<unsigned long long>(total) : 0);
    if (builder_ != nullptr)
        builder_->AddSearcherInfo(SEARCHER_APFS, 2);
    APFSContainer* walked = container.get();
    containers_.emplace(sector, std::move(container));
    // The walk gets the superblock's block number: sector 800 at 512-byte sectors is block 100.
    walked->WalkFromVolumeSuperblock(sector * static_cast<unsigned long long>(sectorSize_) /
                                     kBlockSize);
    walked->SetWalked();
    return true;
}

void APFSDeepScan::AnalyzeGroup(const uint8_t* group, uint64_t block, int count) {
    const unsigned long long ss = static_cast<unsigned long long>(sectorSize_);
    for (int i = 0; i < count; ++i) {
        const uint8_t* data = group + static_cast<size_t>(i) * kBlockSize;
        if (!PassesObjectHeader(data, kBlockSize))
            continue;
        // Block 25 at 512-byte sectors is sector 200.
        const unsigned long long sector = (block + static_cast<uint64_t>(i)) * kBlockSize / ss;
        // A superblock block is never offered to the containers as a lost node.
        if (OnContainerSuperblock(sector, data) || OnVolumeSuperblock(sector, data))
            continue;
        for (auto& [start, container] : containers_) {
            if (!Continued())
                return;
            container->AnalyzeLostNode(sector, block + static_cast<uint64_t>(i), data);
        }
        if (!Continued())
            return;
    }
}

void APFSDeepScan::AnalyzeBlock(long long firstSector, long long sectorCount) {
    if (device_ == nullptr || firstSector < 0 || sectorCount <= 0)
        return;
    const unsigned long long ss = static_cast<unsigned long long>(sectorSize_);
    unsigned long long end = 0;
    if (__builtin_add_overflow(static_cast<unsigned long long>(firstSector),
                               static_cast<unsigned long long>(sectorCount), &end))
        return;
    // Never past the device: a group reaching beyond it would fail whole and
    // take the readable blocks before the end with it.
    const long long total = device_->GetTotalSectors();
    // A negative total is taken as unknown and leaves the end as asked.
    if (total >= 0 && end > static_cast<unsigned long long>(total))
        end = static_cast<unsigned long long>(total);
    // Keeps the product end * ss below from overflowing.
    if (end > UINT64_MAX / ss)
        return;
    // Both bounds round down to whole blocks: sectors 0 to 17 at 512 bytes end at 2.25, giving
    // blocks 0 and 1 only.
    const uint64_t endBlock = end * ss / kBlockSize;
    uint64_t block = static_cast<unsigned long long>(firstSector) * ss / kBlockSize;

    // Through the read-ahead cache the blocks are already in memory: looking
    // at them where they lie saves copying every byte of the disk once more.
    // Only when the cache's block starts on an APFS block boundary, so that
    // every 4096-byte block is whole in it.
    if (auto* cache = dynamic_cast<IDeviceCache*>(device_)) {
        long long heldFirst = 0, heldCount = 0;
        const uint8_t* held = cache->PeekCurrentBlock(&heldFirst, &heldCount);
        // The held block must cover the whole requested range and start on a 4096-byte boundary.
        if (held != nullptr && heldFirst >= 0 && heldCount > 0 && heldFirst <= firstSector &&
            end <= static_cast<unsigned long long>(heldFirst) +
                       static_cast<unsigned long long>(heldCount) &&
            static_cast<unsigned long long>(heldFirst) * ss % kBlockSize == 0) {
            const uint64_t heldStart = static_cast<unsigned long long>(heldFirst) * ss;
            while (block < endBlock && Continued()) {
                const int count = static_cast<int>(
                    endBlock - block < kGroupBlocks ? endBlock - block : kGroupBlocks);
                // The offset is the group's byte address less the held block's first byte. Once
                // this loop ends without a stop, block equals endBlock, so the reading loop below
                // does nothing.
                AnalyzeGroup(held + (block * kBlockSize - heldStart), block, count);
                block += static_cast<uint64_t>(count);
            }
        }
    }

    while (block < endBlock && Continued()) {
        const int count =
            static_cast<int>(endBlock - block < kGroupBlocks ? endBlock - block : kGroupBlocks);
        // A null container makes block numbers count from sector 0 of the device.
        if (ReadBlocks(nullptr, block, count * static_cast<int>(kBlockSize), buffer_.get())) {
            AnalyzeGroup(buffer_.get(), block, count);
        } else {
            // One bad sector must not hide the rest of its group.
            for (int i = 0; i < count && Continued(); ++i) {
                // Block by block, so only the unreadable blocks are lost.
                if (ReadBlocks(nullptr, block + static_cast<uint64_t>(i), kBlockSize,
                               buffer_.get()))
                    AnalyzeGroup(buffer_.get(), block + static_cast<uint64_t>(i), 1);
            }
        }
        block += static_cast<uint64_t>(count);
    }
    for (auto& [start, container] : containers_) {
        if (!Continued())
            break;
        // Each container gets the end block of this range; EndSearch passes -1 instead.
        container->FlushPending(static_cast<long long>(endBlock));
    }
}

void APFSDeepScan::EndSearch(int build) {
    // Nothing is flushed or built when build is 0 or no container was found.
    if (build == 0 || containers_.empty())
        return;
    for (auto& [start, container] : containers_)
        container->FlushPending(-1);
    if (builder_ != nullptr) {
        builder_->SetPartitonDevice(nullptr, device_);
        builder_->FlashBuild(SEARCHER_APFS);
    }
}

int APFSDeepScan::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    std::vector<const APFSContainer*> list;
    for (const auto& [start, container] : containers_)
        list.push_back(container.get());
    // Records follow the map's order, by ascending sector, and partitionIndex is that position
    // rather than the container's ordinal.
    return AnswerSearchedPartitionQuery(static_cast<int>(list.size()), out, capacity, [&](int i) {
        const APFSContainer* c = list[static_cast<size_t>(i)];
        auto* record = new CSearchedPartitionInfo(static_cast<unsigned>(sectorSize_));
        record->partitionIndex = static_cast<int16_t>(i);
        record->fileSystemType = 9;
        // Run origin and start sector are both the container's start, and sizes are counted in
        // device sectors.
        record->sectorsPerCluster = 1;
        record->runOriginSector = static_cast<long long>(c->StartSector());
        record->startSector = static_cast<long long>(c->StartSector());
        record->SetTotalSectors(c->SizeInSectors());
        return record;
    });
}

}  // namespace apfs
