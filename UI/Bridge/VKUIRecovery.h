// The recovery operation: copies the files the user ticked out of the
// scanned device into the destination folder. The engine's data-recovery
// objects do the reading and writing; this operation picks the object of
// each file's searcher, keeps the totals the recovery window shows and
// pauses itself when the destination cannot be written.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OutputDestination.h"
#include "RecoveryInterfaces.h"
#include "RecoveryOutput.h"
#include "SearchInterfaces.h"
#include "VKUIOperation.h"

// What the recovery needs of the scan operation. The scan operation
// implements it; tests hand in a scan of their own.
class IRecoveryScanSource {
public:
    virtual ~IRecoveryScanSource() = default;
    // The controller of the current result (borrowed), or null.
    virtual IRecoveryController* GetRecoveryController() = 0;
    virtual int IsDeepScan() = 0;
    // The result's nodes by file type, each type's nodes in their order.
    virtual std::map<int, std::vector<IFileNode*>> GetTypeMap() = 0;
    // The data-recovery object a quick scan keeps for the node's root
    // (borrowed), or null.
    virtual IDataRecovery* GetFileNodeDataRecover(IFileNode* node) = 0;
    virtual int GetCurrentScanRecoveryCnt() = 0;
    virtual void SetCurrentScanRecoveryCnt(int count) = 0;
    // What the scanned storage reads: the device numbers (as stat reports
    // them) of a whole disk and each of its volumes, else of the volume; the
    // image file of a disk image (which has no device number).
    virtual velmora::bridge::ScannedSet ScannedStorage() = 0;
    // Releases the data-recovery objects the scan keeps.
    virtual void ReleaseDataRecovery() = 0;
    // Keeps the scanned device open and alive while the holder lives (null
    // when the scan's devices need no holding); every reader of found files
    // holds it.
    virtual std::shared_ptr<void> HoldScannedDevice() { return nullptr; }
    // False when the result is a loaded one and the disk it was bound to
    // is no longer there (another disk of its name and size took its
    // place); reads the device, which the caller holds.
    virtual bool ScannedDiskUnchanged() { return true; }
};

class VKUIRecovery : public VKUIOperation {
public:
    static VKUIRecovery& instance();
    ~VKUIRecovery() override;

    // The scan the recovery works on (null: none); borrowed.
    static void SetScanSource(IRecoveryScanSource* source);
    static IRecoveryScanSource* ScanSource();
    // The scan's tree lock, held by every thread but the scan's own while
    // it reads a shown node off the interface thread (its runs, name, size,
    // parents): the tree builder changes shown nodes under it (a copy hands
    // its runs over, a folder gains children). Held only to copy what is
    // needed, never across a read of a disk, and taken before the recovery
    // objects' own locks (order: tree lock, then the data-recovery object's
    // lock; never a bridge operation's lock or m_recoveriesLock inside it).
    static std::unique_lock<std::mutex> LockScanTree();

    // The pass over the shown and ticked files; the last engine result.
    // Through objects that copy concurrently (IDataRecovery::
    // CopiesConcurrently) several files are in flight at once, each copied
    // on a thread of a small pool, while the pass places the next ones: the
    // names are chosen, the progress posted and the counts kept in the
    // order of the list, as when each file is written before the next.
    uint64_t DoRecovery();
    // How many files a pass keeps in flight (1: one after another); for
    // comparisons.
    static void SetFilesInFlight(int files);
    // As the engine's other recoveries (kRecoveryFilesInFlight).
    static constexpr int kFilesInFlightByDefault = velmora::recovery::kRecoveryFilesInFlight;
    static int FilesInFlight();
    // For comparisons: `watcher` sees each progress post of a file as the
    // windows see it, in the pass's order, on the thread that posts it
    // (null: none). Set while no pass runs.
    static void WatchShownProgress(std::function<void(const _PROGRESS_INFO&)> watcher);
    void UpdateProgress(_PROGRESS_INFO* info) override;
    void ResetParam();
    void InitDataRecoveryController();
    void ReleaseDataRecovery();
    // The scan is about to release its controllers (a new scan or a load):
    // the objects made by them go first, and the next use takes the new
    // controller.
    void ForgetScanController();
    int CheckWhetherNeedReset();
    IDataRecovery* GetDataRecoveryByType(_tagSearcherType type);

    void SetRecoveryPath(const char* path);
    std::string GetRecoveryPath();
    void SetRecoveryTotalSize(uint64_t size);
    void SetRecoveryTotalFilesCnt(uint64_t count);
    uint64_t GetRecoveriedFileSize();
    uint64_t GetRecoveriedFilesCnt();
    IFileNode* GetCurrentRecoveryNode();

    void SetCreateDirIndex(_tagSearcherType type, int number);
    int GetCreateDirIndex(_tagSearcherType type);
    void ClearCreateDirIndex();
    // Changes whenever the numbers are cleared: a new pass, new folders.
    unsigned FolderGeneration() const { return m_folderGeneration.load(); }

    // 1 when the path lies on the scanned device or a device stacked on it
    // (a folder not made yet: its nearest existing parent).
    int RecoveryPathIsSameDevice(const char* path);
    // The destination `path` checked once, as the invoking user and against
    // the scanned devices.
    velmora::bridge::OutputDestination CheckDestination(const char* path);
    // The check every file of the next passes takes while it is open (a
    // destination on a FUSE mount, OutputDestination::fileCheck); null for
    // none. Set while no pass runs.
    void SetDestinationFileCheck(std::shared_ptr<velmora::bridge::DestinationFileCheck> check);
    // Why the last pass stopped at a file its destination refused (it
    // would have landed on the scanned data, or that could no longer be
    // told); kNone when none was refused. The files not written from there
    // on are counted among those refused.
    velmora::bridge::OutputProblem GetDestinationProblem() const;
    // Also 0 once the pass has reached a file its destination refused.
    int Continued() override;

    // Ticked files the pass did not write: a name that could not be placed
    // below the destination, nothing that could read them, or a copy the
    // destination or the reader refused (a stop by the user is not one).
    // They are not among the files written, and the end window says how
    // many there were.
    uint64_t GetRefusedFilesCnt();
    // The file in the destination that lists the files of the last pass
    // that were not written, one path of the scan's tree a line; "" when
    // there were none or the list could not be written. Written when the
    // pass ends, before the recovery reports that it ended.
    std::string GetRefusedListPath();
    // The list's name in the destination (numbered when one exists).
    static constexpr const char* kRefusedListName = "Velmora - files not recovered.txt";

private:
    VKUIRecovery();
    // Writes one node; the engine's result.
    VKRESULT RecoverNode(IDataRecovery* recovery, IFileNode* node);
    // The counts after a copy's end that leaves no need to write it again.
    void CountCopyEnd(IFileNode* node, VKRESULT result);
    // A file in flight and the threads that copy them.
    struct Copy;
    class Copiers;
    // Places the node (its path chosen now, in the pass's order) for a
    // copier.
    std::shared_ptr<Copy> PlaceCopy(IDataRecovery* recovery, IFileNode* node);
    // Waits for the copy, in the pass's order, posting its progress and
    // keeping its counts as RecoverNode would; the engine's result. A copy
    // that met a full destination calls `makeRoom` (which takes back the
    // files placed after it) before it is written again.
    VKRESULT SettleCopy(Copy& copy, const std::function<void()>& makeRoom);
    // Takes back a copy the pass did not reach before the user stopped:
    // not counted, not listed, its file gone (its folders go at the end).
    void TakeBackCopy(Copy& copy);
    // Keeps the tree path of a ticked file that was not written (for the
    // list of them), and counts it as refused unless the user stopped it.
    void NoteRefused(IFileNode* node, bool refused = true);
    // The data-recovery object that writes the node, or null.
    IDataRecovery* RecoveryFor(IRecoveryScanSource* scan, IFileNode* node);
    // Writes the list of the files not written into the destination.
    void WriteRefusedList();
    // The check a placement of the pass gives its file (empty for none).
    std::function<bool(int)> FileCheck();

    // Guards the controller and the objects made from it: the picture
    // loaders prepare and use them while a recovery may run. The objects
    // stay until the controller goes (a new scan or a load), so a loader
    // never holds one that was released.
    mutable std::recursive_mutex m_recoveriesLock;
    IRecoveryController* m_controller = nullptr;
    // The controller the objects in m_recoveries were made by.
    IRecoveryController* m_recoveriesFrom = nullptr;
    std::string m_destination;
    std::atomic<uint64_t> m_totalSize{0};
    std::atomic<uint64_t> m_totalFiles{0};
    std::atomic<uint64_t> m_recoveredSize{0};
    // Written by the worker only; the windows read the atomics above.
    uint64_t m_lastDone = 0;
    // Set when a full destination paused the current file's copy: the
    // user may resume before the copy has returned, so the status alone
    // cannot tell afterwards that it paused.
    std::atomic<bool> m_pausedForRoom{false};
    std::map<int, IDataRecovery*> m_recoveries;
    std::map<int, int> m_folderNumbers;
    std::atomic<unsigned> m_folderGeneration{0};
    // The folders each placement of the pass made (outermost first), in the
    // order made; the pass's thread only. Those left empty go at its end.
    std::vector<std::pair<_tagSearcherType, std::vector<std::string>>> m_madeFolders;
    std::atomic<IFileNode*> m_currentNode{nullptr};
    // The name of the file being written, for the log (under m_lock).
    std::string m_currentName;
    std::shared_ptr<velmora::bridge::DestinationFileCheck> m_fileCheck;
    // The first refusal of a file by its destination's check (any thread),
    // and whether the pass has reached a refused file and stops there.
    std::atomic<int> m_destinationProblem{0};
    std::atomic<bool> m_destinationStopped{false};
    std::atomic<uint64_t> m_recoveredFiles{0};
    std::atomic<uint64_t> m_refusedFiles{0};
    // Under m_lock.
    std::vector<std::string> m_refusedPaths;
    std::string m_refusedList;
    int m_deepPrepared = 0;
};
