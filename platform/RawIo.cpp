#include "platform/RawIo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/FdIo.h"

namespace velmora::platform {

namespace {

DeviceRawIo& DefaultIo() {
    static DeviceRawIo* io = new DeviceRawIo();  // lives as long as reads may run
    return *io;
}
std::atomic<IRawIo*> g_current{nullptr};

std::mutex g_folderMutex;
std::string g_deviceFolder = "/dev";

// What each descriptor LinuxRawIo opened is, asked once when it was opened
// and forgotten before it is closed: a read of a recovered file's few
// sectors would otherwise ask the kernel every time. Descriptors opened
// elsewhere, or numbered past the table, are asked at each read.
enum DescriptorKind : uint8_t { kUnknown = 0, kOther = 1, kDeviceNode = 2 };
constexpr int kKnownDescriptors = 1 << 16;
std::atomic<uint8_t> g_descriptorKinds[kKnownDescriptors];

bool KnownNumber(int fd) {
    return fd >= 0 && fd < kKnownDescriptors;
}

DescriptorKind AskKind(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return kUnknown;
    return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ? kDeviceNode : kOther;
}

}  // namespace

bool IsDeviceNode(int fd) {
    if (KnownNumber(fd)) {
        const uint8_t kind = g_descriptorKinds[fd].load(std::memory_order_acquire);
        if (kind != kUnknown)
            return kind == kDeviceNode;
    }
    return AskKind(fd) == kDeviceNode;
}

int LinuxRawIo::Open(const char* path, int* error) {
    // A FIFO named as a disk would hold the reading thread in open(2).
    const int fd = OpenToRead(path, AlsoAccept::CharacterDevices);
    if (error)
        *error = fd < 0 ? errno : 0;
    if (KnownNumber(fd)) {
        const int saved = errno;
        g_descriptorKinds[fd].store(AskKind(fd), std::memory_order_release);
        errno = saved;
    }
    return fd;
}

bool LinuxRawIo::Geometry(int fd, int* sectorSize, long long* sectors) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        *sectorSize = 512;
        *sectors = static_cast<long long>(st.st_size) / 512;
        return true;
    }
    bool ok = true;
    int ssz = 0;
    if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) {
        *sectorSize = ssz;
    } else {
        ok = false;
    }
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0 && *sectorSize > 0) {
        *sectors = static_cast<long long>(bytes / static_cast<uint64_t>(*sectorSize));
    } else {
        ok = false;
    }
    return ok;
}

ssize_t LinuxRawIo::ReadAt(int fd, void* buffer, size_t length, long long offset) {
    // pread may stop early (signals, device boundaries); only the end of the
    // file or an error ends a read short.
    const FdIoResult r = PreadRetrying(fd, buffer, length, static_cast<off_t>(offset));
    return r.failed ? -1 : static_cast<ssize_t>(r.done);
}

void LinuxRawIo::WillRead(int fd, long long offset, long long length) {
    if (fd >= 0 && offset >= 0 && length > 0)
        ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
}

void LinuxRawIo::Close(int fd) {
    if (fd < 0)
        return;
    // Forgotten first: once closed, the number may be given to another file
    // at once.
    if (KnownNumber(fd))
        g_descriptorKinds[fd].store(kUnknown, std::memory_order_release);
    ::close(fd);
}

IRawIo& CurrentRawIo() {
    IRawIo* io = g_current.load();
    return io ? *io : DefaultIo();
}

ScopedRawIo::ScopedRawIo(IRawIo* io) : previous_(g_current.exchange(io)) {}
ScopedRawIo::~ScopedRawIo() {
    g_current.store(previous_);
}

std::string DevicePath(const char* name) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_deviceFolder + "/" + (name ? name : "");
}

void SetDeviceFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_deviceFolder = folder.empty() ? "/dev" : folder;
}

std::string DeviceFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_deviceFolder;
}

// One reading thread and its buffer. The thread and the caller meet under
// the mutex only; the buffer is the thread's while a job runs and the
// caller's (to copy from, or to grow) between jobs.
struct TimedRawIo::Reader {
    std::mutex mutex;
    std::condition_variable wake;  // a job came, or the end
    std::condition_variable done;  // the job finished
    bool hasJob = false;
    bool finished = false;
    bool quit = false;  // ends the thread once it is idle (or its job is over)
    int fd = -1;
    size_t length = 0;
    long long offset = 0;
    ssize_t result = -1;
    int error = 0;
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    // A job into the caller's own memory (a DirectReadTarget), kept alive
    // by `keep` until the read is over.
    uint8_t* direct = nullptr;
    std::shared_ptr<void> keep;
};

namespace {
thread_local DirectReadTarget* t_directTarget = nullptr;
}  // namespace

DirectReadTarget::DirectReadTarget(void* base, size_t length, std::shared_ptr<void> keep)
    : base_(static_cast<const uint8_t*>(base)),
      length_(length),
      keep_(std::move(keep)),
      previous_(t_directTarget) {
    t_directTarget = this;
}

DirectReadTarget::~DirectReadTarget() {
    t_directTarget = previous_;
}

DirectReadTarget* DirectReadTarget::Holding(const void* buffer, size_t length) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (DirectReadTarget* t = t_directTarget; t != nullptr; t = t->previous_) {
        if (t->keep_ && p >= t->base_ && length <= t->length_ &&
            static_cast<size_t>(p - t->base_) <= t->length_ - length)
            return t;
    }
    return nullptr;
}

namespace {

// Readers kept idle, and the largest buffer one keeps between reads: a
// deep scan reads 4 MiB blocks from a read-ahead thread and the scan's own.
constexpr size_t kIdleReaders = 4;
constexpr size_t kKeptBufferBytes = 16u << 20;

void ReaderLoop(const std::shared_ptr<TimedRawIo::Reader>& reader,
                const std::shared_ptr<IRawIo>& inner) {
    std::unique_lock<std::mutex> lock(reader->mutex);
    for (;;) {
        reader->wake.wait(lock, [&] { return reader->hasJob || reader->quit; });
        if (!reader->hasJob)
            return;
        reader->hasJob = false;
        const int fd = reader->fd;
        const size_t length = reader->length;
        const long long offset = reader->offset;
        uint8_t* data = reader->direct != nullptr ? reader->direct : reader->data.get();
        lock.unlock();
        const ssize_t n = inner->ReadAt(fd, data, length, offset);
        const int error = errno;
        lock.lock();
        reader->result = n;
        reader->error = error;
        reader->finished = true;
        // The caller's memory is its own again (or, after a timeout, free
        // to go once this lets go of it).
        reader->direct = nullptr;
        std::shared_ptr<void> kept = std::move(reader->keep);
        reader->done.notify_all();
        lock.unlock();
        kept.reset();
        lock.lock();
    }
}

}  // namespace

TimedRawIo::TimedRawIo(std::shared_ptr<IRawIo> inner, int limitMs)
    : inner_(inner ? std::move(inner) : std::make_shared<LinuxRawIo>()),
      limitMs_(limitMs > 0 ? limitMs : 1) {}

TimedRawIo::~TimedRawIo() {
    std::lock_guard<std::mutex> hold(idleMutex_);
    for (const std::shared_ptr<Reader>& reader : idle_) {
        std::lock_guard<std::mutex> lock(reader->mutex);
        reader->quit = true;
        reader->wake.notify_all();
    }
    idle_.clear();
}

std::shared_ptr<TimedRawIo::Reader> TimedRawIo::TakeReader() {
    {
        std::lock_guard<std::mutex> hold(idleMutex_);
        if (!idle_.empty()) {
            std::shared_ptr<Reader> reader = std::move(idle_.back());
            idle_.pop_back();
            return reader;
        }
    }
    auto reader = std::make_shared<Reader>();
    // The thread owns the reader and the inner reads with it: it may
    // outlive this object when a read never comes back.
    std::thread([reader, inner = inner_] { ReaderLoop(reader, inner); }).detach();
    return reader;
}

void TimedRawIo::GiveBack(std::shared_ptr<Reader> reader) {
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (reader->capacity > kKeptBufferBytes) {
            reader->data.reset();
            reader->capacity = 0;
        }
    }
    {
        std::lock_guard<std::mutex> hold(idleMutex_);
        if (idle_.size() < kIdleReaders) {
            idle_.push_back(std::move(reader));
            return;
        }
    }
    std::lock_guard<std::mutex> lock(reader->mutex);
    reader->quit = true;
    reader->wake.notify_all();
}

ssize_t TimedRawIo::ReadAt(int fd, void* buffer, size_t length, long long offset) {
    std::shared_ptr<Reader> reader;
    try {
        reader = TakeReader();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return -1;
    }
    std::unique_lock<std::mutex> lock(reader->mutex);
    DirectReadTarget* target = length > 0 ? DirectReadTarget::Holding(buffer, length) : nullptr;
    const size_t need = length == 0 ? 1 : length;
    if (target != nullptr) {
        reader->direct = static_cast<uint8_t*>(buffer);
        reader->keep = target->keep();
    } else if (reader->capacity < need) {
        reader->data.reset();
        reader->capacity = 0;
        reader->data.reset(new (std::nothrow) uint8_t[need]);
        if (!reader->data) {
            lock.unlock();
            GiveBack(std::move(reader));
            errno = ENOMEM;
            return -1;
        }
        reader->capacity = need;
    }
    reader->fd = fd;
    reader->length = length;
    reader->offset = offset;
    reader->finished = false;
    reader->hasJob = true;
    reader->wake.notify_all();
    if (!reader->done.wait_for(lock, std::chrono::milliseconds(limitMs_),
                               [&] { return reader->finished; })) {
        // Left to finish into its own buffer, or the target's that its
        // owner now lets go of; its thread ends then.
        reader->quit = true;
        if (target != nullptr)
            target->Abandon();
        errno = ETIMEDOUT;
        return -1;
    }
    const ssize_t result = reader->result;
    const int error = reader->error;
    if (result > 0 && target == nullptr)
        std::memcpy(buffer, reader->data.get(), static_cast<size_t>(result));
    lock.unlock();
    GiveBack(std::move(reader));
    errno = error;
    return result;
}

void TimedRawIo::WillRead(int fd, long long offset, long long length) {
    try {
        std::thread([inner = inner_, fd, offset, length] {
            inner->WillRead(fd, offset, length);
        }).detach();
    } catch (const std::system_error&) {
        // A hint that cannot be given costs only speed.
    }
}

DeviceRawIo::DeviceRawIo()
    : linux_(std::make_shared<LinuxRawIo>()), timed_(linux_, kReadTimeLimitMs) {}

ssize_t DeviceRawIo::ReadAt(int fd, void* buffer, size_t length, long long offset) {
    if (IsDeviceNode(fd))
        return timed_.ReadAt(fd, buffer, length, offset);
    return linux_->ReadAt(fd, buffer, length, offset);
}

void DeviceRawIo::WillRead(int fd, long long offset, long long length) {
    if (IsDeviceNode(fd))
        timed_.WillRead(fd, offset, length);
    else
        linux_->WillRead(fd, offset, length);
}

void FaultyRawIo::FailRange(long long offset, long long length) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_.emplace_back(offset, length);
}

void FaultyRawIo::SetShortReads(size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortReads_ = maxBytes;
}

void FaultyRawIo::SetDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
}

void FaultyRawIo::SetOpenError(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    openError_ = error;
}

int FaultyRawIo::ReadCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

int FaultyRawIo::Open(const char* path, int* error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (openError_ != 0) {
            if (error)
                *error = openError_;
            errno = openError_;
            return -1;
        }
    }
    return real_.Open(path, error);
}

bool FaultyRawIo::Geometry(int fd, int* sectorSize, long long* sectors) {
    return real_.Geometry(fd, sectorSize, sectors);
}

ssize_t FaultyRawIo::ReadAt(int fd, void* buffer, size_t length, long long offset) {
    int delay;
    size_t limit;
    bool fail = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads_;
        delay = delayMs_;
        limit = shortReads_;
        long long end = offset + static_cast<long long>(length);
        for (const auto& [from, len] : failed_) {
            if (offset < from + len && from < end)
                fail = true;
        }
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (fail) {
        errno = EIO;
        return -1;
    }
    if (limit != 0 && length > limit)
        length = limit;
    return real_.ReadAt(fd, buffer, length, offset);
}

void FaultyRawIo::Close(int fd) {
    real_.Close(fd);
}

}  // namespace velmora::platform
