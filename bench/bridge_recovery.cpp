// Times the program's recovery (the facade's DoRecovery over a quick scan's
// ticked files, into a fresh folder) against plain copies of the same
// files, in the same run, with several files in flight and with each file
// written before the next is read (VKUIRecovery::SetFilesInFlight(1)):
//
//   bridge_recovery [--files N] [--big-mib M] [--rounds R] [--in-flight F]
//                   [--file-kib K] [--as-user UID]
//
// (--in-flight: the files in flight of the first recovery, by default the
// program's own number; --file-kib: the many files all of about K KiB
// instead of 1-8 KiB; --as-user: run as root, recover for the user UID
// (whose group is the same number) as under pkexec.)
// Small files: a FAT32 image holding N files of 1-8 KiB (default 10,000),
// made with mkfs.fat and mtools from a folder the generator wrote; the peer
// is `cp -r` of that folder. One large file: an image holding one file of M
// MiB (default 2,048); the peer is `cat` of the generator's file into a new
// file; both are timed until the file is on the disk (fsync), each after a
// sync. Everything lives in a private temporary folder removed at the end.
// Build Release; the scan itself is not timed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "EngineFactories.h"
#include "FileNode.h"
#include "IRecoveryFilter.h"
#include "MainThread.h"
#include "RecoveryControllers.h"
#include "SearchInterfaces.h"
#include "StartThread.h"
#include "StorageDeviceData.h"
#include "StorageDevices.h"
#include "VKUIController.h"
#include "VKUIRecovery.h"
#include "platform/HeapPages.h"

namespace {

using bench::Median;
using bench::Seconds;

void WriteBytes(const std::string& path, size_t size, unsigned seed) {
    std::vector<char> data(std::min<size_t>(size, 8u << 20));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t done = 0; f != nullptr && done < size;) {
        const size_t n = std::min(data.size(), size - done);
        std::fwrite(data.data(), 1, n, f);
        done += n;
    }
    if (f != nullptr)
        std::fclose(f);
}

// A quick scan of a FAT32 image, kept for the recovery, with every file
// ticked; it stands in for the scan operation.
class ImageScan : public IDrirectoryTree, public IRecoveryScanSource, public IProgress {
public:
    explicit ImageScan(const std::string& image, long long bytes) {
        device_.reset(CreateVolumeDevice(image.c_str()));
        if (!device_ || device_->Open(nullptr) == 0) {
            device_.reset();
            return;
        }
        auto* record = new CCollectedVolumeDeviceInfoStruct{};
        record->fileSystemType = FS_FAT32;
        record->sectorSize = 512;
        record->totalSectors = bytes / 512;
        record->partitionNumber = -1;
        std::snprintf(record->volumeName, sizeof record->volumeName, "BENCH");
        device_->SetPrivateData(CreateVolumeDeviceData(record));
        controller_ = CreateRecoveryController(RECOVERY_CONTROLLER_DELETED);
        IRecoveryFilter* filter = CreateFilter();
        filter->SetScanType(SCAN_COMPLETE);
        filter->SetFilterTypes(CATEGORY_ALL);
        controller_->Initialize(filter);
        controller_->StartDataRecovery(device_.get(), this, this);
        for (IFileNode* node : files_)
            node->SetCheck(CHECK_CHECKED);
    }
    ~ImageScan() override {
        if (object_ != nullptr)
            object_->Release();
        if (controller_ != nullptr)
            controller_->Release();
    }
    size_t Files() const { return files_.size(); }

    void ShowNodes(IFileNode** nodes, unsigned count, int) override {
        for (unsigned i = 0; i < count; ++i) {
            if (nodes[i] != nullptr && !nodes[i]->IsDirectory())
                files_.push_back(nodes[i]);
        }
    }
    void ShowFilesystemNode(IFilesystemNode*) override {}
    void UpdateProgress(_PROGRESS_INFO*) override {}
    int Continued() override { return 1; }
    int shouldBuild() override { return 1; }

    IRecoveryController* GetRecoveryController() override { return controller_; }
    int IsDeepScan() override { return 0; }
    std::map<int, std::vector<IFileNode*>> GetTypeMap() override { return {{0, files_}}; }
    IDataRecovery* GetFileNodeDataRecover(IFileNode*) override {
        if (object_ == nullptr)
            object_ = controller_->GetDataRecovery(SEARCHER_FAT);
        return object_;
    }
    int GetCurrentScanRecoveryCnt() override { return 0; }
    void SetCurrentScanRecoveryCnt(int) override {}
    velmora::bridge::ScannedSet ScannedStorage() override { return {}; }
    void ReleaseDataRecovery() override {}

private:
    std::unique_ptr<IStorageDevice> device_;
    IRecoveryController* controller_ = nullptr;
    IDataRecovery* object_ = nullptr;
    std::vector<IFileNode*> files_;
};

// With --as-user: the user the recovery writes for, as under pkexec (the
// destination folders are that user's); -1 for none.
long long g_asUser = -1;

// One recovery of everything ticked into `to` with `inFlight` files in
// flight; seconds.
double Recover(const std::string& to, int inFlight) {
    VKUIRecovery::SetFilesInFlight(inFlight);
    std::vector<OpNodePtr> roots;
    std::filesystem::create_directories(to);
    if (g_asUser >= 0 &&
        ::chown(to.c_str(), static_cast<uid_t>(g_asUser), static_cast<gid_t>(g_asUser)) != 0)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    if (VKUIController::DoRecovery(&roots, to.c_str(), "DoRecovery") != 0)
        return -1;
    while (VKUIController::IsRecoveryRunning() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = Seconds(start);
    velmora::bridge::JoinBackgroundThreads();
    return s;
}

// Writes back every file at or below `path`.
void SyncFiles(const std::string& path) {
    std::error_code error;
    std::vector<std::string> files;
    if (std::filesystem::is_regular_file(path, error))
        files.push_back(path);
    else
        for (const auto& e : std::filesystem::recursive_directory_iterator(path, error))
            if (e.is_regular_file(error))
                files.push_back(e.path());
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

// Recover() until the recovered files are on the disk.
double RecoverToDisk(const std::string& to, int inFlight) {
    const double recovered = Recover(to, inFlight);
    if (recovered < 0)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    SyncFiles(to);
    return recovered + Seconds(start);
}

// Makes a FAT32 image of `bytes` holding the folder `from`.
bool MakeImage(const std::string& image, long long bytes, const std::string& from) {
    // Enough clusters for FAT32 at any size: 512-byte ones below 1 GiB.
    const std::string perCluster = bytes < (1LL << 30) ? "1" : "8";
    WriteBytes(image, 0, 0);
    if (::truncate(image.c_str(), bytes) != 0)
        return false;
    if (bench::RunProgram({"mkfs.fat", "-F", "32", "-s", perCluster, image}) != 0)
        return false;
    std::vector<std::string> args = {"mcopy", "-s", "-i", image};
    for (const auto& e : std::filesystem::directory_iterator(from))
        args.push_back(e.path());
    args.push_back("::/");
    return bench::RunProgram(args) == 0;
}

// Which of the three copies (0 ours, 1 one at a time, 2 the peer) goes
// `k`-th in round `round`: the six orders in turn, so that over six rounds
// each copy follows each other one equally often. The copy right after
// another one's removal of gigabytes can pay for it (on this virtual
// machine, several tenths of a second after `cat`'s), and turns that only
// rotate one order always put the same copy there.
int Turn(int round, int k) {
    static constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                          {2, 1, 0}, {0, 2, 1}, {1, 0, 2}};
    return kOrders[round % 6][k];
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& serial,
            const std::vector<double>& peer, const char* peerName) {
    const double o = Median(ours), q = Median(serial), p = Median(peer);
    // Every round, in the order the rounds ran: which copy went first in
    // a round shows in them.
    const auto each = [](const std::vector<double>& times) {
        std::string text;
        for (const double t : times)
            text += (text.empty() ? "" : " ") + std::to_string(t).substr(0, 5);
        return text;
    };
    std::printf("%s, each round: recovery %s; one at a time %s; %s %s\n", what, each(ours).c_str(),
                each(serial).c_str(), peerName, each(peer).c_str());
    std::printf(
        "%s: recovery %.3f s (one file at a time %.3f s), %s %.3f s, recovery speed / %s "
        "speed %.0f%% (one at a time %.0f%%)\n",
        what, o, q, peerName, p, peerName, o > 0 ? 100.0 * p / o : 0.0,
        q > 0 ? 100.0 * p / q : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::StartWithHugePageHeap(argv);
    long long files = 10000, bigMiB = 2048;
    int rounds = 6;
    int inFlight = VKUIRecovery::FilesInFlight();
    long long fileKiB = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--big-mib") == 0)
            bigMiB = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--file-kib") == 0)
            fileKiB = std::max(0LL, std::atoll(argv[i + 1]));
        else if (std::strcmp(argv[i], "--in-flight") == 0)
            inFlight = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--as-user") == 0)
            g_asUser = std::atoll(argv[i + 1]);
    }
    // Run as root, the program writes as the user who started it, switching
    // its file-system ids for every file as it does under pkexec.
    if (g_asUser >= 0)
        ::setenv("PKEXEC_UID", std::to_string(g_asUser).c_str(), 1);
    InstallEngineFactories();
    std::printf("files in flight: %d\n", inFlight);
    std::string work = (std::filesystem::temp_directory_path() / "bridge-recovery-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // The user opens the destinations inside it (each folder of the way is
    // opened for reading).
    if (g_asUser >= 0)
        ::chmod(work.c_str(), 0755);
    int status = 0;
    // Small files.
    if (files > 0) {
        const std::string source = work + "/small", image = work + "/small.img";
        std::filesystem::create_directories(source);
        for (long long i = 0; i < files; ++i) {
            const std::string dir = source + "/d" + std::to_string(i / 500);
            std::filesystem::create_directories(dir);
            const long long size =
                fileKiB > 0 ? fileKiB * 1024 + (i * 977) % 1024 : 1024 + (i * 977) % 7168;
            WriteBytes(dir + "/f" + std::to_string(i) + ".bin", static_cast<size_t>(size),
                       static_cast<unsigned>(i));
        }
        const long long bytes = std::max<long long>(
            64LL << 20, files * (fileKiB > 0 ? fileKiB * 1024 + 8192 : 16384) + (32LL << 20));
        if (!MakeImage(image, bytes, source)) {
            std::fprintf(stderr, "making the small-file image failed (dosfstools, mtools)\n");
            status = 1;
        } else {
            ImageScan scan(image, bytes);
            VKUIRecovery::SetScanSource(&scan);
            std::printf("small files: %zu found of %lld\n", scan.Files(), files);
            std::vector<double> ours, serial, peer;
            for (int r = 0; r < rounds; ++r) {
                const std::string a = work + "/ours" + std::to_string(r);
                const std::string s = work + "/serial" + std::to_string(r);
                const std::string b = work + "/cp" + std::to_string(r);
                // The three take turns (Turn): the first after the last
                // round's removals meets the file system still freeing their
                // inodes.
                for (int k = 0; k < 3; ++k) {
                    switch (Turn(r, k)) {
                        case 0:
                            ours.push_back(Recover(a, inFlight));
                            break;
                        case 1:
                            serial.push_back(Recover(s, 1));
                            break;
                        default: {
                            const auto start = std::chrono::steady_clock::now();
                            bench::RunProgram({"cp", "-r", source, b});
                            peer.push_back(Seconds(start));
                        }
                    }
                }
                std::filesystem::remove_all(a);
                std::filesystem::remove_all(s);
                std::filesystem::remove_all(b);
            }
            Report((std::to_string(files) + " small files").c_str(), ours, serial, peer, "cp -r");
            VKUIRecovery::instance().ReleaseDataRecovery();
            VKUIRecovery::SetScanSource(nullptr);
        }
        std::filesystem::remove_all(source);
        std::filesystem::remove(image);
    }
    // One large file.
    if (bigMiB > 0) {
        const std::string source = work + "/big", image = work + "/big.img";
        std::filesystem::create_directories(source);
        WriteBytes(source + "/large.bin", static_cast<size_t>(bigMiB) << 20, 7);
        const long long bytes = (bigMiB + 64) << 20;
        if (!MakeImage(image, bytes, source)) {
            std::fprintf(stderr, "making the large-file image failed (dosfstools, mtools)\n");
            status = 1;
        } else {
            ImageScan scan(image, bytes);
            VKUIRecovery::SetScanSource(&scan);
            // Each copy is timed until its file is on the disk (an fsync
            // of what it wrote) and starts with nothing left to write back:
            // without both, a copy's time is mostly how much of the one
            // before it the file system still holds in memory.
            // The three take turns as the small files do (Turn).
            std::vector<double> ours, serial, peer;
            for (int r = 0; r < rounds; ++r) {
                const std::string a = work + "/ours" + std::to_string(r);
                const std::string b = work + "/cat.bin";
                for (int k = 0; k < 3; ++k) {
                    ::sync();
                    switch (Turn(r, k)) {
                        case 0:
                            ours.push_back(RecoverToDisk(a, inFlight));
                            std::filesystem::remove_all(a);
                            break;
                        case 1:
                            serial.push_back(RecoverToDisk(a, 1));
                            std::filesystem::remove_all(a);
                            break;
                        default: {
                            const auto start = std::chrono::steady_clock::now();
                            bench::RunProgram({"cat", source + "/large.bin"}, b.c_str());
                            SyncFiles(b);
                            peer.push_back(Seconds(start));
                            std::filesystem::remove(b);
                        }
                    }
                }
            }
            Report("one large file", ours, serial, peer, "cat");
            VKUIRecovery::instance().ReleaseDataRecovery();
            VKUIRecovery::SetScanSource(nullptr);
        }
    }
    std::filesystem::remove_all(work);
    return status;
}
