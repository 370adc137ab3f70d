#include "BridgeSeam/FakeBridge.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include <QVariant>

#include "UIPlatform/NotificationCenter.h"

namespace velmora::seam {

FakeBridge::FakeBridge() = default;

FakeBridge::~FakeBridge() = default;

// Builds a disk whose name and bsdName are both `name`. Each volume gets the disk's name as its
// parent name before the volumes are handed over as its children.
DiskVolumeNodePtr FakeBridge::Disk(const std::string& name, int64_t capacity,
                                   std::vector<DiskVolumeNodePtr> volumes, int isSSD) {
    _DiskVolumeData data;
    data.name = name.c_str();
    data.bsdName = name.c_str();
    data.capacity = capacity;
    data.isSSD = isSSD;
    auto disk = std::make_shared<DiskVolumeNodeData>(data);
    for (const DiskVolumeNodePtr& volume : volumes)
        volume->setParentName(name);
    disk->setSubNode(std::move(volumes));
    return disk;
}

// canOpen becomes permitted 1 or 0. volumeIndex is always 0.
DiskVolumeNodePtr FakeBridge::Volume(const std::string& name, int64_t capacity, int fileSystem,
                                     bool canOpen) {
    _DiskVolumeData data;
    data.name = name.c_str();
    data.bsdName = name.c_str();
    data.capacity = capacity;
    data.fileSystem = fileSystem;
    data.volumeIndex = 0;
    data.permitted = canOpen ? 1 : 0;
    return std::make_shared<DiskVolumeNodeData>(data);
}

// The held names are swapped out first, so the held list is empty once this returns. Any name held
// again while the posts run lands in the fresh list, not the one being walked. The posts go
// through post here, not postOnMainThread.
void FakeBridge::ReleaseDeviceInfo() {
    std::vector<std::string> names;
    names.swap(heldNames_);
    for (const std::string& name : names) {
        ui::NotificationCenter::defaultCenter().post(QString::fromStdString(name),
                                                     QStringLiteral("VKUIPublic"));
    }
}

void FakeBridge::Record(std::string call) {
    std::lock_guard lock(callsMutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeBridge::Calls() const {
    std::lock_guard lock(callsMutex_);
    return calls_;
}

void FakeBridge::ClearCalls() {
    std::lock_guard lock(callsMutex_);
    calls_.clear();
}

// Counts entries equal to `name` or starting with `name:`. For example, CountOf("StopScan") counts
// both "StopScan:0" and "StopScan:1" but not "StopScanX".
int FakeBridge::CountOf(const std::string& name) const {
    std::lock_guard lock(callsMutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
        return c == name || c.rfind(name + ":", 0) == 0;
    }));
}

// Unlike most calls, this one is not recorded.
std::string FakeBridge::AppLockProblem() {
    return appLockProblem;
}

int FakeBridge::IsAppRunning() {
    Record("IsAppRunning");
    return appRunning;
}

std::string FakeBridge::initFileType() {
    Record("initFileType");
    return unreadableFileTypeList;
}

void FakeBridge::ReleaseDataRecovery() {
    Record("ReleaseDataRecovery");
}

// Each mask is kept in recoveryTypes in call order, duplicates included.
void FakeBridge::SetRecoveryType(int mask) {
    Record("SetRecoveryType:" + std::to_string(mask));
    recoveryTypes.push_back(mask);
}

// The bridge posts on the main thread, later: so does the fake, through the
// centre's queue, unless the test holds the catalogue back.
void FakeBridge::NotifiyDeviceInfoAfterInit(const std::string& name) {
    Record("NotifiyDeviceInfoAfterInit:" + name);
    if (holdDeviceInfo) {
        heldNames_.push_back(name);
        return;
    }
    ui::NotificationCenter::defaultCenter().postOnMainThread(QString::fromStdString(name),
                                                             QStringLiteral("VKUIPublic"));
}

// Appends to `array` without clearing it. A null array is still recorded.
void FakeBridge::GetDeviceInfoToArray(std::vector<DiskVolumeNodePtr>* array) {
    Record("GetDeviceInfoToArray");
    if (array == nullptr)
        return;
    array->insert(array->end(), devices.begin(), devices.end());
}

void FakeBridge::RefreshDeviceInfo() {
    Record("RefreshDeviceInfo");
    if (onRefresh)
        onRefresh();
}

// duringImageCheck runs after the record and before the result is returned, so a test can act
// while the check is under way.
int FakeBridge::VKOpenDmgFile(const std::string& path) {
    Record("VKOpenDmgFile:" + path);
    if (duringImageCheck)
        duringImageCheck();
    return openDmgResult;
}

int FakeBridge::VKOpenEdiFile(const std::string& path) {
    Record("VKOpenEdiFile:" + path);
    if (duringImageCheck)
        duringImageCheck();
    return openEdiResult;
}

// A null row is recorded as "nil" and leaves the state alone. postName is ignored.
void FakeBridge::DoScanWithData(const DiskVolumeNodePtr& row, const std::string& postName) {
    Record("DoScanWithData:" + (row ? row->name() : std::string("nil")));
    (void)postName;
    if (row) {
        scanStatus_ = 2;
        deepScan = 0;
    }
}

void FakeBridge::DoDeepScanWithData(const DiskVolumeNodePtr& row, const std::string& postName) {
    Record("DoDeepScanWithData:" + (row ? row->name() : std::string("nil")));
    (void)postName;
    if (row) {
        scanStatus_ = 2;
        deepScan = 1;
    }
}

// The answer is taken before the countdown. With scanEndsAfterReads 2 and status 2, the first read
// returns 1. The second read also returns 1 but sets status 4. The third read returns 0.
int FakeBridge::IsScanRunning() {
    Record("IsScanRunning");
    const int running = scanStatus_ >= 1 && scanStatus_ <= 3 ? 1 : 0;
    if (scanEndsAfterReads > 0 && --scanEndsAfterReads == 0)
        scanStatus_ = 4;
    return running;
}

// Adds each scan root not already in `roots`, compared by pointer. With clearState set, every scan
// root's state is zeroed, including roots that were already present.
void FakeBridge::GetScanTreeNodeData(std::vector<OpNodePtr>* roots, int clearState) {
    Record("GetScanTreeNodeData");
    if (roots == nullptr)
        return;
    for (const OpNodePtr& root : scanRoots) {
        if (clearState)
            root->setNodeState(0);
        if (std::find(roots->begin(), roots->end(), root) == roots->end())
            roots->push_back(root);
    }
}

std::optional<std::string> FakeBridge::GetSavePath() {
    Record("GetSavePath");
    return savePath;
}

void FakeBridge::beginSaveOrRestoreNode(int flag, const std::string& path,
                                        const std::optional<std::string>& ediPath) {
    Record("beginSaveOrRestoreNode:" + std::to_string(flag) + ":" + path +
           (ediPath ? ":" + *ediPath : std::string()));
}

// Keeps a copy of the arrays. Null is refused with 0.
int FakeBridge::VKSetTreeNodeData(const TreeNodeArrays* arrays) {
    Record("VKSetTreeNodeData");
    if (arrays == nullptr)
        return 0;
    treeArrays = *arrays;
    return 1;
}

// The lock stays held for as long as the returned guard lives.
std::unique_lock<std::mutex> FakeBridge::LockTreeData() {
    return std::unique_lock<std::mutex>(treeLock_);
}

// StopScan is the other call that sets buildTrees, from its flag.
void FakeBridge::ResetShouldBuild() {
    Record("ResetShouldBuild");
    buildTrees = true;
}

void FakeBridge::isEdiDoDeepScanWithData(const DiskVolumeNodePtr& row,
                                         const std::string& postName) {
    Record("isEdiDoDeepScanWithData:" + (row ? row->name() : std::string("nil")));
    (void)postName;
    if (row) {
        scanStatus_ = 2;
        deepScan = 1;
    }
}

int FakeBridge::IsDeepScan() {
    return deepScan;
}

// Paused when the paused field is set or the status is 3.
int FakeBridge::IsPause() {
    return paused != 0 || scanStatus_ == 3 ? 1 : 0;
}

std::string FakeBridge::GetScanProgress(double* percent, int64_t* fileCount) {
    Record("GetScanProgress");
    *percent = scanPercent;
    *fileCount = scanFiles;
    return remainingTime;
}

void FakeBridge::PauseOrResumeScan() {
    Record("PauseOrResumeScan");
    if (scanStatus_ == 2)
        scanStatus_ = 3;
    else if (scanStatus_ == 3)
        scanStatus_ = 2;
}

// Has no effect while the status is 0 or 4. Otherwise it moves to 1, which IsScanRunning still
// reports as running until scanEndsAfterReads or a test moves it on. buildTrees is true only for
// flag 0.
void FakeBridge::StopScan(int flag) {
    Record("StopScan:" + std::to_string(flag));
    if (scanStatus_ != 0 && scanStatus_ != 4) {
        scanStatus_ = 1;
        buildTrees = flag == 0;
    }
}

// Either pointer may be null. The count falls back to scanFiles when foundCount is 0.
void FakeBridge::GetScanFileSize(uint64_t* bytes, int64_t* count) {
    if (bytes != nullptr)
        *bytes = foundBytes;
    if (count != nullptr)
        *count = foundCount != 0 ? foundCount : scanFiles;
}

// Flag 0 puts the scan back to status 2. Any other flag only records.
void FakeBridge::RestorPostUIUpdate(const std::string& postName, int flag) {
    Record("RestorPostUIUpdate:" + postName + ":" + std::to_string(flag));
    if (flag == 0)
        scanStatus_ = 2;
}

// Counts leaves recursively. A group node itself is not counted, and a null subgroup counts 0. For
// example, a node with one file and a subgroup of two files gives 3.
uint64_t FakeBridge::GetNodeChildrenCnt(const OpNodeData& node) {
    // Files below a group node, counted over the interface tree.
    uint64_t count = 0;
    for (const OpChild& child : node.children()) {
        if (const auto* sub = std::get_if<OpNodePtr>(&child))
            count += *sub ? GetNodeChildrenCnt(**sub) : 0;
        else
            ++count;
    }
    return count;
}

// A null node is recorded as "nil". The result is AppendPathChildren's.
int FakeBridge::GetFileNodeToArray(std::vector<IFileNode*>* array, const OpNodePtr& node) {
    Record("GetFileNodeToArray:" + (node ? node->name() : std::string("nil")));
    return AppendPathChildren(array, node.get());
}

void FakeBridge::VKTableViewCellCilck() {
    Record("VKTableViewCellCilck");
}

void FakeBridge::SetViewType(int kind) {
    Record("SetViewType:" + std::to_string(kind));
}

void FakeBridge::RefreshTypeTreeState(OpNodeData* node) {
    Record(node != nullptr ? "RefreshTypeTreeState:node" : "RefreshTypeTreeState:nil");
}

void FakeBridge::RefreshTypeTreeState(const OpNodePtr& node) {
    Record("RefreshTypeTreeState:" + (node ? node->name() : std::string("nil")));
}

void FakeBridge::RefreshTimeTreeState(std::vector<OpNodePtr>* roots, int changeTable) {
    (void)roots;
    Record("RefreshTimeTreeState:" + std::to_string(changeTable));
}

void FakeBridge::VKSetFlag(int flag) {
    Record("VKSetFlag:" + std::to_string(flag));
}

void FakeBridge::DoDeepScan(const std::string& postKey) {
    Record("DoDeepScan:" + postKey);
    deepScan = 1;
    scanStatus_ = 2;
}

int FakeBridge::VKCleanOpNodeSate() {
    Record("VKCleanOpNodeSate");
    return 1;
}

// The call is recorded even when refused. While a search is on, it returns 0 and keeps the old
// key. Only StopSearch clears the flag.
int FakeBridge::DoSearchWithString(const std::string& text, const std::string& postKey) {
    Record("DoSearchWithString:" + text + ":" + postKey);
    if (searching)
        return 0;
    searchKey = text;
    searching = 1;
    return 1;
}

std::string FakeBridge::GetSearchString() {
    return searchKey;
}

void FakeBridge::StopSearch() {
    Record("StopSearch");
    searching = 0;
}

int FakeBridge::VKGetIsSearching() {
    return searching;
}

void FakeBridge::GetSelectedFilesAmout(int* count, uint64_t* size) {
    Record("GetSelectedFilesAmout");
    *count = selectedCount;
    *size = selectedSize;
}

// The calling thread is remembered even when nothing is held. The wait lasts at most 10 seconds,
// and the predicate covers both a release that came before the wait and spurious wakeups.
// foldersWaiting_ lets FolderCheckWaiting tell that a checker is blocked here.
void FakeBridge::WaitForFolderRelease() {
    std::unique_lock hold(folderGate_);
    folderThread_ = std::this_thread::get_id();
    if (!holdFolderChecks)
        return;
    ++foldersWaiting_;
    folderReleased_.wait_for(hold, std::chrono::seconds(10), [this] { return !holdFolderChecks; });
    --foldersWaiting_;
}

bool FakeBridge::FolderCheckWaiting() {
    std::lock_guard hold(folderGate_);
    return foldersWaiting_ > 0;
}

std::thread::id FakeBridge::LastFolderCheckThread() {
    std::lock_guard hold(folderGate_);
    return folderThread_;
}

// The flag is cleared under the gate, so a checker cannot miss it between its test and its wait.
// All waiters are woken after the gate is released.
void FakeBridge::ReleaseFolderChecks() {
    {
        std::lock_guard hold(folderGate_);
        holdFolderChecks = false;
    }
    folderReleased_.notify_all();
}

// Waits before recording, so a held check only shows in the log once released. A per-path entry in
// folderProblems wins over the same-device rule.
bridge::OutputProblem FakeBridge::CheckOutputFolder(const std::string& path) {
    WaitForFolderRelease();
    Record("CheckOutputFolder:" + path);
    if (auto it = folderProblems.find(path); it != folderProblems.end())
        return it->second;
    const bool same = sameDevice != 0 || std::find(sameDevicePaths.begin(), sameDevicePaths.end(),
                                                   path) != sameDevicePaths.end();
    return same ? bridge::OutputProblem::kOnScannedDevice : bridge::OutputProblem::kNone;
}

int FakeBridge::IsLoadedDiskChanged() {
    Record("IsLoadedDiskChanged");
    return loadedDiskChanged.load();
}

// The same same-device rule as CheckOutputFolder, given as 1 or 0.
int FakeBridge::IsRecoveryToSameDevice(const std::string& path) {
    WaitForFolderRelease();
    Record("IsRecoveryToSameDevice:" + path);
    return sameDevice != 0 || std::find(sameDevicePaths.begin(), sameDevicePaths.end(), path) !=
                                  sameDevicePaths.end()
               ? 1
               : 0;
}

void FakeBridge::GetSaveorRestoreProgress(uint64_t* total, uint64_t* current, int64_t* errorCode,
                                          int save) {
    (void)save;
    *total = saveTotal;
    *current = saveCurrent;
    *errorCode = saveError;
}

std::string FakeBridge::GetSaveFileName() {
    return saveFileName;
}

void FakeBridge::SavePathToPList(const std::string& folder) {
    Record("SavePathToPList:" + folder);
    storedSavePath = folder;
}

void FakeBridge::UnselectedAllNodes() {
    Record("UnselectedAllNodes");
}

void FakeBridge::GetSearchResultToArr(std::vector<IFileNode*>* list) {
    Record("GetSearchResultToArr");
    if (list != nullptr)
        list->insert(list->end(), searchHits.begin(), searchHits.end());
}

// onPreviewRead runs before the null check, so it runs for a null node too. Previews are looked up
// by the node's file node.
QImage FakeBridge::GetNSImageByNode(const OpNodePtr& node) {
    Record("GetNSImageByNode:" + (node ? node->name() : std::string("nil")));
    if (onPreviewRead)
        onPreviewRead();
    if (!node)
        return {};
    const auto found = previews.find(node->fileNode());
    return found != previews.end() ? found->second : QImage();
}

// Only the pointer to `roots` is kept, so the caller's vector must outlive its use through
// recoveryRoots. A null `roots` returns a fixed nonzero code and changes nothing. Result 0 starts
// recovery at status 2, and any other result leaves the status as it was.
int64_t FakeBridge::DoRecovery(const std::vector<OpNodePtr>* roots, const std::string& path,
                               const std::string& postName) {
    Record("DoRecovery:" + path + ":" + postName);
    if (!roots)
        return 0x0100000000000000;
    recoveryRoots = roots;
    if (doRecoveryResult == 0)
        recoveryStatus = 2;
    return doRecoveryResult;
}

std::string FakeBridge::GetRecoveryProgressTotal(uint64_t* total, uint64_t* current,
                                                 int64_t* errorCode) {
    Record("GetRecoveryProgressTotal");
    *total = recoveryTotal;
    *current = recoveryCurrent;
    *errorCode = recoveryError;
    return recoveryFileName;
}

int FakeBridge::IsRecoveryRunning() {
    Record("IsRecoveryRunning");
    return recoveryStatus == 2 || recoveryStatus == 3 ? 1 : 0;
}

void FakeBridge::PauseOrResumeRecovery() {
    Record("PauseOrResumeRecovery");
    if (recoveryStatus == 2)
        recoveryStatus = 3;
    else if (recoveryStatus == 3)
        recoveryStatus = 2;
}

// Unlike IsRecoveryRunning, status 1 counts here. So after a stop with stopWindsDown set, the pass
// still runs while recovery does not.
int FakeBridge::IsRecoveryPassRunning() {
    Record("IsRecoveryPassRunning");
    return recoveryStatus >= 1 && recoveryStatus <= 3 ? 1 : 0;
}

// Has no effect at status 0. Otherwise the status becomes 1 when stopWindsDown is set and 4 when
// it is not.
void FakeBridge::StopRecvoery() {
    Record("StopRecvoery");
    if (recoveryStatus != 0)
        recoveryStatus = stopWindsDown ? 1 : 4;
}

uint64_t FakeBridge::GetRecoveridedFiles() {
    Record("GetRecoveridedFiles");
    return recoveredFiles;
}

uint64_t FakeBridge::GetRecoveryRefusedFiles() {
    Record("GetRecoveryRefusedFiles");
    return refusedFiles;
}

std::string FakeBridge::GetRecoveryRefusedListPath() {
    Record("GetRecoveryRefusedListPath");
    return refusedList;
}

// Pictures are found by node name in pictureFiles, and each found one counts in pictureReads. The
// delay waits on a condition variable whose predicate is always false, so only the stop token or
// the timeout ends it. A stop requested before or during the delay counts in pictureReadsGivenUp
// and returns no bytes. Otherwise the whole file is returned as bytes, and an unreadable file
// gives an empty vector.
std::vector<uint8_t> FakeBridge::GetNSImageByNode(const OpNodePtr& node, std::stop_token stop) {
    if (!node)
        return {};
    const auto found = pictureFiles.find(node->name());
    if (found == pictureFiles.end())
        return {};
    ++pictureReads;
    if (pictureDelay.count() > 0) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        if (never.wait_for(lock, stop, pictureDelay, [] { return false; }) ||
            stop.stop_requested()) {
            ++pictureReadsGivenUp;
            return {};
        }
    }
    std::ifstream file(found->second, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace velmora::seam
