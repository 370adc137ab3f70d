// A FUSE file system served by a program kept in the foreground (ntfs-3g
// -o no_detach, fuse2fs -f, fusefat -f), so that its end, and with it every
// write of it into its image, can be waited for; started in a folder of the
// test's choosing, so that a relative source is taken from there.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Spawn.h"

namespace velmora::bridgetest {

class FuseMount {
public:
    // Runs `argv` (the program first, `point` among its arguments) in
    // `folder` ("" for the test's own) until `point` shows another file
    // system, or the program ends.
    // With `quiet` its standard input and output are /dev/null and it keeps
    // no other descriptor of the test's: it holds no pipe of ours.
    FuseMount(std::vector<std::string> argv, const std::string& point,
              const std::string& folder = "", bool quiet = false)
        : point_(point) {
        ::mkdir(point.c_str(), 0755);
        struct stat before {};
        ::stat(point.c_str(), &before);
        pid_ = SpawnProgram(std::move(argv), folder, quiet);
        if (pid_ < 0)
            return;
        // Bounded by a minute: a loaded machine starts a server slowly.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            struct stat now {};
            if (::stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                mounted_ = true;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FuseMount() { Unmount(); }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return mounted_; }

    // Unmounts and waits for the program to end (bounded: one that does not
    // end is killed).
    void Unmount() {
        if (mounted_ && ::umount(point_.c_str()) != 0)
            ::umount2(point_.c_str(), MNT_DETACH);
        mounted_ = false;
        if (pid_ > 0) {
            bool ended = false;
            // A server writes out what it keeps before it ends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!ended && std::chrono::steady_clock::now() < until) {
                ended = ::waitpid(pid_, nullptr, WNOHANG) != 0;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended && ::kill(pid_, SIGKILL) == 0)
                ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    std::string point_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace velmora::bridgetest
