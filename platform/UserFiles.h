// Writing files for the user who started the program. The program runs as
// root, but a folder the user chose is the user's: everything made there is
// made as that user (their permissions hold, and what is made is theirs),
// reached one folder at a time without following a link (a link swapped in
// while a long write runs leads nowhere), new files never replace anything,
// and a file that does replace one (a saved result, a disk image, settings)
// takes the old one's place only once it is whole and on the disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::platform {

// While it lives, the calling thread reaches files with the invoking user's
// file-system ids and that user's own groups (when the process is root and
// such a user is known): root's right to override permissions and root's
// groups are gone for as long, and so is its right to pass the limits the
// user has (the blocks a file system keeps for root, disk quotas). For a
// user no group can be told for (UnknownInvokingUser), nothing is written
// (CheckFolderForUser refuses), and code that writes without asking still
// never writes as root: the thread takes the user's uid and the overflow
// group alone. One made while another on the same thread has switched does
// nothing: the outer one switches back when it ends.
class AsFileUser {
public:
    AsFileUser();
    ~AsFileUser();
    AsFileUser(const AsFileUser&) = delete;
    AsFileUser& operator=(const AsFileUser&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    bool groupsSwitched_ = false;
    bool limitsDropped_ = false;
    uid_t savedUid_ = 0;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
};

// While it lives, AsFileUser does nothing on the calling thread: for the
// program's own private files (thumbnails in its mkdtemp folder), which are
// no user's and lie where the user cannot reach.
class AsProcessOwner {
public:
    AsProcessOwner();
    ~AsProcessOwner();
    AsProcessOwner(const AsProcessOwner&) = delete;
    AsProcessOwner& operator=(const AsProcessOwner&) = delete;
};

// Opens the folder at the absolute `path`, one part at a time from "/",
// never through a link. -1 with errno (ELOOP or ENOTDIR where a part is a
// link or no folder).
int OpenFolderNoFollow(const std::string& path);

// Opens the folder `rel` ("a/b", parts without "." or "..") below `dirFd`,
// one part at a time and never through a link; with `make`, missing parts
// are made (0755, by the calling thread's file-system user). -1 with errno.
int OpenFolderBelow(int dirFd, const std::string& rel, bool make);

// Makes the new file `name` in `dirFd` for writing: never one that exists,
// never through a link, and a FIFO there does not hang the call. -1 with
// errno (EEXIST when the name is taken).
int CreateNewFileAt(int dirFd, const std::string& name, mode_t mode = 0644);

// The real path of an open descriptor, "" when it cannot be told.
std::string PathOfDescriptor(int fd);

// Whether the real path `path` is `root` or lies below it.
bool PathIsBelow(const std::string& path, const std::string& root);

// How a folder chosen for the user's files stands, judged as that user.
enum class FolderCheck : int {
    kUsable = 0,
    kNotAbsolute = 1,   // no absolute path
    kNoParent = 2,      // not even a parent of it exists or can be resolved
    kNotAFolder = 3,    // it (or its nearest existing part) is no folder
    kNoPermission = 4,  // the user may not search and write there
    kForeignLink = 5,   // a link on the way belongs to neither the user nor root
};

// Checks the folder `path` as the invoking user: every link met on the way
// (those the path names and those the links lead through) must be theirs
// or root's, a link must lead to something, and the folder (for one not
// made yet: its nearest existing parent) must let them search and write.
// `existing` gets the real path of the part that exists, `missing` the
// parts below it still to make. For an invoking user no group can be told
// for (UnknownInvokingUser) every folder is kNoPermission.
FolderCheck CheckFolderForUser(const std::string& path, std::string* existing = nullptr,
                               std::string* missing = nullptr);

// The sync every write for the user ends with (fsync, unless a test put
// another in place; null puts fsync back). 0 on success, -1 with errno.
using SyncFunction = int (*)(int fd);
void SetSyncFunctionForTests(SyncFunction sync);
int SyncDescriptor(int fd);

// A file that replaces `target` only once it is whole: a new file without a
// name in the target's folder (O_TMPFILE), written, synced, given a hidden
// name and renamed over the target, and the folder synced. A write killed
// half-way leaves nothing behind. Where the file system cannot make a file
// without a name (exFAT and NTFS through FUSE, where USB disks are
// written), the new file has the hidden name ".NAME.XXXXXXXX.part" from the
// start; a later write into the same folder removes the part files the
// user's killed writes left there (RemoveStalePartFiles). A write keeps its
// new file locked from its making until its rename, so that no other
// write's clean-up takes it for a killed one's. A failed or abandoned write
// removes the new file (only that file, and only while it is still the one
// made) and leaves the target as it was.
//
// Modes: a file that replaces a plain file keeps that file's permissions,
// within `mode`; a new one (or one that replaces a link) gets `mode` less
// the umask, as open(2) gives it.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes the new file beside the absolute `target`, as the invoking user,
    // the target's folder reached without following a link; stale part
    // files there go first. Refused (false,
    // errno) when the target is there but no plain file (a device, a folder,
    // and a link unless `replaceLink`: then the link itself is replaced by
    // the new file, never followed).
    bool Begin(const std::string& target, mode_t mode = 0644, bool replaceLink = false);
    // The new file's descriptor while it is being written; -1 otherwise.
    int fd() const { return fd_; }
    // Syncs, closes and renames the new file over the target, then syncs the
    // folder. False with errno (the new file removed, the target unchanged).
    bool Commit();
    // Removes the new file; the target is untouched.
    void Abandon();

    // Whether the new file has no name until Commit (tests).
    bool unnamed() const { return fd_ >= 0 && unnamed_; }

private:
    bool NameUnnamed();
    int dirFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;
    std::string name_;
    std::string tempName_;
    struct stat made_ {};
};

// The hidden name ".NAME.XXXXXXXX.part" of a new file for `name` with
// `random` as its eight hex digits, cut so that the whole fits a name.
std::string PartFileName(const std::string& name, unsigned random);

// Makes the part file `name` (PartFileName's form) in `dirFd` and locks it,
// so that no other write's clean-up (RemoveStalePartFiles) takes it for a
// killed write's; the lock lasts as long as the descriptor. Between the
// making and the lock such a clean-up may have taken it already: a file that
// is no longer the one under its name (or that the clean-up holds, about to
// remove it) is let go, and -1 with EAGAIN asks for another name. -1 with
// errno (EEXIST when the name is taken); a file made whose name then cannot
// be looked at is removed, and the look's errno given.
int MakeLockedPartFile(int dirFd, const std::string& name, mode_t mode);

// Removes from the open folder `dirFd` the part files (of any name in
// PartFileName's form) that the user's killed writes left: only plain files
// of the user the calling thread acts for (the invoking user), and only
// those no running write holds locked. Links, FIFOs, device nodes and other
// users' files under such names are never opened and stay. Acts as the
// invoking user; gives the number of files removed.
size_t RemoveStalePartFiles(int dirFd);

// The same in `dirFd` and every folder below it, at any depth: reached
// without following a link, never onto another file system mounted below,
// and within bounds (a few hundred folders deep, a million folders), as the
// invoking user (a folder the user may not read is passed over). For the
// folders a killed write left its part files in, where no later write goes
// again (an earlier recovery's numbered folder). Gives the number of files
// removed.
size_t RemoveStalePartFilesBelow(int dirFd);

// Tests: `step` runs with the folder's descriptor at the moments another
// write may meet this one's part file in its folder, to play that write.
// Null removes it.
enum class PartFileMoment {
    kMade,      // just made under its hidden name, not locked yet
    kRenaming,  // whole, about to be renamed over the target
    // A new file's part file, whole, where the file system can only rename
    // over a name: its name just found free, about to be renamed to it.
    kNaming,
    // The same, before its name is looked at: it waits while another of
    // the program's files is named on the same file system.
    kNamerBusy,
};
using PartFileStep = void (*)(int dirFd, PartFileMoment moment);
void SetPartFileStepForTests(PartFileStep step);
// Runs the step set for tests, if any: for writers of part files outside
// this file, at their moments.
void ReachPartFileMoment(int dirFd, PartFileMoment moment);

// The absolute `path` of a file to be written for the user, its folder
// resolved as the invoking user (a link of theirs or root's on the way is
// followed once, here; one of anyone else's is not): the folder's real path
// and the file's name, or "" (errno) when the folder is missing, is no
// folder, or cannot be written by the user.
std::string ResolveUserFileTarget(const std::string& path);

// Replaces the file `path` with `bytes` the one safe way: its folder
// resolved as above, then a ReplacingFile: a link at `path` itself is
// replaced by the new file, never followed; anything else but a plain file
// there is refused. False with errno; the old file is then as it was.
bool ReplaceUserFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Removes `name` in `dirFd` only while it is still the file `made` (same
// device and inode, a plain file). True when removed.
bool RemoveMadeFile(int dirFd, const std::string& name, const struct stat& made);

// RemoveMadeFile for a file the program made itself: where the user's ids
// are refused (a pool that came to put a branch only root may enter first
// answers every name with EACCES), removed with the program's own ids,
// still only while it is the file `made`.
bool RemoveOwnMadeFile(int dirFd, const std::string& name, const struct stat& made);

// The numbers of `name` in `dirFd` (`flags` as statx takes them), asked of
// the file system itself (AT_STATX_FORCE_SYNC), not of what the kernel keeps
// from a look-up: rclone answers a look-up with a number of the path. 0 or
// the errno.
int FreshNumbers(int dirFd, const char* name, int flags, dev_t* device, ino_t* inode);

// The same for a file the program made itself; where the user's ids are
// refused, asked with the program's own.
int FreshNumbersOfMadeFile(int dirFd, const std::string& name, dev_t* device, ino_t* inode);

}  // namespace velmora::platform
