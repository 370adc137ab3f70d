// What the recovery tests hand the recovery operation in place of the scan
// operation: a result given as a type index, a controller and per-root
// data-recovery objects, and a data-recovery object that writes scripted
// bytes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BridgeDoubles.h"
#include "OpNodeData.h"
#include "RecoveryInterfaces.h"
#include "RecoveryOutput.h"
#include "StartThread.h"
#include "VKUIController.h"
#include "VKUIOperation.h"
#include "VKUIRecovery.h"
#include "VKUITreeData.h"
#include "support/LockProbe.h"

namespace velmora::bridgetest {

// Whether another thread than the caller finds the scan's tree lock taken:
// the tree builder changes shown nodes under it, so a node is read off the
// interface thread only while it is held, and the disks are read only
// while it is free (the interface thread waits on it).
inline bool ScanTreeLockHeld() {
    return velmora::test::HeldElsewhere(VKUITreeData::instance().Mutex());
}

// Whether the calling thread holds the scan's tree lock (glibc notes a
// mutex's owner): where copies run on several threads, another one may
// hold it at any moment, so only the owner tells.
inline bool ScanTreeLockHeldHere() {
    return VKUITreeData::instance().Mutex().native_handle()->__data.__owner ==
           static_cast<int>(::gettid());
}

// A scan result: the type index and where the data-recovery objects come
// from. Installed as the recovery's scan for its lifetime.
class ScanSourceDouble : public IRecoveryScanSource {
public:
    ScanSourceDouble() { VKUIRecovery::SetScanSource(this); }
    ~ScanSourceDouble() override {
        VKUIRecovery::instance().ReleaseDataRecovery();
        VKUIRecovery::SetScanSource(nullptr);
        ReleaseDataRecovery();
    }
    ScanSourceDouble(const ScanSourceDouble&) = delete;
    ScanSourceDouble& operator=(const ScanSourceDouble&) = delete;

    IRecoveryController* GetRecoveryController() override { return controller; }
    int IsDeepScan() override { return deep; }
    std::map<int, std::vector<IFileNode*>> GetTypeMap() override { return types; }
    IDataRecovery* GetFileNodeDataRecover(IFileNode* node) override {
        if (perRoot)
            return perRoot(node);
        return nullptr;
    }
    int GetCurrentScanRecoveryCnt() override { return recoveries; }
    void SetCurrentScanRecoveryCnt(int count) override { recoveries = count; }
    velmora::bridge::ScannedSet ScannedStorage() override { return scanned; }
    void ReleaseDataRecovery() override { ++released; }

    IRecoveryController* controller = nullptr;
    int deep = 0;
    std::map<int, std::vector<IFileNode*>> types;
    std::function<IDataRecovery*(IFileNode*)> perRoot;
    int recoveries = 0;
    velmora::bridge::ScannedSet scanned;
    int released = 0;
};

// Writes its tag to the path, reporting progress in two steps; a write hook
// may fail it as a full disk would. With `concurrent` set it copies on
// several threads at once, each its own selection, as the engine's objects
// do (the pass then keeps two files in flight).
class ScriptedRecovery : public IDataRecovery {
public:
    explicit ScriptedRecovery(std::string tag) : tag(std::move(tag)) {}
    VKRESULT Initialize(IFileSystemSearchController*, IStorageDevice*) override { return 0; }
    IFileReader* SetRecoverNode(IFileNode* node) override {
        const bool locked = ScanTreeLockHeldHere();
        std::lock_guard<std::mutex> hold(mutex_);
        selected_[std::this_thread::get_id()] = node;
        if (probeTreeLock && node != nullptr)
            lockedAtSelect.push_back(locked);
        return nullptr;
    }
    int CopiesConcurrently() const override { return concurrent; }
    VKRESULT RecoverTo(const char* path, IProgress* progress, int) override {
        if (path == nullptr)
            return Copy(nullptr, progress);
        velmora::recovery::Placement place = velmora::recovery::PlacementAt(path);
        if (place.Empty())
            place.path = path;
        return Copy(&place, progress);
    }
    // Made in the placement's held folder, under the next free number when
    // its name was taken meanwhile, as the engine makes it.
    VKRESULT RecoverToPlace(velmora::recovery::Placement& place, IProgress* progress,
                            int) override {
        return Copy(&place, progress);
    }
    int ReadSmallJPG(char*, unsigned) override { return 0; }
    void Release() override { ++releases; }

    std::string tag;
    // The paths as handed to the copies, and the nodes copied.
    std::vector<std::string> written;
    std::vector<IFileNode*> nodes;
    int failNext = 0;
    // The copy (counted from 0) that meets a full disk, once.
    int failAt = -1;
    int releases = 0;
    std::map<IFileNode*, VKRESULT> results;
    // Whether the copying thread held the scan's tree lock at each
    // selection and at each copy.
    bool probeTreeLock = false;
    std::vector<bool> lockedAtSelect, lockedAtCopy;
    int concurrent = 0;
    // Runs on the copying thread just before the file is made at the path
    // (someone may take the name then).
    std::function<void(const std::string&)> beforeMake;

private:
    VKRESULT Copy(velmora::recovery::Placement* place, IProgress* progress) {
        const bool locked = ScanTreeLockHeldHere();
        IFileNode* node = nullptr;
        bool fail = false;
        VKRESULT scriptedResult = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (probeTreeLock)
                lockedAtCopy.push_back(locked);
            node = selected_[std::this_thread::get_id()];
            written.push_back(place != nullptr ? place->path : "");
            nodes.push_back(node);
            if (failNext > 0) {
                --failNext;
                fail = true;
            } else if (static_cast<int>(written.size()) - 1 == failAt) {
                failAt = -1;
                fail = true;
            }
            const auto scripted = results.find(node);
            if (scripted != results.end())
                scriptedResult = scripted->second;
        }
        if (place == nullptr)
            return VK_ERROR(kModuleDataRecovery, kErrRecoveryNullArgument);
        _PROGRESS_INFO info{};
        info.state = PROGRESS_RUNNING;
        info.total = 250;
        info.done = 100;
        if (progress != nullptr)
            progress->UpdateProgress(&info);
        if (fail) {
            info.result = VK_ERROR(kModuleDataRecovery, kErrRecoveryWrite);
            if (progress != nullptr)
                progress->UpdateProgress(&info);
            return info.result;
        }
        // A scripted end for this node: an error the engine gives without a
        // file, or one it gives after writing the file (lost parts, dates).
        const auto error = static_cast<uint32_t>(scriptedResult);
        const bool leaves =
            error == 0 || error == kErrRecoveryIncomplete || error == kErrRecoveryTimes;
        if (!leaves)
            return scriptedResult;
        if (beforeMake)
            beforeMake(place->path);
        const int fd = place->Empty() ? -1 : velmora::recovery::OpenPlacedFile(*place);
        if (fd < 0)
            return VK_ERROR(kModuleDataRecovery, kErrRecoveryOpenTarget);
        velmora::recovery::WriteAllAt(fd, tag.data(), tag.size(), 0);
        ::close(fd);
        info.done = 250;
        if (progress != nullptr)
            progress->UpdateProgress(&info);
        if (error != 0) {
            info.result = scriptedResult;
            if (progress != nullptr)
                progress->UpdateProgress(&info);
            return scriptedResult;
        }
        return 0;
    }

    std::mutex mutex_;
    std::map<std::thread::id, IFileNode*> selected_;
};

// A controller that hands out the scripted objects by searcher type.
class ScriptedController : public IRecoveryController {
public:
    explicit ScriptedController(int type) : type_(type) {}
    _RECOVERY_CONTROLLER_TYPE thisType() override {
        return static_cast<_RECOVERY_CONTROLLER_TYPE>(type_);
    }
    int Initialize(IRecoveryFilter*) override { return 1; }
    VKRESULT StartDataRecovery(IStorageDevice*, IProgress*, IDrirectoryTree*) override { return 0; }
    IDataRecovery* GetDataRecovery(_tagSearcherType type) const override {
        auto it = byType.find(type);
        return it == byType.end() ? nullptr : it->second;
    }
    void Release() override {}

    std::map<int, IDataRecovery*> byType;

private:
    int type_;
};

// Waits for the recovery that runs to end, driving the test's main loop;
// `paused` runs each time it pauses. False when it has not ended within
// two minutes (its threads are then left as they are: joined, they would
// hold the test too).
inline bool WaitForRecoveryEnd(BridgeWorld& world, const std::function<void()>& paused = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (VKUIController::IsRecoveryRunning() != 0 && std::chrono::steady_clock::now() < until) {
        if (VKUIRecovery::instance().GetStatus() == VK_OP_PAUSED && paused)
            paused();
        world.poster->RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (VKUIController::IsRecoveryRunning() != 0)
        return false;
    velmora::bridge::JoinBackgroundThreads();
    world.poster->RunPending();
    return true;
}

// Recovers into `to` through the facade, as the windows start it, and
// waits for the end.
inline void RecoverInto(BridgeWorld& world, const std::string& to,
                        const std::function<void()>& paused = {}) {
    std::vector<OpNodePtr> roots;
    ASSERT_EQ(VKUIController::DoRecovery(&roots, to.c_str(), "DoRecovery"), 0);
    ASSERT_TRUE(WaitForRecoveryEnd(world, paused)) << "the recovery did not end";
}

}  // namespace velmora::bridgetest
