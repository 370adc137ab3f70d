// Writing for the user who started the program: as that user with that
// user's own groups, and a file replaced only once it is whole, with
// nothing left behind by a write that was killed, on local folders and on
// the FUSE file systems USB disks are written through.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/UserFiles.h"
#include "support/OpenWatch.h"
#include "support/TestSupport.h"

using velmora::platform::AsFileUser;
using velmora::platform::CheckFolderForUser;
using velmora::platform::FolderCheck;
using velmora::platform::ReplaceUserFile;
using velmora::platform::ReplacingFile;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

namespace {

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<gid_t> ThreadGroups() {
    std::vector<gid_t> groups(static_cast<size_t>(::syscall(SYS_getgroups, 0, nullptr)));
    ::syscall(SYS_getgroups, groups.size(), groups.data());
    return groups;
}

// A user and a group of its own made for the test (the user a member of the
// group, its login group nogroup), removed again at the end.
class MadeUser {
public:
    MadeUser() {
        const std::string tag = std::to_string(::getpid());
        group_ = "vlmg" + tag;
        user_ = "vlmu" + tag;
        if (!velmora::test::RunProgram({"groupadd", group_}))
            return;
        groupMade_ = true;
        if (!velmora::test::RunProgram({"useradd", "-M", "-N", "-g", "65534", "-G", group_, "-s",
                                        "/usr/sbin/nologin", user_}))
            return;
        userMade_ = true;
        const struct passwd* pw = ::getpwnam(user_.c_str());
        const struct group* gr = ::getgrnam(group_.c_str());
        if (pw == nullptr || gr == nullptr)
            return;
        uid_ = pw->pw_uid;
        gid_ = gr->gr_gid;
        ok_ = true;
    }
    ~MadeUser() {
        if (userMade_)
            velmora::test::RunProgram({"userdel", user_});
        if (groupMade_)
            velmora::test::RunProgram({"groupdel", group_});
    }
    bool ok() const { return ok_; }
    uid_t uid() const { return uid_; }
    gid_t group() const { return gid_; }

private:
    std::string user_, group_;
    bool groupMade_ = false, userMade_ = false, ok_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// exFAT through exfat-fuse or NTFS through ntfs-3g, as a desktop mounts a
// USB disk for its user (`uid`, `gid`; with `permissions`, ntfs-3g keeps
// owners and modes instead), on an image mkfs.exfat or mkntfs made: file
// systems where no file can be made without a name. exfat-fuse wants a
// block device, so its image goes through a loop device. Unmounted, and
// the loop device detached, at the end. Root only.
class UsbFileSystem {
public:
    UsbFileSystem(const std::string& kind, uid_t uid, gid_t gid, bool permissions = false) {
        const std::string image = dir_ / "disk.img";
        const std::string mountPoint = dir_ / "mnt";
        // The user reaches the file system through this folder.
        ::chmod(dir_.path().c_str(), 0755);
        velmora::test::WriteFile(image, std::string());
        if (::truncate(image.c_str(), 32 << 20) != 0 || ::mkdir(mountPoint.c_str(), 0755) != 0) {
            problem_ = "cannot make the image";
            return;
        }
        const std::string owner = "uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
        std::vector<std::string> mount;
        if (kind == "exfat") {
            if (!velmora::test::RunProgram({"mkfs.exfat", image})) {
                problem_ = "mkfs.exfat failed (exfatprogs)";
                return;
            }
            loop_ = std::make_unique<velmora::test::LoopDevice>(image);
            if (loop_->node().empty()) {
                problem_ = "no loop device could be attached";
                return;
            }
            mount = {"mount.exfat-fuse", "-o", "allow_other," + owner, loop_->node(), mountPoint};
        } else {
            if (!velmora::test::RunProgram({"mkntfs", "-F", "-Q", "-q", image})) {
                problem_ = "mkntfs failed (ntfs-3g)";
                return;
            }
            mount = {"ntfs-3g", "-o",
                     permissions ? "allow_other,permissions" : "allow_other," + owner, image,
                     mountPoint};
        }
        if (!velmora::test::RunProgram(mount)) {
            problem_ = mount[0] + " could not mount the image (FUSE)";
            return;
        }
        mounted_ = true;
        if (permissions && ::chown(mountPoint.c_str(), uid, gid) != 0) {
            problem_ = "cannot give the file system's root to the user";
            return;
        }
        folder_ = mountPoint;
    }
    ~UsbFileSystem() {
        if (mounted_ && ::umount2((dir_ / "mnt").c_str(), 0) != 0)
            ::umount2((dir_ / "mnt").c_str(), MNT_DETACH);
        loop_.reset();
    }
    UsbFileSystem(const UsbFileSystem&) = delete;
    UsbFileSystem& operator=(const UsbFileSystem&) = delete;
    // The mounted file system's root, or "" (problem() says why).
    const std::string& folder() const { return folder_; }
    const std::string& problem() const { return problem_; }

private:
    TempDir dir_;
    std::unique_ptr<velmora::test::LoopDevice> loop_;
    std::string folder_, problem_;
    bool mounted_ = false;
};

// pkexec and sudo leave root's group 0 among the process's groups. Acting
// for the user must drop it and take the user's own: a root:root 0770
// folder is not theirs to write, a root:their-group 0770 folder is.
TEST(UserFiles, ActingForTheUserTakesTheirOwnGroupsNotRoots) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to act for another user";
    MadeUser user;
    if (!user.ok()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "groupadd/useradd failed";
        GTEST_SKIP() << "cannot make a user here";
    }
    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudoUid("SUDO_UID", std::to_string(user.uid()).c_str());
    ScopedEnv sudoGid("SUDO_GID", "65534");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string roots = dir / "roots";
    const std::string groups = dir / "groups";
    ASSERT_EQ(::mkdir(roots.c_str(), 0770), 0);
    ASSERT_EQ(::mkdir(groups.c_str(), 0770), 0);
    ASSERT_EQ(::chown(roots.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(groups.c_str(), 0, user.group()), 0);
    ::chmod(roots.c_str(), 0770);
    ::chmod(groups.c_str(), 0770);

    // On a thread of its own whose groups are root's, as pkexec leaves them.
    std::thread([&] {
        const gid_t root = 0;
        ASSERT_EQ(::syscall(SYS_setgroups, 1, &root), 0);
        struct Case {
            std::string folder;
            FolderCheck check;
        };
        const Case cases[] = {{roots, FolderCheck::kNoPermission},
                              {roots + "/new", FolderCheck::kNoPermission},
                              {groups, FolderCheck::kUsable},
                              {groups + "/new", FolderCheck::kUsable}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder);
            EXPECT_EQ(CheckFolderForUser(c.folder), c.check);
            const bool written = ReplaceUserFile(c.folder + "/file", "x");
            EXPECT_EQ(written, c.check == FolderCheck::kUsable && c.folder == groups);
            {
                // The window's own check of a folder, as the user.
                const std::string existing = c.folder.rfind(groups, 0) == 0 ? groups : roots;
                AsFileUser as;
                EXPECT_EQ(::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0,
                          c.check == FolderCheck::kUsable);
            }
        }
        // The thread has root's groups again once the scopes ended.
        EXPECT_EQ(ThreadGroups(), std::vector<gid_t>{0});
    }).join();
    EXPECT_FALSE(std::filesystem::exists(roots + "/file"));
    struct stat st {};
    ASSERT_EQ(::stat((groups + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid());
}

// A write killed half-way (the program killed while it saves) leaves
// nothing beside the file it would have replaced.
TEST(UserFiles, AKilledWriteLeavesNothingBehind) {
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    velmora::test::WriteFile(target, std::string("old"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplacingFile file;
        if (!file.Begin(target) || ::write(file.fd(), "half", 4) != 4)
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write could not begin: " << status;
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"r.Velmora"});
    EXPECT_EQ(velmora::test::ReadText(target), "old");
}

// Rows of a table that need root: as root they run; otherwise each is
// failed where this run requires everything, or named for the case to
// report as skipped once its other rows have run.
bool RowRunsAsRoot(const std::string& row, std::vector<std::string>* skipped) {
    if (velmora::test::IsRoot())
        return true;
    if (velmora::test::ToolsRequired())
        ADD_FAILURE() << row << ": needs root, and this run requires every row";
    else
        skipped->push_back(row);
    return false;
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows)
        out += (out.empty() ? "" : "; ") + row;
    return out;
}

// The part files killed writes left (where a new file has a name from the
// start) go at the next write into their folder, whatever file they were
// for: the user's own plain files only, never one a running write holds.
// A FIFO, a device node or a link under such a name is never opened (a
// FIFO would hold the write, a device's driver acts on an open, a link
// leads elsewhere), and nothing that is not such a name is touched.
TEST(UserFiles, StalePartFilesOfTheUsersOwnGoAtTheNextWriteIntoTheFolder) {
    ScopedEnv pkexec("PKEXEC_UID", nullptr), sudo("SUDO_UID", nullptr);
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    // A file of the user's own that a link below leads to: unlocked, so that
    // a clean-up that followed the link would open it and could take it.
    const std::string victim = dir / "victim";
    velmora::test::WriteFile(victim, std::string("the user's"));
    enum Kind { kOwn, kHeld, kFifo, kLink, kDevice, kOthers };
    const struct Row {
        const char* what;
        std::string name;
        Kind kind;
        bool removed;
    } rows[] = {
        {"the written file's, killed", ".r.Velmora.0123abcd.part", kOwn, true},
        {"another file's, killed", ".photo.jpg.deadbeef.part", kOwn, true},
        {"a name with dots", ".a.b.c.00000000.part", kOwn, true},
        {"a running write's", ".r.Velmora.89abcdef.part", kHeld, false},
        {"upper-case digits", ".r.Velmora.0123ABCD.part", kOwn, false},
        {"seven digits", ".r.Velmora.0123abc.part", kOwn, false},
        {"not hidden", "r.Velmora.0123abcd.part", kOwn, false},
        {"no name before the digits", "..0123abcd.part", kOwn, false},
        {"a FIFO", ".r.Velmora.0000f1f0.part", kFifo, false},
        {"a link to a file of the user's", ".r.Velmora.cafebabe.part", kLink, false},
        {"a device node of the user's", ".r.Velmora.00000dee.part", kDevice, false},
        {"another user's", ".r.Velmora.00000001.part", kOthers, false},
    };
    std::vector<std::string> skipped;
    std::vector<const Row*> planted;
    int holding = -1;
    for (const Row& row : rows) {
        const std::string path = dir / row.name;
        switch (row.kind) {
            case kOwn:
            case kHeld:
                velmora::test::WriteFile(path, std::string(row.what));
                break;
            case kFifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                break;
            case kLink:
                ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
                break;
            case kDevice:
                if (!RowRunsAsRoot(row.what, &skipped))
                    continue;
                ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                break;
            case kOthers:
                if (!RowRunsAsRoot(row.what, &skipped))
                    continue;
                velmora::test::WriteFile(path, std::string(row.what));
                ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
                break;
        }
        if (row.kind == kHeld) {
            holding = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holding, 0);
            ASSERT_EQ(::flock(holding, LOCK_EX), 0);
        }
        planted.push_back(&row);
    }
    // Never opened: the FIFO, the device node and the link's target.
    velmora::test::OpenWatch fifo(dir / ".r.Velmora.0000f1f0.part");
    velmora::test::OpenWatch linked(victim);
    std::unique_ptr<velmora::test::OpenWatch> device;
    if (velmora::test::IsRoot())
        device = std::make_unique<velmora::test::OpenWatch>(dir / ".r.Velmora.00000dee.part");
    ASSERT_TRUE(fifo.ok() && linked.ok() && (!device || device->ok()));

    // Bounded: a clean-up that waits in the FIFO's open is let go by a
    // writer after a while, so that the test fails rather than hangs.
    auto written = std::async(std::launch::async, [&] { return ReplaceUserFile(target, "new"); });
    const bool prompt = written.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!prompt) {
        const int writer =
            ::open((dir / ".r.Velmora.0000f1f0.part").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(prompt) << "the clean-up waited in a FIFO's open";
    EXPECT_TRUE(written.get());
    ::close(holding);
    EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
    EXPECT_FALSE(linked.Opened()) << "the link was followed";
    if (device)
        EXPECT_FALSE(device->Opened()) << "the device node was opened";
    EXPECT_EQ(velmora::test::ReadText(target), "new");
    EXPECT_EQ(velmora::test::ReadText(victim), "the user's");
    for (const Row* row : planted) {
        SCOPED_TRACE(row->what);
        struct stat st {};
        EXPECT_EQ(::lstat((dir / row->name).c_str(), &st) != 0, row->removed);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run without root: " << Joined(skipped);
}

// Below a folder a killed write will never come back to (an earlier
// recovery's numbered folder), the stale part files go at any depth, by the
// same rules as in one folder: the user's own, unlocked, plain files only.
// The walk never follows a link: neither a link to a folder (whose part
// files lie elsewhere) nor one named as a part file.
TEST(UserFiles, StalePartFilesGoBelowAFolderAtAnyDepthNeverThroughALink) {
    ScopedEnv pkexec("PKEXEC_UID", nullptr), sudo("SUDO_UID", nullptr);
    TempDir dir;
    const std::string top = dir / "Fat_D_0001";
    const std::string elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Deeper than a few folders, and a folder whose own name looks like a
    // part file's.
    std::string deep = "a";
    for (int i = 0; i < 40; ++i)
        deep += "/d" + std::to_string(i);
    enum Kind { kOwn, kHeld, kLinkToFile };
    const struct Row {
        const char* what;
        std::string path;
        Kind kind;
        bool removed;
    } rows[] = {
        {"in the folder itself", top + "/.x.bin.00000001.part", kOwn, true},
        {"one folder down", top + "/a/.y.jpg.00000002.part", kOwn, true},
        {"forty-one folders down", top + "/" + deep + "/.z.doc.00000003.part", kOwn, true},
        {"in a folder named as a part file", top + "/a/.f.00000009.part/.w.00000004.part", kOwn,
         true},
        {"a running write's", top + "/a/.v.bin.00000005.part", kHeld, false},
        {"no part file's name", top + "/a/keep.bin", kOwn, false},
        {"a link named as one", top + "/a/.u.bin.00000006.part", kLinkToFile, false},
        {"reached only through a link", elsewhere + "/.t.bin.00000007.part", kOwn, false},
    };
    ASSERT_TRUE(std::filesystem::create_directories(top + "/" + deep));
    ASSERT_TRUE(std::filesystem::create_directories(top + "/a/.f.00000009.part"));
    ASSERT_EQ(::symlink(elsewhere.c_str(), (top + "/a/linked").c_str()), 0);
    const std::string victim = elsewhere + "/victim";
    velmora::test::WriteFile(victim, std::string("the user's"));
    int holding = -1;
    for (const Row& row : rows) {
        if (row.kind == kLinkToFile) {
            ASSERT_EQ(::symlink(victim.c_str(), row.path.c_str()), 0);
            continue;
        }
        velmora::test::WriteFile(row.path, std::string(row.what));
        if (row.kind == kHeld) {
            holding = ::open(row.path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holding, 0);
            ASSERT_EQ(::flock(holding, LOCK_EX), 0);
        }
    }
    velmora::test::OpenWatch linked(victim);
    ASSERT_TRUE(linked.ok());

    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const size_t removed = velmora::platform::RemoveStalePartFilesBelow(fd);
    ::close(fd);
    ::close(holding);
    size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        struct stat st {};
        EXPECT_EQ(::lstat(row.path.c_str(), &st) != 0, row.removed);
        expected += row.removed ? 1 : 0;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(linked.Opened()) << "a link was followed";
    EXPECT_EQ(velmora::test::ReadText(victim), "the user's");
    EXPECT_TRUE(std::filesystem::is_directory(top + "/a/.f.00000009.part"));
}

// A file written for the user gets the mode the user's umask gives (a
// result or a disk image holds every name found, or the whole disk: a user
// who keeps files private gets private ones), and one that replaces a file
// keeps that file's mode, within what the caller allows.
TEST(UserFiles, ModesFollowTheUmaskAndAReplacedFileKeepsItsOwn) {
    ScopedEnv pkexec("PKEXEC_UID", nullptr), sudo("SUDO_UID", nullptr);
    constexpr mode_t kLink = 01;  // the name is a link, replaced
    const struct Row {
        const char* what;
        mode_t umask;
        mode_t old;  // 0: no file there
        mode_t asked;
        mode_t made;
    } rows[] = {
        {"new, umask 022", 022, 0, 0666, 0644},
        {"new, umask 077", 077, 0, 0666, 0600},
        {"new, umask 002", 002, 0, 0666, 0664},
        {"replacing a private file", 022, 0600, 0666, 0600},
        {"replacing a group-readable file, umask 077", 077, 0640, 0666, 0640},
        {"replacing a group-writable file", 022, 0664, 0666, 0664},
        {"replacing within what is asked", 022, 0644, 0600, 0600},
        {"replacing a link, umask 077", 077, kLink, 0666, 0600},
    };
    // Where a new file has no name until it is whole, and where it has one
    // from the start (NTFS through ntfs-3g, which keeps modes with its
    // "permissions" option).
    TempDir local;
    std::unique_ptr<UsbFileSystem> ntfs;
    std::vector<std::string> skipped;
    std::vector<std::pair<std::string, std::string>> places = {{"a local folder", local.path()}};
    if (RowRunsAsRoot("NTFS through ntfs-3g", &skipped)) {
        ntfs = std::make_unique<UsbFileSystem>("ntfs", 0, 0, true);
        if (!ntfs->folder().empty())
            places.emplace_back("NTFS through ntfs-3g", ntfs->folder());
        else if (velmora::test::ToolsRequired())
            ADD_FAILURE() << ntfs->problem() << ", and this run requires it";
        else
            skipped.push_back(ntfs->problem());
    }
    for (const auto& [where, folder] : places) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(where) + ": " + row.what);
            const std::string target = folder + "/" + std::to_string(&row - rows) + ".Velmora";
            if (row.old == kLink) {
                ASSERT_EQ(::symlink((folder + "/elsewhere").c_str(), target.c_str()), 0);
            } else if (row.old != 0) {
                velmora::test::WriteFile(target, std::string("old"));
                ASSERT_EQ(::chmod(target.c_str(), row.old), 0);
            }
            const mode_t saved = ::umask(row.umask);
            ReplacingFile file;
            const bool begun = file.Begin(target, row.asked, true);
            const bool written = begun && ::write(file.fd(), "new", 3) == 3 && file.Commit();
            ::umask(saved);
            ASSERT_TRUE(written) << std::strerror(errno);
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, row.made)
                << std::oct << "made " << (st.st_mode & 07777) << ", wanted " << row.made;
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not run without root: " << Joined(skipped);
}

// Where the file system can, the new file has no name until it is whole.
TEST(UserFiles, TheNewFileHasNoNameUntilItIsWhole) {
    TempDir dir;
    const std::string target = dir / "r.Velmora";
    ReplacingFile file;
    ASSERT_TRUE(file.Begin(target));
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system makes no file without a name";
    ::close(probe);
    EXPECT_TRUE(file.unnamed());
    EXPECT_TRUE(NamesIn(dir.path()).empty());
    ASSERT_EQ(::write(file.fd(), "whole", 5), 5);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"r.Velmora"});
    EXPECT_EQ(velmora::test::ReadText(target), "whole");
}

// The part files in `folder`.
std::vector<std::string> PartFilesIn(const std::string& folder) {
    std::vector<std::string> parts;
    for (const std::string& name : NamesIn(folder))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            parts.push_back(name);
    return parts;
}

// Destinations where a new file has a name from the start (exFAT and NTFS
// through FUSE, where USB disks are written), written as root for a user,
// as the program writes. Mounting needs root.
class UsbDestinations : public testing::Test {
protected:
    static constexpr uid_t kUser = 65534;

    void SetUp() override {
        if (!velmora::test::IsRoot()) {
            if (velmora::test::ToolsRequired())
                FAIL() << "mounting needs root, and this run requires it";
            GTEST_SKIP() << "mounting needs root";
        }
        for (const char* kind : {"exfat", "ntfs"}) {
            auto mounted = std::make_unique<UsbFileSystem>(kind, kUser, kUser);
            if (mounted->folder().empty()) {
                if (velmora::test::ToolsRequired())
                    FAIL() << mounted->problem() << ", and this run requires it";
                GTEST_SKIP() << mounted->problem();
            }
            places_.emplace_back(kind, std::move(mounted));
        }
    }

    ScopedEnv pkexec_{"PKEXEC_UID", nullptr}, sudoUid_{"SUDO_UID", "65534"},
        sudoGid_{"SUDO_GID", "65534"};
    std::vector<std::pair<std::string, std::unique_ptr<UsbFileSystem>>> places_;
};

// What the next moment of a write does as another write's clean-up would:
// the moment it acts at once (-1: none), and what it met and removed.
std::atomic<int> gCleanUpAt{-1};
std::atomic<int> gCleanUpsMet{0};
std::atomic<size_t> gCleanedUp{0};
// A clean-up whose removal is refused (a folder whose look the user lost
// meanwhile: a pool that came to put a branch only root may enter first)
// still holds the part files it locked: their descriptors, let go of once
// the write has ended.
std::vector<int> gHeldByCleanUp;

void CleanUpAsAnotherWrite(int dirFd, velmora::platform::PartFileMoment moment) {
    int at = static_cast<int>(moment);
    if (!gCleanUpAt.compare_exchange_strong(at, -1))
        return;
    ++gCleanUpsMet;
    gCleanedUp += velmora::platform::RemoveStalePartFiles(dirFd);
}

void CleanUpRefusedItsRemoval(int dirFd, velmora::platform::PartFileMoment moment) {
    int at = static_cast<int>(moment);
    if (!gCleanUpAt.compare_exchange_strong(at, -1))
        return;
    ++gCleanUpsMet;
    const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
        const std::string name = entry->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".part") != 0)
            continue;
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            gHeldByCleanUp.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    if (folder)
        ::closedir(folder);
}

// Another write into the same folder cleans up at the worst moments of
// this one: once its part file is made, before it can be locked (the
// clean-up takes it: the write notices and makes another), and between the
// end of its writing and its rename (the lock still holds it); and a
// clean-up that takes the new part file but is refused its removal (the
// write removes it itself). The write ends whole either way, and leaves no
// part file.
TEST_F(UsbDestinations, AnotherWritesCleanUpNeverTakesARunningWritesPartFile) {
    using velmora::platform::PartFileMoment;
    TempDir local;
    ASSERT_EQ(::chown(local.path().c_str(), kUser, kUser), 0);
    std::vector<std::pair<std::string, std::string>> folders = {{"a local folder", local.path()}};
    for (const auto& [kind, mounted] : places_)
        folders.emplace_back(kind, mounted->folder());
    const std::string bytes(64 << 10, 'w');
    const struct {
        const char* what;
        PartFileMoment moment;
        velmora::platform::PartFileStep cleanUp;
        size_t removedByIt;
    } cases[] = {
        {"made", PartFileMoment::kMade, &CleanUpAsAnotherWrite, 1},
        {"renaming", PartFileMoment::kRenaming, &CleanUpAsAnotherWrite, 0},
        {"made, the clean-up refused its removal", PartFileMoment::kMade, &CleanUpRefusedItsRemoval,
         0},
    };
    for (const auto& [where, folder] : folders) {
        for (const auto& c : cases) {
            // A local folder makes its file without a name: it has no part
            // file until the rename is near.
            if (where == "a local folder" && c.moment == PartFileMoment::kMade)
                continue;
            SCOPED_TRACE(where + ": " + c.what);
            const std::string target = folder + "/r.Velmora";
            gCleanUpsMet = 0;
            gCleanedUp = 0;
            gCleanUpAt = static_cast<int>(c.moment);
            velmora::platform::SetPartFileStepForTests(c.cleanUp);
            const bool written = ReplaceUserFile(target, bytes);
            velmora::platform::SetPartFileStepForTests(nullptr);
            for (const int fd : gHeldByCleanUp)
                ::close(fd);
            gHeldByCleanUp.clear();
            EXPECT_TRUE(written) << std::strerror(errno);
            EXPECT_EQ(gCleanUpsMet, 1) << "the moment never came";
            EXPECT_EQ(gCleanedUp, c.removedByIt);
            EXPECT_TRUE(velmora::test::ReadText(target) == bytes) << "the write is not there whole";
            EXPECT_EQ(PartFilesIn(folder), std::vector<std::string>{});
        }
    }
}

// Two writes of one file at once (the same result saved twice, two images
// of one name): each ends whole, neither's clean-up takes the other's part
// file, and what stays is one of them, whole.
TEST_F(UsbDestinations, TwoWritesOfOneFileAtOnceBothEndWhole) {
    constexpr int kEach = 100;
    for (const auto& [kind, mounted] : places_) {
        SCOPED_TRACE(kind);
        const std::string target = mounted->folder() + "/image.edi";
        const std::string a(48 << 10, 'a');
        const std::string b(40 << 10, 'b');
        std::atomic<int> failed{0};
        std::string firstError;
        std::mutex errorLock;
        const auto writes = [&](const std::string& bytes) {
            for (int i = 0; i < kEach; ++i) {
                if (ReplaceUserFile(target, bytes))
                    continue;
                const int error = errno;
                std::lock_guard<std::mutex> hold(errorLock);
                if (failed++ == 0)
                    firstError = std::strerror(error);
            }
        };
        std::thread first(writes, a), second(writes, b);
        first.join();
        second.join();
        EXPECT_EQ(failed, 0) << "of " << 2 * kEach << " writes; the first: " << firstError;
        const std::string left = velmora::test::ReadText(target);
        EXPECT_TRUE(left == a || left == b) << left.size() << " bytes";
        EXPECT_EQ(PartFilesIn(mounted->folder()), std::vector<std::string>{});
    }
}

// A write killed half-way (the program killed while it makes an image)
// leaves its part file; the next write into that folder, of any name,
// removes it, and the file the killed one would have replaced is whole.
TEST_F(UsbDestinations, AKilledWritesPartFileGoesAtTheNextWriteIntoItsFolder) {
    for (const auto& [kind, mounted] : places_) {
        SCOPED_TRACE(kind);
        const std::string image = mounted->folder() + "/disk.edi";
        ASSERT_TRUE(ReplaceUserFile(image, "old image"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ReplacingFile file;
            const std::string half(1 << 20, 'h');
            if (!file.Begin(image) ||
                ::write(file.fd(), half.data(), half.size()) != static_cast<ssize_t>(half.size()))
                ::_exit(2);
            ::kill(::getpid(), SIGKILL);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the write could not begin: " << status;
        const std::vector<std::string> left = PartFilesIn(mounted->folder());
        ASSERT_EQ(left.size(), 1u) << "the killed write left no part file here";
        EXPECT_EQ(std::filesystem::file_size(mounted->folder() + "/" + left[0]), 1u << 20);

        ASSERT_TRUE(ReplaceUserFile(mounted->folder() + "/scan.Velmora", "result"));
        EXPECT_EQ(PartFilesIn(mounted->folder()), std::vector<std::string>{});
        EXPECT_EQ(velmora::test::ReadText(image), "old image");
        EXPECT_EQ(velmora::test::ReadText(mounted->folder() + "/scan.Velmora"), "result");
    }
}

}  // namespace
