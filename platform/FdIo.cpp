#include "platform/FdIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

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
    const int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool wanted = known && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ||
                                  (also == AlsoAccept::CharacterDevices && S_ISCHR(st.st_mode)));
    const int flags = wanted ? ::fcntl(fd, F_GETFL) : -1;
    if (!wanted || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = known && !wanted ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace velmora::platform
