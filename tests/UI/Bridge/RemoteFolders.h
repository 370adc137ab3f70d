// Servers of the test's own for folders that lie on "another machine": an
// sshd in a network namespace made for the test (reached over a veth pair)
// or on the loopback, each kept running until the test ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Spawn.h"
#include "support/TestSupport.h"

namespace velmora::bridgetest {

// A program of the test's kept running until the test ends (killed then),
// its standard input and output /dev/null.
class Daemon {
public:
    explicit Daemon(std::vector<std::string> argv)
        : pid_(SpawnProgram(std::move(argv), "", true)) {}
    ~Daemon() {
        if (pid_ > 0 && ::kill(pid_, SIGTERM) == 0)
            ::waitpid(pid_, nullptr, 0);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Whether a TCP connection to `address`:`port` is taken, tried until it is
// (the listener is up) or ten seconds have passed.
inline bool Listening(const std::string& address, int port) {
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A loopback port no one listens on now.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return port;
}

// "Another machine": a network namespace of the test's own, reached over a
// veth pair whose one end stays here; names unique to this run, removed at
// the end.
class NetworkNamespace {
public:
    NetworkNamespace() {
        const std::string tag = std::to_string(::getpid() % 100000);
        name_ = "vlmns" + tag;
        here_ = "vlm" + tag + "h";
        const std::string there = "vlm" + tag + "t";
        // A /30 of its own in 198.18.0.0/15 by the process number: two tests
        // run side by side must not route one subnet to two pairs.
        const unsigned base = static_cast<unsigned>(::getpid() % 32768) * 4;
        const std::string net = "198." + std::to_string(18 + base / 65536) + "." +
                                std::to_string(base / 256 % 256) + ".";
        const unsigned host = base % 256;
        address_ = net + std::to_string(host + 2);
        using velmora::test::RunProgram;
        made_ = RunProgram({"ip", "netns", "add", name_});
        linked_ = made_ && RunProgram({"ip", "link", "add", here_, "type", "veth", "peer", "name",
                                       there, "netns", name_});
        ok_ = linked_ &&
              RunProgram(
                  {"ip", "addr", "add", net + std::to_string(host + 1) + "/30", "dev", here_}) &&
              RunProgram({"ip", "link", "set", here_, "up"}) &&
              RunProgram({"ip", "-n", name_, "addr", "add", address_ + "/30", "dev", there}) &&
              RunProgram({"ip", "-n", name_, "link", "set", there, "up"}) &&
              RunProgram({"ip", "-n", name_, "link", "set", "lo", "up"});
    }
    ~NetworkNamespace() {
        if (linked_)
            velmora::test::RunProgram({"ip", "link", "del", here_});
        if (made_)
            velmora::test::RunProgram({"ip", "netns", "del", name_});
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    // The address of its end of the pair.
    const std::string& address() const { return address_; }

private:
    std::string name_, here_, address_;
    bool made_ = false, linked_ = false, ok_ = false;
};

// An sshd of the test's own: a host key and a client key made in `folder`,
// every setting on its command line, listening on `address`:`port` (in
// `netns` where given). sshfs reaches it as root with the client key.
class Sshd {
public:
    Sshd(const std::string& folder, const std::string& address, int port,
         const std::string& netns = "")
        : folder_(folder), address_(address), port_(port) {
        using velmora::test::RunProgram;
        // sshd wants its privilege-separation folder.
        if (::mkdir("/run/sshd", 0755) == 0)
            madeRun_ = true;
        if (!RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/host"}) ||
            !RunProgram(
                {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/client"}) ||
            !RunProgram({"cp", folder + "/client.pub", folder + "/authorized"}))
            return;
        std::vector<std::string> argv;
        if (!netns.empty())
            argv = {"ip", "netns", "exec", netns};
        for (const std::string& a :
             {std::string("/usr/sbin/sshd"), std::string("-D"), std::string("-f"),
              std::string("/dev/null"), std::string("-h"), folder + "/host", std::string("-o"),
              "ListenAddress=" + address + ":" + std::to_string(port), std::string("-o"),
              "AuthorizedKeysFile=" + folder + "/authorized", std::string("-o"),
              std::string("StrictModes=no"), std::string("-o"), std::string("PidFile=none"),
              std::string("-o"), std::string("PermitRootLogin=prohibit-password"),
              std::string("-o"), std::string("Subsystem=sftp internal-sftp")})
            argv.push_back(a);
        daemon_ = std::make_unique<Daemon>(argv);
        ok_ = daemon_->running() && Listening(address, port);
    }
    ~Sshd() {
        daemon_.reset();
        if (madeRun_)
            ::rmdir("/run/sshd");
    }
    bool ok() const { return ok_; }
    // sshfs of `remote` at `point`, foreground, for every user.
    std::vector<std::string> Sshfs(const std::string& remote, const std::string& point) const {
        return {"sshfs",
                "-f",
                "-o",
                "allow_other",
                "-o",
                "IdentityFile=" + folder_ + "/client",
                "-o",
                "StrictHostKeyChecking=no",
                "-o",
                "UserKnownHostsFile=/dev/null",
                "-o",
                "BatchMode=yes",
                "-p",
                std::to_string(port_),
                "root@" + address_ + ":" + remote,
                point};
    }

private:
    std::string folder_, address_;
    int port_ = 0;
    std::unique_ptr<Daemon> daemon_;
    bool madeRun_ = false, ok_ = false;
};

}  // namespace velmora::bridgetest
