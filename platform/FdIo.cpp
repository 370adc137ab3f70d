#include "platform/FdIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace velmora::platform {

FdIoResult ReadRetrying(int fd, void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    return MoveRetrying(length, false,
                        [&](size_t at, size_t left) { return ::read(fd, out + at, left); });
}

FdIoResult PreadRetrying(int fd, void* buffer, size_t length, off_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    return MoveRetrying(length, false, [&](size_t at, size_t left) {
        return ::pread(fd, out + at, left, offset + static_cast<off_t>(at));
    });
}

FdIoResult WriteRetrying(int fd, const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    return MoveRetrying(length, true,
                        [&](size_t at, size_t left) { return ::write(fd, in + at, left); });
}

FdIoResult PwriteRetrying(int fd, const void* data, size_t length, off_t offset) {
    const auto* in = static_cast<const uint8_t*>(data);
    return MoveRetrying(length, true, [&](size_t at, size_t left) {
        return ::pwrite(fd, in + at, left, offset + static_cast<off_t>(at));
    });
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenToRead(const char* path, AlsoAccept also) {
    // The type is looked at before anything is opened: a descriptor of
    // O_PATH opens no file (no FIFO waits for a writer, no device's driver
    // is called: a watchdog starts counting on an open, a tape may rewind),
    // so a name that leads to anything else is refused without a trace.
    const int where = OpenRetrying(path, O_PATH | O_CLOEXEC);
    if (where < 0)
        return -1;
    struct stat st {};
    if (::fstat(where, &st) != 0) {
        const int error = errno;
        ::close(where);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) &&
        !(also == AlsoAccept::CharacterDevices && S_ISCHR(st.st_mode))) {
        ::close(where);
        errno = EINVAL;
        return -1;
    }
    // The file looked at, opened through its descriptor: a name swapped
    // for another meanwhile leads nowhere new. Non-blocking, so that a
    // device waiting for a carrier does not hold the open either.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", where);
    const int fd = OpenRetrying(link, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int opened = errno;
    ::close(where);
    if (fd < 0) {
        errno = opened;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace velmora::platform
