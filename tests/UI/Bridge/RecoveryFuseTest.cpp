// Recovery of a real FAT scan through the facade into FUSE folders, as the
// program runs: root for a user made for the test (PKEXEC_UID), the scanned
// volume a loop device whose node only root may open. A mergerfs pool whose
// branches all lie elsewhere and sshfs to another machine take every file
// byte for byte; a pool that comes to place new files on the scanned volume
// while the recovery runs stops it at the first file made there after the
// change, with the words why, and no later file lands on the scanned volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/fsuid.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BridgeDoubles.h"
#include "FatFixtureScan.h"
#include "FatScanSource.h"
#include "FixtureManifest.h"
#include "FuseMount.h"
#include "OutputDestination.h"
#include "RecoveryDoubles.h"
#include "RemoteFolders.h"
#include "VKUIController.h"
#include "VKUIPublic.h"
#include "VKUIRecovery.h"
#include "platform/UserFiles.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"

using velmora::bridge::OutputProblem;
using velmora::bridgetest::BridgeWorld;
using velmora::bridgetest::FatFixtureScan;
using velmora::bridgetest::FatScanSource;
using velmora::bridgetest::FuseMount;
using velmora::bridgetest::ManifestFile;
using velmora::bridgetest::ManifestFiles;
using velmora::bridgetest::NetworkNamespace;
using velmora::bridgetest::Sha256Of;
using velmora::bridgetest::Sshd;
using velmora::test::LoopDevice;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

bool Have(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// The step the part files of the recovery meet when made: the test's own,
// run on the copier's thread with the part file's folder.
std::function<void(int)> g_onPartFile;

void PartFileStep(int dirFd, velmora::platform::PartFileMoment moment) {
    if (moment == velmora::platform::PartFileMoment::kMade && g_onPartFile)
        g_onPartFile(dirFd);
}

// Every regular file below `folder` (recursively), by path.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            files.push_back(it->path().string());
    return files;
}

class RecoveryIntoFuse : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_NEED(velmora::test::IsRoot(), "root (loop devices, mounts, a user of the test's)");
        for (const char* tool :
             {"/usr/bin/mergerfs", "/usr/bin/sshfs", "/usr/sbin/sshd", "/usr/bin/ssh-keygen",
              "/usr/sbin/mkfs.fat", "/usr/bin/mcopy", "/usr/bin/python3"})
            VELMORA_NEED(Have(tool), tool);
        ASSERT_TRUE(user.ok());
        // The folders of the test, reachable by the user.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        std::string why;
        ASSERT_TRUE(FatFixtureScan::MakeImage(images.path(), &why)) << why;
        manifest = ManifestFiles(images / "fat16.json");
        ASSERT_GE(manifest.size(), 4u);
        // The scanned volume: the image on a loop device whose node is
        // root's alone, as udev leaves a disk.
        loop = std::make_unique<LoopDevice>(images / "fat16.img");
        ASSERT_FALSE(loop->node().empty());
        ASSERT_EQ(::chown(loop->node().c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(loop->node().c_str(), 0600), 0);
        fat = std::make_unique<FatFixtureScan>(loop->node());
        velmora::bridgetest::RunToEnd progress;
        ASSERT_EQ(fat->Run(&progress), VK_OK);
        ASSERT_EQ(fat->roots().size(), 1u);
        source = std::make_unique<FatScanSource>(*fat);
        struct stat node {};
        ASSERT_EQ(::stat(loop->node().c_str(), &node), 0);
        source->scanned.devices = {node.st_rdev};
        for (IFileNode* n : fat->Files())
            n->SetCheck(CHECK_CHECKED);
        pkexec = std::make_unique<ScopedEnv>("PKEXEC_UID", std::to_string(user.uid()).c_str());
        sudo = std::make_unique<ScopedEnv>("SUDO_UID", nullptr);
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
        VKUIRecovery::instance().ResetParam();
    }
    void TearDown() override {
        velmora::platform::SetPartFileStepForTests(nullptr);
        g_onPartFile = nullptr;
        VKUIRecovery::SetFilesInFlight(VKUIRecovery::kFilesInFlightByDefault);
        VKUIRecovery::instance().SetStatus(VK_OP_IDLE);
        source.reset();
        fat.reset();
        if (loop)
            loop->Detach();
    }

    // A folder for the user, made as root.
    bool FolderFor(const std::string& path) const {
        std::filesystem::create_directories(path);
        return ::chown(path.c_str(), user.uid(), 65534) == 0 && ::chmod(path.c_str(), 0755) == 0;
    }

    // Recovers the ticked files into `to` through the facade and waits for
    // the end.
    void Recover(const std::string& to) { velmora::bridgetest::RecoverTicked(world, to); }

    // The volume's folder of the first numbered folder below `to`.
    std::string VolumeFolder(const std::string& to) const {
        return to + "/" + VKUIPublic::GetFileSystemStrByType(SEARCHER_FAT) + "0001/" +
               fat->roots().front()->GetVolumeName();
    }

    // The files of the manifest whole below `folder`; how many are.
    size_t Whole(const std::string& folder) const {
        size_t whole = 0;
        for (const ManifestFile& f : manifest) {
            const std::string path = folder + f.path;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && st.st_size == f.size &&
                Sha256Of(path) == f.sha256)
                ++whole;
        }
        return whole;
    }

    BridgeWorld world;
    velmora::test::MadeUser user;
    TempDir dir;
    TempDir images;
    std::unique_ptr<LoopDevice> loop;
    std::unique_ptr<FatFixtureScan> fat;
    std::unique_ptr<FatScanSource> source;
    std::vector<ManifestFile> manifest;
    std::unique_ptr<ScopedEnv> pkexec, sudo;
};

// A pool of folders elsewhere (its usual create policy) and sshfs to an
// sshd in a network namespace of the test's: every file comes back byte for
// byte, through the mount and where the server put it.
TEST_F(RecoveryIntoFuse, FoldersThatWriteElsewhereTakeEveryFileWhole) {
    NetworkNamespace netns;
    ASSERT_TRUE(netns.ok()) << "a network namespace with a veth pair";
    TempDir keys;
    Sshd remote(keys.path(), netns.address(), 22, netns.name());
    ASSERT_TRUE(remote.ok()) << "sshd in the network namespace";
    const std::string a = dir / "a", b = dir / "b", ssh = dir / "ssh";
    ASSERT_TRUE(FolderFor(a + "/Recovered") && FolderFor(b) && FolderFor(ssh + "/Recovered"));
    const std::string point = dir / "fuse";
    const struct {
        const char* what;
        std::vector<std::string> serve;
        // Where the files land beneath the mount's /Recovered.
        std::vector<std::string> beneath;
    } cases[] = {
        {"a mergerfs pool whose branches all lie elsewhere",
         {"mergerfs", "-f", "-o", "allow_other", a + ":" + b, point},
         {a + "/Recovered", b + "/Recovered"}},
        {"sshfs to an sshd of another machine", remote.Sshfs(ssh, point), {ssh + "/Recovered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FuseMount served(c.serve, point, "", true);
        ASSERT_TRUE(served.mounted()) << c.serve[0];
        const std::string to = point + "/Recovered";
        Recover(to);
        EXPECT_EQ(VKUIController::GetRecoveryDestinationProblem(), OutputProblem::kNone);
        EXPECT_EQ(VKUIController::GetRecoveridedFiles(), manifest.size());
        EXPECT_EQ(VKUIController::GetRecoveryRefusedFiles(), 0u);
        EXPECT_EQ(Whole(VolumeFolder(to)), manifest.size());
        size_t beneath = 0;
        for (const std::string& folder : c.beneath)
            beneath += Whole(VolumeFolder(folder));
        EXPECT_EQ(beneath, manifest.size());
        for (const std::string& file : FilesBelow(to))
            EXPECT_EQ(file.find(".part"), std::string::npos) << file;
        std::filesystem::remove_all(VolumeFolder(to) + "/..");
    }
}

// A pool whose one branch lies elsewhere; while the recovery runs (as the
// third file's part file is made) a branch on the scanned volume is put
// first and new files go to the first branch. The third file is refused and
// removed before any byte is written, the recovery stops there with the
// words why, the files before stay whole and counted, the rest are counted
// as not written, and nothing of them lands on the scanned volume.
TEST_F(RecoveryIntoFuse, APoolThatComesToPlaceFilesOnTheScannedVolumeStopsTheRecovery) {
    VELMORA_NEED(Have("/usr/bin/fusefat"), "fusefat");
    // The scanned volume mounted for writing, as the user's stick would be
    // (by fusefat: kernels without vfat mount it too); the pool's new
    // branch is a folder of it.
    const std::string volume = dir / "volume";
    FuseMount mounted({"fusefat", "-f", "-o", "rw+,allow_other", loop->node(), volume}, volume, "",
                      true);
    ASSERT_TRUE(mounted.mounted());
    // One file after another, and as many in flight as a recovery has by
    // default: a copy alongside the refused one makes its part file on the
    // scanned branch (where the file system may fail its open after making
    // it). Either way nothing lands on the scanned volume and no part file
    // of the recovery stays anywhere.
    const struct {
        const char* what;
        int inFlight;
    } cases[] = {
        {"one file after another", 1},
        {"as many files in flight as by default", VKUIRecovery::kFilesInFlightByDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string safe = dir / ("safe" + std::to_string(c.inFlight));
        ASSERT_TRUE(FolderFor(safe + "/Recovered"));
        const std::string branch = volume + "/pool" + std::to_string(c.inFlight);
        ASSERT_EQ(::mkdir(branch.c_str(), 0777), 0);
        const std::string point = dir / "fuse";
        FuseMount pool({"mergerfs", "-f", "-o", "allow_other,minfreespace=1K", safe, point}, point,
                       "", true);
        ASSERT_TRUE(pool.mounted());
        const std::string control = point + "/.mergerfs";
        const std::string branches = branch + "=RW:" + safe + "=RW";
        std::atomic<int> made{0};
        std::atomic<bool> changed{false};
        g_onPartFile = [&](int folder) {
            if (++made != 3)
                return;
            // The part file is made as the user: the pool's settings are
            // root's to change. The new branch holds the file's folders
            // already (as a branch with an earlier recovery's folders
            // would): from then on the pool answers the user's look at any
            // name of them with EACCES, as the branch is root's alone.
            const int was = ::setfsuid(0);
            const std::string below =
                std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder))
                    .string()
                    .substr(point.size());
            std::error_code error;
            std::filesystem::create_directories(branch + below, error);
            changed =
                !error &&
                ::lsetxattr(control.c_str(), "user.mergerfs.branches", branches.data(),
                            branches.size(), 0) == 0 &&
                ::lsetxattr(control.c_str(), "user.mergerfs.category.create", "ff", 2, 0) == 0;
            ::setfsuid(was);
        };
        velmora::platform::SetPartFileStepForTests(PartFileStep);
        VKUIRecovery::SetFilesInFlight(c.inFlight);
        const std::string to = point + "/Recovered";
        Recover(to);
        velmora::platform::SetPartFileStepForTests(nullptr);
        g_onPartFile = nullptr;
        ASSERT_TRUE(changed.load()) << "the pool's branches were changed at the third file";
        EXPECT_EQ(VKUIController::GetRecoveryDestinationProblem(), OutputProblem::kOnScannedDevice);
        // One after another, the two files before the refused one are
        // whole and counted. In flight, a file is judged once its part file
        // is made, and the third may be made before an earlier one is
        // judged: any file judged after the change is refused, so only the
        // counts' agreement holds. Every file not whole is counted as not
        // written, none passed off as written.
        const uint64_t recovered = VKUIController::GetRecoveridedFiles();
        if (c.inFlight == 1)
            EXPECT_EQ(recovered, 2u);
        EXPECT_LT(recovered, manifest.size());
        EXPECT_EQ(VKUIController::GetRecoveryRefusedFiles(), manifest.size() - recovered);
        EXPECT_EQ(Whole(VolumeFolder(safe + "/Recovered")), recovered);
        unsigned long long total = 0, done = 0;
        long long code = 0;
        VKUIController::GetRecoveryProgressTotal(&total, &done, &code);
        EXPECT_LT(done, total);
        // Nothing was written onto the scanned volume's branch, not even
        // the list of the files not written; no part file is left anywhere:
        // in the pool, in its safe branch, on the scanned volume.
        EXPECT_EQ(FilesBelow(branch), std::vector<std::string>{});
        EXPECT_EQ(VKUIController::GetRecoveryRefusedListPath(), "");
        for (const std::string& folder : {point, safe, volume})
            for (const std::string& file : FilesBelow(folder))
                EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    }
}

}  // namespace
