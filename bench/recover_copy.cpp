// Recovery throughput: a fragmented found file copied out of an image
// through CDataRecovery::RecoverTo, with its writer thread and with every
// piece read and written on one thread, next to a plain pread/pwrite copy of
// the same bytes into the same folder; then many small files placed and
// copied out of an image one after another as a recovery writes them (each
// named only once whole), next to `cp -r` of a folder of the same files.
//   recover_copy [MiB] [--cold] [--folder DIR] [--files N]
//   (default 512 MiB and 10,000 files in /tmp; --files 0 leaves them out)
// --cold: the image is dropped from the page cache before every copy, so
// that each one reads it from its disk.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DataRecovery.h"
#include "RecoveryOutput.h"
#include "SearchedPartitionInfo.h"
#include "StorageDevices.h"
#include "platform/HeapPages.h"
#include "support/TestNode.h"

namespace {

using bench::Seconds;

constexpr long long kMiB = 1 << 20;
constexpr int kCluster = 4096;
constexpr long long kRunClusters = 256;  // 1 MiB fragments

// Drops the image's pages from the page cache (its own pages only).
void DropCached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Writes a copy out and lets it go, so that no round pays for the one
// before.
void Settle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    ::unlink(path.c_str());
}

double PlainCopy(const std::string& from, const std::string& to, long long bytes) {
    const auto start = std::chrono::steady_clock::now();
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(4 * kMiB);
    for (long long pos = 0; pos < bytes; pos += static_cast<long long>(buffer.size())) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), pos);
        if (n <= 0 || ::pwrite(out, buffer.data(), static_cast<size_t>(n), pos) != n)
            break;
    }
    ::close(in);
    ::close(out);
    return Seconds(start);
}

// Many small files, as a card of photos' thumbnails or a folder of
// documents holds them: `count` files of 1-8 KiB, a hundred to a folder,
// each on its own clusters of an image, recovered through the engine's
// road (placed by the path builder, copied by RecoverToPlace, their folders
// dated at the end) one after another, against `cp -r` of a folder holding
// the same files. Both write into fresh folders of `folder` and the copies
// are removed untimed; five rounds, the order turned each round.
bool SmallFiles(const std::string& dir, const std::string& folder, int count) {
    const std::string image = dir + "/small.bin", source = dir + "/small";
    if (::mkdir(source.c_str(), 0755) != 0)
        return false;
    std::vector<std::unique_ptr<TestNode>> nodes;
    std::vector<std::string> subfolders;
    long long cluster = 0;
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        std::vector<unsigned char> bytes(8 * 1024);
        for (int i = 0; i < count; ++i) {
            const size_t size = 1024 + static_cast<size_t>(i * 2654435761u % (7 * 1024));
            for (size_t k = 0; k < size; ++k)
                bytes[k] = static_cast<unsigned char>(k * 31 + static_cast<size_t>(i) * 7);
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.jpg", i);
            if (i % 100 == 0) {
                char sub[16];
                std::snprintf(sub, sizeof sub, "d%03d", i / 100);
                subfolders.emplace_back(sub);
                if (::mkdir((source + "/" + sub).c_str(), 0755) != 0)
                    return false;
            }
            const std::string copy = source + "/" + subfolders.back() + "/" + name;
            const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool ok =
                out >= 0 && ::write(out, bytes.data(), size) == static_cast<ssize_t>(size) &&
                ::pwrite(fd, bytes.data(), size, cluster * kCluster) == static_cast<ssize_t>(size);
            if (out >= 0)
                ::close(out);
            if (!ok)
                return false;
            auto node = std::make_unique<TestNode>(i + 2, 1, name);
            node->size = static_cast<long long>(size);
            node->modified = (1709210096LL + 11644473600LL) * 10000000LL;
            auto* runs = new CDataRunList();
            const long long clusters = static_cast<long long>((size + kCluster - 1) / kCluster);
            DataRun run(cluster, clusters);
            runs->AddDataRun(&run);
            node->SetDataRunList(runs);
            nodes.push_back(std::move(node));
            cluster += clusters;
        }
        // The last file's cluster whole, as on a volume.
        const bool whole = ::ftruncate(fd, cluster * kCluster) == 0;
        ::close(fd);
        if (!whole)
            return false;
    }
    IStorageDevice* disk = CreateDiskDevice(image.c_str());
    if (!disk || !disk->Open(const_cast<char*>(image.c_str())))
        return false;
    CSearchedPartitionInfo partition(512);
    partition.sectorsPerCluster = kCluster / 512;
    partition.totalSectors = disk->GetTotalSectors();
    CDataRecovery recovery;
    recovery.Initialize(std::vector<CSearchedPartitionInfo*>{&partition}, disk);

    const auto recover = [&](const std::string& to) {
        const velmora::recovery::FolderDatesAtEnd dates;
        velmora::recovery::RecoveryPathBuilder paths(to, "D");
        for (size_t i = 0; i < nodes.size(); ++i) {
            IFileReader* reader = recovery.SetRecoverNode(nodes[i].get());
            if (reader == nullptr)
                return false;
            reader->Release();
            velmora::recovery::RecoveryPathBuilder::Place place;
            place.type = SEARCHER_FAT;
            place.folders = {"Vol", subfolders[i / 100]};
            place.name = nodes[i]->GetFileName();
            velmora::recovery::Placement placed = paths.PlacementFor(place);
            if (placed.Empty() || recovery.RecoverToPlace(placed, nullptr, 0) != VK_OK)
                return false;
        }
        return true;
    };
    std::vector<double> times[2];
    for (int round = 0; round < 5; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            std::string to = folder + "/velmora-bench-out-XXXXXX";
            if (!::mkdtemp(to.data()))
                return false;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = which == 0
                                ? recover(to)
                                : bench::RunProgram({"cp", "-r", source, to + "/small"}) == 0;
            times[which].push_back(Seconds(start));
            std::error_code ec;
            std::filesystem::remove_all(to, ec);
            if (!ok)
                return false;
        }
    }
    recovery.SetRecoverNode(nullptr);
    disk->Close();
    delete disk;
    const double ours = bench::Median(times[0]), cp = bench::Median(times[1]);
    std::printf("recover_copy: %d small files (1-8 KiB, 100 to a folder) into %s\n", count,
                folder.c_str());
    std::printf("  RecoverToPlace, one after another  %.3f s (median of 5)\n", ours);
    std::printf("  cp -r                              %.3f s (median of 5)\n", cp);
    std::printf("  cp -r / RecoverToPlace %.2f\n", cp / ours);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::StartWithHugePageHeap(argv);
    long long mib = 512;
    bool cold = false;
    int files = 10000;
    std::string folder = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cold")
            cold = true;
        else if (arg == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (arg == "--files" && i + 1 < argc)
            files = std::max(0, std::atoi(argv[++i]));
        else
            mib = std::max(8LL, std::atoll(argv[i]));
    }
    const long long bytes = mib * kMiB;
    std::string tmpl = folder + "/velmora-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return 1;
    const std::string dir = tmpl, image = dir + "/image.bin";
    ::setenv("VELMORA_WORK_PATH", dir.c_str(), 0);
    {
        int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<unsigned char> chunk(4 * kMiB);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<unsigned char>(i * 131 + 7);
        for (long long pos = 0; pos < bytes; pos += static_cast<long long>(chunk.size()))
            if (::pwrite(fd, chunk.data(), chunk.size(), pos) < 0)
                return 1;
        ::close(fd);
    }

    // The file's fragments lie on the image in reverse order.
    TestNode node(1, 0, "fragmented.bin");
    node.size = bytes;
    auto* runs = new CDataRunList();
    const long long clusters = bytes / kCluster;
    for (long long first = clusters - kRunClusters; first >= 0; first -= kRunClusters) {
        DataRun run(first, kRunClusters);
        runs->AddDataRun(&run);
    }
    node.SetDataRunList(runs);

    IStorageDevice* disk = CreateDiskDevice(image.c_str());
    if (!disk || !disk->Open(const_cast<char*>(image.c_str())))
        return 1;
    CSearchedPartitionInfo partition(512);
    partition.sectorsPerCluster = kCluster / 512;
    partition.totalSectors = disk->GetTotalSectors();
    CDataRecovery recovery;
    recovery.Initialize(std::vector<CSearchedPartitionInfo*>{&partition}, disk);
    IFileReader* clone = recovery.SetRecoverNode(&node);
    if (!clone)
        return 1;
    clone->Release();

    // Three copies a round, their order turned every round.
    std::vector<double> times[3];
    const std::string out = dir + "/copy.bin";
    for (int round = 0; round < 5; ++round) {
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            if (cold)
                DropCached(image);
            if (which == 2) {
                times[2].push_back(PlainCopy(image, out, bytes));
            } else {
                CDataRecovery::SetWriterThread(which == 0);
                const auto start = std::chrono::steady_clock::now();
                if (recovery.RecoverTo(out.c_str(), nullptr, 0) != VK_OK)
                    return 1;
                times[which].push_back(Seconds(start));
            }
            Settle(out);
        }
    }
    for (auto& t : times)
        std::sort(t.begin(), t.end());
    std::printf("recover_copy: %lld MiB in %lld fragments, %s, into %s\n", mib,
                clusters / kRunClusters,
                cold ? "image read from its disk" : "image in the page cache", folder.c_str());
    std::printf("  RecoverTo, writer thread  %8.1f MB/s (median of 5)\n",
                bytes / 1e6 / times[0][2]);
    std::printf("  RecoverTo, one thread     %8.1f MB/s (median of 5)\n",
                bytes / 1e6 / times[1][2]);
    std::printf("  pread/pwrite              %8.1f MB/s (median of 5, contiguous)\n",
                bytes / 1e6 / times[2][2]);
    std::printf("  writer thread / one thread %.2f, / pread/pwrite %.2f\n",
                times[1][2] / times[0][2], times[2][2] / times[0][2]);
    disk->Close();
    delete disk;
    const bool small = files == 0 || SmallFiles(dir, folder, files);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return small ? 0 : 1;
}
