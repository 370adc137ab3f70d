/*
 * Finds the user who started the program from the ids InvokingUserIds gives and that user's passwd
 * entry, and derives their configuration folder from it. Folders are made under AsInvokingUser, so
 * what is made belongs to that user and their permissions decide whether it can be made, and files
 * are written through ReplaceUserFile.
 */
#include "platform/desktop/InvokingUser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/AppPaths.h"
#include "platform/FdIo.h"
#include "platform/UserFiles.h"

namespace velmora::platform {

std::optional<InvokingUser> FindInvokingUser() {
    InvokingUser user;
    if (!InvokingUserIds(&user.uid, &user.gid))
        return std::nullopt;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(user.uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return std::nullopt;
    user.name = pw.pw_name ? pw.pw_name : "";
    user.home = pw.pw_dir ? pw.pw_dir : "";
    if (user.name.empty())
        return std::nullopt;
    return user;
}

std::string InvokingUserConfigFolder() {
    if (auto user = FindInvokingUser(); user && !user->home.empty())
        return user->home + "/.config";
    // Only an absolute XDG_CONFIG_HOME is taken; an empty or relative one falls through to the
    // home's ".config".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    return InvokingUserHome() + "/.config";
}

namespace {

bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    // Parents are made first, by recursion; slash > 0 stops it at the root. For "/a/b" with "/a"
    // missing, the call for "/a" finds its slash at 0 and makes "/a" directly, then "/a/b" is
    // made. EEXIST counts as success when the folder appeared meanwhile.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool MakeFolderForInvokingUser(const std::string& path) {
    AsInvokingUser as;
    return MakeFolders(path);
}

// The same road as every other file written for the user: a link planted
// at the file itself is refused, not followed.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    return ReplaceUserFile(path, bytes, mode);
}

}  // namespace velmora::platform
