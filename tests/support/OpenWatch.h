// Whether a file was opened: inotify reports every open of the watched
// inode, by whatever name it was reached (a link, another hard link), and
// nothing for looking at its type (stat, an O_PATH descriptor). For tests
// that show a FIFO, a device node or a link's target was never opened,
// which a refusal alone cannot tell apart from one that came after the open.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora::test {

class OpenWatch {
public:
    // Watches the file at `path` itself (a link there is not followed).
    explicit OpenWatch(const std::string& path) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Whether the file was opened since the watch began or the last call.
    // The kernel queues the event within the open itself, so an open that
    // has returned is always seen here.
    bool Opened() {
        bool opened = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, events, sizeof events);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return opened;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opened = opened || (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
};

}  // namespace velmora::test
