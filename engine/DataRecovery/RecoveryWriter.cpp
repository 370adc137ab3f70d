#include "RecoveryWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "RecoveryOutput.h"
#include "platform/UserFiles.h"

namespace velmora::recovery {

RecoveryWriter::RecoveryWriter(size_t bufferSize, int buffers)
    : bufferSize_(bufferSize), buffers_(buffers < 2 ? 2 : buffers) {}

RecoveryWriter::~RecoveryWriter() {
    Finish();
}

void RecoveryWriter::Begin(int fd, bool threaded) {
    // A file left unfinished (its copy was cut short by an exception) ends
    // here: one thread at a time.
    Finish();
    // Buffers are made the first time they are needed and kept for the
    // files after: one for a file of one piece, all of them for a longer one.
    const size_t wanted = threaded ? static_cast<size_t>(buffers_) : 1;
    while (owned_.size() < wanted)
        owned_.emplace_back(new char[bufferSize_]);
    std::lock_guard<std::mutex> hold(mutex_);
    fd_ = fd;
    threaded_ = threaded;
    free_.clear();
    for (auto& buffer : owned_)
        free_.push_back(buffer.get());
    queue_.clear();
    written_ = 0;
    failed_ = false;
    error_ = 0;
    ending_ = false;
    if (threaded_)
        thread_ = std::thread([this] { Run(); });
}

char* RecoveryWriter::Acquire() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return failed_ || !free_.empty(); });
    if (failed_)
        return nullptr;
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void RecoveryWriter::Submit(char* buffer, size_t length, long long offset) {
    const Piece piece{buffer, length, offset};
    if (!threaded_) {
        WritePiece(piece);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(piece);
    }
    changed_.notify_all();
}

size_t RecoveryWriter::Written() {
    std::lock_guard<std::mutex> hold(mutex_);
    return written_;
}

bool RecoveryWriter::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    fd_ = -1;
    if (failed_)
        errno = error_;
    return !failed_;
}

void RecoveryWriter::Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return ending_ || !queue_.empty(); });
        // An ending writer first writes what it was handed: a stopped
        // recovery keeps every piece it read.
        if (queue_.empty())
            return;
        const Piece piece = queue_.front();
        queue_.pop_front();
        hold.unlock();
        WritePiece(piece);
        hold.lock();
    }
}

void RecoveryWriter::WritePiece(const Piece& piece) {
    bool skip = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        skip = failed_;
    }
    // After a failed write the file is lost: the pieces behind it are let
    // go unwritten, so that nothing lands beyond the hole.
    // In writes of kWriteLength: the kernel gives one write of a whole
    // piece a page-cache folio as large as the write, and memory that large
    // and contiguous is often not at hand (it is compacted first, or on a
    // virtual machine brought back from the host), which made a long
    // file's copy twice as slow at times; `cat` writes 128 KiB at a time.
    bool ok = !skip;
    {
        // As the user the file was made for: their limits hold for what is
        // written (the blocks a file system keeps for root, their quota).
        velmora::platform::AsFileUser as;
        for (size_t at = 0; ok && at < piece.length; at += kWriteLength)
            ok = WriteAllAt(fd_, piece.data + at, std::min(kWriteLength, piece.length - at),
                            piece.offset + static_cast<long long>(at));
    }
    const int error = errno;
    // Past a long file's first 64 MiB each piece goes on its way to the
    // disk as soon as it is written, as the kernel would do only once the
    // machine's dirty memory is gigabytes: a long film is then on the disk
    // about when its copy ends, not seconds later (2 GiB came to the disk
    // a tenth sooner than `cat`'s, which leaves it all to the write-back).
    // Smaller files are left to the write-back: starting it for each of
    // many photos cost more than it won. Only a hint; a file system that
    // does not take it loses nothing.
    if (ok && piece.offset >= kEarlyWriteBackFrom)
        (void)sync_file_range(fd_, piece.offset, static_cast<off_t>(piece.length),
                              SYNC_FILE_RANGE_WRITE);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (ok) {
            ++written_;
        } else if (!failed_) {
            failed_ = true;
            error_ = error;
        }
        free_.push_back(piece.data);
    }
    changed_.notify_all();
}

}  // namespace velmora::recovery
