// Deep scans of APFS images by the APFS searcher alone, fed the surface in
// 4 MiB ranges as the complete controller feeds it, with the real tree
// builder; recovery of what it shows into a folder at the shown paths.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "APFSDeepScan.h"
#include "FileNode.h"
#include "IRecoveryFilter.h"
#include "IStorageDevice.h"
#include "RecoveryInterfaces.h"
#include "SearchInterfaces.h"
#include "StorageDevices.h"
#include "support/TestSupport.h"

namespace velmora::apfstest {

// Builds a slash path by walking up the parents and prepending "/name" for each node that has a
// parent, so the root itself adds nothing. A null file name adds an empty segment, and the walk
// stops after 4096 steps. Example: root, volume folder, "a", "b.txt" gives "/a/b.txt".
inline std::string NodePath(IFileNode* node) {
    std::string path;
    int steps = 0;
    // A deep scan's volume folder is left out: paths are the volume's own.
    for (IFileNode* n = node; n && n->GetParent() && steps < 4096; n = n->GetParent(), ++steps) {
        if (n->GetCurrentNodeID() != kVolumeFolderNodeId)
            path = "/" + std::string(n->GetFileName() ? n->GetFileName() : "") + path;
    }
    return path;
}

// "start:length,..." of a node's runs.
inline std::string RunsText(IFileNode* node) {
    // Nodes that are not CFileNode, and files without a run list, give an empty string.
    auto* file = dynamic_cast<CFileNode*>(node);
    IDataRunList* list = file ? file->GetDataRunList() : nullptr;
    std::string out;
    if (!list)
        return out;
    // The list keeps its own cursor for GetFirst/GetNext, so this loop restarts it. Any negative
    // start prints as -1: a run at -5 of length 4 reads "-1:4".
    for (const DataRun* r = list->GetFirst(); r; r = list->GetNext()) {
        if (!out.empty())
            out += ",";
        out += std::to_string(r->start < 0 ? -1 : r->start) + ":" + std::to_string(r->length);
    }
    return out;
}

// Keeps the builder's shown nodes in order without owning them. lostNodes adds the whole batch
// when the lost flag is set, and roots counts filesystem nodes.
class CollectingTree final : public IDrirectoryTree {
public:
    void ShowNodes(IFileNode** nodes, unsigned count, int lost) override {
        shown.insert(shown.end(), nodes, nodes + count);
        if (lost)
            lostNodes += count;
    }
    void ShowFilesystemNode(IFilesystemNode*) override { ++roots; }
    std::vector<IFileNode*> shown;
    int roots = 0;
    unsigned lostNodes = 0;
};

struct DeepScan {
    // If the device cannot be created or opened, device is left empty and nothing else is built.
    explicit DeepScan(const std::string& image, int sectorSize = 512) {
        device.reset(CreateDiskDevice(image.c_str()));
        if (!device || !device->Open(nullptr)) {
            device.reset();
            return;
        }
        // A sector size other than the device's own is forced through private data, with the total
        // taken from the file size. Example: an 8 MiB image at 4096 bytes gives 2048 sectors.
        if (sectorSize != device->GetSectorSize()) {
            auto* record = new CCollectDiskDeviceInfoStruct{};
            record->flag = 1;
            record->sectorSize = sectorSize;
            record->totalSectors =
                static_cast<long long>(std::filesystem::file_size(image)) / sectorSize;
            device->SetPrivateData(CreateDiskDeviceData(record));
        }
        TreeBuilderHooks hooks;
        // The no-op sleep keeps the builder from pausing during the test.
        hooks.sleep = [](unsigned) {};
        builder = CreateTreeBuilder(false, hooks);
        filter = CreateFilter();
        filter->SetScanType(SCAN_COMPLETE);
        filter->SetFilterTypes(CATEGORY_ALL);
        // The filter is configured before Initialize receives it, and the builder is set on the
        // searcher before any block is analyzed.
        builder->Initialize("fixture", &tree, filter);
        scan = std::make_unique<apfs::APFSDeepScan>();
        scan->SetDirecotryTreeBuilder(builder);
        scan->SetDevice(device.get());
    }
    ~DeepScan() {
        // The builder goes before the searcher that owns the nodes.
        if (builder)
            builder->Release();
        scan.reset();
        if (filter)
            filter->Release();
    }
    void Run() {
        const long long total = device->GetTotalSectors();
        // 4 MiB in sectors: 8192 at 512 bytes. The last range is clipped, so 10000 sectors give
        // 0+8192 and 8192+1808. EndSearch comes after every range.
        long long step = 0x400000 / device->GetSectorSize();
        for (long long s = 0; s < total; s += step)
            scan->AnalyzeBlock(s, std::min(step, total - s));
        scan->EndSearch(1);
    }
    // Shown nodes below the root by path (files, and folders when asked).
    std::map<std::string, IFileNode*> Shown(bool folders) const {
        // Keyed by path, so when two shown nodes share a path, the later one wins.
        std::map<std::string, IFileNode*> out;
        for (IFileNode* n : tree.shown)
            if (folders || !n->IsDirectory())
                out[NodePath(n)] = n;
        return out;
    }
    // Recovers every shown file below folder through the data-recovery
    // object; the number that failed.
    int RecoverTo(const std::string& folder) {
        int failed = 0;
        IDataRecovery* recovery = CreateDataRecoveryObj();
        // -1 means no recovery could start, as distinct from a count of failed files.
        if (!recovery || ResultFailed(recovery->Initialize(scan.get(), device.get())))
            return -1;
        for (const auto& [path, node] : Shown(false)) {
            const std::string target = folder + path;
            std::filesystem::create_directories(std::filesystem::path(target).parent_path());
            // Zero-length files are created directly rather than recovered.
            if (node->GetFileSize() == 0) {
                const int fd =
                    ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0)
                    ++failed;
                const long long ticks = node->GetModificationTime();
                struct timespec times[2] = {};
                times[0].tv_nsec = UTIME_OMIT;
                // Ticks are 100 ns units since 1601. Dividing by 10^7 and subtracting 11644473600
                // gives Unix seconds, so 116444736000000000 becomes 0. UTIME_OMIT leaves the
                // access time alone.
                times[1].tv_sec = static_cast<time_t>(ticks / 10000000LL - 11644473600LL);
                if (fd >= 0 && ticks > 0)
                    ::futimens(fd, times);
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            // The reader is only needed to confirm that the node was accepted. It is released
            // before RecoverTo writes the file that SetRecoverNode selected.
            IFileReader* reader = recovery->SetRecoverNode(node);
            if (!reader) {
                ++failed;
                continue;
            }
            reader->Release();
            if (ResultFailed(recovery->RecoverTo(target.c_str(), nullptr, 0)))
                ++failed;
        }
        recovery->Release();
        return failed;
    }

    std::unique_ptr<IStorageDevice> device;
    IDirecotryTreeBuilder* builder = nullptr;
    IRecoveryFilter* filter = nullptr;
    CollectingTree tree;
    std::unique_ptr<apfs::APFSDeepScan> scan;
};

struct Expected {
    bool folder = false;
    std::string path, state, runs;
    long long size = 0, mtime = 0;
};

// Parses the lines of "apfs_check.py expect".
inline std::vector<Expected> ParseExpected(const std::string& text) {
    // Fields are tab-separated. A "D" line with exactly three fields gives path and state. An "F"
    // line with at least five gives path, state, size, mtime and optional runs. Other lines are
    // skipped, and a non-numeric size or mtime makes stoll throw.
    std::vector<Expected> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string part;
        while (std::getline(ls, part, '\t'))
            f.push_back(part);
        if (f.size() == 3 && f[0] == "D")
            out.push_back({true, f[1], f[2], "", 0, 0});
        if (f.size() >= 5 && f[0] == "F")
            out.push_back(
                {false, f[1], f[2], f.size() > 5 ? f[5] : "", std::stoll(f[3]), std::stoll(f[4])});
    }
    return out;
}

}  // namespace velmora::apfstest
