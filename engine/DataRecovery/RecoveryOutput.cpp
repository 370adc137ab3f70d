#include "RecoveryOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "FileNode.h"
#include "SearcherRow.h"
#include "Utility/CatchExeception.h"
#include "Utility/MessageCenter.h"
#include "Utility/SystemTime.h"
#include "Utility/TextConvert.h"
#include "platform/AppPaths.h"
#include "platform/FdIo.h"
#include "platform/UserFiles.h"

namespace velmora::recovery {

using velmora::platform::AsFileUser;
using velmora::platform::CreateNewFileAt;
using velmora::platform::OpenFolderBelow;
using velmora::platform::OpenFolderNoFollow;
using velmora::platform::RemoveMadeFile;

namespace {

// Parent chains are acyclic by construction; the bound guards against a
// damaged tree all the same.
constexpr int kMaxDepth = 4096;
constexpr int kMaxNumber = 9999;
// A file's folders are dated by kept descriptors up to this depth; deeper
// paths are walked every time (they would push every other folder out).
constexpr size_t kDatedByDescriptor = 8;

// A path split into its folder and last part.
struct SplitPath {
    std::string folder;
    std::string name;
};

bool Split(const char* path, SplitPath* out) {
    if (!path || path[0] != '/')
        return false;
    const std::string whole(path);
    const size_t slash = whole.rfind('/');
    out->folder = slash == 0 ? "/" : whole.substr(0, slash);
    out->name = whole.substr(slash + 1);
    return !out->name.empty() && out->name != "." && out->name != "..";
}

// An open folder, closed when the last holder lets go.
struct HeldFolder {
    explicit HeldFolder(int fd) : fd(fd) {}
    ~HeldFolder() {
        if (fd >= 0)
            ::close(fd);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    const int fd;
};

// Puts `value` at the front of a list kept newest first, in place of an
// entry of the same path.
template <typename T>
void PutFirst(std::list<std::pair<std::string, T>>& list, const std::string& path, T value) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == path) {
            list.erase(it);
            break;
        }
    }
    list.emplace_front(path, std::move(value));
}

// The folders a recovery reached lately, by their real paths. A recovered
// file, its dates and its folders' dates are all reached by path, each a
// walk from "/" (two calls per part); a folder reached moments ago is
// taken again by its descriptor once the kernel confirms that its real path
// is still that path (a folder renamed, moved out or replaced by a link
// since is not).
class RecentFolders {
public:
    std::shared_ptr<HeldFolder> Find(const std::string& path) {
        std::shared_ptr<HeldFolder> held;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (auto it = folders_.begin(); it != folders_.end(); ++it) {
                if (it->first == path) {
                    held = it->second;
                    // The newest at the front.
                    folders_.splice(folders_.begin(), folders_, it);
                    break;
                }
            }
        }
        if (held && velmora::platform::PathOfDescriptor(held->fd) != path)
            return nullptr;
        return held;
    }
    void Keep(const std::string& path, std::shared_ptr<HeldFolder> held) {
        std::lock_guard<std::mutex> hold(lock_);
        PutFirst(folders_, path, std::move(held));
        if (folders_.size() > kKept)
            folders_.pop_back();
    }
    void Clear() {
        std::list<std::pair<std::string, std::shared_ptr<HeldFolder>>> gone;
        {
            std::lock_guard<std::mutex> hold(lock_);
            gone.swap(folders_);
        }
        // Closed here, outside the lock.
    }

private:
    // Deep trees date a dozen folders per file; four copiers at a time.
    static constexpr size_t kKept = 64;
    std::mutex lock_;
    std::list<std::pair<std::string, std::shared_ptr<HeldFolder>>> folders_;
};

RecentFolders& Recent() {
    static auto* recent = new RecentFolders();
    return *recent;
}

// Folder dates held back while a FolderDatesAtEnd is held, by the folder's
// path, the latest at the front.
class WaitingDates {
public:
    struct Dates {
        std::shared_ptr<HeldFolder> held;
        timespec times[2];
        std::string name;  // for the log
    };
    void Begin() {
        std::lock_guard<std::mutex> hold(lock_);
        ++scopes_;
    }
    void End() {
        std::list<std::pair<std::string, Dates>> due;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (scopes_ > 0 && --scopes_ > 0)
                return;
            due.swap(waiting_);
        }
        velmora::platform::AsFileUser as;
        for (const auto& [path, dates] : due)
            Set(dates);
    }
    // False when no scope is held: the caller dates the folder now.
    bool Wait(const std::string& path, Dates dates) {
        std::list<std::pair<std::string, Dates>> due;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (scopes_ == 0)
                return false;
            PutFirst(waiting_, path, std::move(dates));
            // Each waiting folder is held open: the oldest are dated now
            // rather than holding more.
            if (waiting_.size() > kKept)
                due.splice(due.begin(), waiting_, std::prev(waiting_.end()));
        }
        for (const auto& [older, olderDates] : due)
            Set(olderDates);
        return true;
    }
    static void Set(const Dates& dates) {
        if (::futimens(dates.held->fd, dates.times) != 0)
            CatchExeception::WriteLog("DateParentFolders: utimensat[%s] failed with %s\n",
                                      dates.name.c_str(), std::strerror(errno));
    }

private:
    static constexpr size_t kKept = 64;
    std::mutex lock_;
    int scopes_ = 0;
    std::list<std::pair<std::string, Dates>> waiting_;
};

WaitingDates& Waiting() {
    static auto* waiting = new WaitingDates();
    return *waiting;
}

// The folder the running thread made its last recovered file in, as
// confirmed then: the same file's dates, its folder's dates and its removal
// follow at once and take it again without asking the kernel once more.
// Weak: a folder let go (ForgetRecentFolders) is closed all the same.
struct ConfirmedFolder {
    std::string path;
    std::weak_ptr<HeldFolder> held;
    // Not yet taken by a placement: the next file's place in the same
    // folder may take it once (its create confirms the folder again).
    bool forNextPlace = false;
};
thread_local ConfirmedFolder tConfirmed;

// The folder the running thread's last create confirmed, once, for the
// place of the file after it; null otherwise.
std::shared_ptr<HeldFolder> TakeConfirmedForPlace(const std::string& path) {
    if (!tConfirmed.forNextPlace || tConfirmed.path != path)
        return nullptr;
    tConfirmed.forNextPlace = false;
    return tConfirmed.held.lock();
}

std::shared_ptr<HeldFolder> FindConfirmed(const std::string& path) {
    if (tConfirmed.path == path)
        if (std::shared_ptr<HeldFolder> held = tConfirmed.held.lock())
            return held;
    return Recent().Find(path);
}

// How a folder is taken again: confirmed by its real path now, or as the
// running thread's last file found it.
enum class Confirm { Now, ForThisFile };

// The folder of `path`, reached without following a link (or taken again
// as above); fd is -1 when it cannot be.
struct FolderOf {
    explicit FolderOf(const SplitPath& parts, Confirm confirm = Confirm::Now)
        : held(confirm == Confirm::Now ? Recent().Find(parts.folder)
                                       : FindConfirmed(parts.folder)) {
        if (!held) {
            const int opened = OpenFolderNoFollow(parts.folder);
            if (opened >= 0) {
                held = std::make_shared<HeldFolder>(opened);
                Recent().Keep(parts.folder, held);
            }
        }
        fd = held ? held->fd : -1;
    }
    std::shared_ptr<HeldFolder> held;
    int fd = -1;
};

// The files OpenRecoveredFile made, so that a removal takes only those.
// Bounded: a partial file is removed right after it was written. Each path
// is kept with its hash: a file made is looked for among all the others,
// and comparing hundreds of long paths that share their folders cost more
// than the file's own create.
constexpr size_t kMadeKept = 256;
struct MadeFile {
    size_t hash;
    std::string path;
    struct stat st;
};
std::mutex gMadeLock;
std::deque<MadeFile> gMade;

std::deque<MadeFile>::iterator FindMade(const std::string& path, size_t hash) {
    return std::find_if(gMade.begin(), gMade.end(), [&](const MadeFile& made) {
        return made.hash == hash && made.path == path;
    });
}

void NoteMade(const std::string& path, const struct stat& st) {
    const size_t hash = std::hash<std::string>{}(path);
    std::lock_guard<std::mutex> hold(gMadeLock);
    if (const auto found = FindMade(path, hash); found != gMade.end()) {
        found->st = st;
        return;
    }
    if (gMade.size() >= kMadeKept)
        gMade.pop_front();
    gMade.push_back({hash, path, st});
}

bool TakeMade(const std::string& path, struct stat* st) {
    const size_t hash = std::hash<std::string>{}(path);
    std::lock_guard<std::mutex> hold(gMadeLock);
    const auto found = FindMade(path, hash);
    if (found == gMade.end())
        return false;
    *st = found->st;
    gMade.erase(found);
    return true;
}

timespec TicksToTimespec(long long ticks) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(FileTimeToUnixTime(static_cast<uint64_t>(ticks)));
    ts.tv_nsec = static_cast<long>((static_cast<uint64_t>(ticks) % kFileTimeTicksPerSecond) * 100);
    return ts;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

std::string NodeName(IFileNode* node) {
    const char* name = node->GetFileName();
    return CleanPathComponent(name ? name : "");
}

// A tree is never this deep; the bound only ends a climb through a
// damaged chain of parents.
constexpr long long kMaxClimb = 1ll << 26;
// The longest path Linux hands to or takes from a call, with its NUL.
constexpr size_t kMaxPathBytes = PATH_MAX;
// Room a file's name keeps for the "_0001" a clash may add to it, and room
// the whole path keeps for the numbers clashes may add to its folders.
constexpr size_t kNumberRoom = 5;
constexpr size_t kFolderNumbersRoom = 64;

// The name of the folder that stands for folders left out of a path too
// deep to be made whole.
std::string LeftOutName(long long count) {
    return "(" + std::to_string(count) + " folders left out)";
}

}  // namespace

bool WriteAllAt(int fd, const void* data, size_t size, long long offset) {
    return !velmora::platform::PwriteRetrying(fd, data, size, static_cast<off_t>(offset)).failed;
}

int OpenRecoveredFile(const char* path) {
    SplitPath parts;
    if (!Split(path, &parts)) {
        errno = EINVAL;
        return -1;
    }
    // As the user who chose the destination, through folders that are no
    // links, and never over a file that is there.
    AsFileUser as;
    FolderOf folder(parts);
    if (folder.fd < 0)
        return -1;
    tConfirmed.path = parts.folder;
    tConfirmed.held = folder.held;
    tConfirmed.forNextPlace = true;
    const int fd = CreateNewFileAt(folder.fd, parts.name, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        NoteMade(path, st);
        // Made as the user already when the program runs for one; handed
        // over by its descriptor otherwise (it is the new file made here).
        uid_t uid = 0;
        gid_t gid = 0;
        if (velmora::platform::InvokingUserIds(&uid, &gid) &&
            (st.st_uid != uid || st.st_gid != gid) && ::geteuid() == 0 &&
            ::fchown(fd, uid, gid) != 0)
            CatchExeception::WriteLog("OpenRecoveredFile: chown[%s] failed with %s\n", path,
                                      std::strerror(errno));
    }
    return fd;
}

void ForgetRecentFolders() {
    Recent().Clear();
}

bool RemovePartialFile(const char* path) {
    SplitPath parts;
    struct stat made {};
    if (!Split(path, &parts) || !TakeMade(path, &made))
        return false;
    AsFileUser as;
    FolderOf folder(parts, Confirm::ForThisFile);
    return folder.fd >= 0 && RemoveMadeFile(folder.fd, parts.name, made);
}

void ReportFileIncomplete(const char* path, long long lostBytes, long long size) {
    if (path == nullptr)
        return;
    const size_t length = std::strlen(path);
    std::vector<uint8_t> payload(16 + length + 1, 0);
    std::memcpy(payload.data(), &lostBytes, 8);
    std::memcpy(payload.data() + 8, &size, 8);
    std::memcpy(payload.data() + 16, path, length);
    if (payload.size() <= static_cast<size_t>(INT32_MAX))
        CMessageCenter::Instance()->PushEvent(kEventFileIncomplete,
                                              static_cast<int>(payload.size()), payload.data());
}

// The access and modification times to set from node times; false when
// there is no time to set.
bool TimesToSet(long long creation, long long modification, long long access, timespec times[2]) {
    const long long mtime = modification > 0 ? modification : creation;
    const long long atime = access > 0 ? access : mtime;
    if (mtime <= 0)
        return false;
    times[0] = TicksToTimespec(atime);
    times[1] = TicksToTimespec(mtime);
    return true;
}

bool SetFileTimes(const char* path, long long creation, long long modification, long long access) {
    SplitPath parts;
    if (!Split(path, &parts))
        return false;
    timespec times[2] = {};
    if (!TimesToSet(creation, modification, access, times))
        return true;
    AsFileUser as;
    FolderOf folder(parts, Confirm::ForThisFile);
    if (folder.fd < 0 ||
        ::utimensat(folder.fd, parts.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        CatchExeception::WriteLog("SetFileTimes: utimensat[%s] failed with %s\n", path,
                                  std::strerror(errno));
        return false;
    }
    return true;
}

void DateParentFolders(const char* path, IFileNode* node, const char* root) {
    if (!path || !node)
        return;
    DateParentFolders(path, ParentDatesOf(node), root);
}

std::vector<FolderDates> ParentDatesOf(IFileNode* node) {
    std::vector<FolderDates> parents;
    if (!node)
        return parents;
    IFileNode* parent = node->GetParent();
    for (int depth = 0; parent && depth < kMaxDepth; ++depth, parent = parent->GetParent())
        parents.push_back({NodeName(parent), parent->GetCreationTime(),
                           parent->GetModificationTime(), parent->GetLastAccessTime()});
    return parents;
}

void DateParentFolders(const char* path, const std::vector<FolderDates>& parents,
                       const char* root) {
    if (!path)
        return;
    // The folders to date, innermost first: as far up as their names are
    // the parents' names, and below `root`.
    std::string folder = path;
    const std::string stop = root ? std::string(root) : std::string();
    std::vector<std::string> names;
    size_t outer = 0;  // where the outermost of them ends in `path`
    for (const FolderDates& parent : parents) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        folder.resize(slash);
        if (!stop.empty() && folder.size() <= stop.size())
            break;
        std::string name = folder.substr(folder.rfind('/') + 1);
        if (name != parent.name)
            break;
        names.push_back(std::move(name));
        outer = folder.size();
    }
    if (names.empty())
        return;
    // The real path of each folder to date, innermost first.
    std::vector<std::string> paths(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& below = i == 0 ? std::string(path) : paths[i - 1];
        paths[i] = below.substr(0, below.rfind('/'));
    }
    AsFileUser as;
    // The folders of a file written moments ago were reached for it: they
    // are dated by the descriptors kept for them, while each still stands
    // at its path (a recovery dates the same few folders after every file).
    const bool keep = names.size() <= kDatedByDescriptor;
    if (keep) {
        std::vector<std::shared_ptr<HeldFolder>> held;
        for (size_t i = 0; i < names.size(); ++i) {
            std::shared_ptr<HeldFolder> folderHeld =
                i == 0 ? FindConfirmed(paths[i]) : Recent().Find(paths[i]);
            if (!folderHeld)
                break;
            held.push_back(std::move(folderHeld));
        }
        if (held.size() == names.size()) {
            for (size_t i = 0; i < names.size(); ++i) {
                const FolderDates& dates = parents[i];
                WaitingDates::Dates waiting{held[i], {}, names[i]};
                if (TimesToSet(dates.creation, dates.modification, dates.access, waiting.times) &&
                    !Waiting().Wait(paths[i], waiting))
                    WaitingDates::Set(waiting);
            }
            return;
        }
    }
    // Down from the folder above the outermost one, one step per folder:
    // opening each folder from "/" again would cost the square of the depth.
    // The few folders of a shallow path are kept for the next file.
    folder.assign(path, outer);
    folder.resize(folder.rfind('/'));
    int fd = OpenFolderNoFollow(folder.empty() ? "/" : folder);
    for (size_t i = names.size(); i-- > 0 && fd >= 0;) {
        const FolderDates& dates = parents[i];
        timespec times[2] = {};
        if (TimesToSet(dates.creation, dates.modification, dates.access, times) &&
            ::utimensat(fd, names[i].c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            CatchExeception::WriteLog("DateParentFolders: utimensat[%s] failed with %s\n",
                                      names[i].c_str(), std::strerror(errno));
        const int next = i > 0 || keep ? OpenFolderBelow(fd, names[i], false) : -1;
        if (i + 1 < names.size() && keep)
            Recent().Keep(paths[i + 1], std::make_shared<HeldFolder>(fd));
        else
            ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        if (keep)
            Recent().Keep(paths[0], std::make_shared<HeldFolder>(fd));
        else
            ::close(fd);
    }
}

FolderDatesAtEnd::FolderDatesAtEnd() {
    Waiting().Begin();
}

FolderDatesAtEnd::~FolderDatesAtEnd() {
    Waiting().End();
}

void GiveToInvokingUser(const char* path) {
    uid_t uid = 0;
    gid_t gid = 0;
    SplitPath parts;
    if (!Split(path, &parts) || ::geteuid() != 0 || !velmora::platform::InvokingUserIds(&uid, &gid))
        return;
    FolderOf folder(parts);
    // Only what recovery made: never a device node such as /dev/full, and
    // never through a link.
    struct stat st {};
    if (folder.fd < 0 || ::fstatat(folder.fd, parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return;
    if (st.st_uid == uid && st.st_gid == gid)
        return;
    if (::fchownat(folder.fd, parts.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        CatchExeception::WriteLog("GiveToInvokingUser: chown[%s] failed with %s\n", path,
                                  std::strerror(errno));
}

namespace {

// The longest name a Linux file system takes, in bytes.
constexpr size_t kMaxNameBytes = 255;
// An extension is kept when a name must be cut only when it looks like one.
constexpr size_t kMaxExtensionBytes = 16;

// Where the extension of a cleaned name starts (its last dot), or npos.
size_t ExtensionAt(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes)
        return std::string::npos;
    return dot;
}

// `stem` + `suffix` + `ext` in at most kMaxNameBytes bytes: the stem is cut
// on a character boundary, the suffix and the extension are kept.
std::string FitName(const std::string& stem, const std::string& suffix, const std::string& ext) {
    const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + ext.size());
    const size_t keep = vk::Utf8CutPoint(stem.data(), stem.size(), room);
    return stem.substr(0, keep) + suffix + ext;
}

}  // namespace

std::string CleanPathComponent(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const size_t n = Utf8Length(name, i);
        if (n == 0 || c < 0x20 || c == 0x7F || c == '/') {
            out += '_';
            ++i;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    // Too long for a file name: the stem is cut, on a character boundary,
    // and the extension kept, so the file still opens with its program.
    if (out.size() > kMaxNameBytes) {
        const size_t dot = ExtensionAt(out);
        out = dot == std::string::npos ? FitName(out, "", "")
                                       : FitName(out.substr(0, dot), "", out.substr(dot));
    }
    if (out.empty() || out == "." || out == "..")
        return "_";
    return out;
}

std::string RecoveryFolderPrefix(_tagSearcherType type, const std::string& date) {
    const SearcherTreeRules* rules = vk::FindTreeRules(type);
    if (rules == nullptr || rules->recoveryFolder == nullptr || *rules->recoveryFolder == '\0')
        return "";
    std::string prefix = rules->recoveryFolder;
    if (rules->recoveryFolderDated)
        prefix += date + "_";
    return prefix;
}

std::string NumberedName(const std::string& name, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%04d", number);
    const size_t dot = ExtensionAt(name);
    return dot == std::string::npos ? FitName(name, suffix, "")
                                    : FitName(name.substr(0, dot), suffix, name.substr(dot));
}

namespace {

// The nearest folder of `path` that exists, real, followed by the parts
// below it that do not exist yet.
bool ResolveDestination(const std::string& path, std::string* real, std::string* missing) {
    std::string existing = path;
    std::string rest;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        struct stat st {};
        if (::lstat(existing.c_str(), &st) == 0)
            break;
        if (errno != ENOENT)
            return false;
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos)
            return false;
        const std::string part = existing.substr(slash + 1);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            rest = rest.empty() ? part : part + "/" + rest;
        existing.resize(slash == 0 ? 1 : slash);
        if (slash == 0)
            break;
    }
    char* resolved = ::realpath(existing.c_str(), nullptr);
    if (!resolved)
        return false;
    *real = resolved;
    std::free(resolved);
    *missing = rest;
    return true;
}

// Opens (making it) the folder `part` in `dirFd`; where a file or a link
// holds the name, the first free numbered name instead, as clashing file
// names are. -1 when none can be made; `used` gets the name taken and
// `made` whether this call made the folder.
int OpenOrNumberFolder(int dirFd, const std::string& part, std::string* used, bool* made) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    for (int n = 0; n <= kMaxNumber; ++n) {
        const std::string name = n == 0 ? part : NumberedName(part, n);
        *made = ::mkdirat(dirFd, name.c_str(), 0755) == 0;
        if (!*made && errno != EEXIST)
            return -1;
        const int fd = OpenFolderBelow(dirFd, name, false);
        if (fd >= 0) {
            *used = name;
            return fd;
        }
        if (errno != ENOTDIR && errno != ELOOP && errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

RecoveryPathBuilder::RecoveryPathBuilder(std::string destination, std::string date)
    : destination_(std::move(destination)), date_(std::move(date)) {
    while (destination_.size() > 1 && destination_.back() == '/')
        destination_.pop_back();
    if (date_.empty()) {
        time_t now = ::time(nullptr);
        struct tm local {};
        char text[16] = {};
        if (::localtime_r(&now, &local))
            std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        date_ = std::string("Recovered Data") + text;
    }
}

RecoveryPathBuilder::~RecoveryPathBuilder() {
    for (auto& [type, root] : roots_)
        if (root.fd >= 0)
            ::close(root.fd);
    if (destFd_ >= 0)
        ::close(destFd_);
}

bool RecoveryPathBuilder::Open() {
    if (destFd_ >= 0)
        return true;
    if (tried_)
        return false;
    tried_ = true;
    std::string real;
    std::string missing;
    if (destination_.empty() || destination_[0] != '/' ||
        !ResolveDestination(destination_, &real, &missing))
        return false;
    AsFileUser as;
    const int existing = OpenFolderNoFollow(real);
    if (existing < 0)
        return false;
    destFd_ = OpenFolderBelow(existing, missing, true);
    ::close(existing);
    if (destFd_ < 0)
        return false;
    real_ = missing.empty() ? real : (real == "/" ? "" : real) + "/" + missing;
    return true;
}

const std::string& RecoveryPathBuilder::Destination() {
    Open();
    return real_;
}

std::string RecoveryPathBuilder::RootFor(_tagSearcherType type) const {
    auto it = roots_.find(type);
    return it == roots_.end() ? std::string() : it->second.path;
}

int RecoveryPathBuilder::RootNumber(_tagSearcherType type) const {
    auto it = roots_.find(type);
    return it == roots_.end() ? 0 : it->second.number;
}

bool RecoveryPathBuilder::UseRoot(_tagSearcherType type, int number) {
    if (number < 1 || number > kMaxNumber || !Open())
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    const std::string name = CleanPathComponent(RecoveryFolderPrefix(type, date_) + text);
    AsFileUser as;
    const int fd = OpenFolderBelow(destFd_, name, false);
    if (fd < 0)
        return false;
    auto found = roots_.find(type);
    if (found != roots_.end() && found->second.fd >= 0)
        ::close(found->second.fd);
    roots_[type] = Root{real_ + "/" + name, fd, number};
    return true;
}

int RecoveryPathBuilder::RootFolder(_tagSearcherType type) {
    auto found = roots_.find(type);
    if (found != roots_.end())
        return found->second.fd;
    const std::string prefix = RecoveryFolderPrefix(type, date_);
    for (int n = 1; n <= kMaxNumber; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string name = CleanPathComponent(prefix + number);
        // A number in use, by a folder or anything else, is passed over: a
        // new recovery never mixes with an earlier one.
        if (::mkdirat(destFd_, name.c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int fd = OpenFolderBelow(destFd_, name, false);
        if (fd < 0)
            return -1;
        roots_[type] = Root{real_ + "/" + name, fd, n};
        if (made_)
            made_->push_back(real_ + "/" + name);
        return fd;
    }
    return -1;
}

RecoveryPathBuilder::Place RecoveryPathBuilder::PlaceOf(IFileNode* node) {
    Place place;
    if (!node || !node->IsNodeShow())
        return place;
    // The node's folders, innermost first, up to the top of its tree: one
    // step each, however deep the tree.
    std::vector<IFileNode*> chain;
    for (IFileNode* p = node->GetParent(); p && static_cast<long long>(chain.size()) < kMaxClimb;
         p = p->GetParent())
        chain.push_back(p);
    IFileNode* top = chain.empty() ? node : chain.back();
    place.type = node->GetSearcheType();
    if (place.type == SEARCHER_NONE)
        place.type = top->GetSearcheType();
    if (place.type == SEARCHER_NONE)
        return place;
    // Folder path from the top of the tree down, every part cleaned; the
    // top is named by its volume (by its own name when it has none). A path
    // through more folders than any path can hold keeps the top and the
    // innermost ones; PathFor says how many were left out between them.
    std::vector<std::string>& parts = place.folders;
    if (!chain.empty()) {
        const char* volume = top->GetVolumeName();
        parts.push_back(CleanPathComponent(
            volume && *volume ? volume : (top->GetFileName() ? top->GetFileName() : "")));
        const size_t below = chain.size() - 1;
        const size_t kept = std::min(below, static_cast<size_t>(kMaxDepth));
        place.leftOut = static_cast<long long>(below - kept);
        for (size_t i = kept; i-- > 0;)
            parts.push_back(NodeName(chain[i]));
    }
    place.directory = node->IsDirectory() != 0;
    place.name = NodeName(node);
    return place;
}

std::vector<std::string> RecoveryPathBuilder::FitPath(const Place& place, size_t rootBytes) {
    // What the path below the numbered folder may take: every part with its
    // slash, the file's name with room for a clash's number, and room for a
    // few numbered folders.
    const size_t fileCost = place.directory ? 0 : 1 + place.name.size() + kNumberRoom;
    const size_t limit = kMaxPathBytes - 1 - kFolderNumbersRoom;
    const size_t room = limit > rootBytes + fileCost ? limit - rootBytes - fileCost : 0;
    std::vector<std::string> parts = place.folders;
    if (place.directory)
        parts.push_back(place.name);
    const auto cost = [](const std::string& part) { return 1 + part.size(); };
    size_t whole = 0;
    for (const std::string& part : parts)
        whole += cost(part);
    if (place.leftOut == 0 && whole <= room)
        return parts;
    if (parts.empty())
        return parts;
    // Too deep for one path: the top of the tree, a folder that says how
    // many were left out, and as many of the innermost folders as fit, so
    // the file is still recovered beside its nearest folders.
    const size_t markCost = cost(LeftOutName(kMaxClimb));
    size_t used = cost(parts[0]) + markCost;
    size_t from = parts.size();
    while (from > 1 && used + cost(parts[from - 1]) <= room) {
        used += cost(parts[from - 1]);
        --from;
    }
    // A directory is its own last part: it is kept even when it alone is
    // too long, so the walk fails on it rather than making another.
    if (place.directory && from == parts.size() && from > 1)
        --from;
    std::vector<std::string> fitted;
    fitted.reserve(parts.size() - from + 2);
    fitted.push_back(parts[0]);
    fitted.push_back(LeftOutName(place.leftOut + static_cast<long long>(from - 1)));
    fitted.insert(fitted.end(), std::make_move_iterator(parts.begin() + static_cast<long>(from)),
                  std::make_move_iterator(parts.end()));
    return fitted;
}

std::string RecoveryPathBuilder::PathFor(IFileNode* node) {
    return PathFor(PlaceOf(node));
}

std::string RecoveryPathBuilder::PathFor(const Place& place, std::vector<std::string>* made) {
    made_ = made;
    const std::string path = PlacePath(place);
    made_ = nullptr;
    return path;
}

std::string RecoveryPathBuilder::PlacePath(const Place& place) {
    if (place.type == SEARCHER_NONE || !Open())
        return {};
    AsFileUser as;
    const int rootFd = RootFolder(place.type);
    if (rootFd < 0)
        return {};
    std::vector<std::string> parts = FitPath(place, roots_[place.type].path.size());

    // The walk never follows a link, but a folder moved out of the
    // destination while the recovery runs (the numbered folder is held
    // open) would still lead its files out: each folder the walk stands in
    // must lie below the destination before anything is made in it.
    std::string folder;
    const auto below = [&](int at) {
        folder = velmora::platform::PathOfDescriptor(at);
        if (velmora::platform::PathIsBelow(folder, real_))
            return true;
        CatchExeception::WriteLog("recovery path refused: [%s] is not below [%s]\n", folder.c_str(),
                                  real_.c_str());
        return false;
    };
    // A folder this builder reached for an earlier file is taken again
    // without the walk, while it is still where it was (the walk checked
    // then that it lies below the destination). Where the file before was
    // made in it on this thread a moment ago, that look serves: the create
    // looks again before anything is made, so a folder moved meanwhile
    // still takes no file.
    std::string leafKey;
    if (!place.directory) {
        leafKey = std::to_string(place.type);
        for (const std::string& part : parts)
            leafKey += '/' + part;
    }
    std::shared_ptr<HeldFolder> leaf;
    if (const auto known = leaves_.find(leafKey); !leafKey.empty() && known != leaves_.end()) {
        leaf = TakeConfirmedForPlace(known->second);
        if (!leaf)
            leaf = Recent().Find(known->second);
        if (leaf)
            folder = known->second;
    }
    if (leaf)
        return ChooseName(leaf->fd, folder, place.name);

    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i <= parts.size(); ++i) {
        if (!below(fd)) {
            ::close(fd);
            return {};
        }
        if (i == parts.size())
            break;
        std::string used;
        bool madeNow = false;
        const int next = OpenOrNumberFolder(fd, parts[i], &used, &madeNow);
        ::close(fd);
        fd = next;
        if (fd >= 0 && madeNow && made_)
            made_->push_back(folder + "/" + used);
    }
    if (fd < 0)
        return {};
    if (place.directory) {
        ::close(fd);
        return {};
    }
    leaf = std::make_shared<HeldFolder>(fd);
    Recent().Keep(folder, leaf);
    leaves_[leafKey] = folder;
    return ChooseName(leaf->fd, folder, place.name);
}

std::string RecoveryPathBuilder::ChooseName(int fd, const std::string& folder,
                                            const std::string& name) {
    std::string chosen;
    for (int n = 0; n <= kMaxNumber && chosen.empty(); ++n) {
        const std::string candidate = n == 0 ? name : NumberedName(name, n);
        struct stat st {};
        if (handedOut_.count(folder + "/" + candidate) == 0 &&
            ::fstatat(fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            chosen = candidate;
    }
    if (chosen.empty())
        return {};
    std::string path = folder + "/" + chosen;
    handedOut_.insert(path);
    return path;
}

}  // namespace velmora::recovery
