/*
 * Writes and reads the frames of a result file through IRSData. FrameWriter buffers output and
 * keeps a running CRC of the bytes the archive accepted. FrameReader serves little-endian values
 * from a buffered window over the open frame, and its failure is sticky once the frame runs short.
 * On these two sit the codecs of the frame-check list, the valid-data-length list, the scan kind
 * and the device record, and each codec fails as a whole. FramesMatchTheirChecks uses them on
 * load: it reads the check frame, requires the core frames and any optional frame that is present
 * to be listed, and recomputes each listed frame's CRC.
 */
#include "ResultFrames.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "ByteReader.h"
#include "RSData.h"

namespace SaveRestoreResult {

// GUIDs in their stored form: the first three groups little-endian.
const tagGUIDSIGN frFileSystemSearchControllerList = {{0x94, 0x63, 0x9B, 0x40, 0x81, 0xF6, 0x88,
                                                       0x4E, 0xA2, 0x0F, 0x5D, 0x63, 0x57, 0x82,
                                                       0xED, 0x75}};
const tagGUIDSIGN frDiskDevice = {{0x76, 0xA6, 0x72, 0xB0, 0x48, 0x05, 0x8B, 0x46, 0xBA, 0x9E, 0x91,
                                   0x09, 0x3A, 0x63, 0xB5, 0x17}};
const tagGUIDSIGN frFileSystemNode = {{0x6C, 0xF2, 0x08, 0xD2, 0x8C, 0x07, 0x34, 0x4E, 0x9D, 0x71,
                                       0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};

// {2C7B1E6A-D493-4B0F-8E51-2A7C94D3B6F1}
const tagGUIDSIGN frFrameChecks = {{0x6A, 0x1E, 0x7B, 0x2C, 0x93, 0xD4, 0x0F, 0x4B, 0x8E, 0x51,
                                    0x2A, 0x7C, 0x94, 0xD3, 0xB6, 0xF1}};

// {8F3C5D21-6B0A-4E97-A4D2-13C5E7F9B086}
const tagGUIDSIGN frValidDataLengths = {{0x21, 0x5D, 0x3C, 0x8F, 0x0A, 0x6B, 0x97, 0x4E, 0xA4, 0xD2,
                                         0x13, 0xC5, 0xE7, 0xF9, 0xB0, 0x86}};

// {5E0B9C47-2F13-4A86-B7D9-6C41E8A2F035}
const tagGUIDSIGN frVolumeIdentities = {{0x47, 0x9C, 0x0B, 0x5E, 0x13, 0x2F, 0x86, 0x4A, 0xB7, 0xD9,
                                         0x6C, 0x41, 0xE8, 0xA2, 0xF0, 0x35}};

// {A3D1F6B2-7C48-4E05-9B3A-52E8C0D4F917}
const tagGUIDSIGN frDiskIdentity = {{0xB2, 0xF6, 0xD1, 0xA3, 0x48, 0x7C, 0x05, 0x4E, 0x9B, 0x3A,
                                     0x52, 0xE8, 0xC0, 0xD4, 0xF9, 0x17}};

namespace {

// Read buffer step of 64 KiB; it is also the largest piece Bytes and Skip ask Fill for.
constexpr size_t kReaderPiece = 1u << 16;
// Highest number of check entries accepted when reading.
constexpr int32_t kMaxFrameChecks = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Frame checks

uint32_t FrameCrc(uint32_t crc, const void* data, size_t size) {
    // zlib's crc32 takes a uInt length, so large sizes go through in 1 GiB pieces. Chained calls
    // give the same value as a single pass, so callers may split data any way they like.
    const auto* p = static_cast<const Bytef*>(data);
    while (size != 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

void MarkFrameChecks(FILEHEADER& header) {
    // The mark fills the start of the header's description field; HasFrameChecks compares the same
    // bytes.
    std::memcpy(header.description, kFrameChecksMark, sizeof kFrameChecksMark);
}

bool HasFrameChecks(const FILEHEADER& header) {
    return std::memcmp(header.description, kFrameChecksMark, sizeof kFrameChecksMark) == 0;
}

void WriteFrameChecks(FrameWriter& out, const std::vector<FrameCheck>& checks) {
    // Each entry is the frame id's bytes, then its length and CRC as int32; the unsigned values
    // come back unchanged through the casts in ReadFrameChecks.
    out.I32(static_cast<int32_t>(checks.size()));
    for (const FrameCheck& c : checks) {
        out.Bytes(c.id, sizeof c.id);
        out.I32(static_cast<int32_t>(c.length));
        out.I32(static_cast<int32_t>(c.crc));
    }
}

bool ReadFrameChecks(FrameReader& in, std::vector<FrameCheck>* checks) {
    int32_t count = 0;
    // An empty list, or one with more than kMaxFrameChecks entries, is rejected, and so is any
    // byte left over after the entries.
    if (!in.I32(&count) || count < 1 || count > kMaxFrameChecks)
        return false;
    checks->clear();
    for (int32_t i = 0; i < count; ++i) {
        FrameCheck c;
        int32_t length = 0, crc = 0;
        if (!in.Bytes(c.id, sizeof c.id) || !in.I32(&length) || !in.I32(&crc))
            return false;
        c.length = static_cast<uint32_t>(length);
        c.crc = static_cast<uint32_t>(crc);
        checks->push_back(c);
    }
    return in.Remaining() == 0;
}

bool FramesMatchTheirChecks(IRSData& archive) {
    std::vector<FrameCheck> checks;
    try {
        // A file without the check frame does not pass.
        if (archive.OpenFrame(frFrameChecks) == 0)
            return false;
        {
            // The reader is scoped so it is gone before CloseFrame.
            FrameReader in(&archive);
            if (!ReadFrameChecks(in, &checks))
                return false;
        }
        archive.CloseFrame();
        auto listed = [&](const tagGUIDSIGN& id) {
            return std::any_of(checks.begin(), checks.end(), [&](const FrameCheck& c) {
                return std::memcmp(c.id, id.bytes, sizeof c.id) == 0;
            });
        };
        // The controller list, disk device and node frames must each be listed.
        for (const tagGUIDSIGN* id :
             {&frFileSystemSearchControllerList, &frDiskDevice, &frFileSystemNode}) {
            if (!listed(*id))
                return false;
        }
        // A valid-length frame nothing vouches for could have been put
        // there to make a file's data read as zeros, or the reverse; a
        // frame of volume or disk identities, to bind the result to another
        // disk.
        for (const tagGUIDSIGN* optional :
             {&frValidDataLengths, &frVolumeIdentities, &frDiskIdentity}) {
            if (listed(*optional))
                continue;
            // A missing optional frame may show as a zero result or as a CRSException; either
            // counts as absent.
            bool present = false;
            try {
                present = archive.OpenFrame(*optional) != 0;
            } catch (const CRSException&) {
                // Not there (the archive's answer for a missing frame).
            }
            archive.CloseFrame();
            if (present)
                return false;
        }
        // Listed frames are read back in 1 MiB pieces.
        std::vector<uint8_t> piece(1u << 20);
        for (const FrameCheck& check : checks) {
            tagGUIDSIGN id;
            std::memcpy(id.bytes, check.id, sizeof id.bytes);
            // A listed frame that is missing or has another size fails before any CRC is computed.
            if (archive.OpenFrame(id) == 0 || archive.GetFrameSize() != check.length)
                return false;
            // Starts from 0, zlib's initial value, so the result matches a CRC taken over the
            // whole frame at once.
            uint32_t crc = 0;
            for (uint32_t left = check.length; left != 0;) {
                const auto n = static_cast<unsigned>(std::min<size_t>(left, piece.size()));
                archive.ReadCurFrame(piece.data(), n);
                crc = FrameCrc(crc, piece.data(), n);
                left -= n;
            }
            archive.CloseFrame();
            if (crc != check.crc)
                return false;
        }
    } catch (const CRSException&) {
        return false;
    }
    return true;
}

void WriteValidLengths(FrameWriter& out, const std::vector<ValidLengthEntry>& entries) {
    // An int64 count, then one (record, length) pair of int64 per entry.
    out.I64(static_cast<int64_t>(entries.size()));
    for (const ValidLengthEntry& e : entries) {
        out.I64(e.record);
        out.I64(e.length);
    }
}

bool ReadValidLengths(FrameReader& in, std::vector<ValidLengthEntry>* entries) {
    entries->clear();
    int64_t count = 0;
    // The count must account for every byte: 3 entries need exactly 48 bytes after it, or the
    // frame is rejected.
    if (!in.I64(&count) || count < 0 || static_cast<uint64_t>(count) != in.Remaining() / 16 ||
        in.Remaining() % 16 != 0)
        return false;
    entries->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        ValidLengthEntry e;
        // Records and lengths must be non-negative and records strictly increasing, so each record
        // appears at most once.
        if (!in.I64(&e.record) || !in.I64(&e.length) || e.record < 0 || e.length < 0 ||
            (!entries->empty() && e.record <= entries->back().record))
            return false;
        entries->push_back(e);
    }
    return in.Remaining() == 0;
}

// ---------------------------------------------------------------------------
// Writing

void FrameWriter::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Data larger than the buffer goes through in several fills, with a flush each time the buffer
    // is full.
    while (size != 0) {
        if (used_ == buffer_.size())
            Flush();
        const size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
    }
}

bool FrameWriter::Flush() {
    // After a failed write, later flushes write nothing and drop what is buffered; the CRC and
    // byte count grow only for bytes the archive took.
    if (!failed_ && used_ != 0) {
        try {
            if (archive_ == nullptr ||
                archive_->WriteCurFrame(buffer_.data(), static_cast<unsigned>(used_)) == 0) {
                failed_ = true;
            } else {
                crc_ = FrameCrc(crc_, buffer_.data(), used_);
                written_ += used_;
            }
        } catch (const CRSException&) {
            failed_ = true;
        }
    }
    // Reset in every case, so Bytes keeps working after a failure without the buffer growing.
    used_ = 0;
    return !failed_;
}

// ---------------------------------------------------------------------------
// Reading

FrameReader::FrameReader(IRSData* archive) : archive_(archive) {
    try {
        // The frame size is read once; an archive that throws leaves the reader failed with
        // nothing to read.
        remaining_ = archive_ != nullptr ? archive_->GetFrameSize() : 0;
    } catch (const CRSException&) {
        remaining_ = 0;
        failed_ = true;
    }
}

bool FrameReader::Fill(size_t want) {
    if (buffered_ - at_ >= want)
        return true;
    // Keep what is left at the front, then top up from the archive.
    const size_t left = buffered_ - at_;
    // What is left unread is moved to the front so the top-up lands right after it.
    if (left != 0 && at_ != 0)
        std::memmove(buffer_.data(), buffer_.data() + at_, left);
    buffered_ = left;
    at_ = 0;
    // The buffer grows to the larger of want and kReaderPiece and never shrinks.
    const size_t room = std::max(want, kReaderPiece);
    if (buffer_.size() < room)
        buffer_.resize(room);
    // Never asks for more than the frame still holds.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, room - buffered_));
    if (take != 0) {
        try {
            archive_->ReadCurFrame(buffer_.data() + buffered_, static_cast<unsigned>(take));
        } catch (const CRSException&) {
            // After an archive error nothing more is read from the frame.
            remaining_ = 0;
            return false;
        }
        buffered_ += take;
        remaining_ -= take;
    }
    return buffered_ >= want;
}

bool FrameReader::Bytes(void* out, size_t size) {
    if (failed_)
        return false;
    // A read past the frame fails before anything is copied, and the reader stays failed for every
    // later call.
    if (size > Remaining()) {
        failed_ = true;
        return false;
    }
    auto* dst = static_cast<uint8_t*>(out);
    // Large pieces (names, run lists) are served in reader-sized steps, so a
    // record never makes the buffer grow beyond what the frame holds.
    while (size != 0) {
        const size_t step = std::min(size, kReaderPiece);
        if (!Fill(step)) {
            failed_ = true;
            return false;
        }
        std::memcpy(dst, buffer_.data() + at_, step);
        at_ += step;
        dst += step;
        size -= step;
    }
    return true;
}

bool FrameReader::Skip(uint64_t size) {
    // Follows the same rules as Bytes but moves past the data without copying it.
    if (failed_)
        return false;
    if (size > Remaining()) {
        failed_ = true;
        return false;
    }
    while (size != 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(size, kReaderPiece));
        if (!Fill(step)) {
            failed_ = true;
            return false;
        }
        at_ += step;
        size -= step;
    }
    return true;
}

bool FrameReader::U16(uint16_t* v) {
    uint8_t b[2];
    if (!Bytes(b, sizeof b))
        return false;
    *v = vk::LoadLE<uint16_t>(b);
    return true;
}

// Like U16 and I64, this decodes little-endian and leaves *v unchanged on failure.
bool FrameReader::I32(int32_t* v) {
    uint8_t b[4];
    if (!Bytes(b, sizeof b))
        return false;
    *v = vk::LoadLE<int32_t>(b);
    return true;
}

bool FrameReader::I64(int64_t* v) {
    uint8_t b[8];
    if (!Bytes(b, sizeof b))
        return false;
    *v = vk::LoadLE<int64_t>(b);
    return true;
}

// ---------------------------------------------------------------------------
// Scan kind and device

void WriteScanKind(FrameWriter& out, const ScanKindRecord& kind) {
    // The length 8 covers the two int32 fields that follow.
    out.I32(8);
    out.I32(kind.controllerType);
    out.I32(kind.deep);
}

int ReadScanKind(FrameReader& in, ScanKindRecord* kind) {
    int32_t length = 0;
    ScanKindRecord read;
    if (!in.I32(&length) || length != 8 || !in.I32(&read.controllerType) || !in.I32(&read.deep))
        return kResultNoScanKind;
    // Only controller types 0 to 2 are accepted.
    if (read.controllerType < 0 || read.controllerType > 2)
        return kResultNoScanKind;
    *kind = read;
    return kResultOk;
}

namespace {

// The image records travel as their fixed layouts; their texts are forced
// to end inside their fields whatever the file holds.
template <typename Record>
void WriteImageRecord(FrameWriter& out, int32_t flag, const std::optional<Record>& record) {
    // The flag is always written; a length of -1 marks an absent record.
    out.I32(flag);
    if (record) {
        out.I32(static_cast<int32_t>(sizeof(Record)));
        out.Bytes(&*record, sizeof(Record));
    } else {
        out.I32(-1);
    }
}

template <typename Record>
bool ReadImageRecord(FrameReader& in, int32_t* flag, std::optional<Record>* record) {
    int32_t length = 0;
    if (!in.I32(flag) || !in.I32(&length))
        return false;
    if (length == -1) {
        record->reset();
        return true;
    }
    // A length other than sizeof(Record) is refused rather than partly read.
    if (length != static_cast<int32_t>(sizeof(Record)))
        return false;
    Record r;
    if (!in.Bytes(&r, sizeof r))
        return false;
    *record = r;
    return true;
}

// Forces the last byte of each text field to NUL, so any string use stops inside the field.
void Terminate(CDMGDeviceInfoStruct& r) {
    r.fileName[sizeof r.fileName - 1] = '\0';
    r.filePath[sizeof r.filePath - 1] = '\0';
}

void Terminate(CEDIDeviceInfoStruct& r) {
    r.deviceName[sizeof r.deviceName - 1] = '\0';
    r.imagePath[sizeof r.imagePath - 1] = '\0';
}

}  // namespace

void WriteDeviceRecord(FrameWriter& out, const DiskVolumeRecord& record) {
    out.I64(record.size);
    out.I32(record.diskIndex);
    out.I32(record.volumeIndex);
    out.I32(record.fileSystem);
    // Names longer than kMaxDeviceNameLength are cut on write, and ReadDeviceRecord refuses longer
    // ones.
    const size_t n = std::min<size_t>(record.name.size(), kMaxDeviceNameLength);
    out.I32(static_cast<int32_t>(n));
    out.Bytes(record.name.data(), n);
    WriteImageRecord(out, record.diskImage, record.dmgInfo);
    WriteImageRecord(out, record.edi, record.ediInfo);
}

int ReadDeviceRecord(FrameReader& in, DiskVolumeRecord* record) {
    // The record is read into a local and moved out only on success, so a failure leaves *record
    // unchanged.
    DiskVolumeRecord r;
    int32_t nameLength = 0;
    if (!in.I64(&r.size) || !in.I32(&r.diskIndex) || !in.I32(&r.volumeIndex) ||
        !in.I32(&r.fileSystem) || !in.I32(&nameLength))
        return kResultBadDevice;
    if (nameLength < 0 || nameLength > kMaxDeviceNameLength)
        return kResultBadDevice;
    r.name.resize(static_cast<size_t>(nameLength));
    if (!in.Bytes(r.name.data(), r.name.size()))
        return kResultBadDevice;
    // A name is text up to its first NUL.
    r.name.resize(strnlen(r.name.c_str(), r.name.size()));
    if (!ReadImageRecord(in, &r.diskImage, &r.dmgInfo) || !ReadImageRecord(in, &r.edi, &r.ediInfo))
        return kResultBadDevice;
    // Image texts are terminated only after the whole record has been read.
    if (r.dmgInfo)
        Terminate(*r.dmgInfo);
    if (r.ediInfo)
        Terminate(*r.ediInfo);
    *record = std::move(r);
    return kResultOk;
}

}  // namespace SaveRestoreResult
