#include "VKUIRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileNode.h"
#include "OutputDestination.h"
#include "RecoveryOutput.h"
#include "VKUIPublic.h"
#include "VKUIRecoveryPath.h"
#include "VKUITreeData.h"
#include "platform/UserFiles.h"

namespace {

std::atomic<IRecoveryScanSource*> g_scanSource{nullptr};
// Files in flight; one: each file written before the next is read.
std::atomic<int> g_filesInFlight{VKUIRecovery::kFilesInFlightByDefault};
std::function<void(const _PROGRESS_INFO&)> g_shownWatcher;

// The error number of an engine result (its low 32 bits).
constexpr uint32_t ErrorNumber(uint64_t result) {
    return static_cast<uint32_t>(result);
}

// The searcher types the recovery keeps an object for, in the order they
// are prepared.
constexpr _tagSearcherType kRecoveryTypes[] = {SEARCHER_HFSPLUS, SEARCHER_FAT,  SEARCHER_EXFAT,
                                               SEARCHER_RAW,     SEARCHER_NTFS, SEARCHER_RAW_LABEL,
                                               SEARCHER_APFS};

}  // namespace

VKUIRecovery& VKUIRecovery::instance() {
    // Reachable for the process's life: the worker may still hold it while
    // the program ends.
    static auto* op = new VKUIRecovery();
    return *op;
}

VKUIRecovery::VKUIRecovery() {
    ResetParam();
}

VKUIRecovery::~VKUIRecovery() {
    ReleaseDataRecovery();
}

void VKUIRecovery::SetScanSource(IRecoveryScanSource* source) {
    g_scanSource = source;
}

IRecoveryScanSource* VKUIRecovery::ScanSource() {
    return g_scanSource;
}

std::unique_lock<std::mutex> VKUIRecovery::LockScanTree() {
    return std::unique_lock<std::mutex>(VKUITreeData::instance().Mutex());
}

void VKUIRecovery::InitDataRecoveryController() {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    IRecoveryScanSource* scan = ScanSource();
    if (m_controller == nullptr && scan != nullptr)
        m_controller = scan->GetRecoveryController();
    if (m_controller == nullptr)
        return;
    // Objects made by this controller since the last reset are kept: a
    // picture loader may be reading through one of them.
    if (m_controller != m_recoveriesFrom) {
        for (_tagSearcherType type : kRecoveryTypes) {
            // Both signature trees are served by the one signature searcher,
            // which the deep scan registers under the extension search only.
            const _tagSearcherType asked = type == SEARCHER_RAW_LABEL ? SEARCHER_RAW : type;
            IDataRecovery*& slot = m_recoveries[type];
            if (slot != nullptr)
                slot->Release();
            slot = m_controller->GetDataRecovery(asked);
        }
        m_recoveriesFrom = m_controller;
    }
    if (scan != nullptr && scan->IsDeepScan() != 0)
        m_deepPrepared = 1;
}

void VKUIRecovery::ResetParam() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
        m_controller = nullptr;
        m_recoveriesFrom = nullptr;
        InitDataRecoveryController();
    }
    m_currentNode = nullptr;
    if (GetStatus() != VK_OP_RUNNING) {
        m_recoveredSize = 0;
        m_totalSize = 0;
    }
    m_totalFiles = 0;
    SetNeedUIUpdate(0);
    SetProgressInfo(_PROGRESS_INFO{});
}

void VKUIRecovery::ReleaseDataRecovery() {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    for (auto& [type, recovery] : m_recoveries) {
        if (recovery != nullptr)
            recovery->Release();
    }
    m_recoveries.clear();
    m_controller = nullptr;
    m_recoveriesFrom = nullptr;
}

void VKUIRecovery::ForgetScanController() {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    ReleaseDataRecovery();
    m_controller = nullptr;
    m_deepPrepared = 0;
}

int VKUIRecovery::CheckWhetherNeedReset() {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    return m_recoveries.empty() ? 1 : 0;
}

IDataRecovery* VKUIRecovery::GetDataRecoveryByType(_tagSearcherType type) {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    auto it = m_recoveries.find(type);
    return it == m_recoveries.end() ? nullptr : it->second;
}

IDataRecovery* VKUIRecovery::RecoveryFor(IRecoveryScanSource* scan, IFileNode* node) {
    std::lock_guard<std::recursive_mutex> hold(m_recoveriesLock);
    if (m_controller == nullptr || (scan->IsDeepScan() != 0 && m_deepPrepared == 0))
        ResetParam();
    if (m_controller != nullptr && m_controller->thisType() != 0) {
        auto found = m_recoveries.find(VKCPPPublic::instance().GetNodeSearcheType(node));
        return found != m_recoveries.end() ? found->second : nullptr;
    }
    return scan->GetFileNodeDataRecover(node);
}

void VKUIRecovery::SetRecoveryPath(const char* path) {
    VKOperationLock hold(m_lock);
    m_destination = path != nullptr ? path : "";
}

std::string VKUIRecovery::GetRecoveryPath() {
    VKOperationLock hold(m_lock);
    return m_destination;
}

void VKUIRecovery::SetRecoveryTotalSize(uint64_t size) {
    m_totalSize = size;
}
void VKUIRecovery::SetRecoveryTotalFilesCnt(uint64_t count) {
    m_totalFiles = count;
}
uint64_t VKUIRecovery::GetRecoveriedFileSize() {
    return m_recoveredSize;
}
uint64_t VKUIRecovery::GetRecoveriedFilesCnt() {
    return m_recoveredFiles;
}
uint64_t VKUIRecovery::GetRefusedFilesCnt() {
    return m_refusedFiles;
}

std::string VKUIRecovery::GetRefusedListPath() {
    VKOperationLock hold(m_lock);
    return m_refusedList;
}

void VKUIRecovery::NoteRefused(IFileNode* node, bool refused) {
    // The node's path in the scan's tree, each name cleaned as a recovered
    // one is (no "/", no control bytes such as a line break), the walk
    // bounded against a damaged tree.
    std::vector<std::string> names;
    {
        const std::unique_lock<std::mutex> tree = LockScanTree();
        int depth = 0;
        for (IFileNode* at = node; at != nullptr && depth < 512; at = at->GetParent(), ++depth) {
            const char* name = at->GetFileName();
            names.push_back(velmora::recovery::CleanPathComponent(name != nullptr ? name : ""));
        }
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += "/" + *it;
    VKOperationLock hold(m_lock);
    m_refusedPaths.push_back(path.empty() ? "/" : path);
    // Once the destination refused a file, no file after it is written:
    // none of them is the user's stop.
    if (refused || m_destinationStopped.load())
        ++m_refusedFiles;
}

// The destination is the user's folder and may hold anything: the list is
// a new file (never one that exists, never through a link), numbered when
// the name is taken, and it belongs to the user like the recovered files.
void VKUIRecovery::WriteRefusedList() {
    std::string text;
    std::string destination;
    {
        VKOperationLock hold(m_lock);
        for (const std::string& path : m_refusedPaths)
            text += path + "\n";
        destination = m_destination;
    }
    if (text.empty() || destination.empty())
        return;
    // A destination that refused a file may place this one where it
    // refused that one.
    if (m_destinationStopped.load()) {
        std::printf(
            "===The list of files not recovered was not written: the destination "
            "refused a file===\n");
        return;
    }
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    // As the user, in the destination reached without following a link.
    velmora::platform::AsFileUser as;
    const int folder = velmora::platform::OpenFolderNoFollow(destination);
    if (folder < 0) {
        std::printf("===The list of files not recovered was not written: %s===\n",
                    std::strerror(errno));
        return;
    }
    for (int number = 0; number < 1000; ++number) {
        const std::string name = number == 0
                                     ? std::string(kRefusedListName)
                                     : velmora::bridge::NumberedName(kRefusedListName, number);
        const int fd = velmora::platform::CreateNewFileAt(folder, name, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            std::printf("===The list of files not recovered was not written: %s===\n",
                        std::strerror(errno));
            break;
        }
        struct stat made {};
        const bool known = ::fstat(fd, &made) == 0;
        const bool written = velmora::recovery::WriteAllAt(fd, text.data(), text.size(), 0) &&
                             velmora::platform::SyncDescriptor(fd) == 0;
        if (::close(fd) != 0 || !written) {
            if (known)
                velmora::platform::RemoveMadeFile(folder, name, made);
            break;
        }
        VKOperationLock hold(m_lock);
        m_refusedList = destination + "/" + name;
        break;
    }
    ::close(folder);
}
IFileNode* VKUIRecovery::GetCurrentRecoveryNode() {
    return m_currentNode;
}

void VKUIRecovery::SetCreateDirIndex(_tagSearcherType type, int number) {
    VKOperationLock hold(m_lock);
    m_folderNumbers[type] = number;
}

int VKUIRecovery::GetCreateDirIndex(_tagSearcherType type) {
    VKOperationLock hold(m_lock);
    auto it = m_folderNumbers.find(type);
    return it == m_folderNumbers.end() ? 0 : it->second;
}

void VKUIRecovery::ClearCreateDirIndex() {
    VKOperationLock hold(m_lock);
    m_folderNumbers.clear();
    ++m_folderGeneration;
}

VKRESULT VKUIRecovery::RecoverNode(IDataRecovery* recovery, IFileNode* node) {
    for (;;) {
        // What the copy and the path need of the node is taken under the
        // scan's tree lock; the folders are made and the data copied
        // without it.
        IFileReader* reader = nullptr;
        velmora::recovery::RecoveryPathBuilder::Place place;
        {
            const std::unique_lock<std::mutex> tree = LockScanTree();
            reader = recovery->SetRecoverNode(node);
            place = velmora::recovery::RecoveryPathBuilder::PlaceOf(node);
        }
        m_currentNode = node;
        {
            VKOperationLock hold(m_lock);
            m_currentName = place.name;
        }
        m_lastDone = 0;
        std::vector<std::string> folders;
        velmora::recovery::Placement placed =
            velmora::bridge::RecoveryPlacementByPlace(place, GetRecoveryPath(), *this, &folders);
        if (!folders.empty())
            m_madeFolders.emplace_back(place.type, std::move(folders));
        placed.check = FileCheck();
        const std::string handedOut = placed.path;
        // A name that cannot be placed below the destination is not written
        // anywhere, and it is not among the files written.
        if (placed.Empty()) {
            if (reader != nullptr)
                reader->Release();
            NoteRefused(node);
            return VK_ERROR(kModuleDataRecovery, kErrRecoveryNullArgument);
        }
        // Counted before the copy, so that the stopped window counts the
        // file a stop lets finish.
        ++m_recoveredFiles;
        m_pausedForRoom = false;
        const VKRESULT result = recovery->RecoverToPlace(placed, this, 0);
        velmora::bridge::SettleRecoveryPath(handedOut);
        if (reader != nullptr)
            reader->Release();
        const uint32_t error = ResultFailed(result) ? ErrorNumber(result) : 0;
        if (error == kErrRecoveryWrite) {
            // A full destination paused the recovery and the engine removed
            // the partial file (the file count has let it go): once the user
            // has made room and resumes, the same file is written again, or
            // it would be missing from the result. Stopped there, the file
            // is one the user gave up, not one the recovery refused. Either
            // way its bytes are not among those recovered.
            m_recoveredSize -= std::min<uint64_t>(m_recoveredSize, m_lastDone);
            m_lastDone = 0;
            const bool paused = m_pausedForRoom.exchange(false);
            if (!paused || Continued() == 0) {
                // Not written: a write the destination refused without a
                // pause (the file count still holds it), or a file the user
                // gave up at the full disk.
                if (!paused && m_recoveredFiles > 0)
                    --m_recoveredFiles;
                NoteRefused(node, !paused);
                return result;
            }
            continue;
        }
        CountCopyEnd(node, result);
        return result;
    }
}

void VKUIRecovery::CountCopyEnd(IFileNode* node, VKRESULT result) {
    const uint32_t error = ResultFailed(result) ? ErrorNumber(result) : 0;
    // A file its destination refused (made where it would lie on the
    // scanned data, or where that can no longer be told) ends the pass
    // there: the files after it are not written, and are refused too.
    if (error == kErrRecoveryDestinationRefused)
        m_destinationStopped = true;
    // A file written with lost parts or without its dates is still a file
    // the user has; any other failure left no file behind, and what its
    // copy reported is not among the bytes recovered. A file the user
    // stopped inside is listed with the files not written, but it is no
    // refusal.
    if (error != 0 && error != kErrRecoveryIncomplete && error != kErrRecoveryTimes) {
        if (m_recoveredFiles > 0)
            --m_recoveredFiles;
        m_recoveredSize -= std::min<uint64_t>(m_recoveredSize, m_lastDone);
        m_lastDone = 0;
        NoteRefused(node, error != kErrRecoveryStopped);
    }
}

void VKUIRecovery::SetFilesInFlight(int files) {
    g_filesInFlight = std::max(1, files);
}

void VKUIRecovery::WatchShownProgress(std::function<void(const _PROGRESS_INFO&)> watcher) {
    g_shownWatcher = std::move(watcher);
}

int VKUIRecovery::FilesInFlight() {
    return g_filesInFlight;
}

// One file of an overlapped pass. Its progress is held back until the pass
// settles the files before it, then goes to the operation as it comes.
struct VKUIRecovery::Copy : public IProgress {
    enum class State { Waiting, Copying, Skipped, Ended };
    // What the copy did while the pass had not reached it: a progress post,
    // a question whether to go on (`asked`), or the news that its file came
    // back with parts lost (`incomplete`).
    struct Event {
        bool asked = false;
        _PROGRESS_INFO info{};
        bool incomplete = false;
        long long lostBytes = 0;
        long long size = 0;
        // The incomplete file's path, as its copy made it.
        std::string file;
    };

    explicit Copy(VKUIRecovery& op) : op(op) {}
    void UpdateProgress(_PROGRESS_INFO* info) override {
        if (info == nullptr)
            return;
        // A full destination is met by the pass itself, which writes the
        // file again on its own thread and pauses there as for a single
        // copy; this attempt's end is not shown.
        if (ErrorNumber(static_cast<uint64_t>(info->result)) == kErrRecoveryWrite)
            return;
        std::lock_guard<std::mutex> hold(mutex);
        if (muted)
            return;
        if (shown)
            op.UpdateProgress(info);
        else
            events.push_back({false, *info, false, 0, 0, {}});
    }
    int Continued() override {
        {
            // The pass asks again at this point when it reaches the copy:
            // a stop that comes before that point cuts the file there, as it
            // would cut a file copied only then.
            std::lock_guard<std::mutex> hold(mutex);
            if (muted)
                return 0;
            if (!shown)
                events.push_back({true, {}, false, 0, 0, {}});
        }
        return op.Continued();
    }
    int shouldBuild() override { return op.shouldBuild(); }
    // The interface hears of an incomplete file in the order the pass shows
    // its files, and never of one taken back: held like its progress until
    // the pass reaches the copy.
    bool FileIncomplete(const char* file, long long lostBytes, long long size) override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (muted)
                return true;
            if (!shown) {
                Event event;
                event.incomplete = true;
                event.lostBytes = lostBytes;
                event.size = size;
                event.file = file != nullptr ? file : "";
                events.push_back(event);
                return true;
            }
        }
        return op.FileIncomplete(file, lostBytes, size);
    }
    // Settled without waiting: ended, never begun, or never placed.
    bool Ended() {
        if (!placed)
            return true;
        std::lock_guard<std::mutex> hold(mutex);
        return state == State::Ended || state == State::Skipped;
    }

    VKUIRecovery& op;
    // Set by the pass before any copier sees the copy.
    IDataRecovery* recovery = nullptr;
    IFileNode* node = nullptr;
    _tagSearcherType type = SEARCHER_NONE;
    std::string name;
    // Where its file goes; its copier alone touches it until the copy has
    // ended (it may take the next number there), the pass only after.
    velmora::recovery::Placement placement;
    // False when the node could not be placed, or nothing can read it; and
    // the path as handed out, settled with the builder when the copy is.
    bool placed = false;
    std::string handedOut;
    // The folders made to place it, outermost first.
    std::vector<std::string> made;

    std::mutex mutex;
    std::condition_variable changed;
    // Under `mutex`.
    State state = State::Waiting;
    // Its progress goes to the operation as it comes.
    bool shown = false;
    // Given up: nothing more of it is shown, and it is asked to stop.
    bool muted = false;
    VKRESULT result = 0;
    std::vector<Event> events;
};

// The threads that copy the files in flight, each file whole on one
// thread, taken in the pass's order.
class VKUIRecovery::Copiers {
public:
    explicit Copiers(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    }
    ~Copiers() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    Copiers(const Copiers&) = delete;
    Copiers& operator=(const Copiers&) = delete;

    void Start(std::shared_ptr<Copy> copy) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(copy));
        }
        changed_.notify_one();
    }

private:
    void Run() {
        // The objects this thread copied through, told at its end to let go
        // of what they keep for it (they outlive the pass's copiers).
        std::vector<IDataRecovery*> used;
        for (;;) {
            std::shared_ptr<Copy> copy;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [this] { return ending_ || !queue_.empty(); });
                if (queue_.empty())
                    break;
                copy = std::move(queue_.front());
                queue_.pop_front();
            }
            // A file not begun when the user stopped is not begun at all,
            // as when each file waits for the one before it.
            const bool go = copy->op.Continued() != 0;
            {
                std::lock_guard<std::mutex> hold(copy->mutex);
                copy->state = go ? Copy::State::Copying : Copy::State::Skipped;
            }
            copy->changed.notify_all();
            if (!go)
                continue;
            IFileReader* reader = nullptr;
            if (std::find(used.begin(), used.end(), copy->recovery) == used.end())
                used.push_back(copy->recovery);
            {
                const std::unique_lock<std::mutex> tree = LockScanTree();
                reader = copy->recovery->SetRecoverNode(copy->node);
            }
            const VKRESULT result = copy->recovery->RecoverToPlace(copy->placement, copy.get(), 0);
            if (reader != nullptr)
                reader->Release();
            {
                std::lock_guard<std::mutex> hold(copy->mutex);
                copy->result = result;
                copy->state = Copy::State::Ended;
            }
            copy->changed.notify_all();
        }
        for (IDataRecovery* recovery : used)
            recovery->SetRecoverNode(nullptr);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Copy>> queue_;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

std::shared_ptr<VKUIRecovery::Copy> VKUIRecovery::PlaceCopy(IDataRecovery* recovery,
                                                            IFileNode* node) {
    auto copy = std::make_shared<Copy>(*this);
    copy->recovery = recovery;
    copy->node = node;
    if (recovery == nullptr)
        return copy;
    velmora::recovery::RecoveryPathBuilder::Place place;
    {
        const std::unique_lock<std::mutex> tree = LockScanTree();
        place = velmora::recovery::RecoveryPathBuilder::PlaceOf(node);
    }
    copy->type = place.type;
    copy->name = place.name;
    copy->placement =
        velmora::bridge::RecoveryPlacementByPlace(place, GetRecoveryPath(), *this, &copy->made);
    copy->placement.check = FileCheck();
    copy->placed = !copy->placement.Empty();
    copy->handedOut = copy->placement.path;
    if (!copy->made.empty())
        m_madeFolders.emplace_back(copy->type, copy->made);
    return copy;
}

namespace {

// Whether a copy's end leaves its file in the destination.
bool LeavesFile(VKRESULT result) {
    const uint32_t error = ResultFailed(result) ? ErrorNumber(result) : 0;
    return error == 0 || error == kErrRecoveryIncomplete || error == kErrRecoveryTimes;
}

}  // namespace

void VKUIRecovery::TakeBackCopy(Copy& copy) {
    bool written = false;
    if (copy.placed) {
        std::unique_lock<std::mutex> hold(copy.mutex);
        copy.muted = true;
        copy.changed.wait(hold, [&] {
            return copy.state == Copy::State::Ended || copy.state == Copy::State::Skipped;
        });
        written = copy.state == Copy::State::Ended && LeavesFile(copy.result);
    }
    velmora::bridge::TakeBackRecoveryFile(copy.placement, copy.handedOut, written);
}

VKRESULT VKUIRecovery::SettleCopy(Copy& copy, const std::function<void()>& makeRoom) {
    // Nothing could read it, or it had no place below the destination: not
    // written anywhere, and not among the files written.
    if (!copy.placed) {
        NoteRefused(copy.node);
        return VK_ERROR(kModuleDataRecovery, kErrRecoveryNullArgument);
    }
    m_currentNode = copy.node;
    {
        VKOperationLock named(m_lock);
        m_currentName = copy.name;
    }
    m_lastDone = 0;
    // Counted before its progress shows, as a single copy is.
    ++m_recoveredFiles;
    m_pausedForRoom = false;
    // What the copy did before the pass reached it is shown now, in its
    // order, and each time it asked whether to go on the pass asks too: a
    // stop seen there cuts the file, as it would have cut it copied now.
    bool cut = false;
    std::unique_lock<std::mutex> hold(copy.mutex);
    while (!cut) {
        std::vector<Copy::Event> events;
        events.swap(copy.events);
        if (events.empty()) {
            copy.shown = true;
            break;
        }
        hold.unlock();
        for (Copy::Event& event : events) {
            if (event.incomplete) {
                if (!FileIncomplete(event.file.c_str(), event.lostBytes, event.size))
                    velmora::recovery::ReportFileIncomplete(event.file.c_str(), event.lostBytes,
                                                            event.size);
            } else if (!event.asked) {
                UpdateProgress(&event.info);
            } else if (Continued() == 0) {
                cut = true;
                break;
            }
        }
        hold.lock();
    }
    copy.muted = cut;
    copy.changed.wait(hold, [&] {
        return copy.state == Copy::State::Ended || copy.state == Copy::State::Skipped;
    });
    // Not begun: the user stopped as it was about to be.
    const bool begun = copy.state == Copy::State::Ended;
    VKRESULT result = begun ? copy.result : VK_ERROR(kModuleDataRecovery, kErrRecoveryStopped);
    hold.unlock();
    if (cut && begun && LeavesFile(result))
        velmora::recovery::RemovePlacedFile(copy.placement);
    if (cut)
        result = VK_ERROR(kModuleDataRecovery, kErrRecoveryStopped);
    velmora::bridge::SettleRecoveryPath(copy.handedOut);
    if (ResultFailed(result) && ErrorNumber(result) == kErrRecoveryWrite) {
        // The destination filled up (the engine removed the cut file),
        // maybe with files after this one: those are taken back first, so
        // that this file meets the room it meets when each file is written
        // before the next. It is written again, pausing for room as a
        // single copy does, unless the user stopped.
        if (m_recoveredFiles > 0)
            --m_recoveredFiles;
        m_recoveredSize -= std::min<uint64_t>(m_recoveredSize, m_lastDone);
        m_lastDone = 0;
        makeRoom();
        if (Continued() == 0) {
            NoteRefused(copy.node, false);
            return result;
        }
        return RecoverNode(copy.recovery, copy.node);
    }
    CountCopyEnd(copy.node, result);
    return result;
}

// The pass, file by file, in the list's order. Each ticked file goes
// through these states:
//   placed    its folders made, its folder held and a name handed out
//             (PlaceCopy, RecoveryPlacementByPlace); the placement is the
//             file's from then on: its copy makes, removes and dates the
//             file through the held folder, and takes the next free number
//             when something took the name meanwhile. Never placed (no
//             place below the destination, nothing reads it): refused.
//   waiting   in `flying`, queued for a copier (at most `placedAhead`).
//   copying   on a copier thread: the node is selected under the scan's
//             tree lock, the data copied without it; what the copy reports
//             is held in the copy until the pass reaches it.
//   skipped   the user stopped before a copier began it.
//   ended     its copy returned.
// The pass then takes the first file of `flying` (settleFirst) to one end:
//   settled   shown: its held reports relayed in order, counted, its name
//             settled with the builder (SettleCopy). A stop seen while its
//             reports are relayed cuts it: its file is removed.
//   taken back the user stopped before the pass reached it: its file (if
//             made) and then its new folders are removed (TakeBackCopy,
//             TakeBackRecoveryFolders, last placed first).
//   again     the destination filled up: every file placed after it is
//             taken back and, once the user has made room and resumed,
//             written one after another on the pass's thread (RecoverNode,
//             pausing for room as a single copy does); the rest of the pass
//             goes one file at a time.
// Files of objects that cannot copy concurrently (or with one file in
// flight) are never placed ahead: the pass settles every placed file, then
// places and writes such a file itself (RecoverNode). When the pass ends its
// folders are dated (FolderDatesAtEnd) and the builder with every held
// folder is let go (EndRecoveryPaths).
uint64_t VKUIRecovery::DoRecovery() {
    m_destinationProblem = 0;
    m_destinationStopped = false;
    m_recoveredSize = 0;
    m_recoveredFiles = 0;
    m_refusedFiles = 0;
    m_madeFolders.clear();
    {
        VKOperationLock hold(m_lock);
        m_refusedPaths.clear();
        m_refusedList.clear();
    }
    IRecoveryScanSource* scan = ScanSource();
    VKRESULT last = 0;
    if (scan != nullptr) {
        // The scanned device stays open until the last file is written.
        const std::shared_ptr<void> device = scan->HoldScannedDevice();
        // A loaded result's files are read from the disk it was bound to
        // or not at all: another disk in its place would give its own
        // bytes under the result's names.
        const bool sameDisk = scan->ScannedDiskUnchanged();
        scan->SetCurrentScanRecoveryCnt(scan->GetCurrentScanRecoveryCnt() + 1);
        const std::map<int, std::vector<IFileNode*>> types = scan->GetTypeMap();
        // The folders are dated once their last file is in, when the pass
        // ends (its copiers, made below, have ended before).
        const velmora::recovery::FolderDatesAtEnd folderDates;
        const int inFlight = FilesInFlight();
        // Made at the first file that may go in flight.
        std::unique_ptr<Copiers> copiers;
        // Placed and not settled yet, in the pass's order. A copy waiting
        // for a copier holds only its path: many are placed ahead, so that
        // neither the copiers nor the pass wait for each other file by
        // file (each wait costs a thread switch, which is more than a
        // small file's copy). The buffers are the copiers' own.
        std::deque<std::shared_ptr<Copy>> flying;
        const size_t placedAhead = 16 * static_cast<size_t>(inFlight);
        // Set once the user has stopped before the pass reached a placed
        // file: that file and every one after it are taken back, so that
        // what a stop leaves is what it leaves when each file is written
        // before the next is read.
        bool stopped = false;
        // Once the destination filled up, the rest of the pass goes one
        // file after another; the files placed after the one that met it
        // are written again in order.
        bool full = false;
        std::vector<std::shared_ptr<Copy>> again;
        const auto makeRoom = [&] {
            full = true;
            for (const std::shared_ptr<Copy>& ahead : flying) {
                TakeBackCopy(*ahead);
                again.push_back(ahead);
            }
            flying.clear();
        };
        const auto settleFirst = [&] {
            const std::shared_ptr<Copy> copy = std::move(flying.front());
            flying.pop_front();
            stopped = stopped || Continued() == 0;
            if (!stopped) {
                last = SettleCopy(*copy, makeRoom);
            } else {
                TakeBackCopy(*copy);
                NoteRefused(copy->node, false);
            }
            for (size_t i = 0; i < again.size(); ++i) {
                const std::shared_ptr<Copy>& next = again[i];
                stopped = stopped || Continued() == 0;
                if (stopped) {
                    // Taken back already; its folders go at the end.
                    NoteRefused(next->node, false);
                } else if (next->recovery == nullptr || !next->placed) {
                    NoteRefused(next->node);
                } else {
                    last = RecoverNode(next->recovery, next->node);
                }
            }
            again.clear();
        };
        // Once the user has stopped, the rest of the ticked files are only
        // listed among those not written, in the pass's order: the files in
        // flight first.
        bool go = true;
        for (auto category = types.begin(); category != types.end(); ++category) {
            for (auto it = category->second.begin(); it != category->second.end(); ++it) {
                go = go && Continued() != 0;
                IFileNode* node = *it;
                if (node == nullptr)
                    continue;
                bool ticked = false;
                {
                    const std::unique_lock<std::mutex> tree = LockScanTree();
                    ticked = node->IsNodeShow() != 0 && node->GetCheckedStatus() == 2;
                }
                if (!ticked)
                    continue;
                if (!go) {
                    while (!flying.empty())
                        settleFirst();
                    NoteRefused(node, false);
                    continue;
                }
                if (!sameDisk) {
                    NoteRefused(node);
                    continue;
                }
                IDataRecovery* recovery = RecoveryFor(scan, node);
                if (inFlight > 1 && !full &&
                    (recovery == nullptr || recovery->CopiesConcurrently() != 0)) {
                    if (flying.size() >= placedAhead) {
                        // The first one, then whatever has ended behind it.
                        settleFirst();
                        while (!flying.empty() && flying.front()->Ended())
                            settleFirst();
                    }
                    if (!copiers)
                        copiers = std::make_unique<Copiers>(inFlight);
                    flying.push_back(PlaceCopy(recovery, node));
                    if (flying.back()->placed)
                        copiers->Start(flying.back());
                    continue;
                }
                while (!flying.empty())
                    settleFirst();
                // Stopped while the files before it were settled: not begun.
                if (stopped || Continued() == 0) {
                    go = false;
                    NoteRefused(node, false);
                    continue;
                }
                // A ticked file nothing can read is counted, never dropped
                // without a word.
                if (recovery != nullptr)
                    last = RecoverNode(recovery, node);
                else
                    NoteRefused(node);
            }
        }
        while (!flying.empty())
            settleFirst();
        // The folders the pass made and left empty (their files taken back,
        // cut by a full disk, or refused) go, the last made first: a
        // stopped or failed recovery leaves no empty tree behind. A folder
        // holding anything stays, and so do the folders around it.
        for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it)
            velmora::bridge::TakeBackRecoveryFolders(it->first, it->second, *this);
        m_madeFolders.clear();
    }
    if (const int problem = m_destinationStopped.load() ? m_destinationProblem.load() : 0)
        std::printf("===Recovery stopped: %s===\n",
                    velmora::bridge::OutputProblemWords(
                        static_cast<velmora::bridge::OutputProblem>(problem))
                        .c_str());
    WriteRefusedList();
    // The destination is let go before the pass shows as ended: the user
    // may eject its disk as soon as the window says the recovery is done.
    velmora::bridge::EndRecoveryPaths();
    SetNeedUIUpdate(1);
    SetStatus(VK_OP_IDLE);
    std::printf("========Recovery finished!==========\n");
    return last;
}

void VKUIRecovery::UpdateProgress(_PROGRESS_INFO* info) {
    if (info == nullptr)
        return;
    if (info->state == PROGRESS_REFRESH) {
        SetNeedUIUpdate(1);
        return;
    }
    const auto done = static_cast<uint64_t>(info->done);
    if (done > m_lastDone)
        m_recoveredSize += done - m_lastDone;
    m_lastDone = done;
    _PROGRESS_INFO kept{};
    kept.total = static_cast<long long>(m_totalSize.load());
    kept.done = static_cast<long long>(m_recoveredSize.load());
    // The window reads any code above 0 as a full destination and offers to
    // go on: a file written with lost parts (or without its dates) is no
    // reason to show that, and nothing has paused.
    const bool full = ErrorNumber(static_cast<uint64_t>(info->result)) == kErrRecoveryWrite;
    kept.result = full ? info->result : 0;
    SetProgressInfo(kept);
    if (m_currentNode != nullptr && info->done == info->total && info->total != 0) {
        std::string name;
        {
            VKOperationLock hold(m_lock);
            name = m_currentName;
        }
        std::printf("===Recvoeried file(%lld):%s=====\n",
                    static_cast<long long>(m_recoveredFiles.load()), name.c_str());
    }
    if (g_shownWatcher)
        g_shownWatcher(*info);
    if (full) {
        // The engine removes the file the full destination cut: it is not
        // among the files written, and the counts say so before the pause
        // shows, since a stop from the no-space panel reads them at once.
        if (m_recoveredFiles > 0)
            --m_recoveredFiles;
        m_pausedForRoom = true;
        SetStatus(VK_OP_PAUSED);
    }
    SetNeedUIUpdate(1);
}

int VKUIRecovery::RecoveryPathIsSameDevice(const char* path) {
    return velmora::bridge::IsOnScannedDevice(CheckDestination(path).problem()) ? 1 : 0;
}

velmora::bridge::OutputDestination VKUIRecovery::CheckDestination(const char* path) {
    IRecoveryScanSource* scan = ScanSource();
    return velmora::bridge::OutputDestination::Choose(
        path != nullptr ? path : "",
        scan != nullptr ? scan->ScannedStorage() : velmora::bridge::ScannedSet{});
}

void VKUIRecovery::SetDestinationFileCheck(
    std::shared_ptr<velmora::bridge::DestinationFileCheck> check) {
    m_fileCheck = std::move(check);
}

velmora::bridge::OutputProblem VKUIRecovery::GetDestinationProblem() const {
    if (!m_destinationStopped.load())
        return velmora::bridge::OutputProblem::kNone;
    const int problem = m_destinationProblem.load();
    return problem != 0 ? static_cast<velmora::bridge::OutputProblem>(problem)
                        : velmora::bridge::OutputProblem::kMayBeOnScanned;
}

int VKUIRecovery::Continued() {
    if (m_destinationStopped.load())
        return 0;
    return VKUIOperation::Continued();
}

std::function<bool(int)> VKUIRecovery::FileCheck() {
    if (!m_fileCheck)
        return {};
    // The first refusal's words are kept; the pass stops when it reaches
    // the refused file (the files before it are the user's).
    return [this, check = m_fileCheck](int fd) {
        const velmora::bridge::OutputProblem problem = check->Check(fd);
        if (problem == velmora::bridge::OutputProblem::kNone)
            return true;
        int none = 0;
        m_destinationProblem.compare_exchange_strong(none, static_cast<int>(problem));
        return false;
    };
}
