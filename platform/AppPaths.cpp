#include "platform/AppPaths.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::platform {

std::string ExecutableFolder() {
    if (const char* env = std::getenv(kWorkPathEnv); env && *env)
        return env;
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf.data(), static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return exe.substr(0, slash);
}

namespace {

std::string HomeOfUid(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir)
        return pw.pw_dir;
    return {};
}

bool ParseUid(const char* text, uid_t* out) {
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Beyond the ids there are (-1 among them) names nobody: never a value
    // cut down to another id, root's 0 among them.
    if (errno != 0 || *end != '\0' || v >= static_cast<uid_t>(-1))
        return false;
    *out = static_cast<uid_t>(v);
    return true;
}

enum class Invoker { kNone, kKnown, kUnknown };

// Who PKEXEC_UID or SUDO_UID names, with the group to act with when known.
Invoker FindInvoker(uid_t* uid, gid_t* gid) {
    uid_t u = 0;
    const bool pkexec = ParseUid(std::getenv("PKEXEC_UID"), &u);
    if (!pkexec && !ParseUid(std::getenv("SUDO_UID"), &u))
        return Invoker::kNone;
    *uid = u;
    uid_t parsed = 0;
    if (!pkexec && ParseUid(std::getenv("SUDO_GID"), &parsed)) {
        // sudo's own word for the invoker's real group.
        *gid = static_cast<gid_t>(parsed);
        return Invoker::kKnown;
    }
    // Asked before every file a recovery writes: the user's group is looked
    // up once (reading the user database costs a dozen calls). A user it
    // does not know is asked again: the directory may be back.
    static std::mutex lock;
    static uid_t knownUid = 0;
    static gid_t knownGid = 0;
    static bool known = false;
    std::lock_guard<std::mutex> hold(lock);
    if (!known || knownUid != u) {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd pw {};
        struct passwd* result = nullptr;
        if (getpwuid_r(u, &pw, buf.data(), buf.size(), &result) != 0 || !result)
            return u == 0 ? Invoker::kNone : Invoker::kUnknown;
        knownUid = u;
        knownGid = pw.pw_gid;
        known = true;
    }
    *gid = knownGid;
    return Invoker::kKnown;
}

}  // namespace

std::string UserHome(uid_t uid) {
    return HomeOfUid(uid);
}

std::string InvokingUserHome() {
    uid_t uid = 0;
    if (ParseUid(std::getenv("PKEXEC_UID"), &uid) || ParseUid(std::getenv("SUDO_UID"), &uid)) {
        std::string home = HomeOfUid(uid);
        if (!home.empty())
            return home;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return HomeOfUid(getuid());
}

bool InvokingUserIds(uid_t* uid, gid_t* gid) {
    uid_t u = 0;
    gid_t g = 0;
    if (FindInvoker(&u, &g) != Invoker::kKnown)
        return false;
    if (uid)
        *uid = u;
    if (gid)
        *gid = g;
    return true;
}

bool UnknownInvokingUser(uid_t* uid) {
    uid_t u = 0;
    gid_t g = 0;
    if (FindInvoker(&u, &g) != Invoker::kUnknown)
        return false;
    if (uid)
        *uid = u;
    return true;
}

gid_t OverflowGroup() {
    constexpr gid_t kDefault = 65534;
    const int fd = open("/proc/sys/kernel/overflowgid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kDefault;
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    char* end = nullptr;
    const unsigned long v = n > 0 ? std::strtoul(text, &end, 10) : 0;
    return n > 0 && end != text && v > 0 && v <= 65535 ? static_cast<gid_t>(v) : kDefault;
}

std::vector<gid_t> UserGroups(uid_t uid, gid_t gid) {
    // Asked whenever a thread starts acting for the user: the user database
    // is read once for each user and group.
    static std::mutex lock;
    static bool known = false;
    static uid_t knownUid = 0;
    static gid_t knownGid = 0;
    static std::vector<gid_t> knownGroups;
    std::lock_guard<std::mutex> hold(lock);
    if (known && knownUid == uid && knownGid == gid)
        return knownGroups;
    std::vector<gid_t> groups;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        int count = 32;
        for (int attempt = 0; attempt < 4; ++attempt) {
            groups.resize(static_cast<size_t>(count));
            const int wanted = count;
            if (getgrouplist(found->pw_name, gid, groups.data(), &count) != -1) {
                groups.resize(static_cast<size_t>(std::max(count, 0)));
                break;
            }
            // Too small: count now says how many there are.
            if (count <= wanted)
                count = wanted * 2;
            groups.clear();
        }
    }
    if (std::find(groups.begin(), groups.end(), gid) == groups.end())
        groups.insert(groups.begin(), gid);
    knownUid = uid;
    knownGid = gid;
    knownGroups = groups;
    known = true;
    return groups;
}

}  // namespace velmora::platform
