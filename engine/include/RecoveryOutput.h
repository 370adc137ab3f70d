// Writing recovered files: where they go, how their names are cleaned, how
// their bytes, dates and owner are set.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "EngineTypes.h"

class IFileNode;

namespace velmora::recovery {

// Writes all `size` bytes at `offset`; a short write goes on from where it
// stopped and an interrupted one is repeated. False with errno kept on
// failure (a full disk fails at once, as does a write that moves nothing).
bool WriteAllAt(int fd, const void* data, size_t size, long long offset);

// A folder held open (defined in RecoveryOutput.cpp): closed when the last
// placement or builder that holds it lets go.
struct HeldFolder;

// Where one recovered file goes, as RecoveryPathBuilder::PlacementFor chose
// it: the folder it goes in, held open from the moment its name was chosen,
// the folders above it up to the numbered folder (for their dates), and its
// name there. Opening, removing and dating the file act on the held
// folders; the path is only shown and logged, never walked again. Nothing
// of it is kept anywhere else: once every placement and its builder are
// gone, nothing of the program holds the destination.
struct Placement {
    // Innermost first: [0] is the file's folder; only the innermost few are
    // held (a deep path's others are reached from the last one held).
    std::vector<std::shared_ptr<HeldFolder>> folders;
    // The names of the folders below the numbered folder, innermost first,
    // as made (numbered where a clash numbered them): all of them, even
    // where `folders` holds fewer.
    std::vector<std::string> folderNames;
    // The file's name in folders[0] and its whole path, to show and log.
    // `wanted` is the name as the node gives it, from which a taken name is
    // numbered again.
    std::string name;
    std::string wanted;
    std::string path;
    // The real path the file's folder must lie below when the file is made
    // (the destination); empty for no such check (a caller's own path).
    std::string within;
    // Whether a name found taken when the file is made is chosen again, the
    // next free number before its extension: a name the builder handed out
    // may be taken by anyone before its copy makes it.
    bool renumber = true;
    // The numbered folder, from which folders deeper than those held are
    // reached for their dates; null for a caller's own path.
    std::shared_ptr<HeldFolder> top;
    // Asked of every new file made for the placement while it is open as
    // `fd` and before any byte is written into it, with the program's own
    // rights: false refuses it (it is removed); asked of the file's folder
    // where the make failed. For a destination whose server places each
    // file anew (a FUSE pool, whose branches may change while a recovery
    // runs); empty for none.
    std::function<bool(int fd)> check;
    // The file the open made, so that only that very file is ever removed.
    bool made = false;
    dev_t madeDevice = 0;
    ino_t madeInode = 0;

    bool Empty() const { return folders.empty(); }
};

// A placement at the absolute `path` a caller gives: its folder reached
// without following a link, the name never chosen again. Empty when the
// folder cannot be reached (errno kept).
Placement PlacementAt(const char* path);

// The descriptor of the placed file's folder (held by the placement), -1
// for an empty placement.
int PlacedFolderOf(const Placement& place);

// A recovered file while its bytes are written: it gets the placement's
// name only once it is whole (Name), so that a copy cut short (a stop, a
// failed write, a kill of the program) never leaves a cut file under a
// name that passes for the file. Until then it has no name at all
// (O_TMPFILE) where the file system makes such files, or else the hidden
// part name ".NAME.XXXXXXXX.part" (platform's PartFileName), locked (flock)
// for as long as it is written, so that a cleaner of stale part files
// tells it from one a killed recovery left. Dropped (Drop, the destructor)
// it leaves nothing behind. Everything is done as the invoking user, in
// the placement's held folder; the file belongs to that user.
class PendingPlacedFile {
public:
    PendingPlacedFile() = default;
    ~PendingPlacedFile();
    PendingPlacedFile(const PendingPlacedFile&) = delete;
    PendingPlacedFile& operator=(const PendingPlacedFile&) = delete;

    // Makes the new file for `place`; false with errno (EEXIST when the
    // name is taken and may not be chosen again, EXDEV when a part file
    // would be made in a folder no longer below `within`, EREMOTEIO when
    // the placement's check refused the file made, or the destination
    // where the make failed: what it made is removed).
    bool Open(const Placement& place);
    // The new file's descriptor for writing; -1 when none is open.
    int fd() const { return fd_; }
    // Sets the file's access and modification times from node times, as
    // SetFileTimes does, on the open file: it has them when it gets its name.
    bool SetTimes(long long creation, long long modification, long long access);
    // Gives the whole file the placement's name, never over anything there:
    // a name taken since it was chosen is chosen again where the placement
    // allows (`place.name` and `place.path` then say the new one), and the
    // folder must still lie below `within`. `place` then records the very
    // file made, for RemovePlacedFile. The descriptor stays open (and a part
    // file's lock held) until Close. False with errno; the file is dropped.
    // Where the file system can only rename over a name (FUSE file systems
    // without links), the program's files are named one at a time per file
    // system, and a name that then leads to another file than the one
    // written fails with ESTALE: the file is not counted recovered. Times
    // set before are set again after such a rename (fusefat stamps a
    // renamed file with the time of the rename).
    bool Name(Placement& place);
    // Closes the descriptor (of a named file); false with errno when the
    // close reports a failed write.
    bool Close();
    // Hands the descriptor of a named file over to the caller (-1 for a
    // file not named).
    int TakeDescriptor();
    // Removes the file when it has no final name yet: an unnamed file goes
    // with its descriptor, a part file is removed while it is still the one
    // made.
    void Drop();

private:
    // Open's making of the file, as the invoking user.
    bool Make(const Placement& place);

    std::shared_ptr<HeldFolder> folder_;
    int fd_ = -1;
    bool named_ = false;
    std::string part_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // What SetTimes set, for setting again after a rename that lost them.
    bool timesSet_ = false;
    timespec times_[2] = {};
};

// Makes the placed file, new and named at once, as the invoking user, in
// the held folder and never over anything that is there, for a caller that
// writes a file it already holds whole (recovered data is written through
// PendingPlacedFile): a name taken since it was chosen is chosen again where
// the placement allows (`name` and `path` then say the new one). -1 with
// errno (EEXIST when the name is taken and may not be chosen again, EXDEV
// when the folder no longer lies below `within`).
int OpenPlacedFile(Placement& place);

// Abandons the file OpenPlacedFile made (a failed, stopped or unwanted
// copy): removed while it is still the very file made there; anything else
// under its name is left alone. True when removed.
bool RemovePlacedFile(Placement& place);

// Sets the placed file's access and modification times from node times, as
// SetFileTimes does.
bool SetPlacedFileTimes(const Placement& place, long long creation, long long modification,
                        long long access);

// Opens a new file for a recovered node's data at the absolute `path`
// (PlacementAt, then OpenPlacedFile), for callers that name their own file.
// -1 with errno (EEXIST over anything that is there).
int OpenRecoveredFile(const char* path);

// Tells the interface, through the event relay (kEventFileIncomplete), that
// the file written to `path` came back with `lostBytes` of its `size` lost.
void ReportFileIncomplete(const char* path, long long lostBytes, long long size);

// Sets the access and modification times of `path` from node times (100 ns
// ticks since 1601). Linux keeps no settable creation time, so the
// modification time falls back to the creation time and the access time to
// the modification time; with no time at all the file is left unchanged.
// True when set or nothing was to be set.
bool SetFileTimes(const char* path, long long creation, long long modification, long long access);

// Re-dates the folders that hold a recovered file from the node's parents:
// the innermost folder of `path` gets the times of the node's parent, the
// next the grandparent's, and so on. The walk stops at the first folder
// whose name is not the parent node's cleaned name (the numbered folder,
// the user's destination and above are never touched), at `root` when
// given, and after a bounded depth.
void DateParentFolders(const char* path, IFileNode* node, const char* root = nullptr);

// The names (cleaned) and times of a node's parents, innermost first, as
// DateParentFolders uses them: taken while the node's tree holds still, so
// that the folders are dated later without reading the nodes again.
struct FolderDates {
    std::string name;
    long long creation = 0;
    long long modification = 0;
    long long access = 0;
};
std::vector<FolderDates> ParentDatesOf(IFileNode* node);
void DateParentFolders(const char* path, const std::vector<FolderDates>& parents,
                       const char* root = nullptr);
// The same for a placed file, through its held folders.
void DatePlacedFolders(const Placement& place, const std::vector<FolderDates>& parents);

// How many files a recovery copies at once through objects that copy
// concurrently (each file whole on one thread, placed and counted in the
// list's order). Two: on two and on four cores both many small files and a
// disk's worth of photos and films came back a third sooner than one after
// another (the kernel's taking of written bytes into fresh page-cache memory
// is shared by two threads), while more copiers made many small files
// slower again (they meet on their folder's lock).
inline constexpr int kRecoveryFilesInFlight = 2;

// Held by a recovery for all its files: while one is held, the folders
// DatePlacedFolders reaches by their held descriptors are dated once, when
// the last holder lets go (or earlier, the longest waiting first, when more
// folders wait than are kept open). Every file written into a folder
// stamps it with the time of day, so only the dating after its last file
// lasts; dating it after each file cost a call and a turn at the folder's
// lock per file.
class FolderDatesAtEnd {
public:
    FolderDatesAtEnd();
    ~FolderDatesAtEnd();
    FolderDatesAtEnd(const FolderDatesAtEnd&) = delete;
    FolderDatesAtEnd& operator=(const FolderDatesAtEnd&) = delete;
};

// Hands a file or folder to the user who started the program when running
// as root under pkexec or sudo; otherwise does nothing. Only regular files
// and folders are handed over.
void GiveToInvokingUser(const char* path);

// One path part taken from disk, safe to join: "/" and control bytes
// become "_", bytes that are not UTF-8 become "_", "" "." and ".." become
// "_", and the part is cut to 255 bytes on a character boundary.
std::string CleanPathComponent(std::string_view name);

// The name prefix of the numbered folder of one tree type, as its searcher's
// row gives it (SearcherTreeRules::recoveryFolder); `date` is "Recovered
// Data" followed by yyyy-MM-dd. Empty for a type no row knows.
std::string RecoveryFolderPrefix(_tagSearcherType type, const std::string& date);

// `name` with "_%04d" of `number` before its extension (a last dot that
// starts no more than 16 bytes), the stem cut on a character boundary so
// that the whole stays a valid name length.
std::string NumberedName(const std::string& name, int number);

// Places recovered files below a destination, for the program, the scan
// driver and the tests alike: one numbered folder per searcher type and
// recovery ("<prefix>0001", the first free number), then the node's cleaned
// folder path and name. A name that exists gets "_0001" (the first free
// number) before its extension; so does a folder whose name a file or link
// holds. The destination is resolved once, as the invoking user (a missing
// one is made from its nearest existing parent); every folder is made as
// that user and walked from it without following a link, and a path that
// would not lie below it is refused. A path too long for Linux keeps the
// top folder and the innermost ones, with "(N folders left out)" between
// them.
class RecoveryPathBuilder {
public:
    // `destination` is the user's chosen folder (absolute); `date` as for
    // the prefix (empty: today's local date).
    explicit RecoveryPathBuilder(std::string destination, std::string date = {});
    ~RecoveryPathBuilder();
    RecoveryPathBuilder(const RecoveryPathBuilder&) = delete;
    RecoveryPathBuilder& operator=(const RecoveryPathBuilder&) = delete;

    // Where a node goes, read from the node alone: its tree type, its
    // folder path from the top (every part cleaned) and its name. Reads no
    // disk, so a caller whose tree another thread changes takes it under
    // that tree's lock and makes the folders afterwards.
    struct Place {
        _tagSearcherType type = SEARCHER_NONE;
        std::vector<std::string> folders;
        // Folders left out between the first of `folders` (the top of the
        // tree) and the next: a path deeper than any path can hold.
        long long leftOut = 0;
        std::string name;
        bool directory = false;
    };
    static Place PlaceOf(IFileNode* node);
    // Where to write the node's data, with its folders made and its folder
    // held; empty for a folder node (its folder is made), an unusable node,
    // or a folder that cannot be made or would not lie below the
    // destination. A name handed out stays taken until it is settled, even
    // while no file stands there yet: the copy of a file chosen earlier may
    // still be on its way when the next one is placed beside it.
    // `made`, when given, gets the folders this call made, outermost
    // first: a placement given up before its file was written can take
    // them away again.
    Placement PlacementFor(const Place& place, std::vector<std::string>* made = nullptr);
    // Its path alone ("" for none), for callers that write by path.
    std::string PathFor(IFileNode* node);
    std::string PathFor(const Place& place, std::vector<std::string>* made = nullptr);
    // The file handed out at `path` (a placement's path as it was chosen)
    // was written or given up: its name is what stands on the disk from
    // now on.
    void Settle(const std::string& path) { handedOut_.erase(path); }
    // The numbered folder made for a searcher type; "" when none yet.
    std::string RootFor(_tagSearcherType type) const;
    // Its number; 0 when none yet.
    int RootNumber(_tagSearcherType type) const;
    // Goes on in the numbered folder `number` of an earlier pass (it must be
    // a folder there); false when it is not.
    bool UseRoot(_tagSearcherType type, int number);
    // The destination as resolved; "" when it cannot be reached or made.
    const std::string& Destination();

private:
    struct Root {
        std::string path;
        std::shared_ptr<HeldFolder> held;
        int number = 0;
    };
    // A folder files were placed in: its real path, its innermost folders
    // held (innermost first) and the names of all of them below the
    // numbered folder.
    struct Leaf {
        std::string path;
        std::vector<std::shared_ptr<HeldFolder>> folders;
        std::vector<std::string> names;
    };
    bool Open();
    Root* RootFolder(_tagSearcherType type);
    // The folders to make below a numbered folder whose path takes
    // `rootBytes`: the place's own, or, when the whole path would be longer
    // than a path can be, the top of the tree, a folder named for the count
    // of those left out, and the innermost ones that fit.
    static std::vector<std::string> FitPath(const Place& place, size_t rootBytes);
    const Leaf* ReachLeaf(const Place& place, Root& root);
    // A free name for `name` in the folder `fd` (real path `folder`).
    std::string ChooseName(int fd, const std::string& folder, const std::string& name);

    std::string destination_;
    std::string date_;
    std::string real_;
    int destFd_ = -1;
    std::shared_ptr<HeldFolder> destHeld_;
    bool tried_ = false;
    std::map<int, Root> roots_;
    std::set<std::string> handedOut_;
    // The folders files were placed in lately, by tree type and folder
    // parts, the oldest let go first: a recovery places file after file in
    // the same few folders.
    std::map<std::string, Leaf> leaves_;
    std::deque<std::string> leafOrder_;
    // Where the running PlacementFor notes the folders it makes, or null.
    std::vector<std::string>* made_ = nullptr;
};

}  // namespace velmora::recovery
