// Starts a program of the test's from an argument vector (never a shell
// string), for the helpers that keep one running beside the test.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velmora::bridgetest {

// Runs `argv` (the program first, looked up in PATH) in `folder` ("" for
// the test's own); its id, or -1 when it could not be started. With `quiet`
// its standard input and output are /dev/null and it keeps no other
// descriptor of the test's.
inline pid_t SpawnProgram(std::vector<std::string> argv, const std::string& folder = "",
                          bool quiet = false) {
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (quiet) {
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace velmora::bridgetest
