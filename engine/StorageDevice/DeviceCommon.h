// Small pieces every device kind shares.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "IStorageDevice.h"
#include "StorageDeviceData.h"
#include "platform/RawIo.h"

namespace storage_detail {

// A device's last error, kept for each thread: one device is read by several
// threads at once (a recovery's copy and the picture loaders), and one
// thread's next read must neither clear nor replace the error another thread
// is about to ask for. Only threads whose last call failed keep an entry.
class LastError {
public:
    LastError() = default;
    LastError(const LastError&) = delete;
    LastError& operator=(const LastError&) = delete;

    LastError& operator=(VKRESULT value) {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = std::find_if(m_errors.begin(), m_errors.end(),
                                  [&](const auto& entry) { return entry.first == self; });
        if (value == 0) {
            if (found != m_errors.end())
                m_errors.erase(found);
        } else if (found != m_errors.end()) {
            found->second = value;
        } else {
            // Threads that failed and went are forgotten, oldest first.
            if (m_errors.size() >= kThreadsKept)
                m_errors.erase(m_errors.begin());
            m_errors.emplace_back(self, value);
        }
        return *this;
    }
    operator VKRESULT() const {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& [thread, value] : m_errors)
            if (thread == self)
                return value;
        return 0;
    }

private:
    static constexpr size_t kThreadsKept = 64;
    mutable std::mutex m_lock;
    std::vector<std::pair<std::thread::id, VKRESULT>> m_errors;
};

// The record of `data` when it is a holder of kind Holder; otherwise null
// with `lastError` set to "no information".
template <class Holder, class Record>
Record* FindRecord(IStorageDeviceData* data, Record* (Holder::*get)(), LastError& lastError) {
    lastError = 0;
    auto* holder = dynamic_cast<Holder*>(data);
    Record* record = holder ? (holder->*get)() : nullptr;
    if (record == nullptr)
        lastError = VK_ERROR(kModuleStorageDevice, kErrNoInformation);
    return record;
}

// Devices own their private data: the old one goes when a new one comes.
inline void ReplaceOwned(IStorageDeviceData*& slot, IStorageDeviceData* data) {
    if (data != slot)
        delete slot;
    slot = data;
}

// No device passes control requests through.
inline int RefuseIOCtl(LastError& lastError) {
    lastError = VK_ERROR(kModuleStorageDevice, kErrNotSupported);
    return 0;
}

// A device's descriptor, shared with the reads that go through it. One
// device is read by several threads (the read-ahead, the picture loaders, a
// recovery's copy) while another may reopen or close it. A read holds the
// descriptor it started with, and a descriptor is closed only when its last
// holder lets go: no read reaches a closed number, nor one the system has
// meanwhile given to another file (the program runs as root, so that file
// could be anything, the user's recovered files among them).
class SharedFd {
    struct Held {
        explicit Held(int opened) : fd(opened) {}
        ~Held() { velmora::platform::CurrentRawIo().Close(fd); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        const int fd;
    };

public:
    // A hold on the descriptor open when it was taken; -1 when none was.
    class Hold {
    public:
        int Fd() const { return m_held ? m_held->fd : -1; }

    private:
        friend class SharedFd;
        std::shared_ptr<const Held> m_held;
    };

    SharedFd() = default;
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;

    Hold Take() const {
        Hold hold;
        std::lock_guard<std::mutex> guard(m_lock);
        hold.m_held = m_current;
        return hold;
    }

    // Opens `path` read-only and puts it in place of the descriptor open so
    // far; the new one is open before the old one goes. On failure nothing
    // stays open: -1 with *error set.
    int Reopen(const char* path, int* error) {
        const int fd = velmora::platform::CurrentRawIo().Open(path, error);
        std::shared_ptr<Held> opened;
        if (fd >= 0)
            opened = std::make_shared<Held>(fd);
        Replace(std::move(opened));
        return fd;
    }

    // 1 when something was open.
    int Close() { return Replace(nullptr) ? 1 : 0; }

private:
    // Swaps in `next`; true when a descriptor was open. The old one is let
    // go outside the lock: closing it may wait for the system.
    bool Replace(std::shared_ptr<Held> next) {
        std::shared_ptr<Held> old;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            old = std::exchange(m_current, std::move(next));
        }
        return old != nullptr;
    }

    mutable std::mutex m_lock;
    std::shared_ptr<Held> m_current;
};

// What every device kind keeps alike: the last error, the sector size and
// the private data it owns, and no control requests. The fields are spelt as
// the devices' own fields are, whose they were.
class DeviceBase : public IStorageDevice {
public:
    ~DeviceBase() override { delete m_privateData; }
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    int GetSectorSize() override { return m_sectorSize; }
    int IOCtl(unsigned long long, void*) override { return RefuseIOCtl(m_lastError); }
    IStorageDeviceData* GetPrivateData() override { return m_privateData; }
    VKRESULT GetLastError() override { return m_lastError; }

protected:
    DeviceBase() = default;
    explicit DeviceBase(int sectorSize) : m_sectorSize(sectorSize) {}
    void ReplacePrivateData(IStorageDeviceData* data) { ReplaceOwned(m_privateData, data); }

    LastError m_lastError;
    // Read by every reading thread, set again when the device is reopened.
    std::atomic<int> m_sectorSize{512};
    IStorageDeviceData* m_privateData = nullptr;
};

}  // namespace storage_detail
