#include "platform/AppPaths.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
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
    if (!text || !*text)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0')
        return false;
    *out = static_cast<uid_t>(v);
    return true;
}

}  // namespace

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
    const bool pkexec = ParseUid(std::getenv("PKEXEC_UID"), &u);
    if (!pkexec && !ParseUid(std::getenv("SUDO_UID"), &u))
        return false;
    gid_t g = 0;
    uid_t parsed = 0;
    if (!pkexec && ParseUid(std::getenv("SUDO_GID"), &parsed)) {
        g = static_cast<gid_t>(parsed);
    } else {
        // Asked before every file a recovery writes: the user's group is
        // looked up once (reading the user database costs a dozen calls).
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
                return false;
            knownUid = u;
            knownGid = pw.pw_gid;
            known = true;
        }
        g = knownGid;
    }
    if (uid)
        *uid = u;
    if (gid)
        *gid = g;
    return true;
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
