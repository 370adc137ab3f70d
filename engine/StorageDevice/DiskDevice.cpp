/*
 * Whole-disk and volume devices that read a device node by path. Open opens the node read-only
 * through a SharedFd and takes the sector size and count from the platform's geometry;
 * SetPrivateData may later replace both from a collected record. Every read goes through
 * ReadChecked, which validates the range, reads through a hold on the current descriptor and
 * stores the result as this thread's last error. A failed read is announced to the message centre.
 * The free functions create the devices and reach a disk's volume list through dynamic_cast.
 */
#include "DiskDevice.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DeviceCommon.h"
#include "SectorSize.h"
#include "StorageDevices.h"
#include "Utility/CatchExeception.h"
#include "Utility/MessageCenter.h"
#include "platform/RawIo.h"

namespace {

// Shared by every node device; SetReopenDelayMs turns a negative value into 0.
int g_reopenDelayMs = 1000;

// Copies only when the path and its terminator fit: a 127-character path fits, a 128-character one
// is refused and dest is left as it was.
bool CopyPath(char (&dest)[128], const char* path) {
    size_t len = std::strlen(path);
    if (len >= sizeof(dest))
        return false;
    std::memcpy(dest, path, len + 1);
    return true;
}

}  // namespace

// A null path leaves m_path empty and a too-long one sets m_pathTooLong; Open(nullptr) refuses
// both with a bad-argument error.
CNodeDeviceBase::CNodeDeviceBase(const char* path) {
    if (path != nullptr && !CopyPath(m_path, path))
        m_pathTooLong = true;
}

CNodeDeviceBase::~CNodeDeviceBase() {
    Close();
}

void CNodeDeviceBase::SetReopenDelayMs(int ms) {
    g_reopenDelayMs = ms < 0 ? 0 : ms;
}

int CNodeDeviceBase::Open(char* path) {
    m_lastError = 0;
    if (path != nullptr) {
        // A cut path would name another node; refuse it instead.
        m_pathTooLong = !CopyPath(m_path, path);
    }
    if (m_pathTooLong || m_path[0] == '\0') {
        m_lastError = VK_ERROR(kModuleStorageDevice, kErrBadArgument);
        return 0;
    }
    int error = 0;
    if (m_fd.Reopen(m_path, &error) < 0) {
        m_lastError = VK_ERROR(kModuleStorageDevice, kErrFailed);
        CatchExeception::Trace("open failed:%d,%s\n", error, std::strerror(error));
        // Linux answers EACCES where the node's mode forbids reading.
        if (error == EPERM || error == EACCES)
            m_permitted = 0;
        return 0;
    }
    m_permitted = 1;
    int sectorSize = 512;
    long long sectors = 0;
    // sectorSize starts at 512, so a size the call does not fill in stays 512. A negative size is
    // raised to 0 before it is normalised, and a negative count is stored as 0.
    velmora::platform::CurrentRawIo().Geometry(m_fd.Take().Fd(), &sectorSize, &sectors);
    // The kernel's answer, made usable once: everything after trusts it.
    m_sectorSize =
        static_cast<int>(vk::NormaliseSectorSize(static_cast<uint64_t>(std::max(sectorSize, 0))));
    m_totalSectors = sectors > 0 ? sectors : 0;
    return 1;
}

int CNodeDeviceBase::Close() {
    m_lastError = 0;
    return m_fd.Close();
}

// Each failed try sleeps, the last one too: with the default delay, three failures take about
// three seconds. A failed Open has already left no descriptor open.
int CNodeDeviceBase::ReOpen() {
    // No Close() first: reads still running keep the old descriptor until
    // they are done, and the new one takes its place when it is open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Open(nullptr))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_reopenDelayMs));
    }
    return 0;
}

// Refuses a byte offset or length that would overflow; with 512-byte sectors, first 10 and count 8
// read 4096 bytes at byte 5120. With refusePastEnd, only the first sector is compared with the
// total. Success also stores 0, which clears this thread's error.
VKRESULT CNodeDeviceBase::ReadChecked(void* buffer, long long first, long long count,
                                      bool refusePastEnd) {
    const long long ssz = m_sectorSize;
    VKRESULT error = 0;
    if (buffer == nullptr || first < 0 || count <= 0 ||
        (refusePastEnd && first >= m_totalSectors) || first > LLONG_MAX / ssz ||
        count > LLONG_MAX / ssz)
        error = VK_ERROR(kModuleStorageDevice, kErrBadArgument);
    else if (VKReadAsyncData(buffer, m_fd.Take().Fd(), first * ssz, count * ssz) <= 0)
        error = VK_ERROR(kModuleStorageDevice, kErrFailed);
    m_lastError = error;
    return error;
}

// Disk reads may start past the recorded total. Only a failed read raises the event; a bad
// argument is just returned.
int CDiskDevice::ReadSector(void* buffer, long long firstSector, long long count) {
    const VKRESULT error = ReadChecked(buffer, firstSector, count, false);
    if (error == 0)
        return 1;
    // A whole-disk scan reads through the disk itself: its bad sectors must
    // reach the user as a volume's do, not pass unnoticed as zeros.
    if (ResultIs(error, kModuleStorageDevice, kErrFailed))
        CMessageCenter::Instance()->PushEvent(kEventSectorReadFailed, 0, nullptr);
    return 0;
}

// Takes ownership of data and deletes the old data unless it is the same object. The geometry
// changes only for a valid sector size and a non-negative count.
void CDiskDevice::SetPrivateData(IStorageDeviceData* data) {
    ReplacePrivateData(data);
    auto* holder = dynamic_cast<IDiskDeviceData*>(data);
    if (holder == nullptr || holder->GetDiskInfo() == nullptr)
        return;
    const CCollectDiskDeviceInfoStruct* info = holder->GetDiskInfo();
    if (info->sectorSize > 0 && vk::IsValidSectorSize(static_cast<uint64_t>(info->sectorSize)))
        m_sectorSize = static_cast<int>(info->sectorSize);
    if (info->totalSectors >= 0)
        m_totalSectors = info->totalSectors;
}

// Null with a no-information error when the private data is not a disk holder or holds no record.
CCollectDiskDeviceInfoStruct* CDiskDevice::GetDiskInfo() {
    return storage_detail::FindRecord(m_privateData, &IDiskDeviceData::GetDiskInfo, m_lastError);
}

void CDiskDevice::SetVolumes(const std::vector<CCollectedVolumeDeviceInfoStruct>& volumes) {
    m_volumes = volumes;
}

int CDiskDevice::GetVolumes(std::vector<CCollectedVolumeDeviceInfoStruct>& volumes) {
    volumes = m_volumes;
    return static_cast<int>(m_volumes.size());
}

CVolumeDevice::CVolumeDevice(const char* path) : CNodeDeviceBase(path) {}

CVolumeDevice::~CVolumeDevice() {
    CMessageCenter::Instance()->UnregisterNotifyCenter(1);
}

// Unlike a disk read, a read starting at or past the volume's last sector is refused as a bad
// argument.
int CVolumeDevice::ReadSector(void* buffer, long long firstSector, long long count) {
    const VKRESULT error = ReadChecked(buffer, firstSector, count, true);
    if (error == 0)
        return 1;
    if (ResultIs(error, kModuleStorageDevice, kErrFailed)) {
        CMessageCenter::Instance()->PushEvent(kEventSectorReadFailed, 0, nullptr);
    }
    return 0;
}

void CVolumeDevice::SetPrivateData(IStorageDeviceData* data) {
    ReplacePrivateData(data);
    auto* holder = dynamic_cast<IVolumeDeviceData*>(data);
    if (holder == nullptr || holder->GetVolumeInfo() == nullptr)
        return;
    const CCollectedVolumeDeviceInfoStruct* info = holder->GetVolumeInfo();
    if (info->sectorSize > 0 && vk::IsValidSectorSize(static_cast<uint64_t>(info->sectorSize)))
        m_sectorSize = static_cast<int>(info->sectorSize);
    if (info->totalSectors >= 0)
        m_totalSectors = info->totalSectors;
}

// Cleared first, then at most 1023 characters are copied, so the path always ends in a terminator.
void CVolumeDevice::SetApfsDevicePath(char* path) {
    std::memset(m_apfsDevicePath, 0, sizeof(m_apfsDevicePath));
    if (path != nullptr)
        std::strncpy(m_apfsDevicePath, path, sizeof(m_apfsDevicePath) - 1);
}

CCollectedVolumeDeviceInfoStruct* CVolumeDevice::GetVolumeInfo() {
    return storage_detail::FindRecord(m_privateData, &IVolumeDeviceData::GetVolumeInfo,
                                      m_lastError);
}

IStorageDevice* CreateDiskDevice(const char* path) {
    return new CDiskDevice(path);
}
IStorageDevice* CreateVolumeDevice(const char* path) {
    return new CVolumeDevice(path);
}

bool IsLiveVolumeDevice(IStorageDevice* device) {
    return dynamic_cast<CVolumeDevice*>(device) != nullptr;
}

// False, storing nothing, when disk is not a CDiskDevice.
bool SetDiskVolumes(IStorageDevice* disk, const std::vector<CCollectedVolumeDeviceInfoStruct>& v) {
    auto* ours = dynamic_cast<CDiskDevice*>(disk);
    if (ours == nullptr)
        return false;
    ours->SetVolumes(v);
    return true;
}

// -1 when disk is not a CDiskDevice; otherwise the number of volumes copied into out.
int GetDiskVolumes(IStorageDevice* disk, std::vector<CCollectedVolumeDeviceInfoStruct>& out) {
    auto* ours = dynamic_cast<CDiskDevice*>(disk);
    return ours != nullptr ? ours->GetVolumes(out) : -1;
}
