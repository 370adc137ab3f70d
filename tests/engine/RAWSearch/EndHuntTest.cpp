// Candidates cut short (their end lost) look for their end in whatever
// follows them, up to their limits: the work of those hunts must grow with
// the disk, not with the disk times the candidates hunting. K candidates of
// one kind cut short before the same 64 MiB of other real files: sixteen of
// them make the search examine at most twice the bytes one does, and one
// cut-short archive makes it examine the image's bytes about once. Bytes,
// not time: the counter is what the hunts and the shared passes looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EndSignatures.h"
#include "RawFileAnalyserList.h"
#include "RawSearchController.h"
#include "RawTestSupport.h"
#include "support/MemoryStorageDevice.h"
#include "support/TestSupport.h"

// A namespace of its own: the test sources are built as one unit.
namespace endhunt {

constexpr size_t kSector = 512;
constexpr size_t kOther = 64u << 20;
constexpr long long kBlockSectors = 8192;  // 4 MiB, as the deep scan's blocks

std::vector<uint8_t> Sample(const std::string& name) {
    return velmora::test::ReadFile(velmora::test::SourceDir() + "/tests/carve/samples/" + name);
}

void AlignToSector(std::vector<uint8_t>& bytes) {
    bytes.resize((bytes.size() + kSector - 1) / kSector * kSector);
}

// 64 MiB of real files, each at a sector boundary: the carve samples that
// are no archives of the kinds under test (pictures, documents, media),
// again and again. With `crowding`, also the samples that open more than
// the search's 32 streaming candidates at once, so that the hunting ones
// are let go of and sized from the device at the end; without, they hunt
// while the search streams all of it past them.
std::vector<uint8_t> OtherData(bool crowding) {
    {
        std::vector<std::string> names;
        const std::string dir = velmora::test::SourceDir() + "/tests/carve/samples";
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || ext == ".py" || ext == ".sh" || ext == ".json")
                continue;
            const std::vector<uint8_t> head = velmora::test::ReadFile(entry.path().string());
            // No ZIP containers, drawings or RealMedia files: their end
            // records, EOF groups and index records would end the hunts.
            if (head.size() < 4 || std::memcmp(head.data(), "PK", 2) == 0 || ext == ".dxf" ||
                ext == ".rm")
                continue;
            if (!crowding && entry.path().filename().string().find("crowded") != std::string::npos)
                continue;
            names.push_back(entry.path().string());
        }
        std::sort(names.begin(), names.end());
        std::vector<uint8_t> out;
        out.reserve(kOther);
        while (out.size() < kOther) {
            for (const std::string& name : names) {
                std::vector<uint8_t> file = velmora::test::ReadFile(name);
                out.insert(out.end(), file.begin(), file.end());
                AlignToSector(out);
                if (out.size() >= kOther)
                    break;
            }
        }
        out.resize(kOther);
        return out;
    }
}

// The archive up to its first central header: its members are there, the
// directory and end record that would end it are not.
std::vector<uint8_t> CutBeforeDirectory(const std::string& name) {
    std::vector<uint8_t> bytes = Sample(name);
    const uint8_t central[4] = {'P', 'K', 1, 2};
    const auto at = std::search(bytes.begin(), bytes.end(), central, central + 4);
    bytes.erase(at, bytes.end());
    AlignToSector(bytes);
    return bytes;
}

// A drawing without its EOF group and what follows it.
std::vector<uint8_t> CutBeforeEof(const std::string& name) {
    std::vector<uint8_t> bytes = Sample(name);
    const char eof[] = "EOF";
    const auto at = std::find_end(bytes.begin(), bytes.end(), eof, eof + 3);
    bytes.erase(at, bytes.end());
    AlignToSector(bytes);
    return bytes;
}

// The first `bytes` of a file, its end lost.
std::vector<uint8_t> CutAfter(const std::string& name, size_t bytes) {
    std::vector<uint8_t> out = Sample(name);
    out.resize(std::min(out.size(), bytes));
    AlignToSector(out);
    return out;
}

// The bytes examined by a scan of K cut-short files, then the other data.
uint64_t Examined(const std::vector<uint8_t>& cut, int k, const std::vector<uint8_t>& other) {
    std::vector<uint8_t> image;
    for (int i = 0; i < k; ++i)
        image.insert(image.end(), cut.begin(), cut.end());
    image.insert(image.end(), other.begin(), other.end());
    velmora::test::MemoryStorageDevice disk(std::move(image), static_cast<int>(kSector));
    rawtest::RecordingBuilder builder;
    rawscan::ResetExamined();
    {
        CRAWSearchController search;
        search.SetDevice(&disk);
        search.SetBlockSize(static_cast<int>(kBlockSectors));
        search.SetDirecotryTreeBuilder(&builder);
        search.PreparetoSearch();
        const long long total = disk.GetTotalSectors();
        for (long long first = 0; first < total; first += kBlockSectors)
            search.AnalyzeBlock(first, std::min(kBlockSectors, total - first));
        search.EndSearch(1);
    }
    CRawFileAnalyserListSingle::CreateInstance().ClearSearchSet();
    return rawscan::ExaminedBytes();
}

TEST(EndHunts, GrowWithTheDiskNotWithTheCandidatesHunting) {
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> cutShort;
        bool huntsThroughZeros;  // a drawing ends where the zeros begin
        // The whole-file sizer takes up the search where the candidate's
        // own hunt, streaming, stopped: one cut-short candidate examines
        // each byte of the image about once, never twice.
        bool searchesOnce;
    } kinds[] = {
        // Members with data descriptors: only the end record ends them.
        {"ZIP written to a pipe", [] { return CutBeforeDirectory("piped.zip"); }, true, true},
        {"JDK jar", [] { return CutBeforeDirectory("app.jar"); }, true, true},
        // Ended only by the EOF group, up to 208 MiB on; opening with a
        // comment, each copy is a drawing of its own.
        {"DXF drawing", [] { return CutBeforeEof("plan.dxf"); }, false, true},
        // A video stream cut inside its media data: no empty index record
        // ends it, which the device is searched for up to 4 GB on; while
        // streaming, through every block whose last sector ends in zeros.
        {"RealMedia video", [] { return CutAfter("video.rm", 8192); }, true, false},
    };
    // What follows: real files, streamed past the hunting candidates or
    // crowding them out of the search's list; or a disk's empty space,
    // where a sector ending in zeros lets a RealMedia video stream on.
    const struct {
        const char* how;
        std::vector<uint8_t> bytes;
        bool zeros;
    } follows[] = {
        {"streamed", OtherData(false), false},
        {"let go of in a crowd", OtherData(true), false},
        {"before empty space", std::vector<uint8_t>(kOther, 0), true},
    };
    for (const auto& other : follows) {
        for (const auto& kind : kinds) {
            if (other.zeros && !kind.huntsThroughZeros)
                continue;
            const std::string what = std::string(kind.what) + ", " + other.how;
            const std::vector<uint8_t> cut = kind.cutShort();
            ASSERT_FALSE(cut.empty()) << what;
            const uint64_t one = Examined(cut, 1, other.bytes);
            const uint64_t sixteen = Examined(cut, 16, other.bytes);
            std::printf("%s: bytes examined with one %llu, with sixteen %llu\n", what.c_str(),
                        static_cast<unsigned long long>(one),
                        static_cast<unsigned long long>(sixteen));
            EXPECT_GE(one, kOther) << what << ": the hunt looked at what follows";
            EXPECT_LE(sixteen, 2 * one) << what;
            // The shared passes look a little past each block, and a
            // candidate let go of is searched from the window it stopped
            // in: a tenth more than the image, where a second search of
            // what the hunt had searched doubles it.
            const uint64_t image = cut.size() + other.bytes.size();
            if (kind.searchesOnce)
                EXPECT_LE(one, image + image / 10) << what << ": the image is " << image;
        }
    }
}

}  // namespace endhunt
