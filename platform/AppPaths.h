// Where the program keeps its working files, and whose home it serves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::platform {

// The environment variable that overrides the work folder (tests use it).
inline constexpr const char* kWorkPathEnv = "VELMORA_WORK_PATH";

// The folder of the running executable, or $VELMORA_WORK_PATH when set.
std::string ExecutableFolder();

// The home folder of the user who started the program: under pkexec or sudo
// the process runs as root, but trash folders and default destinations are
// the invoking user's. Falls back to $HOME, then to the passwd entry.
std::string InvokingUserHome();

// The home folder of the user `uid` in the user database, "" when it has
// no entry for them.
std::string UserHome(uid_t uid);

// The user and group of the user who started the program through pkexec
// or sudo (PKEXEC_UID, SUDO_UID; the group from SUDO_GID or the passwd
// entry). False when the program was not started that way, and when no
// group can be told for the user (see UnknownInvokingUser).
bool InvokingUserIds(uid_t* uid, gid_t* gid);

// True, with `uid`, when PKEXEC_UID or SUDO_UID names a user other than
// root for whom no group can be told: the user database has no entry for
// the uid (an account removed, a directory service out of reach) and sudo
// named no SUDO_GID. Nothing is written for such a user: the program does
// not know their groups, and no group it could pick in their place is
// sound (0 is root's, a group numbered like the uid may be someone
// else's, the overflow group is shared by whatever the kernel and NFS map
// to it). Without pkexec or sudo the program acts for its own user.
bool UnknownInvokingUser(uid_t* uid);

// The group the kernel shows for ids it cannot map (overflowgid, 65534 by
// default): the group AsFileUser takes for an unknown invoking user.
gid_t OverflowGroup();

// The groups the user `uid` belongs to, `gid` among them, as logging in
// would give them (getgrouplist); just `gid` when the user is unknown. The
// program runs as root: acting for the user with root's own groups would
// let them write where only root's group may.
std::vector<gid_t> UserGroups(uid_t uid, gid_t gid);

}  // namespace velmora::platform
