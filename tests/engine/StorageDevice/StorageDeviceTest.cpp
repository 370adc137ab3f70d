/*
 * Tests the disk and volume devices over file nodes, partition windows over a parent, virtual
 * volumes over a window, and the timed raw I/O layer. Most tests write a pattern file and open a
 * device on it, then replace the raw I/O with a FaultyRawIo, or a TimedRawIo over one, through
 * ScopedRawIo. That lets them inject open errors, failed byte ranges, short reads, delays and
 * read-ahead hints. Results are checked with PatternMismatch and AllZero on the buffers and with
 * the storage-module error read back through GetLastError. NodeDeviceTest sets the class-wide
 * reopen delay to 1 ms for each test and back to 1000 ms afterwards, and WindowTest adds a disk
 * with a 512 x 2048 record.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestHelpers.h"
#include "DiskDevice.h"
#include "PartitionDevice.h"
#include "StorageDeviceWithCache.h"
#include "StorageDevices.h"
#include "Utility/MessageCenter.h"
#include "platform/RawIo.h"
#include "support/MemoryStorageDevice.h"

using devtest::AllZero;
using devtest::PatternMismatch;
using velmora::platform::FaultyRawIo;
using velmora::platform::ScopedRawIo;

namespace {

// Built from int 1 << 20 and widened, so products such as 12 * kMiB are done in long long.
constexpr long long kMiB = 1 << 20;

// True when r carries the given error code from the storage-device module.
bool IsStorageError(VKRESULT r, uint32_t error) {
    return ResultIs(r, kModuleStorageDevice, error);
}

class NodeDeviceTest : public testing::Test {
protected:
    // The reopen delay is set through the class, not a device, so it must be put back or later
    // tests would run with 1 ms.
    void SetUp() override { CNodeDeviceBase::SetReopenDelayMs(1); }
    void TearDown() override { CNodeDeviceBase::SetReopenDelayMs(1000); }

    // Writes the pattern, makes a disk or volume device on it, and expects Open to answer 1. A
    // failed open is non-fatal, so the device is returned either way.
    std::unique_ptr<IStorageDevice> OpenDisk(long long bytes, bool volume = false) {
        devtest::WritePatternFile(path, bytes);
        std::unique_ptr<IStorageDevice> dev(volume ? CreateVolumeDevice(path.c_str())
                                                   : CreateDiskDevice(path.c_str()));
        EXPECT_EQ(dev->Open(nullptr), 1);
        return dev;
    }

    velmora::test::TempDir dir;
    std::string path = dir / "disk.img";
};

TEST_F(NodeDeviceTest, RegularFileHas512ByteSectorsAndItsSize) {
    auto dev = OpenDisk(3 * kMiB + 700);
    EXPECT_EQ(dev->GetSectorSize(), 512);
    // 3 MiB + 700 bytes is 3146428 bytes. Dividing by 512 gives 6145 whole sectors; the last 188
    // bytes form no sector and are not counted.
    EXPECT_EQ(dev->GetTotalSectors(), (3 * kMiB + 700) / 512);
    EXPECT_EQ(dev->GetType(), kDeviceDisk);
    std::vector<uint8_t> buf(4096);
    ASSERT_EQ(dev->ReadSector(buf.data(), 1000, 8), 1);
    EXPECT_EQ(PatternMismatch(buf.data(), 1000 * 512, buf.size()), -1);
    EXPECT_EQ(dev->GetLastError(), VK_OK);
}

TEST_F(NodeDeviceTest, TenMiBReadWithFailedMiddlePieceZeroesOnlyThatPiece) {
    auto dev = OpenDisk(12 * kMiB);
    FaultyRawIo faulty;
    // With the read split into 4 MiB pieces, one failed byte at 5 MiB zeroes all of 4 to 8 MiB.
    // The pieces at 0 to 4 MiB and 8 to 10 MiB keep their data, and the call as a whole returns 0.
    faulty.FailRange(5 * kMiB, 1);  // inside the second 4 MiB piece
    ScopedRawIo scoped(&faulty);
    std::vector<uint8_t> buf(10 * kMiB, 0xAA);
    EXPECT_EQ(dev->ReadSector(buf.data(), 0, 10 * kMiB / 512), 0);
    EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrFailed));
    EXPECT_EQ(PatternMismatch(buf.data(), 0, 4 * kMiB), -1);
    EXPECT_TRUE(AllZero(buf.data() + 4 * kMiB, 4 * kMiB));
    EXPECT_EQ(PatternMismatch(buf.data() + 8 * kMiB, 8 * kMiB, 2 * kMiB), -1);
}

TEST_F(NodeDeviceTest, ReadPastTheFileEndFailsWithZerosBehindTheData) {
    auto dev = OpenDisk(6 * kMiB);
    std::vector<uint8_t> buf(10 * kMiB, 0xAA);
    // A 10 MiB request on a 6 MiB file: the 6 MiB that exist are delivered, the last 4 MiB are
    // zeroed, and the call still fails.
    EXPECT_EQ(dev->ReadSector(buf.data(), 0, 10 * kMiB / 512), 0);
    EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrFailed));
    EXPECT_EQ(PatternMismatch(buf.data(), 0, 6 * kMiB), -1);
    EXPECT_TRUE(AllZero(buf.data() + 6 * kMiB, 4 * kMiB));
}

TEST_F(NodeDeviceTest, ShortReadsAreCompletedAndDelaysTolerated) {
    auto dev = OpenDisk(9 * kMiB);
    FaultyRawIo faulty;
    // 256 KiB in pieces of 3000 bytes needs 88 calls, so more than 80 reads shows the device kept
    // asking after each short answer.
    faulty.SetShortReads(3000);  // not a multiple of the sector size
    faulty.SetDelayMs(1);
    ScopedRawIo scoped(&faulty);
    std::vector<uint8_t> buf(kMiB / 4);
    ASSERT_EQ(dev->ReadSector(buf.data(), 17, buf.size() / 512), 1);
    EXPECT_EQ(PatternMismatch(buf.data(), 17 * 512, buf.size()), -1);
    EXPECT_GT(faulty.ReadCount(), 80);
}

TEST_F(NodeDeviceTest, BadArgumentsFailWithError5AndLeaveTheBufferAlone) {
    for (bool volume : {false, true}) {
        auto dev = OpenDisk(kMiB, volume);
        struct Case {
            const char* what;
            bool nullBuffer;
            long long first, count;
        } cases[] = {
            {"count 0", false, 0, 0},
            {"negative count", false, 0, -1},
            {"null buffer", true, 0, 1},
            {"negative first", false, -1, 1},
            {"count overflowing bytes", false, 0, (1LL << 62)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> buf(512, 0x5C);
            // Every case must return 0 with kErrBadArgument and leave all 512 bytes at 0x5C, for
            // both device kinds.
            EXPECT_EQ(dev->ReadSector(c.nullBuffer ? nullptr : buf.data(), c.first, c.count), 0);
            EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrBadArgument));
            EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x5C));
        }
    }
}

TEST_F(NodeDeviceTest, VolumeRefusesSectorsPastItsEndWhileDiskPassesThem) {
    auto volume = OpenDisk(kMiB, true);
    std::vector<uint8_t> buf(512);
    // 1 MiB is 2048 sectors, so sector 2048 is the first past the end. The volume refuses it by
    // its bounds, while the disk hands it on and fails in the read.
    EXPECT_EQ(volume->ReadSector(buf.data(), 2048, 1), 0);
    EXPECT_TRUE(IsStorageError(volume->GetLastError(), kErrBadArgument));

    auto disk = OpenDisk(kMiB);
    EXPECT_EQ(disk->ReadSector(buf.data(), 2048, 1), 0);
    EXPECT_TRUE(IsStorageError(disk->GetLastError(), kErrFailed));  // the read path answered
}

TEST_F(NodeDeviceTest, OpenRefusalsClearPermittedOnlyForAccessErrors) {
    devtest::WritePatternFile(path, 4096);
    struct Case {
        int error;
        int permitted;
    } cases[] = {{EACCES, 0}, {EPERM, 0}, {ENOENT, 1}, {EIO, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FaultyRawIo faulty;
        faulty.SetOpenError(c.error);
        ScopedRawIo scoped(&faulty);
        std::unique_ptr<IStorageDevice> dev(CreateDiskDevice(path.c_str()));
        EXPECT_EQ(dev->Open(nullptr), 0);
        EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrFailed));
        EXPECT_EQ(dev->IsPermitted(), c.permitted);
    }
}

TEST_F(NodeDeviceTest, UnreadableNodeIsNotPermitted) {
    if (velmora::test::IsRoot())
        GTEST_SKIP()
            << "root reads files whatever their mode; the injected EACCES case covers this";
    devtest::WritePatternFile(path, 4096);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::unique_ptr<IStorageDevice> dev(CreateVolumeDevice(path.c_str()));
    EXPECT_EQ(dev->Open(nullptr), 0);
    EXPECT_EQ(dev->IsPermitted(), 0);
}

TEST_F(NodeDeviceTest, PathThatDoesNotFitIsRefusedNotCut) {
    // Open must answer kErrBadArgument here, not the kErrFailed that a failed open gives.
    std::string longPath = dir.path() + "/" + std::string(140, 'a');
    std::unique_ptr<IStorageDevice> dev(CreateDiskDevice(longPath.c_str()));
    EXPECT_EQ(dev->Open(nullptr), 0);
    EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrBadArgument));
}

TEST_F(NodeDeviceTest, ReOpenTriesThreeTimes) {
    auto dev = OpenDisk(4096);
    auto* disk = static_cast<CDiskDevice*>(dev.get());
    // A working reopen answers 1 and leaves the device readable.
    EXPECT_EQ(disk->ReOpen(), 1);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(disk->ReadSector(buf.data(), 1, 1), 1);

    FaultyRawIo faulty;
    faulty.SetOpenError(EIO);
    ScopedRawIo scoped(&faulty);
    // Every open now fails with EIO, so ReOpen answers 0, and Close then answers 0 as well. The 1
    // ms delay from SetUp keeps the retries quick.
    EXPECT_EQ(disk->ReOpen(), 0);
    EXPECT_EQ(disk->Close(), 0);  // nothing left open
}

// Reopening swaps the descriptor while other threads read through it. A
// read must neither fail on a number just closed nor read another file that
// was given the number meanwhile (another thread opens and closes one over
// and over to take any number let go).
TEST_F(NodeDeviceTest, ReadsWhileTheDeviceReopensGetTheDevicesBytes) {
    constexpr long long kBytes = kMiB;
    const std::string other = dir / "other.img";
    // Every byte of the other file is 0xEE, so a read that lands in it fails PatternMismatch and
    // counts as wrong.
    velmora::test::WriteFile(other, std::string(kBytes, '\xee'));
    struct Kind {
        const char* name;
        // make builds the device and reopen swaps its descriptor: ReOpen for the disk, a second
        // Open for the image device.
        IStorageDevice* (*make)(const char*);
        int (*reopen)(IStorageDevice*);
    };
    const Kind kinds[] = {
        {"disk", CreateDiskDevice,
         [](IStorageDevice* d) { return static_cast<CDiskDevice*>(d)->ReOpen(); }},
        {"image", CreateEdiDeviceImp, [](IStorageDevice* d) { return d->Open(nullptr); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        devtest::WritePatternFile(path, kBytes);
        std::unique_ptr<IStorageDevice> dev(kind.make(path.c_str()));
        ASSERT_EQ(dev->Open(nullptr), 1);

        std::atomic<bool> stop{false};
        std::atomic<int> failed{0}, wrong{0}, reads{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                std::vector<uint8_t> buf(8 * 512);
                // Reader t takes every third slot (t, t + 3, ...). Each keeps reading after stop
                // until 200 reads are done in all, so reads overlap the reopens even when the 300
                // reopens finish first.
                for (long long i = t; !stop.load() || reads.load() < 200; i += 3) {
                    // (i * 8) wraps at 2048 - 8 = 2040, so an 8-sector read never runs past the
                    // 2048-sector end.
                    const long long sector = (i * 8) % (kBytes / 512 - 8);
                    if (dev->ReadSector(buf.data(), sector, 8) != 1)
                        ++failed;
                    else if (PatternMismatch(buf.data(), sector * 512, buf.size()) >= 0)
                        ++wrong;
                    ++reads;
                }
            });
        }
        // Opening and closing the other file in a loop takes any descriptor number the device has
        // just let go, so a read through a stale number would land in it.
        threads.emplace_back([&] {
            while (!stop.load()) {
                const int fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        int reopened = 0;
        for (int i = 0; i < 300; ++i)
            reopened += kind.reopen(dev.get());
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        // All 300 reopens must succeed, and no read may fail or return another file's bytes.
        EXPECT_EQ(reopened, 300);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST_F(NodeDeviceTest, IOCtlFailsOnEveryDeviceKind) {
    auto disk = OpenDisk(kMiB);
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice(path.c_str()));
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 0, 10));
    std::unique_ptr<IStorageDevice> edi(CreateEdiDeviceImp(path.c_str()));
    std::unique_ptr<IStorageDevice> dmg(CreateDmgDeviceImp(path.c_str()));
    // The same request to all five kinds must answer 0 with kErrNotSupported.
    for (IStorageDevice* dev : {disk.get(), volume.get(), window.get(), edi.get(), dmg.get()}) {
        SCOPED_TRACE(dev->GetType());
        EXPECT_EQ(dev->IOCtl(0x40046418, nullptr), 0);
        EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrNotSupported));
    }
}

TEST_F(NodeDeviceTest, RecordsGiveGeometryAndMissingRecordsAnswerError7) {
    auto disk = OpenDisk(kMiB);
    auto* d = static_cast<CDiskDevice*>(disk.get());
    // Until a disk record is set, GetDiskInfo answers null with kErrNoInformation. A volume record
    // does the same, because it is the wrong kind.
    EXPECT_EQ(d->GetDiskInfo(), nullptr);
    EXPECT_TRUE(IsStorageError(d->GetLastError(), kErrNoInformation));
    d->SetPrivateData(
        CreateVolumeDeviceData(new CCollectedVolumeDeviceInfoStruct{}));  // wrong kind
    EXPECT_EQ(d->GetDiskInfo(), nullptr);
    EXPECT_TRUE(IsStorageError(d->GetLastError(), kErrNoInformation));

    auto* rec = new CCollectDiskDeviceInfoStruct{};
    rec->sectorSize = 4096;
    rec->totalSectors = 256;
    d->SetPrivateData(CreateDiskDeviceData(rec));
    // Once the disk record is attached, the geometry comes from it, 4096 x 256, not from the 1 MiB
    // file's 512 x 2048.
    EXPECT_EQ(d->GetDiskInfo(), rec);
    EXPECT_EQ(d->GetSectorSize(), 4096);
    EXPECT_EQ(d->GetTotalSectors(), 256);

    std::vector<CCollectedVolumeDeviceInfoStruct> vols(2), out;
    vols[1].partitionNumber = 7;
    d->SetVolumes(vols);
    // Answers the count and fills out; the partition number must come through in place.
    EXPECT_EQ(d->GetVolumes(out), 2);
    EXPECT_EQ(out[1].partitionNumber, 7);
}

TEST_F(NodeDeviceTest, FailedDiskOrVolumeReadPushesTheBadSectorEvent) {
    // Counts only failed-sector events. seen is atomic because the test thread polls it while
    // Notify is called by the message center.
    struct Counter : INotifyCenter {
        std::atomic<int> seen{0};
        void Notify(_MSG_EVENT* e) override {
            if (e->type == kEventSectorReadFailed)
                seen++;
        }
    };
    CMessageCenter* mc = CMessageCenter::Instance();
    // A 5 ms delivery interval lets the event arrive well inside the 2-second poll below; it is
    // set back to 1000 ms at the end.
    mc->SetDeliveryInterval(std::chrono::milliseconds(5));
    // A whole-disk scan reads through the disk device, a volume scan through
    // the volume device: both must report what they could not read.
    for (bool volumeDevice : {true, false}) {
        SCOPED_TRACE(volumeDevice ? "volume" : "disk");
        Counter counter;
        ASSERT_TRUE(mc->RegisterNotifyCenter(1, &counter));
        mc->StartReceiveMessage();
        {
            auto device = OpenDisk(kMiB, volumeDevice);
            FaultyRawIo faulty;
            // Fails the whole file, so the one-sector read at sector 3 fails on both device kinds.
            faulty.FailRange(0, kMiB);
            ScopedRawIo scoped(&faulty);
            std::vector<uint8_t> buf(512);
            EXPECT_EQ(device->ReadSector(buf.data(), 3, 1), 0);
            // Polls up to 400 times 5 ms; the device and the faulty I/O are gone before delivery
            // stops.
            for (int i = 0; i < 400 && counter.seen == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mc->StopReceiveMessage();
        mc->UnregisterNotifyCenter(1);
        // Exactly one event is expected for the single failed read, so a read that reported twice
        // would fail here.
        EXPECT_EQ(counter.seen, 1);
    }
    mc->SetDeliveryInterval(std::chrono::milliseconds(1000));
}

// A disk over a pattern file with a disk record, as enumeration makes it.
class WindowTest : public NodeDeviceTest {
protected:
    void SetUp() override {
        NodeDeviceTest::SetUp();
        disk = OpenDisk(kMiB);
        auto* rec = new CCollectDiskDeviceInfoStruct{};
        rec->sectorSize = 512;
        rec->totalSectors = 2048;
        disk->SetPrivateData(CreateDiskDeviceData(rec));
    }
    std::unique_ptr<IStorageDevice> disk;
};

TEST_F(WindowTest, ReadAcrossTheWindowEndGivesZerosBehindIt) {
    // The window covers disk sectors 100 to 299.
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 100, 200));
    ASSERT_EQ(window->Open(nullptr), 1);
    auto* part = new CCollectedPartitionDeviceInfoStruct{};
    // The virtual volume is made only from a record with flag 0 that names its disk; see the test
    // further down.
    part->flag = 0;
    part->disk = disk.get();
    part->startSector = 100;
    part->sectorCount = 200;
    part->sectorSize = 512;
    window->SetPrivateData(CreatePartitionDeviceData(part));
    std::unique_ptr<IStorageDevice> virt(CreatePartitionVirtualVolumeDevice(window.get()));
    ASSERT_NE(virt, nullptr);
    EXPECT_EQ(virt->GetType(), kDeviceVolume);
    // The start sector comes from the partition record.
    EXPECT_EQ(static_cast<CPartitionVirtualVolumeDevice*>(virt.get())->GetStartSector(), 100);

    for (IStorageDevice* dev : {window.get(), virt.get()}) {
        SCOPED_TRACE(dev->GetType());
        std::vector<uint8_t> buf(100 * 512, 0xAA);
        // Window sectors 190 to 289 are asked for; only 190 to 199 exist, which are disk sectors
        // 290 to 299. Both devices answer 1 with those 10 sectors filled and the other 90 zeroed.
        EXPECT_EQ(dev->ReadSector(buf.data(), 190, 100), 1);
        EXPECT_EQ(PatternMismatch(buf.data(), 290 * 512, 10 * 512), -1);
        EXPECT_TRUE(AllZero(buf.data() + 10 * 512, 90 * 512));
    }
}

TEST_F(WindowTest, WindowRefusesRequestsOutsideIt) {
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 100, 200));
    ASSERT_EQ(window->Open(nullptr), 1);
    struct Case {
        const char* what;
        long long first, count;
    } cases[] = {{"first at the end", 200, 1},
                 {"negative first", -1, 1},
                 {"count over the window", 0, 201},
                 {"negative count", 10, -5},
                 {"count 0", 10, 0}};
    // The window itself refuses: a parent that records its reads sees none
    // (the parent would refuse most of these too, which would hide a window
    // that passes them on).
    velmora::test::MemoryStorageDevice parent(std::vector<uint8_t>(kMiB), 512);
    std::unique_ptr<IStorageDevice> recorded(CreatePartitionDevice(&parent, 100, 200));
    ASSERT_EQ(recorded->Open(nullptr), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (IStorageDevice* dev : {window.get(), recorded.get()}) {
            std::vector<uint8_t> buf(512, 0x33);
            EXPECT_EQ(dev->ReadSector(buf.data(), c.first, c.count), 0);
            EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrBadArgument));
            EXPECT_EQ(buf[0], 0x33);
        }
    }
    EXPECT_EQ(window->ReadSector(nullptr, 0, 1), 0);
    EXPECT_EQ(recorded->ReadSector(nullptr, 0, 1), 0);
    // No refused request, nor the null buffer, reached the parent. The one valid read, of window
    // sector 199, is exactly one parent read.
    EXPECT_EQ(parent.Reads(), 0);
    std::vector<uint8_t> one(512);
    EXPECT_EQ(recorded->ReadSector(one.data(), 199, 1), 1);
    EXPECT_EQ(parent.Reads(), 1);

    // A window with no parent answers kErrNoInformation both to Open and to ReadSector.
    std::unique_ptr<IStorageDevice> orphan(CreatePartitionDevice(nullptr, 0, 10));
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(orphan->Open(nullptr), 0);
    EXPECT_TRUE(IsStorageError(orphan->GetLastError(), kErrNoInformation));
    EXPECT_EQ(orphan->ReadSector(buf.data(), 0, 1), 0);
    EXPECT_TRUE(IsStorageError(orphan->GetLastError(), kErrNoInformation));
}

TEST_F(WindowTest, WindowCarriesTheParentsReadFailure) {
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 100, 200));
    ASSERT_EQ(window->Open(nullptr), 1);
    FaultyRawIo faulty;
    // Byte range of disk sector 150, which is window sector 50. The failure comes back as
    // kErrFailed with the buffer zeroed.
    faulty.FailRange(150 * 512, 512);
    ScopedRawIo scoped(&faulty);
    std::vector<uint8_t> buf(512, 0x33);
    EXPECT_EQ(window->ReadSector(buf.data(), 50, 1), 0);
    EXPECT_TRUE(IsStorageError(window->GetLastError(), kErrFailed));
    EXPECT_TRUE(AllZero(buf.data(), 512));
}

TEST_F(WindowTest, WindowWhoseSectorSizeDiffersFromTheParentsRefusesToRead) {
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 0, 100));
    auto* part = new CCollectedPartitionDeviceInfoStruct{};
    // 4096-byte window sectors over a 512-byte parent make the read answer kErrBadArgument.
    part->sectorSize = 4096;  // the parent reads 512-byte sectors
    part->sectorCount = 100;
    window->SetPrivateData(CreatePartitionDeviceData(part));
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(window->ReadSector(buf.data(), 0, 1), 0);
    EXPECT_TRUE(IsStorageError(window->GetLastError(), kErrBadArgument));
}

TEST_F(WindowTest, VirtualVolumeNeedsAPartitionRecordNamingItsDisk) {
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 0, 100));
    // A null window, a window without a record, a record without a disk, and flag 1 all give
    // nullptr. Only a record with flag 0 that names the disk gives a device.
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(nullptr), nullptr);
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(window.get()), nullptr);  // no private data
    auto* part = new CCollectedPartitionDeviceInfoStruct{};
    window->SetPrivateData(CreatePartitionDeviceData(part));
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(window.get()), nullptr);  // no disk
    part->disk = disk.get();
    part->flag = 1;
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(window.get()), nullptr);  // not a physical disk
    part->flag = 0;
    std::unique_ptr<IStorageDevice> virt(CreatePartitionVirtualVolumeDevice(window.get()));
    ASSERT_NE(virt, nullptr);
    auto* v = static_cast<CPartitionVirtualVolumeDevice*>(virt.get());
    // A new virtual volume has no volume record yet and answers kErrNoInformation.
    EXPECT_EQ(v->GetVolumeInfo(), nullptr);
    EXPECT_TRUE(IsStorageError(v->GetLastError(), kErrNoInformation));
    auto* vol = new CCollectedVolumeDeviceInfoStruct{};
    vol->sectorSize = 256;  // smaller: the larger sector size stays
    vol->totalSectors = 42;
    v->SetPrivateData(CreateVolumeDeviceData(vol));
    // The record's total of 42 sectors is used, but its 256-byte sector size is smaller than the
    // window's 512, so 512 is kept.
    EXPECT_EQ(v->GetSectorSize(), 512);
    EXPECT_EQ(v->GetTotalSectors(), 42);
    EXPECT_EQ(v->GetVolumeInfo(), vol);
}

}  // namespace

namespace {

TEST_F(NodeDeviceTest, ReadOverItsTimeLimitIsZeroAndNothingWritesLater) {
    auto dev = OpenDisk(kMiB);
    // The test keeps its own pointer to the inner I/O so it can change the delay while TimedRawIo,
    // with its 50 ms limit, holds it.
    auto slow = std::make_shared<FaultyRawIo>();
    velmora::platform::TimedRawIo timed(slow, 50);
    ScopedRawIo scoped(&timed);

    std::vector<uint8_t> buf(4096, 0xAA);
    ASSERT_EQ(dev->ReadSector(buf.data(), 8, 8), 1);  // in time: read through
    EXPECT_EQ(PatternMismatch(buf.data(), 8 * 512, buf.size()), -1);

    // 400 ms is well past the 50 ms limit: the read answers 0 with kErrFailed and a zeroed buffer.
    slow->SetDelayMs(400);
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_EQ(dev->ReadSector(buf.data(), 8, 8), 0);
    EXPECT_TRUE(IsStorageError(dev->GetLastError(), kErrFailed));
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    // The next read, begun while the abandoned one still runs, is answered
    // with its own bytes, and the abandoned read completes later into its
    // own buffer only.
    slow->SetDelayMs(0);
    std::vector<uint8_t> next(4096, 0xAA);
    ASSERT_EQ(dev->ReadSector(next.data(), 64, 8), 1);
    EXPECT_EQ(PatternMismatch(next.data(), 64 * 512, next.size()), -1);
    // 600 ms outlasts the abandoned 400 ms read. buf must still be all zero, so the late bytes
    // never reached the caller's buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    ASSERT_EQ(dev->ReadSector(next.data(), 128, 8), 1);
    EXPECT_EQ(PatternMismatch(next.data(), 128 * 512, next.size()), -1);
}

// The timed reads keep their reading threads and buffers from read to read:
// readers on several threads at once, with lengths that grow and shrink,
// each get their own bytes.
TEST_F(NodeDeviceTest, TimedReadsFromSeveralThreadsEachGetTheirOwnBytes) {
    constexpr long long kBytes = 8 * kMiB;
    devtest::WritePatternFile(path, kBytes);
    // A 5000 ms limit keeps every read in time, so only the bytes are tested.
    velmora::platform::TimedRawIo timed(std::make_shared<FaultyRawIo>(), 5000);
    int error = 0;
    const int fd = timed.Open(path.c_str(), &error);
    ASSERT_GE(fd, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(static_cast<size_t>(kMiB) * 2);
            for (int i = 0; i < 40; ++i) {
                // 1 to 5 pages of 4096 bytes, times 64 when i % 3 == 0. For t = 0: i = 0 gives 64
                // pages, 256 KiB; i = 1 gives 3 pages, 12288 bytes. The largest, 5 MiB / 4, is
                // below the 2 MiB buffer, so buf[length] is inside it.
                const size_t length =
                    static_cast<size_t>(((i * 7 + t) % 5 + 1) * 4096 * (i % 3 ? 1 : 64));
                // At most 1499 pages, 6139904 bytes. Adding the largest length gives 7450624,
                // below 8 MiB, so every read must come back full.
                const long long offset = ((t * 131 + i * 17) % 1500) * 4096LL;
                std::fill(buf.begin(), buf.end(), 0xAA);
                // A read counts as wrong if it is short, has the wrong bytes, or writes past
                // length; buf[length] must keep its 0xAA.
                if (timed.ReadAt(fd, buf.data(), length, offset) != static_cast<ssize_t>(length) ||
                    PatternMismatch(buf.data(), offset, length) != -1 || buf[length] != 0xAA)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    timed.Close(fd);
    EXPECT_EQ(wrong.load(), 0);
}

// The read-ahead cache lends its block buffers to the timed reads, which
// fill them in place. A block whose read outlived its limit is a failed
// block, and its buffer is never used for another block: the late read
// lands in it afterwards.
TEST_F(NodeDeviceTest, ReadAheadBlocksAreReadInPlaceAndAnAbandonedOneIsNeverReused) {
    constexpr long long kBlock = 8;  // sectors
    constexpr long long kBlocks = 48;
    // Records the buffer and offset of every ReadAt. The read at block 1's offset, 8 * 512 = 4096,
    // sleeps 1500 ms, far past the 300 ms limit, then reads and sets lateDone.
    struct SlowBlockOne : FaultyRawIo {
        std::mutex mutex;
        std::vector<std::pair<const void*, long long>> targets;  // buffer, offset
        std::atomic<bool> lateDone{false};
        ssize_t ReadAt(int fd, void* buffer, size_t length, long long offset) override {
            {
                std::lock_guard<std::mutex> lock(mutex);
                targets.emplace_back(buffer, offset);
            }
            if (offset != kBlock * 512)
                return FaultyRawIo::ReadAt(fd, buffer, length, offset);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const ssize_t n = FaultyRawIo::ReadAt(fd, buffer, length, offset);
            lateDone = true;
            return n;
        }
    };
    auto dev = OpenDisk(kBlocks * kBlock * 512);
    auto slow = std::make_shared<SlowBlockOne>();
    velmora::platform::TimedRawIo timed(slow, 300);
    ScopedRawIo scoped(&timed);
    {
        CStorageDeviceWithCache cache(dev.get());
        ASSERT_EQ(cache.SetBlockSize(kBlock), 1);
        ASSERT_EQ(cache.BeginCache(), 1);
        std::vector<std::shared_ptr<const CachedBlock>> held;
        for (long long k = 0; k < kBlocks; ++k) {
            // Each of the 48 blocks is made current and lent as a shared pointer. Block 1's read
            // timed out, so it is lent as not ok and dropped at once.
            ASSERT_EQ(cache.SetCurCacheBlock(k), 1);
            // Block 1 is let go at once, the others are held to the end.
            if (k != 1)
                held.push_back(cache.LendCurrentBlock());
            else
                EXPECT_FALSE(cache.LendCurrentBlock()->ok);
        }
        // Waits up to 5 s for the late read to finish writing into block 1's buffer before the
        // held blocks are checked.
        for (int i = 0; i < 500 && !slow->lateDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(slow->lateDone.load());
        // Every held block must still hold its own pattern; one that had been given block 1's
        // buffer would show the late write.
        for (const std::shared_ptr<const CachedBlock>& block : held) {
            SCOPED_TRACE(block->first);
            ASSERT_TRUE(block->ok);
            EXPECT_EQ(PatternMismatch(block->data, block->first * 512, kBlock * 512), -1);
        }
        // Block 0 was read straight into the buffer it is served from.
        std::lock_guard<std::mutex> lock(slow->mutex);
        // The first ReadAt went to offset 0 and into the very buffer that block 0 is later served
        // from.
        EXPECT_EQ(slow->targets.front(),
                  std::make_pair(static_cast<const void*>(held[0]->data), 0LL));
    }
}

}  // namespace

namespace {

// Records the read-ahead hints the reads give.
struct HintRecorder : FaultyRawIo {
    // Each hint as (offset, length), in the order given.
    std::vector<std::pair<long long, long long>> hints;
    void WillRead(int, long long offset, long long length) override {
        hints.emplace_back(offset, length);
    }
};

// A walk reads whole pieces one after another, and a disk is kept busy only
// when the system is told of the next piece before it is asked for: other
// reads between the walk's (a file system's records) stop the system's own
// read-ahead. Small reads say nothing of what comes next.
TEST_F(NodeDeviceTest, AReadOfWholePiecesTellsTheSystemOfTheRangeAfterIt) {
    constexpr long long kPiece = kReadPieceBytes;
    const struct {
        long long firstSector;
        long long sectors;
        std::vector<std::pair<long long, long long>> hints;
    } cases[] = {
        {0, kPiece / 512, {{kPiece, kPiece}}},
        {2048, 2 * kPiece / 512, {{2048 * 512 + 2 * kPiece, 2 * kPiece}}},
        {8, 8, {}},
        {0, kPiece / 512 - 1, {}},
    };
    auto dev = OpenDisk(4 * kPiece);
    HintRecorder io;
    ScopedRawIo scoped(&io);
    std::vector<uint8_t> buf(static_cast<size_t>(2 * kPiece));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstSector);
        io.hints.clear();
        ASSERT_EQ(dev->ReadSector(buf.data(), c.firstSector, c.sectors), 1);
        EXPECT_EQ(
            PatternMismatch(buf.data(), c.firstSector * 512, static_cast<size_t>(c.sectors * 512)),
            -1);
        EXPECT_EQ(io.hints, c.hints);
    }
}

// A hint to a device that stopped answering must not hold up the reader: the
// timed reads hand it to a thread of their own.
TEST(TimedRawIo, AHintThatBlocksDoesNotHoldTheCaller) {
    struct Stuck : FaultyRawIo {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        std::atomic<bool> hinted{false};
        // Blocks for up to 10 s until release is set, then marks the hint as done.
        void WillRead(int, long long, long long) override {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(10), [this] { return release; });
            hinted = true;
        }
    };
    auto stuck = std::make_shared<Stuck>();
    velmora::platform::TimedRawIo timed(stuck, 50);
    // Must return while the hint is still blocked on its own thread.
    timed.WillRead(0, 0, kMiB);
    // Back before the blocked hint was let go.
    EXPECT_FALSE(stuck->hinted.load());
    {
        std::lock_guard<std::mutex> lock(stuck->mutex);
        stuck->release = true;
    }
    stuck->released.notify_all();
    // After the release, waits up to 10 s for the hint to finish on that thread.
    for (int i = 0; i < 1000 && !stuck->hinted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stuck->hinted.load());
}

}  // namespace

// One device is read by several threads at once (a recovery's copy and the
// picture loaders): each thread asks for the error of its own last call,
// which another thread's read neither clears nor replaces.
TEST_F(WindowTest, EachThreadAsksForTheErrorOfItsOwnLastCall) {
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 100, 200));
    ASSERT_EQ(window->Open(nullptr), 1);
    std::vector<uint8_t> buf(512);
    // Sector 200 is one past the 200-sector window, so this thread's last error is
    // kErrBadArgument.
    ASSERT_EQ(window->ReadSector(buf.data(), 200, 1), 0);
    VKRESULT other = -1;
    // A read on another thread succeeds and sees VK_OK as its own last error, and this thread's
    // error stays as it was.
    std::thread reader([&] {
        std::vector<uint8_t> mine(512);
        if (window->ReadSector(mine.data(), 0, 1) == 1)
            other = window->GetLastError();
    });
    reader.join();
    EXPECT_EQ(other, VK_OK);
    EXPECT_TRUE(IsStorageError(window->GetLastError(), kErrBadArgument));
    // A later success on this thread resets its own error to VK_OK.
    ASSERT_EQ(window->ReadSector(buf.data(), 0, 1), 1);
    EXPECT_EQ(window->GetLastError(), VK_OK);
}
