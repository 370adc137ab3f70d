// Local users for the tests that act for the user who started the program:
// a real account made for the test (useradd, groupadd; root only) and ids
// the user database does not know.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace velmora::test {

// A user made for the test, removed again at its end (with the group made
// for it). Its login group is nogroup (65534); with `supplementaryGroup`
// it is also a member of a group of its own, which only that membership
// gives it. With `home` (an absolute path that does not exist yet) its
// passwd entry names that home, made 0700 and owned by it.
class MadeUser {
public:
    explicit MadeUser(bool supplementaryGroup = true, const std::string& home = "") {
        static std::atomic<int> counter{0};
        const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(++counter);
        user_ = "vlmu" + tag;
        std::vector<std::string> add = {"useradd",          "-M", "-N", "-g", "65534", "-s",
                                        "/usr/sbin/nologin"};
        if (supplementaryGroup) {
            group_ = "vlmg" + tag;
            if (!RunProgram({"groupadd", group_}))
                return;
            groupMade_ = true;
            add.insert(add.end(), {"-G", group_});
        }
        if (!home.empty())
            add.insert(add.end(), {"-d", home});
        add.push_back(user_);
        if (!RunProgram(add))
            return;
        userMade_ = true;
        const struct passwd* pw = ::getpwnam(user_.c_str());
        if (pw == nullptr)
            return;
        uid_ = pw->pw_uid;
        if (supplementaryGroup) {
            const struct group* gr = ::getgrnam(group_.c_str());
            if (gr == nullptr)
                return;
            gid_ = gr->gr_gid;
        }
        if (!home.empty() &&
            (::mkdir(home.c_str(), 0700) != 0 || ::chown(home.c_str(), uid_, 65534) != 0))
            return;
        ok_ = true;
    }
    ~MadeUser() {
        if (userMade_)
            RunProgram({"userdel", user_});
        if (groupMade_)
            RunProgram({"groupdel", group_});
    }
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;

    bool ok() const { return ok_; }
    uid_t uid() const { return uid_; }
    // The group of its own (its one supplementary group).
    gid_t group() const { return gid_; }
    const std::string& name() const { return user_; }

private:
    std::string user_, group_;
    bool groupMade_ = false, userMade_ = false, ok_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A uid (and a gid) the user database has no entry for: a user removed, or
// one of a directory service that cannot be reached.
inline uid_t UnknownUid() {
    for (uid_t uid = 2000000000;; ++uid)
        if (::getpwuid(uid) == nullptr)
            return uid;
}

inline gid_t UnknownGid() {
    for (gid_t gid = 2000000000;; ++gid)
        if (::getgrgid(gid) == nullptr)
            return gid;
}

}  // namespace velmora::test
