// Runs a quick or deep scan of a disk image through the scan controllers and
// prints what arrived and how fast, next to a plain sequential read of the
// same file in the same run. A tool for tests and measurements, not a user
// feature.
//
//   scan_driver [--deep | --quick] [--fs-type N] [--null-searcher]
//               [--sector-size N] [--rounds N] [--list FILE]
//               [--recover DIR [--deleted-only]] [--only TYPE[,TYPE...]]
//               [--shown-order] [--one-thread] [--unreadable OFFSET:LENGTH]
//               [--cold] [--stop-after N] [--hide-live] [--save FILE | --load FILE]
//               image
//
//   --deep           deep scan of the image as a whole disk (the default)
//   --quick          quick scan of the image as a volume whose record says
//                    file system N (--fs-type, default 10: none)
//   --null-searcher  the deep scan runs one searcher that does nothing, so
//                    the block walk itself is measured
//   --sector-size N  the device reports N-byte sectors (default 512)
//   --rounds N       scans (each after a plain read) to take the median of
//   --recover DIR    after the last scan, recovers every file the trees show
//                    into DIR through the controller's data-recovery objects
//                    (GetDataRecovery, SetRecoverNode, RecoverTo), laid out
//                    as the program lays out recovered files; a quick scan
//                    then shows live files as well as deleted ones. A
//                    relative DIR is taken from the working folder. A write
//                    that fails (a full destination) stops the recovery:
//                    the files after it are not tried, and the driver says
//                    so and exits with 1
//   --deleted-only   with --recover: a quick scan shows, and the driver
//                    recovers, only deleted files
//   --only TYPE[,TYPE...]  the deep scan runs only the searchers of these types
//                    (31 HFS+, 32 FAT, 33 exFAT, 34 signature, 35 NTFS, 37 APFS)
//   --shown-order    --list keeps the order in which the trees showed the
//                    nodes instead of sorting the lines
//   --one-thread     searchers that can look at blocks on a thread of their
//                    own (the signature search) look at them on the scan's
//                    thread instead, as a baseline for the threaded scan
//   --stop-after N   the deep scan is stopped after its walk has looked at N
//                    blocks, as the stop button stops it (what was found is
//                    built). The driver prints the files shown and the count
//                    the program would have shown at the walk's last step
//                    (the files shown then and the walk's "found"): the
//                    latter must never be above the former
//   --hide-live      the deep scan's filter shows deleted files only, as a
//                    quick scan's does (live files are found but not shown)
//   --cold           the image's pages leave the page cache before the plain
//                    read and before each scan, so that both read it from
//                    its disk (for a disk-bound comparison)
//   --unreadable OFFSET:LENGTH
//                    reads of the image that touch those bytes fail, as on a
//                    disk with bad sectors (the faulty raw I/O stand-in); the
//                    driver counts the bad-sector events the scan sends
//   --list FILE      after the last scan, writes the trees to FILE ("-":
//                    standard output), one line per node, sorted:
//                      TYPE <tab> PATH <tab> SIZE <tab> DELETED <tab> FIRST-RUN
//                    TYPE is the tree's searcher type; PATH is the node's
//                    place below the tree's root, folders ending in "/";
//                    DELETED is 1 or 0; FIRST-RUN is "start+length" of the
//                    node's first data run in its file system's units, or
//                    "-". Stable from run to run, so tests compare it with
//                    Sleuth Kit's fls (tools/compare_fls.py). A quick scan
//                    then shows live files as well as deleted ones. A path
//                    through more than 128 folders names the innermost 128
//                    after "<N folders #HASH>/" for the N outer ones (HASH
//                    tells apart different outer folders).
//   --save FILE      after the last scan, saves its result into FILE (a
//                    result file) and prints "save result N" (0: saved)
//   --load FILE      instead of scanning, replays the result file FILE over
//                    the image (opened as --quick or --deep say) and prints
//                    "load result N" (0: loaded); --list and --recover then
//                    work on the loaded trees
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DataRun.h"
#include "EngineFactories.h"
#include "EngineResultAdapters.h"
#include "FileNode.h"
#include "IRecoveryFilter.h"
#include "RecoveryControllers.h"
#include "RecoveryOutput.h"
#include "SearchInterfaces.h"
#include "StorageDevices.h"
#include "Utility/MessageCenter.h"
#include "platform/HeapPages.h"
#include "platform/RawIo.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A deep searcher that looks at nothing: with it alone the scan measures the
// walk and the read-ahead.
class NullSearcher : public ICompleteFileSystemSearchController {
public:
    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder*) override {}
    int GetSearchedPartitionInfo(CSearchedPartitionInfo**, int) override { return 0; }
    void SetDevice(IStorageDevice*) override {}
    void SetBlockSize(int) override {}
    void PreparetoSearch() override {}
    void AnalyzeBlock(long long, long long sectorCount) override {
        ++blocks;
        sectors += sectorCount;
    }
    static inline long long blocks = 0;
    static inline long long sectors = 0;
};

ICompleteFileSystemSearchController* MakeNullSearcher() {
    return new NullSearcher();
}

class CountingTree;

class DriverProgress : public IProgress {
public:
    void UpdateProgress(_PROGRESS_INFO* info) override;
    // A stop asked once the walk has looked at `stopAfter` blocks, as the
    // user's stop button asks it: what was found is still built.
    int Continued() override { return stopAfter < 0 || walkedBlocks < stopAfter ? 1 : 0; }
    int shouldBuild() override { return 1; }

    long long reports = 0;
    long long announcedBlocks = -1;
    long long walkedBlocks = 0;
    int lastState = -1;
    long long stopAfter = -1;
    // The count the program would show at each step of the walk: the files
    // shown so far and what the walk says a stop would still add.
    const CountingTree* tree = nullptr;
    long long countAtLastStep = 0;
    long long highestCount = 0;
};

class CountingTree : public IDrirectoryTree {
public:
    void ShowNodes(IFileNode** nodes, unsigned count, int lost) override {
        for (unsigned i = 0; i < count; ++i) {
            if (nodes[i] != nullptr)
                ++perType[nodes[i]->GetSearcheType()];
            if (nodes[i] != nullptr && nodes[i]->IsDirectory() == 0)
                ++files;
        }
        if (lost != 0)
            lostNodes += count;
        if (keepNodes)
            shown.insert(shown.end(), nodes, nodes + count);
    }
    void ShowFilesystemNode(IFilesystemNode* root) override {
        ++roots;
        rootNodes.push_back(root);
    }

    // With keepNodes, every node shown (they stay the controller's).
    bool keepNodes = false;
    std::vector<IFileNode*> shown;
    std::vector<IFilesystemNode*> rootNodes;
    std::map<int, long long> perType;
    long long lostNodes = 0;
    long long files = 0;
    int roots = 0;
};

void DriverProgress::UpdateProgress(_PROGRESS_INFO* info) {
    ++reports;
    if (info->state == PROGRESS_PREPARING) {
        announcedBlocks = info->total - 1;
    } else if (announcedBlocks >= 0 && info->state == PROGRESS_RUNNING) {
        ++walkedBlocks;
        countAtLastStep = (tree != nullptr ? tree->files : 0) + std::max<int64_t>(0, info->found);
        highestCount = std::max(highestCount, countAtLastStep);
    }
    lastState = info->state;
}

// Reads the whole file in 4 MiB pieces; the bytes read, or -1.
long long PlainRead(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<uint8_t> buffer(4u << 20);
    long long total = 0;
    uint64_t sink = 0;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        sink += buffer[0];
        total += n;
    }
    ::close(fd);
    // Keeps the loop from being judged useless.
    if (sink == 1)
        std::fputc(' ', stderr);
    return total;
}

// Asks the kernel to let go of the file's cached pages (written back first),
// so that the next read comes from the disk.
void DropFromPageCache(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Counts the bad-sector events the relay delivers, and those it dropped.
class BadSectorCounter final : public INotifyCenter {
public:
    void Notify(_MSG_EVENT* event) override {
        if (event == nullptr)
            return;
        if (event->type == kEventSectorReadFailed) {
            ++seen;
        } else if (event->type == kEventsDropped && event->length >= 8) {
            uint64_t n = 0;
            std::memcpy(&n, event->payload, sizeof n);
            dropped += static_cast<long long>(n);
        }
    }
    long long seen = 0;
    long long dropped = 0;
};

struct Options {
    bool quick = false;
    int fsType = FS_UNKNOWN;
    bool nullSearcher = false;
    int sectorSize = 512;
    int rounds = 3;
    const char* recoverTo = nullptr;
    const char* listTo = nullptr;
    bool shownOrder = false;
    bool deletedOnly = false;
    bool hideLive = false;
    bool cold = false;
    std::vector<int> only;
    long long unreadableOffset = -1;
    long long unreadableLength = 0;
    long long stopAfter = -1;
    const char* saveTo = nullptr;
    const char* loadFrom = nullptr;
    const char* image = nullptr;
    // The --recover folder made absolute (recoverTo points at it).
    std::string recoverFolder;
};

bool ParseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quick") {
            o->quick = true;
        } else if (a == "--deep") {
            o->quick = false;
        } else if (a == "--null-searcher") {
            o->nullSearcher = true;
        } else if (a == "--fs-type" && hasValue) {
            if (!ParseInt(argv[++i], 0, 10, &o->fsType))
                return false;
        } else if (a == "--sector-size" && hasValue) {
            if (!ParseInt(argv[++i], 512, 65536, &o->sectorSize) || o->sectorSize % 512 != 0)
                return false;
        } else if (a == "--rounds" && hasValue) {
            if (!ParseInt(argv[++i], 1, 100, &o->rounds))
                return false;
        } else if (a == "--recover" && hasValue) {
            o->recoverTo = argv[++i];
        } else if (a == "--list" && hasValue) {
            o->listTo = argv[++i];
        } else if (a == "--save" && hasValue) {
            o->saveTo = argv[++i];
        } else if (a == "--load" && hasValue) {
            o->loadFrom = argv[++i];
        } else if (a == "--deleted-only") {
            o->deletedOnly = true;
        } else if (a == "--hide-live") {
            o->hideLive = true;
        } else if (a == "--shown-order") {
            o->shownOrder = true;
        } else if (a == "--cold") {
            o->cold = true;
        } else if (a == "--stop-after" && hasValue) {
            int blocks = 0;
            if (!ParseInt(argv[++i], 0, 1 << 30, &blocks))
                return false;
            o->stopAfter = blocks;
        } else if (a == "--one-thread") {
            SetDeepScanSearcherThreads(false);
        } else if (a == "--only" && hasValue) {
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                int type = 0;
                if (!ParseInt(list.substr(at, comma - at).c_str(), 0, 63, &type))
                    return false;
                o->only.push_back(type);
                at = comma + 1;
            }
        } else if (a == "--unreadable" && hasValue) {
            const char* text = argv[++i];
            char* end = nullptr;
            o->unreadableOffset = std::strtoll(text, &end, 10);
            if (end == text || *end != ':' || o->unreadableOffset < 0)
                return false;
            const char* rest = end + 1;
            o->unreadableLength = std::strtoll(rest, &end, 10);
            if (end == rest || *end != '\0' || o->unreadableLength <= 0)
                return false;
        } else if (!a.empty() && a[0] != '-' && o->image == nullptr) {
            o->image = argv[i];
        } else {
            return false;
        }
    }
    if (o->recoverTo != nullptr) {
        // Recovered files are placed by absolute paths only: a relative
        // folder is taken from the working folder, as the shell meant it.
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::absolute(o->recoverTo, error);
        if (error || *o->recoverTo == '\0') {
            std::fprintf(stderr, "--recover %s: cannot make it an absolute path: %s\n",
                         o->recoverTo, error.message().c_str());
            return false;
        }
        o->recoverFolder = folder.lexically_normal().string();
        o->recoverTo = o->recoverFolder.c_str();
    }
    return o->image != nullptr && (!o->deletedOnly || o->recoverTo != nullptr) &&
           (o->saveTo == nullptr || o->loadFrom == nullptr);
}

// Opens the image read-only as a whole disk (deep) or as a volume with a
// record naming its file system (quick).
std::unique_ptr<IStorageDevice> OpenImage(const Options& o, long long fileBytes) {
    std::unique_ptr<IStorageDevice> device(o.quick ? CreateVolumeDevice(o.image)
                                                   : CreateDiskDevice(o.image));
    if (!device || device->Open(nullptr) == 0)
        return nullptr;
    const long long sectors = fileBytes / o.sectorSize;
    if (o.quick) {
        auto* record = new CCollectedVolumeDeviceInfoStruct{};
        record->fileSystemType = o.fsType;
        record->sectorSize = o.sectorSize;
        record->totalSectors = sectors;
        record->partitionNumber = -1;
        const char* slash = std::strrchr(o.image, '/');
        std::snprintf(record->volumeName, sizeof(record->volumeName), "%s",
                      slash != nullptr ? slash + 1 : o.image);
        device->SetPrivateData(CreateVolumeDeviceData(record));
    } else if (o.sectorSize != device->GetSectorSize()) {
        auto* record = new CCollectDiskDeviceInfoStruct{};
        record->flag = 1;
        record->sectorSize = o.sectorSize;
        record->totalSectors = sectors;
        device->SetPrivateData(CreateDiskDeviceData(record));
    }
    return device;
}

struct ScanFigures {
    VKRESULT result = 0;
    double seconds = 0;
    DriverProgress progress;
    CountingTree tree;
};

struct RecoveryFigures {
    long long files = 0;
    long long empty = 0;
    long long failed = 0;
    long long incomplete = 0;  // written with unreadable parts, reported as such
    // A write failed (a full destination): the recovery stopped there, and
    // these files were not tried.
    bool destinationFull = false;
    long long notTried = 0;
    std::vector<std::string> roots;
};

// A path in the listing names at most this many folders: a deeper one names
// its innermost ones after a mark for the rest, so that a line stays short
// however deep its tree goes (full paths of a chain 100,000 folders deep
// would fill ten gigabytes).
constexpr int64_t kListedFolders = 128;

// What the listing needs of a node's place, worked out once per node from
// its parent's: its depth below the tree's root (1: a child of the root),
// the root, and a hash of the names on the way down to it, which tells
// apart two places whose left-out folders differ.
struct ListedPlace {
    int64_t depth = -1;  // -1 while being worked out
    uint64_t hash = 0;
    IFileNode* top = nullptr;
};

uint64_t HashStep(uint64_t hash, const char* name) {
    uint64_t h = hash ^ 0x9E3779B97F4A7C15ull;
    for (const char* c = name != nullptr ? name : ""; *c != '\0'; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
    h = (h ^ '/') * 0x100000001B3ull;
    h ^= h >> 29;
    return h * 0xBF58476D1CE4E5B9ull;
}

// The place of `node`, with those of its ancestors that were not known yet:
// climbs to the nearest known one, then comes down again, so every node is
// worked out once whatever the order asked in. A parent chain that loops
// is cut where it comes back.
const ListedPlace& PlaceOfNode(IFileNode* node, std::unordered_map<IFileNode*, ListedPlace>& places,
                               std::vector<IFileNode*>& climb) {
    climb.clear();
    IFileNode* at = node;
    ListedPlace base;  // above the root
    while (at != nullptr) {
        auto found = places.find(at);
        if (found != places.end()) {
            if (found->second.depth >= 0)
                base = found->second;
            break;
        }
        places[at] = ListedPlace{};
        climb.push_back(at);
        at = at->GetParent();
    }
    for (auto it = climb.rbegin(); it != climb.rend(); ++it) {
        ListedPlace& place = places[*it];
        if (base.top == nullptr) {
            place.depth = 0;
            place.top = *it;
        } else {
            place.depth = base.depth + 1;
            place.top = base.top;
            place.hash = HashStep(base.hash, (*it)->GetFileName());
        }
        base = place;
    }
    return places[node];
}

// The listing of --list: one line per node shown, sorted unless `inOrder`.
// Costs time linear in the nodes, whatever the depth of their trees.
bool WriteListing(const char* to, const std::vector<IFileNode*>& shown, bool inOrder) {
    std::vector<std::string> lines;
    lines.reserve(shown.size());
    std::unordered_map<IFileNode*, ListedPlace> places;
    std::vector<IFileNode*> climb;
    std::vector<const char*> folders;
    for (IFileNode* node : shown) {
        if (node == nullptr || node->GetParent() == nullptr)
            continue;
        const ListedPlace place = PlaceOfNode(node, places, climb);
        if (place.depth < 1)
            continue;  // a root, or where a loop of parents was cut
        // Its folders below the root, innermost first, at most kListedFolders.
        const int64_t inFolders = place.depth - 1;
        const int64_t named = std::min(inFolders, kListedFolders);
        folders.clear();
        IFileNode* p = node->GetParent();
        for (int64_t i = 0; i < named; ++i, p = p->GetParent())
            folders.push_back(p->GetFileName() ? p->GetFileName() : "");
        std::string path;
        if (inFolders > named) {
            // `p` is now the innermost folder left out.
            char mark[64];
            std::snprintf(mark, sizeof mark, "<%lld folders #%016llx>/",
                          static_cast<long long>(inFolders - named),
                          static_cast<unsigned long long>(places[p].hash));
            path = mark;
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            path += *it;
            path += '/';
        }
        path += node->GetFileName() ? node->GetFileName() : "";
        if (node->IsDirectory())
            path += "/";
        std::string run = "-";
        if (auto* fileNode = dynamic_cast<CFileNode*>(node);
            fileNode && fileNode->GetDataRunList()) {
            if (const DataRun* first = fileNode->GetDataRunList()->GetFirst())
                run = std::to_string(first->start) + "+" + std::to_string(first->length);
        }
        lines.push_back(std::to_string(place.top->GetSearcheType()) + "\t" + path + "\t" +
                        std::to_string(node->IsDirectory() ? 0 : node->GetFileSize()) + "\t" +
                        (node->IsDeleted() ? "1" : "0") + "\t" + run);
    }
    if (!inOrder)
        std::sort(lines.begin(), lines.end());
    FILE* out = std::strcmp(to, "-") == 0 ? stdout : std::fopen(to, "w");
    if (out == nullptr)
        return false;
    for (const std::string& line : lines)
        std::fprintf(out, "%s\n", line.c_str());
    const bool ok = std::ferror(out) == 0;
    if (out != stdout)
        return std::fclose(out) == 0 && ok;
    std::fflush(out);
    return ok;
}

// One shown file of the driver's recovery, placed in the list's order.
struct PlacedFile {
    IDataRecovery* recovery = nullptr;
    IFileNode* node = nullptr;
    // Its folder held and its name; the copy takes the next free number
    // there when something took the name meanwhile.
    velmora::recovery::Placement place;
    bool readable = false;
    bool notTried = false;
    VKRESULT result = 0;
};

// Once a write failed (the destination is full), no further file is tried:
// the rest would fail alike, or fill what little room a removal freed.
void CopyPlacedFile(PlacedFile& file, std::atomic<bool>& full) {
    if (full.load()) {
        file.notTried = true;
        return;
    }
    IFileReader* reader = file.recovery->SetRecoverNode(file.node);
    if (reader == nullptr)
        return;
    reader->Release();
    file.readable = true;
    file.result = file.recovery->RecoverToPlace(file.place, nullptr, 0);
    if (ResultIs(file.result, kModuleDataRecovery, kErrRecoveryWrite))
        full = true;
}

// Copies the placed files as the program's recovery pass does: through
// objects that copy concurrently, kRecoveryFilesInFlight files at once,
// each whole on one thread and taken in order; any other file on this
// thread once the files before it are written.
void CopyPlacedFiles(std::vector<PlacedFile>& files, std::atomic<bool>& full) {
    size_t begin = 0;
    while (begin < files.size()) {
        size_t end = begin;
        while (end < files.size() && files[end].recovery->CopiesConcurrently() != 0)
            ++end;
        std::atomic<size_t> next{begin};
        const auto copier = [&] {
            std::vector<IDataRecovery*> used;
            for (size_t i = next++; i < end; i = next++) {
                if (std::find(used.begin(), used.end(), files[i].recovery) == used.end())
                    used.push_back(files[i].recovery);
                CopyPlacedFile(files[i], full);
            }
            // What the objects keep for this thread is let go with it.
            for (IDataRecovery* recovery : used)
                recovery->SetRecoverNode(nullptr);
        };
        std::vector<std::thread> copiers;
        const size_t threads =
            std::min<size_t>(velmora::recovery::kRecoveryFilesInFlight, end - begin);
        for (size_t t = 1; t < threads; ++t)
            copiers.emplace_back(copier);
        copier();
        for (std::thread& thread : copiers)
            thread.join();
        if (end < files.size())
            CopyPlacedFile(files[end++], full);
        begin = end;
    }
}

// Recovers the files shown, per searcher type, as the recovery operation of
// the program does; folders are made as their files need them.
RecoveryFigures RecoverShown(const Options& o, IRecoveryController* controller,
                             const std::vector<IFileNode*>& shown) {
    if (controller == nullptr) {
        RecoveryFigures none;
        none.failed = 1;
        return none;
    }
    RecoveryFigures r;
    // Each folder dated once, after its last file.
    const velmora::recovery::FolderDatesAtEnd folderDates;
    velmora::recovery::RecoveryPathBuilder paths(o.recoverTo);
    std::map<int, IDataRecovery*> recoveries;
    // Placed ahead of their copies a batch at a time (a name handed out
    // stays taken until then), counted in the list's order.
    constexpr size_t kBatch = 1024;
    std::vector<PlacedFile> batch;
    std::atomic<bool> full{false};
    // Each placement holds its folders open: a batch of files in many
    // folders is copied before it holds more than a few hundred.
    constexpr size_t kBatchFolders = 48;
    std::set<int> batchFolders;
    const auto copyBatch = [&] {
        CopyPlacedFiles(batch, full);
        for (const PlacedFile& file : batch) {
            if (file.notTried) {
                ++r.notTried;
            } else if (!file.readable) {
                ++r.failed;
            } else if (ResultIs(file.result, kModuleDataRecovery, kErrRecoveryIncomplete)) {
                std::fprintf(stderr, "recovery of %s incomplete\n", file.place.path.c_str());
                ++r.incomplete;
            } else if (ResultFailed(file.result)) {
                std::fprintf(stderr, "recovery of %s failed\n", file.place.path.c_str());
                ++r.failed;
            } else {
                ++(file.node->GetFileSize() == 0 ? r.empty : r.files);
            }
        }
        batch.clear();
        batchFolders.clear();
    };
    for (IFileNode* node : shown) {
        if (node == nullptr || node->IsDirectory() || (o.deletedOnly && !node->IsDeleted()))
            continue;
        if (full.load()) {
            ++r.notTried;
            continue;
        }
        // Nodes that do not name their searcher (APFS) belong to the tree
        // they sit in, as for the program's recovery.
        int type = node->GetSearcheType();
        if (type == SEARCHER_NONE) {
            IFileNode* top = node;
            for (long long steps = 0; top->GetParent() != nullptr && steps < (1ll << 26); ++steps)
                top = top->GetParent();
            type = top->GetSearcheType();
        }
        // Both signature-search trees are served by the one signature searcher.
        const int asked = type == SEARCHER_RAW_LABEL ? SEARCHER_RAW : type;
        auto it = recoveries.find(type);
        if (it == recoveries.end())
            it = recoveries
                     .emplace(type,
                              controller->GetDataRecovery(static_cast<_tagSearcherType>(asked)))
                     .first;
        velmora::recovery::Placement place =
            paths.PlacementFor(velmora::recovery::RecoveryPathBuilder::PlaceOf(node));
        if (place.Empty() || it->second == nullptr) {
            ++r.failed;
            continue;
        }
        batchFolders.insert(velmora::recovery::PlacedFolderOf(place));
        batch.push_back({it->second, node, std::move(place)});
        if (batch.size() == kBatch || batchFolders.size() >= kBatchFolders)
            copyBatch();
    }
    copyBatch();
    r.destinationFull = full.load();
    for (auto& [type, recovery] : recoveries) {
        if (recovery != nullptr)
            recovery->Release();
        const std::string root = paths.RootFor(static_cast<_tagSearcherType>(type));
        if (!root.empty())
            r.roots.push_back(root);
    }
    return r;
}

// The recovery's figures; false when it did not recover everything.
bool ReportRecovery(const Options& o, const RecoveryFigures& recovered) {
    std::printf("recovered %lld files and %lld empty ones, %lld failed\n", recovered.files,
                recovered.empty, recovered.failed);
    if (recovered.incomplete != 0)
        std::printf("recovered incomplete (unreadable parts) %lld\n", recovered.incomplete);
    if (recovered.destinationFull) {
        std::printf(
            "recovery stopped: the destination %s is full or cannot be written; "
            "%lld files not tried\n",
            o.recoverTo, recovered.notTried);
    }
    return recovered.failed == 0 && !recovered.destinationFull;
}

// A quick scan shows only deleted files unless live ones are to be listed,
// saved or recovered too.
IRecoveryFilter* SetUpFilter(const Options& o) {
    IRecoveryFilter* filter = CreateFilter();
    const bool showLive =
        !o.hideLive &&
        (!o.quick || ((o.recoverTo != nullptr || o.listTo != nullptr || o.saveTo != nullptr) &&
                      !o.deletedOnly));
    filter->SetScanType(showLive ? SCAN_COMPLETE : SCAN_QUICK);
    filter->SetFilterTypes(CATEGORY_ALL);
    return filter;
}

// Lists and recovers what the trees show, as after a scan; false when the
// listing could not be written.
bool ListAndRecover(const Options& o, IRecoveryController* controller, CountingTree& tree,
                    RecoveryFigures* recovered) {
    bool listed = true;
    // The figures stay out of a listing written to standard output.
    FILE* figures = o.listTo != nullptr && std::strcmp(o.listTo, "-") == 0 ? stderr : stdout;
    if (o.listTo != nullptr) {
        auto start = std::chrono::steady_clock::now();
        if (!WriteListing(o.listTo, tree.shown, o.shownOrder)) {
            std::fprintf(stderr, "%s: cannot write the listing\n", o.listTo);
            listed = false;
        }
        std::fprintf(figures, "listing written in %.3f s\n", Seconds(start));
    }
    if (o.recoverTo != nullptr) {
        auto start = std::chrono::steady_clock::now();
        *recovered = RecoverShown(o, controller, tree.shown);
        std::fprintf(figures, "recovery took %.3f s\n", Seconds(start));
    }
    return listed;
}

// One scan; `after` runs while the controller and its trees still exist.
ScanFigures RunScan(const Options& o, IStorageDevice* device,
                    const std::function<void(IRecoveryController*, CountingTree&)>& after = {}) {
    ScanFigures f;
    IRecoveryController* controller = CreateRecoveryController(
        o.quick ? RECOVERY_CONTROLLER_DELETED : RECOVERY_CONTROLLER_PARTITION);
    controller->Initialize(SetUpFilter(o));
    f.tree.keepNodes = static_cast<bool>(after);
    f.progress.tree = &f.tree;
    f.progress.stopAfter = o.quick ? -1 : o.stopAfter;
    auto start = std::chrono::steady_clock::now();
    f.result = controller->StartDataRecovery(device, &f.progress, &f.tree);
    f.seconds = Seconds(start);
    if (after)
        after(controller, f.tree);
    controller->Release();
    return f;
}

// The scanned device in the catalogue of the driver's one image: disk 0,
// and its volume 0 for a quick scan.
SaveRestoreResult::CatalogueEntry ImageEntry(const Options& o, IStorageDevice* device) {
    SaveRestoreResult::DiskVolumeRecord r =
        SaveRestoreResult::DeviceRecordOf(device, 0, o.quick ? 0 : -1);
    SaveRestoreResult::CatalogueEntry e;
    e.diskIndex = r.diskIndex;
    e.volumeIndex = r.volumeIndex;
    e.name = r.name;
    e.fileSystem = r.fileSystem;
    e.size = r.size;
    return e;
}

// What the driver's image file says of itself: the disk identity its
// results record, so that an image whose start names nothing loads too.
SaveRestoreResult::DiskIdentity ImageIdentity(const Options& o) {
    struct stat st {};
    if (o.image == nullptr || ::stat(o.image, &st) != 0)
        return {};
    return {SaveRestoreResult::ImageFileTag(st)};
}

bool SaveResult(const Options& o, IStorageDevice* device, IRecoveryController* controller,
                CountingTree& tree) {
    SaveRestoreResult::ScanKindRecord kind;
    kind.controllerType = o.quick ? 0 : 2;
    kind.deep = o.quick ? 0 : 1;
    SaveRestoreResult::ControllerResultSource source(
        controller, kind, SaveRestoreResult::DeviceRecordOf(device, 0, o.quick ? 0 : -1),
        tree.rootNodes);
    source.SetScannedDevice(device);
    source.SetScannedDiskIdentity(ImageIdentity(o));
    auto start = std::chrono::steady_clock::now();
    const int code = SaveRestoreResult::Static_SaveScanResult(o.saveTo, nullptr, &source);
    std::printf("save result %d (%.3f s)\n", code, Seconds(start));
    return code == 0;
}

// Replays a result file instead of scanning, then lists and recovers.
int LoadResult(const Options& o, IStorageDevice* device) {
    SetUpFilter(o);
    SaveRestoreResult::SingleDeviceCatalogue catalogue(device, ImageEntry(o, device));
    catalogue.SetDiskIdentity(ImageIdentity(o));
    CountingTree tree;
    tree.keepNodes = true;
    DriverProgress progress;
    SaveRestoreResult::EngineReplayRunner runner(&tree, &progress);
    auto start = std::chrono::steady_clock::now();
    const int code =
        SaveRestoreResult::Static_RestoreScanResult(o.loadFrom, nullptr, "", &catalogue, &runner);
    std::printf("load result %d (%.3f s)\n", code, Seconds(start));
    std::printf("trees %d, lost-folder nodes %lld\n", tree.roots, tree.lostNodes);
    for (const auto& [type, count] : tree.perType)
        std::printf("nodes of searcher %d: %lld\n", type, count);
    RecoveryFigures recovered;
    const bool listed = ListAndRecover(o, runner.Controller(), tree, &recovered);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident set %ld KiB\n", usage.ru_maxrss);
    const bool whole = o.recoverTo == nullptr || ReportRecovery(o, recovered);
    return code == 0 && listed && whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::StartWithHugePageHeap(argv);
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(
            stderr,
            "usage: %s [--deep | --quick] [--fs-type N] [--null-searcher] [--sector-size N] "
            "[--rounds N] [--list FILE] [--recover DIR [--deleted-only]] [--only TYPE[,TYPE...]] "
            "[--unreadable OFFSET:LENGTH] [--cold] [--stop-after N] [--hide-live] "
            "[--save FILE | --load FILE] "
            "image\n",
            argv[0]);
        return 2;
    }
    struct stat st {};
    if (::stat(o.image, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: not a readable image file\n", o.image);
        return 1;
    }

    InstallEngineFactories();
    if (o.nullSearcher) {
        // Only a searcher that looks at nothing: the walk and the cache alone.
        std::vector<SearcherRow> rows = vk::InstalledSearcherRows();
        for (SearcherRow& r : rows)
            r.createDeepSearcher = nullptr;
        SearcherRow null;
        null.name = "null searcher";
        null.createDeepSearcher = &MakeNullSearcher;
        rows.push_back(null);
        vk::InstallSearcherRows(rows);
    }
    if (!o.only.empty()) {
        // The deep scan runs only the searchers of those types.
        std::vector<SearcherRow> rows = vk::InstalledSearcherRows();
        for (SearcherRow& r : rows) {
            if (std::find(o.only.begin(), o.only.end(), r.type) == o.only.end())
                r.createDeepSearcher = nullptr;
        }
        vk::InstallSearcherRows(rows);
    }

    // Bad sectors come from the raw I/O beneath every device; the relay's
    // events are counted as the interface would receive them.
    velmora::platform::FaultyRawIo faulty;
    std::unique_ptr<velmora::platform::ScopedRawIo> faultyScope;
    BadSectorCounter badSectors;
    CMessageCenter* relay = CMessageCenter::Instance();
    constexpr int kCounterKey = 29;
    if (o.unreadableOffset >= 0) {
        faulty.FailRange(o.unreadableOffset, o.unreadableLength);
        faultyScope = std::make_unique<velmora::platform::ScopedRawIo>(&faulty);
        relay->SetDeliveryInterval(std::chrono::milliseconds(1));
        relay->RegisterNotifyCenter(kCounterKey, &badSectors);
        relay->StartReceiveMessage();
    }

    std::unique_ptr<IStorageDevice> device = OpenImage(o, static_cast<long long>(st.st_size));
    if (!device) {
        std::fprintf(stderr, "%s: cannot open\n", o.image);
        return 1;
    }
    const long long deviceBytes = device->GetTotalSectors() * device->GetSectorSize();
    std::printf("image %s: %lld bytes, %lld sectors of %d bytes, %s scan%s\n", o.image,
                static_cast<long long>(st.st_size), device->GetTotalSectors(),
                device->GetSectorSize(), o.quick ? "quick" : "deep",
                o.nullSearcher ? " (null searcher)" : "");

    std::vector<double> plainRates;
    std::vector<double> scanRates;
    // The scan without the tree builder's pause for the interface: one
    // second after it hands over each tree's root.
    std::vector<double> bareRates;
    int pauses = 0;
    ScanFigures last;
    RecoveryFigures recovered;
    bool listFailed = false;
    bool saveFailed = false;
    if (o.loadFrom != nullptr)
        return LoadResult(o, device.get());
    for (int round = 0; round < o.rounds; ++round) {
        if (o.cold)
            DropFromPageCache(o.image);
        auto start = std::chrono::steady_clock::now();
        const long long plainBytes = PlainRead(o.image);
        const double plainSeconds = Seconds(start);
        if (plainBytes < 0) {
            std::fprintf(stderr, "%s: plain read failed\n", o.image);
            return 1;
        }
        NullSearcher::blocks = NullSearcher::sectors = 0;
        if (o.cold)
            DropFromPageCache(o.image);
        if ((o.recoverTo != nullptr || o.listTo != nullptr || o.saveTo != nullptr) &&
            round + 1 == o.rounds) {
            last =
                RunScan(o, device.get(), [&](IRecoveryController* controller, CountingTree& tree) {
                    if (o.saveTo != nullptr)
                        saveFailed = !SaveResult(o, device.get(), controller, tree);
                    if (!ListAndRecover(o, controller, tree, &recovered))
                        listFailed = true;
                });
        } else {
            last = RunScan(o, device.get());
        }
        const double plainRate = plainBytes / 1e6 / std::max(plainSeconds, 1e-9);
        plainRates.push_back(plainRate);
        if (ResultFailed(last.result)) {
            // A scan that ended before its walk says nothing about speed.
            std::printf("round %d: plain read %.3f s %.1f MB/s, scan failed after %.3f s\n",
                        round + 1, plainSeconds, plainRate, last.seconds);
            continue;
        }
        const double scanRate = deviceBytes / 1e6 / std::max(last.seconds, 1e-9);
        scanRates.push_back(scanRate);
        pauses = last.tree.roots;
        bareRates.push_back(deviceBytes / 1e6 / std::max(last.seconds - pauses, 1e-9));
        std::printf("round %d: plain read %.3f s %.1f MB/s, scan %.3f s %.1f MB/s\n", round + 1,
                    plainSeconds, plainRate, last.seconds, scanRate);
    }

    std::printf("result 0x%016" PRIx64 "%s\n", static_cast<uint64_t>(last.result),
                ResultFailed(last.result) ? " (failed)" : "");
    std::printf("blocks announced %lld, walked %lld, progress reports %lld, last state %d\n",
                last.progress.announcedBlocks, last.progress.walkedBlocks, last.progress.reports,
                last.progress.lastState);
    if (o.nullSearcher) {
        std::printf("null searcher offered %lld blocks, %lld sectors (device %lld)\n",
                    NullSearcher::blocks, NullSearcher::sectors, device->GetTotalSectors());
    }
    std::printf("trees %d, lost-folder nodes %lld\n", last.tree.roots, last.tree.lostNodes);
    for (const auto& [type, count] : last.tree.perType)
        std::printf("nodes of searcher %d: %lld\n", type, count);
    std::printf("files shown %lld; found count at the walk's last step %lld, highest %lld\n",
                last.tree.files, last.progress.countAtLastStep, last.progress.highestCount);
    const double plain = Median(plainRates);
    const double scan = Median(scanRates);
    if (scanRates.empty()) {
        std::printf("median: plain read %.1f MB/s, no scan completed\n", plain);
    } else {
        std::printf("median: plain read %.1f MB/s, scan %.1f MB/s, scan/plain %.0f%%\n", plain,
                    scan, plain > 0 ? 100.0 * scan / plain : 0.0);
        const double bare = Median(bareRates);
        std::printf(
            "median without the builder's pauses (%d s): scan %.1f MB/s, scan/plain "
            "%.0f%%\n",
            pauses, bare, plain > 0 ? 100.0 * bare / plain : 0.0);
    }
    if (o.unreadableOffset >= 0) {
        // Lets the relay hand over what is queued before it stops.
        for (int i = 0; i < 5000 && relay->QueuedCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        relay->StopReceiveMessage();
        relay->UnregisterNotifyCenter(kCounterKey);
        std::printf("bad-sector events %lld, dropped %lld\n", badSectors.seen, badSectors.dropped);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident set %ld KiB\n", usage.ru_maxrss);
    if (o.recoverTo != nullptr) {
        const bool whole = ReportRecovery(o, recovered);
        // The folder that mirrors each tree: the numbered folder holds one
        // folder named after the volume.
        for (const std::string& root : recovered.roots) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
                if (entry.is_directory())
                    std::printf("recovered tree: %s\n", entry.path().c_str());
            }
        }
        if (!whole)
            return 1;
    }
    if (listFailed || saveFailed)
        return 1;
    return ResultFailed(last.result) ? 1 : 0;
}
