/*
 * Keeps the catalogue of storage devices that the interface lists: physical disks from an
 * enumerator plus opened EDI and DMG images, numbered by disk index, with each disk's volumes kept
 * in enumeration order. InitDeviceInfo and Rebuild fill the disk map first and then the volume
 * map, all under one recursive mutex, so the public methods can call each other while holding it.
 * The record getters turn each device's private data into _DiskVolumeData rows, and the lookups
 * translate between (disk, volume) index pairs and device pointers, with -1 standing for "the disk
 * itself" or "not found". Leases count the current users of the devices: the first open opens
 * every non-image device and the last release closes them all. Clear, Rebuild and InitDeviceInfo
 * wait until no lease is held, so the maps are never emptied under a reader.
 */
#include "VKUIDeviceData.h"

#include <cstdint>
#include <cstring>

#include "StorageDevices.h"

namespace {

// The GUIDs as the records keep them: the numbers of their text form.
constexpr _GUID kEfiSystemPartition = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr _GUID kAppleBootPartition = {
    0x426F6F74, 0x0000, 0x11AA, {0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC}};
// Partition scheme and bus type codes as the disk records hold them; IsSupportVolume compares the
// scheme codes and GetDiskDataByDiskInfo compares the bus codes.
constexpr int32_t kSchemeGuid = 2;
constexpr int32_t kSchemeApple = 3;
constexpr int32_t kBusUsb = 4;
constexpr int32_t kBusVirtual = 5;

bool SameGuid(const _GUID& a, const _GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// The text of a fixed field, never read past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    // strnlen stops at the first NUL or at N, so a field filled to its last byte without a
    // terminator still yields exactly N characters.
    return std::string(field, strnlen(field, N));
}

// Bytes of `count` sectors of `size` bytes, saturated rather than wrapped:
// an image's record comes from a file.
int64_t Capacity(int64_t size, int64_t count) {
    // Zero or negative inputs give 0. For example, 512-byte sectors times 1953525168 sectors gives
    // 1000204886016 bytes.
    if (size <= 0 || count <= 0)
        return 0;
    // The product is formed in 128 bits, so a huge sector count such as 2^62 with 4096-byte
    // sectors is clamped to INT64_MAX instead of overflowing.
    const __int128 bytes = static_cast<__int128>(size) * count;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}

// The devices an enumeration call lists; empty when it fails.
template <class Call>
std::vector<IStorageDevice*> Listed(Call call) {
    // The two-call pattern: the first call, with no buffer, reports how many devices there are,
    // and the second call fills a buffer of that size.
    int count = 0;
    if (ResultFailed(call(nullptr, count)) || count <= 0)
        return {};
    std::vector<IStorageDevice*> devices(static_cast<size_t>(count), nullptr);
    if (ResultFailed(call(devices.data(), count)))
        return {};
    // The vector is trimmed to the count the second call reports, which may differ from the first
    // count.
    devices.resize(static_cast<size_t>(count > 0 ? count : 0));
    return devices;
}

}  // namespace

// ---- leases ----

VKUIDeviceData::DeviceLease::~DeviceLease() {
    // Every way a lease dies goes through Release, so the catalogue's lease count always drops
    // when a lease is destroyed.
    Release();
}

VKUIDeviceData::DeviceLease::DeviceLease(DeviceLease&& other) noexcept
    : owner_(other.owner_), device_(other.device_) {
    // The moved-from lease is emptied, so its own destructor ends no lease and the count is
    // decremented only once.
    other.owner_ = nullptr;
    other.device_ = nullptr;
}

VKUIDeviceData::DeviceLease& VKUIDeviceData::DeviceLease::operator=(DeviceLease&& other) noexcept {
    if (this != &other) {
        // Before taking the other lease, this lease's old hold is ended, so assigning an empty
        // lease (as the scan worker does) gives the device back.
        Release();
        owner_ = other.owner_;
        device_ = other.device_;
        other.owner_ = nullptr;
        other.device_ = nullptr;
    }
    return *this;
}

void VKUIDeviceData::DeviceLease::Release() {
    if (owner_ != nullptr)
        owner_->EndLease();
    // Release can run more than once: after the first call owner_ is null and later calls do
    // nothing.
    owner_ = nullptr;
    device_ = nullptr;
}

void VKUIDeviceData::DeviceLease::Open() {
    // A lease that was taken but never opened still counts toward m_leases and still blocks
    // rebuilds. Opening is a separate step so it can happen on a different thread from the one
    // that took the lease.
    if (owner_ != nullptr)
        owner_->OpenLeased();
}

VKUIDeviceData::DeviceLease VKUIDeviceData::LeaseDevice(int disk, int volume) {
    DeviceLease lease = LeaseDeviceToOpen(disk, volume);
    // LeaseDevice is the one-step form: it takes the lease and opens the devices at once.
    lease.Open();
    return lease;
}

VKUIDeviceData::DeviceLease VKUIDeviceData::LeaseDeviceToOpen(int disk, int volume) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IStorageDevice* device = GetStorageByDiskVolumeIndex(disk, volume);
    if (device == nullptr)
        return {};
    // The count rises only when the device exists. An empty lease leaves m_leases unchanged and
    // its Release does nothing.
    ++m_leases;
    return DeviceLease(this, device);
}

void VKUIDeviceData::OpenLeased() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Only the first open among overlapping leases touches the devices; later leases find
    // m_devicesOpen already true.
    if (m_leases > 0 && !m_devicesOpen) {
        SetDevicesOpen(true);
        m_devicesOpen = true;
    }
}

void VKUIDeviceData::EndLease() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // The last lease to end closes the devices. Ending a lease that was never opened closes
        // nothing, because m_devicesOpen is still false.
        if (--m_leases == 0 && m_devicesOpen) {
            SetDevicesOpen(false);
            m_devicesOpen = false;
        }
    }
    // The notify is sent after the lock is dropped; it wakes LockWithoutLeases waiters, which
    // re-check m_leases under the lock.
    m_leaseEnded.notify_all();
}

// An open descriptor keeps a loop device attached (the kernel detaches it
// at its last close) and a removed disk's node alive: the enumerator's
// devices are open only while a lease reads them.
void VKUIDeviceData::SetDevicesOpen(bool open) {
    static const std::vector<IStorageDevice*> kNone;
    // This loop covers every disk in the map, not only the leased one, because one flag tracks the
    // open state of them all.
    for (const auto& [index, disk] : m_diskMap) {
        const int type = disk->GetType();
        // Image devices are skipped, so they are never opened or closed here.
        if (type == kDeviceEdiImage || type == kDeviceDiskImage)
            continue;
        auto it = m_volumeMap.find(disk);
        const std::vector<IStorageDevice*>& volumes = it != m_volumeMap.end() ? it->second : kNone;
        if (open) {
            // Each disk is opened before its volumes, and on close the volumes go first and the
            // disk last.
            disk->Open(nullptr);
            for (IStorageDevice* volume : volumes)
                volume->Open(nullptr);
        } else {
            for (IStorageDevice* volume : volumes)
                volume->Close();
            disk->Close();
        }
    }
}

std::unique_lock<std::recursive_mutex> VKUIDeviceData::LockWithoutLeases() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // Waits until m_leases is 0 and returns still holding the lock, so no new lease can start
    // before the caller releases it. Nested calls such as Rebuild into Clear find the count
    // already 0.
    m_leaseEnded.wait(lock, [this] { return m_leases == 0; });
    return lock;
}

// ---- building ----

VKUIDeviceData& VKUIDeviceData::instance() {
    // The catalogue is built on the first call, with the enumerator from CreateEnumDeviceEx, and
    // the same instance is returned after that.
    static VKUIDeviceData catalogue(CreateEnumDeviceEx());
    return catalogue;
}

VKUIDeviceData::VKUIDeviceData(IEnumDeviceEx* enumerator) : m_enumerator(enumerator) {}

VKUIDeviceData::~VKUIDeviceData() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The maps hold plain pointers; the image devices themselves are owned by the unique_ptrs in
    // m_ediImages and m_dmgImages.
    m_diskMap.clear();
    m_volumeMap.clear();
}

int VKUIDeviceData::GetInitState() const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_initState;
}

bool VKUIDeviceData::TryGetInitState(int* state) const {
    // Does not block: it returns false while another thread holds the lock, for example during a
    // rebuild, and leaves *state untouched.
    std::unique_lock<std::recursive_mutex> hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return false;
    *state = m_initState;
    return true;
}

void VKUIDeviceData::Rebuild() {
    // One wait for leases covers both steps, so no lease can start between the clear and the
    // refill.
    auto lock = LockWithoutLeases();
    Clear();
    InitDeviceInfo();
}

void VKUIDeviceData::InitDeviceInfo() {
    // A new look frees the devices of the last one.
    auto lock = LockWithoutLeases();
    // The state is 1 while building and becomes 2 only when both maps have been filled. If the
    // enumerator is missing or its Init fails, the maps are emptied and the state stays at 1.
    m_initState = 1;
    if (m_enumerator == nullptr || ResultFailed(m_enumerator->Init())) {
        m_diskMap.clear();
        m_volumeMap.clear();
        return;
    }
    GetDiskStorageMap(1);
    GetVolumeStorageMap(1);
    m_initState = 2;
    // Closes every non-image device of the new enumeration so they match m_devicesOpen being false
    // until a lease opens them.
    SetDevicesOpen(false);
    m_devicesOpen = false;
}

void VKUIDeviceData::Clear() {
    auto lock = LockWithoutLeases();
    // Only a completed enumeration (state 2) is uninitialised; in any other state the maps are
    // left as they are.
    if (m_initState != 2)
        return;
    if (m_enumerator != nullptr)
        m_enumerator->Uninit();
    m_diskMap.clear();
    m_volumeMap.clear();
}

void VKUIDeviceData::GetDiskStorageMap(int force) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if ((force == 0 && !m_diskMap.empty()) || m_enumerator == nullptr)
        return;
    m_diskMap.clear();
    std::vector<IStorageDevice*> disks = Listed([this](IStorageDevice** out, int& count) {
        return m_enumerator->EnumDiskDevice(out, count);
    });
    if (disks.empty())
        return;
    // Enumerated disks take indices 0 to n-1, then EDI images, then DMG images. For example, 2
    // disks, 1 EDI and 1 DMG give indices 0 and 1, then 2, then 3. An empty disk list returns
    // before this, so the images get no index either.
    uint32_t index = 0;
    for (IStorageDevice* disk : disks)
        m_diskMap[index++] = disk;
    for (const auto& image : m_ediImages)
        m_diskMap[index++] = image.get();
    for (const auto& image : m_dmgImages)
        m_diskMap[index++] = image.get();
}

void VKUIDeviceData::GetVolumeStorageMap(int force) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if ((force == 0 && !m_volumeMap.empty()) || m_enumerator == nullptr)
        return;
    m_volumeMap.clear();
    for (const auto& [index, disk] : m_diskMap) {
        int count = 0;
        // A disk whose volume probe fails gets no entry in the volume map, so IsDiskStorage and
        // GetDiskVolumeInfo treat it as having no volumes.
        if (ResultFailed(m_enumerator->EnumVolumeDevice(disk, nullptr, count)))
            continue;
        // A probe that succeeds but whose listing fails still leaves an entry, with an empty
        // volume list.
        m_volumeMap[disk] = Listed([this, disk = disk](IStorageDevice** out, int& n) {
            return m_enumerator->EnumVolumeDevice(disk, out, n);
        });
    }
}

// ---- records ----

CCollectDiskDeviceInfoStruct* VKUIDeviceData::DiskInfoOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IDiskDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetDiskInfo() : nullptr;
}

CEDIDeviceInfoStruct* VKUIDeviceData::EdiInfoOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IEDIDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetEDIInfo() : nullptr;
}

CDMGDeviceInfoStruct* VKUIDeviceData::DmgInfoOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IDmgDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetDMGInfo() : nullptr;
}

CCollectedVolumeDeviceInfoStruct* VKUIDeviceData::GetVolumeInfo(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetVolumeInfo() : nullptr;
}

int VKUIDeviceData::GetDiskDataByDiskInfo(const CCollectDiskDeviceInfoStruct* info,
                                          _DiskVolumeData& record) {
    // Records with a nonzero flag are rejected, and the caller then skips that disk.
    if (info == nullptr || info->flag != 0)
        return 0;
    // A disk without a model (a virtual disk, say) is known by its node
    // ("vda") rather than as one more untitled disk.
    record.name = info->registryName[0] != '\0' ? info->registryName : info->bsdName;
    record.bsdName = info->bsdName;
    record.capacity = Capacity(info->sectorSize, info->totalSectors);
    record.used = 0;
    // isDmg and isUSB come only from the bus type; isSSD is 1 when the model name contains "SSD".
    record.isDmg = info->busType == kBusVirtual ? 1 : 0;
    record.isUSB = info->busType == kBusUsb ? 1 : 0;
    record.isSSD = FieldText(info->registryName).find("SSD") != std::string::npos ? 1 : 0;
    return 1;
}

int VKUIDeviceData::GetDiskDataByEdiInfo(const CEDIDeviceInfoStruct* info,
                                         _DiskVolumeData& record) {
    if (info == nullptr)
        return 0;
    record.name = info->deviceName;
    // The reader takes the low 32 bits of the sector size; so does the row.
    record.capacity =
        Capacity(static_cast<int32_t>(info->sectorSize & 0xffffffff), info->totalSectors);
    record.used = 0;
    record.bsdName = info->imagePath;
    record.isDmg = 0;
    record.isAppleDmg = 0;
    record.isSSD = 0;
    record.isEdi = 1;
    record.ediInfo = info;
    record.ediInfoSize = kEdiInfoSize;
    return 1;
}

int VKUIDeviceData::GetDiskDataByDmgInfo(const CDMGDeviceInfoStruct* info,
                                         _DiskVolumeData& record) {
    if (info == nullptr)
        return 0;
    record.name = info->fileName;
    // The capacity is the smaller of sectors times sector size and the file size. For example, 512
    // × 4096 = 2097152 bytes against a 1000000-byte file gives 1000000. A negative file size
    // leaves the product, clamped to INT64_MAX.
    const unsigned __int128 capacity =
        static_cast<unsigned __int128>(info->sectorSize) * info->totalSectors;
    record.capacity =
        info->fileSize >= 0 && capacity > static_cast<unsigned __int128>(info->fileSize)
            ? info->fileSize
            : static_cast<int64_t>(capacity > INT64_MAX ? INT64_MAX : capacity);
    record.used = 0;
    record.bsdName = info->filePath;
    record.isDmg = 0;
    record.isAppleDmg = 1;
    record.isSSD = 0;
    record.isEdi = 0;
    record.dmgInfo = info;
    record.dmgInfoSize = kDmgInfoSize;
    return 1;
}

int VKUIDeviceData::GetDiskDataByStorage(IStorageDevice* device, _DiskVolumeData& record) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return 0;
    // A physical disk record is tried first, then an EDI record, then a DMG record. The permitted
    // flag is set only for physical disks.
    if (CCollectDiskDeviceInfoStruct* disk = DiskInfoOf(device)) {
        if (GetDiskDataByDiskInfo(disk, record) == 0)
            return 0;
        record.permitted = device->IsPermitted();
    } else if (GetDiskDataByEdiInfo(EdiInfoOf(device), record) == 0 &&
               GetDiskDataByDmgInfo(DmgInfoOf(device), record) == 0) {
        return 0;
    }
    // The index is the device's key in the disk map, or -1 when the device is not in it.
    record.diskIndex = GetDiskIndexByStorage(device);
    return 1;
}

int VKUIDeviceData::GetVolumeDataByVolumeInfo(const CCollectedVolumeDeviceInfoStruct* info,
                                              _DiskVolumeData& record) {
    if (info == nullptr || info->flag != 0 || IsSupportVolume(info) == 0)
        return 0;
    record.name = info->volumeName;
    record.capacity = Capacity(info->sectorSize, info->totalSectors);
    record.used = 0;
    record.fileSystem = info->fileSystemType;
    return 1;
}

int VKUIDeviceData::GetVolumeDataByStorage(IStorageDevice* device, _DiskVolumeData& record) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return 0;
    if (CCollectedVolumeDeviceInfoStruct* info = GetVolumeInfo(device)) {
        if (GetVolumeDataByVolumeInfo(info, record) == 0)
            return 0;
        IStorageDevice* disk = GetDiskStorageByVolumeStorage(device);
        record.diskIndex = GetDiskIndexByStorage(disk);
        record.volumeIndex = GetVolumeIndexByStorage(disk, device);
        record.bsdName = info->bsdName;
        return 1;
    }
    // An image has no volume record, so it is shown as a row for the whole device with no volume
    // index.
    if (EdiInfoOf(device) == nullptr && DmgInfoOf(device) == nullptr)
        return 0;
    if (GetDiskDataByStorage(device, record) == 0)
        return 0;
    record.volumeIndex = -1;
    return 1;
}

void VKUIDeviceData::GetDiskVolumeInfo(IStorageDevice* disk, std::vector<_DiskVolumeData>& list) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_volumeMap.find(disk);
    if (it == m_volumeMap.end())
        return;
    for (IStorageDevice* volume : it->second) {
        _DiskVolumeData record;
        // The permitted flag is set before the record is filled, so image rows, whose fill does
        // not set it, keep this value.
        record.permitted = volume ? volume->IsPermitted() : 0;
        if (GetVolumeDataByStorage(volume, record) != 0)
            list.push_back(record);
    }
}

void VKUIDeviceData::GetAllDeviceInfo(std::vector<_DiskVolumeData>& list) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_diskMap.empty() || m_enumerator == nullptr)
        return;
    for (const auto& [index, disk] : m_diskMap) {
        _DiskVolumeData record;
        if (GetDiskDataByStorage(disk, record) == 0)
            continue;
        // Each disk row carries its volume rows; a disk that has a record but no volume entry gets
        // an empty list.
        GetDiskVolumeInfo(disk, record.volumes);
        list.push_back(std::move(record));
    }
}

void VKUIDeviceData::WithAllDeviceInfo(
    const std::function<void(const std::vector<_DiskVolumeData>&)>& use) {
    // The list is built and used under one hold of the lock, so a rebuild on another thread cannot
    // change the maps while the callback reads the rows.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<_DiskVolumeData> list;
    GetAllDeviceInfo(list);
    use(list);
}

// ---- lookups ----

IStorageDevice* VKUIDeviceData::GetStorageByDiskVolumeIndex(int disk, int volume) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // -1 for the disk means "none"; -1 for the volume returns the disk itself; any other volume
    // value is a position in that disk's volume list.
    if (disk == -1)
        return nullptr;
    IStorageDevice* device = GetDiskStorageByIndex(disk);
    if (volume == -1)
        return device;
    return GetVolumeStorageByIndex(device, volume);
}

IStorageDevice* VKUIDeviceData::GetDiskStorageByIndex(int index) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (index < 0)
        return nullptr;
    auto it = m_diskMap.find(static_cast<uint32_t>(index));
    return it == m_diskMap.end() ? nullptr : it->second;
}

IStorageDevice* VKUIDeviceData::GetVolumeStorageByIndex(IStorageDevice* disk, int index) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (index < 0)
        return nullptr;
    auto it = m_volumeMap.find(disk);
    if (it == m_volumeMap.end() || static_cast<size_t>(index) >= it->second.size())
        return nullptr;
    return it->second[static_cast<size_t>(index)];
}

int VKUIDeviceData::GetDiskVolumeIndexByStorage(IStorageDevice* device, int& disk, int& volume) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return 0;
    const int asDisk = GetDiskIndexByStorage(device);
    // Devices in the disk map, images included, come back as volume -1, the reverse of
    // GetStorageByDiskVolumeIndex.
    if (asDisk >= 0) {
        disk = asDisk;
        volume = -1;
        return 1;
    }
    // Otherwise the device is searched for among all volume lists, and its disk's index and its
    // position in the list are reported.
    for (const auto& [d, volumes] : m_volumeMap) {
        for (size_t i = 0; i < volumes.size(); ++i) {
            if (volumes[i] == device) {
                disk = GetDiskIndexByStorage(d);
                volume = static_cast<int>(i);
                return 1;
            }
        }
    }
    return 0;
}

int VKUIDeviceData::GetDiskIndexByStorage(IStorageDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return -1;
    for (const auto& [index, disk] : m_diskMap) {
        if (disk == device)
            return static_cast<int>(index);
    }
    return -1;
}

IStorageDevice* VKUIDeviceData::GetDiskStorageByVolumeStorage(IStorageDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return nullptr;
    const int type = device->GetType();
    // An image is its own disk.
    if (type == kDeviceEdiImage || type == kDeviceDiskImage)
        return device;
    for (const auto& [disk, volumes] : m_volumeMap) {
        for (IStorageDevice* v : volumes) {
            if (v == device)
                return disk;
        }
    }
    return nullptr;
}

int VKUIDeviceData::GetVolumeIndexByStorage(IStorageDevice* disk, IStorageDevice* volume) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_volumeMap.find(disk);
    if (it == m_volumeMap.end())
        return -1;
    for (size_t i = 0; i < it->second.size(); ++i) {
        if (it->second[i] == volume)
            return static_cast<int>(i);
    }
    return -1;
}

int VKUIDeviceData::IsDiskStorage(IStorageDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (device == nullptr)
        return 0;
    const int type = device->GetType();
    // Images count as not being disks here even though they hold disk indices; a physical disk
    // counts only if it has an entry in the volume map.
    if (type == kDeviceEdiImage || type == kDeviceDiskImage)
        return 0;
    return m_volumeMap.count(device) != 0 ? 1 : 0;
}

void VKUIDeviceData::GetDiskVolumeStorage(IStorageDevice* disk,
                                          std::vector<IStorageDevice*>& list) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_volumeMap.find(disk);
    if (it != m_volumeMap.end())
        list = it->second;
}

int VKUIDeviceData::IsSupportVolume(const CCollectedVolumeDeviceInfoStruct* info) {
    // With no record, or no disk record behind the volume, the volume is allowed.
    if (info == nullptr || info->disk == nullptr)
        return 1;
    const CCollectDiskDeviceInfoStruct* disk = DiskInfoOf(info->disk);
    if (disk == nullptr)
        return 1;
    // On a GUID-scheme disk, partitions whose type matches either constant are hidden from the
    // list.
    if (disk->partitionScheme == kSchemeGuid && (SameGuid(info->gptType, kEfiSystemPartition) ||
                                                 SameGuid(info->gptType, kAppleBootPartition)))
        return 0;
    if (disk->partitionScheme == kSchemeApple) {
        const std::string type = FieldText(info->apmType);
        // On an Apple-scheme disk, the partition-map and free-space entries are hidden.
        if (type == "Apple_partition_map" || type == "Apple_Free")
            return 0;
    }
    return 1;
}

int VKUIDeviceData::IsVolumeStorageSupported(IStorageDevice* device) {
    const CCollectedVolumeDeviceInfoStruct* info = GetVolumeInfo(device);
    return info == nullptr ? 0 : IsSupportVolume(info);
}

// ---- opened images ----

int VKUIDeviceData::VKCheckEdiFileExist(IStorageDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const CEDIDeviceInfoStruct* a = EdiInfoOf(device);
    if (a == nullptr)
        return 0;
    for (const auto& image : m_ediImages) {
        const CEDIDeviceInfoStruct* b = EdiInfoOf(image.get());
        // An EDI image counts as already open when its sizes, sector geometry, data offset,
        // creation time and device name all match one already opened; the path is not compared.
        if (b != nullptr && a->imageSize == b->imageSize && a->sectorSize == b->sectorSize &&
            a->totalSectors == b->totalSectors && a->dataOffset == b->dataOffset &&
            a->creationTime == b->creationTime &&
            FieldText(a->deviceName) == FieldText(b->deviceName))
            return 1;
    }
    return 0;
}

int VKUIDeviceData::VKCheckDmgFileExist(IStorageDevice* device) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const CDMGDeviceInfoStruct* a = DmgInfoOf(device);
    if (a == nullptr)
        return 0;
    for (const auto& image : m_dmgImages) {
        const CDMGDeviceInfoStruct* b = DmgInfoOf(image.get());
        // A DMG image counts as already open when its file path matches one already opened.
        if (b != nullptr && FieldText(a->filePath) == FieldText(b->filePath))
            return 1;
    }
    return 0;
}

int VKUIDeviceData::VKOpenEdiFileImp(const char* path) {
    if (path == nullptr)
        return 0;
    // The device is created before the lock is taken; if it turns out to be a duplicate, the
    // unique_ptr frees it on return.
    std::unique_ptr<IStorageDevice> device(CreateEdiDevice(path));
    if (!device)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A duplicate still reports success, so opening the same image twice leaves one entry.
    if (VKCheckEdiFileExist(device.get()) != 0)
        return 1;
    m_ediImages.push_back(std::move(device));
    // Adding an image forces a full re-enumeration of both maps, so it lands after the physical
    // disks with the next free index.
    GetDiskStorageMap(1);
    GetVolumeStorageMap(1);
    return 1;
}

int VKUIDeviceData::VKOpenDmgFileImp(const char* path, CDMGDeviceInfoStruct record) {
    if (path == nullptr)
        return 0;
    std::unique_ptr<IStorageDevice> device(CreateDmgDevice(path, &record));
    if (!device)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (VKCheckDmgFileExist(device.get()) != 0)
        return 1;
    m_dmgImages.push_back(std::move(device));
    GetDiskStorageMap(1);
    GetVolumeStorageMap(1);
    return 1;
}

IStorageDevice* VKUIDeviceData::GetStorageByEdiInfo(const void* record, int length,
                                                    const char* path) {
    // Builds a device from a stored record and a path; ownership goes to the caller, and the
    // device is not added to either map.
    return CreateEdiDeviceByEdiInfo(const_cast<void*>(record), length, path);
}

IStorageDevice* VKUIDeviceData::GetStorageByDmgInfo(const void* record, int length,
                                                    const char* path) {
    return CreateDmgDeviceByDmgInfo(const_cast<void*>(record), length, path);
}
