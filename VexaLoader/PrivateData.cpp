#include "PrivateData.h"

#include <fcntl.h>
#include <grp.h>
#include <plist/plist.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/PlistMemory.h"

namespace velmora::loader {

namespace {

// Settings files are small; anything larger is not ours.
constexpr off_t kMaxFileSize = 4 << 20;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist LoadDict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::string bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= kMaxFileSize) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    close(fd);
    if (bytes.empty())
        return nullptr;
    plist_t root = velmora::platform::PlistFromMemory(bytes.data(), bytes.size());
    Plist owned(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return nullptr;
    return owned;
}

// The value of `key`, the overlay's over the installed file's; it stays
// valid while `holder` lives.
plist_t Lookup(const std::string& shipped, const std::string& overlay, const std::string& key,
               Plist& holder) {
    for (const std::string* path : {&overlay, &shipped}) {
        holder = LoadDict(*path);
        if (holder) {
            if (plist_t item = plist_dict_get_item(holder.get(), key.c_str()))
                return item;
        }
    }
    holder.reset();
    return nullptr;
}

std::optional<std::string> StringOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (!text)
        return std::nullopt;
    std::string out(text);
    std::free(text);
    return out;
}

bool ParseId(const char* text, unsigned long* out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    *out = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Who PKEXEC_UID or SUDO_UID names, as the program itself tells it.
enum class Invoker { kNone, kKnown, kUnknown };

// The user we act for when running as root on someone's behalf: their ids,
// home (when the user database knows it) and groups. A user the database
// does not know (an account removed, a directory out of reach) has no
// groups we can tell: under sudo, which names the invoker's real group
// (SUDO_GID), we act with that group alone; under pkexec, which names
// none, we write nothing for them (kUnknown), as the program does: group
// 0 is root's, a group numbered like the uid may be someone else's.
Invoker InvokingUser(uid_t* uid, gid_t* gid, std::string* home, std::vector<gid_t>* groups) {
    unsigned long id = 0;
    const bool pkexec = ParseId(std::getenv("PKEXEC_UID"), &id);
    if (!pkexec && !ParseId(std::getenv("SUDO_UID"), &id))
        return Invoker::kNone;
    if (id >= static_cast<uid_t>(-1))
        return Invoker::kNone;
    *uid = static_cast<uid_t>(id);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(id), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        unsigned long sudoGid = 0;
        if (id == 0)
            return Invoker::kNone;
        if (pkexec || !ParseId(std::getenv("SUDO_GID"), &sudoGid) ||
            sudoGid >= static_cast<gid_t>(-1))
            return Invoker::kUnknown;
        *gid = static_cast<gid_t>(sudoGid);
        home->clear();
        groups->assign(1, *gid);
        return Invoker::kKnown;
    }
    *uid = pw.pw_uid;
    *gid = pw.pw_gid;
    *home = pw.pw_dir ? pw.pw_dir : "";
    // The user's own groups, as logging in gives them: root's group 0,
    // which pkexec and sudo leave, is not theirs.
    int count = 32;
    groups->assign(static_cast<size_t>(count), 0);
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups->data(), &count) == -1 && count > 32) {
        groups->assign(static_cast<size_t>(count), 0);
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups->data(), &count) == -1)
            count = 0;
    }
    groups->resize(static_cast<size_t>(std::max(count, 0)));
    if (groups->empty())
        groups->push_back(pw.pw_gid);
    return Invoker::kKnown;
}

// While it lives, files are reached as the invoking user when we run as
// root on their behalf: what is made belongs to them, and a link they
// planted in their own folders cannot lead our writes anywhere they could
// not write themselves. refused(): we run as root for a user we cannot act
// for (see InvokingUser), and must write nothing. The launcher has one
// thread.
class AsInvokingUser {
public:
    AsInvokingUser() {
        uid_t uid = 0;
        gid_t gid = 0;
        std::string home;
        std::vector<gid_t> groups;
        if (geteuid() != 0)
            return;
        const Invoker invoker = InvokingUser(&uid, &gid, &home, &groups);
        if (invoker == Invoker::kUnknown) {
            refusedUid_ = uid;
            refused_ = true;
            return;
        }
        if (invoker != Invoker::kKnown)
            return;
        // The calling thread's groups only (the raw call; glibc's would
        // change every thread), saved to be put back.
        const long count = syscall(SYS_getgroups, 0, nullptr);
        if (count >= 0) {
            savedGroups_.resize(static_cast<size_t>(count));
            groupsSwitched_ = syscall(SYS_getgroups, count, savedGroups_.data()) == count &&
                              syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
        }
        setfsgid(gid);
        setfsuid(uid);
        active_ = true;
    }
    ~AsInvokingUser() {
        if (!active_)
            return;
        setfsuid(0);
        setfsgid(0);
        if (groupsSwitched_)
            syscall(SYS_setgroups, savedGroups_.size(), savedGroups_.data());
    }
    AsInvokingUser(const AsInvokingUser&) = delete;
    AsInvokingUser& operator=(const AsInvokingUser&) = delete;
    bool refused() const { return refused_; }
    uid_t refusedUid() const { return refusedUid_; }

private:
    bool active_ = false;
    bool groupsSwitched_ = false;
    bool refused_ = false;
    uid_t refusedUid_ = 0;
    std::vector<gid_t> savedGroups_;
};

bool MakeFolders(const std::string& folder) {
    if (folder.empty())
        return false;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Readers see the old file or the new one whole: a private file beside it,
// flushed, then renamed over it.
bool ReplaceFile(const std::string& path, const char* data, size_t size) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || !MakeFolders(path.substr(0, slash)))
        return false;
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, size) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    std::fprintf(stderr, "PrivateData: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(temp.c_str());
    return false;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string InvokingUserConfigFolder() {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;
    if (InvokingUser(&uid, &gid, &home, &groups) == Invoker::kKnown && !home.empty())
        return home + "/.config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config";
    return {};
}

PrivateData::PrivateData(std::string shippedPath, std::string overlayPath)
    : shipped_(std::move(shippedPath)), overlay_(std::move(overlayPath)) {}

PrivateData PrivateData::ForApp(const std::string& appPath) {
    const std::string work = FolderOf(appPath);
    std::string shipped = work + "/resources/PrivateData.plist";
    if (access(shipped.c_str(), F_OK) != 0)
        shipped = work + "/../share/tamsweld/PrivateData.plist";
    const std::string config = InvokingUserConfigFolder();
    return PrivateData(shipped, config.empty() ? "" : config + "/Velmora/PrivateData.plist");
}

bool PrivateData::Exists() const {
    return LoadDict(overlay_) || LoadDict(shipped_);
}

bool PrivateData::Has(const std::string& key) const {
    Plist holder;
    return Lookup(shipped_, overlay_, key, holder) != nullptr;
}

std::optional<std::string> PrivateData::String(const std::string& key) const {
    Plist holder;
    return StringOf(Lookup(shipped_, overlay_, key, holder));
}

std::vector<std::pair<std::string, std::string>> PrivateData::StringPairs(
    const std::string& key) const {
    std::vector<std::pair<std::string, std::string>> out;
    Plist holder;
    plist_t dict = Lookup(shipped_, overlay_, key, holder);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* name = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &name, &value);
        if (!name)
            break;
        if (auto text = StringOf(value))
            out.emplace_back(name, *text);
        std::free(name);
    }
    std::free(it);
    return out;
}

bool PrivateData::SetString(const std::string& key, const std::string& value) {
    if (overlay_.empty() || readOnly_)
        return false;
    Plist dict = LoadDict(overlay_);
    if (!dict)
        dict.reset(plist_new_dict());
    plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    if (!xml)
        return false;
    AsInvokingUser asUser;
    if (asUser.refused()) {
        std::fprintf(stderr,
                     "PrivateData: not writing %s: the user database has no entry for uid %u, "
                     "who started us, so their groups cannot be told\n",
                     overlay_.c_str(), static_cast<unsigned>(asUser.refusedUid()));
        velmora::platform::PlistTextFree(xml);
        return false;
    }
    const bool ok = ReplaceFile(overlay_, xml, length);
    velmora::platform::PlistTextFree(xml);
    return ok;
}

}  // namespace velmora::loader
