// The audio and video containers: files cut off from the stream and the
// files after them, MPEG programme streams, ASF stream types, FLV and
// RealMedia chains, Matroska, RIFF and AIFF headers, ADTS frames, Monkey's
// Audio, Magic Lantern video and MXF packets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Analysers/AnalyserFactories.h"
#include "Analysers/AudioVideoAnalysers.h"
#include "Analysers/MP3Analyzer.h"
#include "Analysers/MediaStreamAnalysers.h"
#include "Analysers/MediaWalks.h"
#include "MediaTestSupport.h"

namespace {

using mediatest::Image;
using mediatest::Sample;
using mediatest::Scan;
using rawtest::Put16;
using rawtest::Put32;
using rawtest::PutBytes;

std::vector<uint8_t> Concatenated(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Bytes walked by a whole-file walk over `bytes` held in memory.
class Bytes : public ByteSource {
public:
    // Holds a reference to the caller's vector rather than a copy, so the vector must outlive this
    // object; Walk keeps both inside one call.
    explicit Bytes(const std::vector<uint8_t>& b) : b_(b) {}
    // Answers only when the whole range fits: checking length against size minus offset avoids the
    // overflow that offset plus length could hit. For a 100-byte vector, At(96, 4) gives a pointer
    // and At(97, 4) gives null.
    const uint8_t* At(uint64_t offset, size_t length) const override {
        return offset <= b_.size() && length <= b_.size() - offset ? b_.data() + offset : nullptr;
    }

private:
    const std::vector<uint8_t>& b_;
};

// Runs the walk over the whole vector and returns what RunToEnd returns; the tests compare this
// with the exact length of the file built in front of any trailing bytes.
uint64_t Walk(MediaWalk& walk, const std::vector<uint8_t>& bytes) {
    const Bytes source(bytes);
    return walk.RunToEnd(source, 1ull << 40, 1u << 20);
}

// --- Streams made for the tests ----------------------------------------------

std::vector<uint8_t> Mp3Frames(int count) {
    // Each frame is the 4 header bytes plus 380 filler bytes, so count frames take count times 384
    // bytes; 80 frames make 30,720. The filler cycles through 0x30 to 0x3A, so no filler byte
    // equals the header's first byte 0xFF.
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        const uint8_t h[4] = {0xFF, 0xFB, 0x94, 0xC4};  // 384-byte frames
        out.insert(out.end(), h, h + 4);
        for (int k = 4; k < 384; ++k)
            out.push_back(static_cast<uint8_t>(0x30 + k % 11));
    }
    return out;
}

// Each page is 283 bytes: a 27-byte header, a one-entry segment table holding 255, and 255 payload
// bytes of 0x41. Byte 5 gets 2 on the first page, 4 on the last and 0 between; with a count of 1
// the single page gets 2. 100 pages make 28,300 bytes.
std::vector<uint8_t> OggPages(int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> page(27 + 1 + 255, 0x41);
        std::memcpy(page.data(), "OggS", 4);
        page[4] = 0;
        page[5] = i == 0 ? 2 : (i == count - 1 ? 4 : 0);
        page[26] = 1;
        page[27] = 255;
        out.insert(out.end(), page.begin(), page.end());
    }
    return out;
}

// 188-byte packets beginning 0x47; the low four bits of byte 3 count 0 to 15 and wrap, and the
// fill byte changes with each packet. 200 packets make 37,600 bytes.
std::vector<uint8_t> TsPackets(int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> p(188, static_cast<uint8_t>(0x20 + i % 50));
        p[0] = 0x47;
        p[1] = 0x40;
        p[2] = 0x11;
        p[3] = static_cast<uint8_t>(0x10 | (i & 15));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A Magic Lantern recording of 40 frame blocks.
std::vector<uint8_t> LongMlv() {
    // The first frame block starts at byte 244. Its length is read little-endian from bytes 4 and
    // 5 of its header, and ten copies of that block are appended after the sample's own blocks.
    std::vector<uint8_t> mlv = Sample("clip.mlv");
    const size_t first = 52 + 192;  // the first frame block, after the file header and raw info
    const size_t length = mlv[first + 4] | (mlv[first + 5] << 8);
    const std::vector<uint8_t> frame(mlv.begin() + static_cast<long>(first),
                                     mlv.begin() + static_cast<long>(first + length));
    for (int i = 0; i < 10; ++i)
        mlv.insert(mlv.end(), frame.begin(), frame.end());
    return mlv;
}

// An ASF file: a header object without streams, 30 KB of data.
std::vector<uint8_t> LongAsf() {
    // The header object claims 30 bytes (low half of its 64-bit size at 16, high half 0 at 20), so
    // the data object starts right at 30. It claims 30,000 bytes, and the chain ends at 30,030,
    // the vector's exact length.
    const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const uint8_t data[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    std::vector<uint8_t> f(30 + 30000, 0x44);
    std::copy(header, header + 16, f.begin());
    Put32(f, 16, 30);
    Put32(f, 20, 0);
    std::copy(data, data + 16, f.begin() + 30);
    Put32(f, 46, 30000);
    Put32(f, 50, 0);
    return f;
}

// The MP3 analyser's last start sector is reset on both sides of every test so a start recorded by
// one test cannot shape the next. TearDown also empties the singleton's table and search set,
// which the tests fill with their own rows.
class Media : public ::testing::Test {
protected:
    void SetUp() override { BruteForce::MP3Analyzer::ResetLastStartSector(); }
    void TearDown() override {
        CRawFileAnalyserListSingle& registry = CRawFileAnalyserListSingle::CreateInstance();
        registry.UseTableForTesting({});
        registry.ClearSearchSet();
        BruteForce::MP3Analyzer::ResetLastStartSector();
    }
};

// One MP3, Ogg or transport stream is followed while other files' frames
// or pages inside it start nothing. When 33 other streaming files begin
// inside it, it is cut off from the stream and sized whole from the device;
// a second file of its format after it must still be found.
TEST_F(Media, FilesAfterOneCutOffTheStreamAreStillFound) {
    // Each case pairs a file of one format with the row that registers its analyser and with a
    // sizer for the whole-file road; the sizer is called on altered copies below to check that the
    // size does not change.
    const struct {
        const char* what;
        AnalyserRow row;
        std::vector<uint8_t> file;
        std::function<int64_t(const std::vector<uint8_t>&)> size;  // of the file, whole
    } cases[] = {
        {"MP3",
         {AnalyserPlace::Multimap, RawKey2(0xFF, 0xFB), "BruteForce::MP3Analyzer", &NewMP3Analyzer},
         Mp3Frames(80),
         [](const std::vector<uint8_t>& b) {
             FileMP3Analyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
        {"Ogg",
         {AnalyserPlace::Map, RawKey4("OggS"), "Dunmere::OGGAnalyser", &NewOGGAnalyser},
         OggPages(100),
         [](const std::vector<uint8_t>& b) {
             Dunmere::CFileOggAnalyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
        {"transport stream",
         {AnalyserPlace::List, 0, "BruteForce::CM2TSAnalyser", &NewCM2TSAnalyser},
         TsPackets(200),
         [](const std::vector<uint8_t>& b) {
             BruteForce::CM2TSAnalyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
        {"MXF",
         {AnalyserPlace::Map, RawKey4(0x06, 0x0E, 0x2B, 0x34), "RawSpeed::MxfAnalyser",
          &NewMxfAnalyser},
         Sample("clip.mxf"),
         [](const std::vector<uint8_t>& b) {
             RawSpeed::MxfAnalyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
        {"MLV",
         {AnalyserPlace::Map, RawKey4("MLVI"), "RawSpeed::MLvAnalyser", &NewMLvAnalyser},
         LongMlv(),
         [](const std::vector<uint8_t>& b) {
             RawSpeed::MLvAnalyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
        {"ASF",
         {AnalyserPlace::Map, RawKey4(0x30, 0x26, 0xB2, 0x75), "BruteForce::CAsfAnalyser",
          &NewCAsfAnalyser},
         LongAsf(),
         [](const std::vector<uint8_t>& b) {
             BruteForce::CAsfAnalyser s;
             return mediatest::SizeWhole(s, b).info.m_size;
         }},
    };
    // Every pass installs a two-row table: a decoy analyser keyed on "DCOY" and the format under
    // test, so only these two can start files.
    for (const auto& c : cases) {
        const AnalyserRow rows[] = {
            {AnalyserPlace::Map, RawKey4("DCOY"), "Decoy", &mediatest::NewDecoyAnalyser}, c.row};
        CRawFileAnalyserListSingle::CreateInstance().UseTableForTesting(rows);
        // 33 sector starts of the file that can carry "DCOY" without
        // changing its whole-file size.
        std::vector<uint8_t> crowded = c.file;
        // The untouched file must size to its exact length first; otherwise the comparison with
        // each altered copy below would prove nothing.
        const int64_t whole = c.size(c.file);
        ASSERT_EQ(whole, static_cast<int64_t>(c.file.size())) << c.what;
        int decoys = 0;
        // The loop tries sector starts from the second one while a whole sector still follows. A
        // "DCOY" written at each start is kept only if the whole-file size stays equal, and the
        // loop stops at 33 kept. For the 30,720-byte MP3 case, starts 1 to 58 are open to it.
        for (size_t s = 1; decoys < 33 && (s + 1) * 512 < crowded.size(); ++s) {
            std::vector<uint8_t> trial = crowded;
            std::memcpy(trial.data() + s * 512, "DCOY", 4);
            if (c.size(trial) == whole) {
                crowded = trial;
                ++decoys;
            }
        }
        // Fewer than 33 places where the decoy fits would leave the file below the count that cuts
        // it off, and the rest of the case would test nothing.
        ASSERT_EQ(decoys, 33) << c.what;
        Image image;
        // The crowded copy goes first, then an untouched copy later in the image, with zero fill
        // padding to the end.
        image.Put(0, crowded);
        image.Put(200, c.file);
        image.PadTo(400);
        const auto carved = Scan(image);
        const auto* first = mediatest::At(carved, 0);
        ASSERT_NE(first, nullptr) << c.what;
        // The crowded copy must still come back with the length of the clean file, not cut short
        // at any decoy inside it.
        EXPECT_EQ(first->size, whole) << c.what << ": the cut-off file comes back whole";
        const auto* second = mediatest::At(carved, 200);
        ASSERT_NE(second, nullptr) << c.what << ": the file after it";
        EXPECT_EQ(second->size, whole) << c.what;
        // Exactly two results: no decoy inside the first file and nothing inside the second
        // started a file of its own.
        EXPECT_EQ(carved.size(), 2u) << c.what << ": nothing starts inside either";
        // The table is emptied after each case so the next case's rows are the only ones in use.
        CRawFileAnalyserListSingle::CreateInstance().UseTableForTesting({});
    }
}

TEST_F(Media, TransportStreamsTooShortAreDropped) {
    Image image;
    // 100 packets are 18,800 bytes and this stream must be dropped; 120 packets, 22,560 bytes,
    // must be kept.
    image.Put(0, TsPackets(100));  // 18,800 bytes
    image.Put(100, TsPackets(120));
    // The third stream puts a distinct 4-byte value before each 188-byte packet, making 192-byte
    // packets of 23,040 bytes in all, which must be carved with the M2TS extension.
    std::vector<uint8_t> source(192 * 120);
    const std::vector<uint8_t> plain = TsPackets(120);
    for (int i = 0; i < 120; ++i) {
        Put32(source, static_cast<size_t>(i) * 192, 0x12345678u + static_cast<uint32_t>(i));
        std::memcpy(source.data() + i * 192 + 4, plain.data() + i * 188, 188);
    }
    image.Put(200, source);
    image.PadTo(400);
    const auto carved = Scan(image);
    EXPECT_EQ(mediatest::At(carved, 0), nullptr);
    const auto* a = mediatest::At(carved, 100);
    ASSERT_NE(a, nullptr) << "found after a short one";
    EXPECT_EQ(a->size, 120 * 188);
    const auto* b = mediatest::At(carved, 200);
    ASSERT_NE(b, nullptr) << "192-byte source packets";
    EXPECT_EQ(b->size, 120 * 192);
    EXPECT_EQ(b->name, "FILE001.M2TS");
}

// A programme stream ends where its last pack does, whether zeros or other
// data follow it; packs that repeat its first clock near its start begin
// nothing, another stream after it does.
TEST_F(Media, MpegProgrammeStreams) {
    // The MPG is followed by zero fill. The random bytes are laid at the second place first and
    // the VOB is written over their start, so random data follows the VOB.
    const std::vector<uint8_t> mpg = Sample("clip.mpg");
    const std::vector<uint8_t> vob = Sample("clip.vob");
    Image image;
    image.Put(0, mpg);
    image.Random(200, 200 * 512, 11);
    image.Put(200, vob);
    image.PadTo(500);
    const auto carved = Scan(image);
    const auto* a = mediatest::At(carved, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, static_cast<long long>(mpg.size())) << "zeros after it";
    const auto* b = mediatest::At(carved, 200);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, static_cast<long long>(vob.size())) << "random bytes after it";
    // On the whole-file road, 4096 zero bytes after each stream must not lengthen it: the size is
    // the stream's own length.
    for (const auto& bytes : {mpg, vob}) {
        Dunmere::FileMPGAnalyser whole;
        EXPECT_EQ(mediatest::SizeWhole(whole, Concatenated({bytes, std::vector<uint8_t>(4096, 0)}))
                      .info.m_size,
                  static_cast<long long>(bytes.size()));
    }
    // One analyser is kept across the calls below, so their order matters: each start it accepts
    // or sizes shapes the answer to the next.
    Dunmere::MPGAnalyser analyser;
    // Only the first 512 bytes of the MPG are fed, with the start sector set to different values.
    std::vector<uint8_t> head = mpg;
    head.resize(512);
    auto at = [&](long long start) {
        CRawFileInfo info;
        info.m_startSector = start;
        return analyser.AnalyseBuffer(head.data(), info);
    };
    EXPECT_EQ(at(1000), 1);
    EXPECT_EQ(at(1010), 0) << "ten sectors after a stream's start";
    // 21 sectors after the start accepted at 1000 the same head is accepted again, while at 10
    // sectors it was refused.
    EXPECT_EQ(at(1021), 1);
    // Once the stream accepted at 1021 has been sized, a start only four sectors later is
    // accepted.
    analyser.Sized(1021, 2048, 512);
    EXPECT_EQ(at(1025), 1) << "past the end of the stream sized before";
}

// Stream-properties objects in the header decide the type.
TEST_F(Media, AsfStreamsTypeTheFile) {
    // Builds a 16-byte GUID: the three leading fields through Put32 and Put16 with their default
    // byte order, and the last eight bytes from d, most significant first.
    auto guid = [](uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
        std::vector<uint8_t> g(16);
        Put32(g, 0, a);
        Put16(g, 4, b);
        Put16(g, 6, c);
        for (int i = 0; i < 8; ++i)
            g[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
        return g;
    };
    const std::vector<uint8_t> header = guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
    const std::vector<uint8_t> props = guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull);
    const std::vector<uint8_t> video = guid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
    const std::vector<uint8_t> audio = guid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
    const std::vector<uint8_t> other = guid(0x59DACFC0, 0x59E6, 0x11D0, 0xA3AC00A0C90348F6ull);
    const std::vector<uint8_t> data = guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
    // An object is the GUID, a 64-bit size whose low half is at 16 and high half is 0 at 20, and a
    // body of 0x11 up to that size.
    auto object = [](const std::vector<uint8_t>& id, size_t size) {
        std::vector<uint8_t> o(size, 0x11);
        std::copy(id.begin(), id.end(), o.begin());
        Put32(o, 16, static_cast<uint32_t>(size));
        Put32(o, 20, 0);
        return o;
    };
    // Each listed stream becomes an 80-byte properties object with its type GUID at offset 24. The
    // children follow a 30-byte header object head, and a 3000-byte data object comes last; two
    // streams give a 190-byte header and a 3190-byte file.
    auto file = [&](std::initializer_list<const std::vector<uint8_t>*> streams) {
        std::vector<uint8_t> children;
        for (const auto* type : streams) {
            std::vector<uint8_t> p = object(props, 80);
            std::copy(type->begin(), type->end(), p.begin() + 24);
            children.insert(children.end(), p.begin(), p.end());
        }
        std::vector<uint8_t> h = object(header, 30 + children.size());
        std::copy(children.begin(), children.end(), h.begin() + 30);
        return Concatenated({h, object(data, 3000)});
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        RAW_FILE_TYPE type;
    } cases[] = {
        {"one video and one audio stream", file({&video, &audio}), RAW_WMV},
        {"two video streams", file({&video, &video}), RAW_WMA},
        {"audio alone", file({&audio}), RAW_WMA},
        {"audio and another stream", file({&audio, &other}), RAW_ASF},
        {"no stream", file({}), RAW_ASF},
    };
    // The walk must stop at the file's own end despite 100 zero bytes after it, report the listed
    // type, and Scan must name the one carved file with that type's extension.
    for (const auto& c : cases) {
        AsfWalk walk;
        EXPECT_EQ(Walk(walk, Concatenated({c.bytes, std::vector<uint8_t>(100, 0)})), c.bytes.size())
            << c.what;
        EXPECT_EQ(walk.Type(), c.type) << c.what;
        Image image;
        image.Put(0, c.bytes);
        image.PadTo(40);
        const auto carved = Scan(image);
        ASSERT_EQ(carved.size(), 1u) << c.what;
        const std::string ext = RawFileTypeName(c.type);
        EXPECT_NE(carved[0].name.find("." + ext), std::string::npos) << c.what;
    }
}

// The index objects after the data belong to the file: a player seeks
// through them. Each kind is walked over, whichever comes last.
TEST_F(Media, AsfEndsAfterItsIndexObjects) {
    // The same object layout as the header test builds: the GUID written field by field, the
    // 64-bit size at 16, and a body of 0x5A.
    auto object = [](uint32_t a, uint16_t b, uint16_t c, uint64_t d, size_t size) {
        std::vector<uint8_t> o(size, 0x5A);
        Put32(o, 0, a);
        Put16(o, 4, b);
        Put16(o, 6, c);
        for (int i = 0; i < 8; ++i)
            o[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
        Put32(o, 16, static_cast<uint32_t>(size));
        Put32(o, 20, 0);
        return o;
    };
    // A 30-byte header object with no children, 5000 bytes of data and a 700-byte index make a
    // 5730-byte file in every case.
    const std::vector<uint8_t> head = object(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull, 30);
    const std::vector<uint8_t> data =
        object(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull, 5000);
    const struct {
        const char* what;
        std::vector<uint8_t> index;
    } cases[] = {
        {"simple index", object(0x33000890, 0xE5B1, 0x11CF, 0x89F400A0C90349CBull, 700)},
        {"index", object(0xD6E229D3, 0x35DA, 0x11D1, 0x903400A0C90349BEull, 700)},
        {"media-object index", object(0xFEB103F8, 0x12AD, 0x4C64, 0x840F2A1D2F7AD48Cull, 700)},
        {"timecode index", object(0x3CB73FD0, 0x0C4A, 0x4803, 0x953DEDF7B6228F0Cull, 700)},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> file = Concatenated({head, data, c.index});
        AsfWalk walk;
        // The 100 bytes of 0x33 after the index must not be counted: the walk ends at 5730, after
        // whichever index kind comes last.
        EXPECT_EQ(Walk(walk, Concatenated({file, std::vector<uint8_t>(100, 0x33)})), file.size())
            << c.what;
        BruteForce::CAsfAnalyser whole;
        EXPECT_EQ(mediatest::SizeWhole(whole, file).info.m_size,
                  static_cast<long long>(file.size()))
            << c.what;
    }
}

TEST_F(Media, ChainedStructuresEndWhereTheChainBreaks) {
    // FLV: each tag after the size of the one before.
    auto flv = [](int tags, bool mismatch) {
        // A 9-byte file header. Each step is a big-endian 4-byte size of the tag before it, then
        // an 11-byte tag header whose type alternates 9 and 8 and whose data size sits in bytes 6
        // and 7 of the step, then the data. One more back-size closes the file.
        std::vector<uint8_t> f = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
        uint32_t previous = 0;
        for (int i = 0; i < tags; ++i) {
            const uint32_t data = 100 + static_cast<uint32_t>(i);
            std::vector<uint8_t> step(4 + 11 + data, 0x22);
            // With mismatch set, the size written before the third tag is one more than the second
            // tag really was.
            Put32(step, 0, mismatch && i == 2 ? previous + 1 : previous, false);
            step[4] = i % 2 == 0 ? 9 : 8;
            step[5] = 0;
            step[6] = static_cast<uint8_t>(data >> 8);
            step[7] = static_cast<uint8_t>(data);
            f.insert(f.end(), step.begin(), step.end());
            previous = 11 + data;
        }
        std::vector<uint8_t> last(4);
        Put32(last, 0, previous, false);
        f.insert(f.end(), last.begin(), last.end());
        return f;
    };
    // Five tags give 9 + 585 + 4 = 598 bytes, the steps being 115 to 119 bytes long.
    const std::vector<uint8_t> good = flv(5, false);
    std::vector<uint8_t> version2 = good;
    // Only the version byte changes, and the walk must then accept nothing at all.
    version2[3] = 2;
    FlvWalk a, b, c;
    EXPECT_EQ(Walk(a, Concatenated({good, std::vector<uint8_t>(64, 0)})), good.size());
    EXPECT_EQ(Walk(b, Concatenated({version2, std::vector<uint8_t>(64, 0)})), 0u);
    // A mismatching size ends the file after that tag.
    EXPECT_EQ(Walk(c, flv(5, true)), 9u + (15 + 100) + (15 + 101) + (15 + 102));

    // RealMedia: chunks to the last index, whose entries follow its header.
    auto chunk = [](const char* id, uint32_t size) {
        // A chunk is a 4-byte id, a big-endian 32-bit size at 4 that counts the whole chunk, and a
        // body of 0x33.
        std::vector<uint8_t> ch(size, 0x33);
        std::memcpy(ch.data(), id, 4);
        Put32(ch, 4, size, false);
        return ch;
    };
    auto index = [&](uint32_t count, uint32_t next) {
        // The index chunk says 20 bytes, holding a version of 0 at 8, an entry count at 10, a
        // stream number at 14 and the offset of the next index at 16. Its 14-byte entries are
        // appended after it, so three entries make 62 bytes.
        std::vector<uint8_t> i = chunk("INDX", 20);
        Put16(i, 8, 0, false);
        Put32(i, 10, count, false);
        Put16(i, 14, 1, false);
        Put32(i, 16, next, false);
        i.resize(20 + 14 * count, 0x44);
        return i;
    };
    std::vector<uint8_t> fileHeader = chunk(".RMF", 18);
    Put16(fileHeader, 8, 0, false);  // object version 0, as writers make it
    // 18 + 50 + 400 = 468 bytes of header, properties and data before any index.
    const std::vector<uint8_t> head =
        Concatenated({fileHeader, chunk("PROP", 50), chunk("DATA", 400)});
    // One index of three entries and no next index: 530 bytes.
    const std::vector<uint8_t> indexed = Concatenated({head, index(3, 0)});
    // The first index is 48 bytes and the CONT chunk 60, so an offset of 576 points at the second
    // index, which ends the file at 610.
    const std::vector<uint8_t> linked =
        Concatenated({head, index(2, 468 + 48 + 60), chunk("CONT", 60), index(1, 0)});
    // The next offset 18 points back at the properties chunk; the walk must then stop at 468,
    // before this index.
    const std::vector<uint8_t> backwards =
        Concatenated({head, index(2, 18), std::vector<uint8_t>(200, 0x55)});
    RmChunkWalk r1, r2, r3;
    EXPECT_EQ(Walk(r1, Concatenated({indexed, std::vector<uint8_t>(64, 0)})), indexed.size());
    EXPECT_EQ(Walk(r2, Concatenated({linked, std::vector<uint8_t>(64, 0)})), linked.size());
    EXPECT_EQ(Walk(r3, backwards), head.size()) << "an index linking back ends the walk";
    // The same on the whole-file road, which types video files RMVB and
    // looks for their empty index record first.
    Dunmere::FileRM_RMVBAnalyser whole;
    // Every whole-file sizing gets 2048 zero bytes after the file, so those bytes must not be
    // counted.
    auto sized = [&](const std::vector<uint8_t>& bytes) {
        return mediatest::SizeWhole(whole, Concatenated({bytes, std::vector<uint8_t>(2048, 0)}));
    };
    EXPECT_EQ(sized(indexed).info.m_size, static_cast<long long>(indexed.size()));
    EXPECT_EQ(sized(indexed).info.m_type, RAW_RM);
    std::vector<uint8_t> video = indexed;
    // The text lands 20 bytes into the properties chunk, which starts at 18, and is what turns the
    // type from RM to RMVB.
    PutBytes(video, 18 + 20, "MDPR....Video Stream");
    EXPECT_EQ(sized(video).info.m_type, RAW_RMVB);
    EXPECT_EQ(sized(video).info.m_size, static_cast<long long>(video.size()))
        << "no empty index record: the chunks still chain";
    // 100 bytes of 0x66 after the 530-byte file, then more 0x66 up to 1004 bytes; the 20-byte
    // index record with an entry count of 0 then ends exactly at 1024.
    std::vector<uint8_t> withRecord = Concatenated({video, std::vector<uint8_t>(100, 0x66)});
    withRecord.resize(1024 - 20, 0x66);
    const uint8_t record[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 20, 0, 0,
                                0,   0,   0,   0,   0, 2, 0, 0,  0, 0};
    withRecord.insert(withRecord.end(), record, record + 20);
    EXPECT_EQ(sized(withRecord).info.m_size, 1024) << "ends past the empty index record";

    // ".RMF" is four text bytes as well: a header whose size or version
    // cannot be is no film, on either road (text read as a size once made
    // a RealMedia file of 1.3 GB out of a sector of prose).
    std::vector<uint8_t> prose(4096, 0);
    // The text starts with the same four bytes as a real header, and the rest of the 4096 bytes
    // are zero.
    const char* text = ".RMF file list\nsome more text of a man page that goes on\n";
    std::memcpy(prose.data(), text, std::strlen(text));
    std::vector<uint8_t> rmVersion2 = indexed;
    // Only the object version changes, from 0 to 2, and both roads must then refuse the file.
    Put16(rmVersion2, 8, 2, false);
    Dunmere::RM_RMVBAnalyser streaming;
    // Each rejected candidate is checked three ways: the streaming analyser, the whole-file
    // analyser's first look, and full sizing, which must give 0.
    for (const auto* bytes : {&prose, &rmVersion2}) {
        std::vector<uint8_t> sector = Concatenated({*bytes, std::vector<uint8_t>(512, 0)});
        CRawFileInfo info;
        EXPECT_EQ(streaming.AnalyseBuffer(sector.data(), info), 0);
        EXPECT_EQ(whole.AnalyseBuffer(sector.data(), info), 0);
        EXPECT_EQ(sized(*bytes).info.m_size, 0);
    }
    // The untouched indexed file, with the same 512-byte zero tail, must still be accepted by the
    // streaming analyser.
    std::vector<uint8_t> sector = Concatenated({indexed, std::vector<uint8_t>(512, 0)});
    CRawFileInfo info;
    EXPECT_EQ(streaming.AnalyseBuffer(sector.data(), info), 1);
}

TEST_F(Media, HeaderSizedFormats) {
    const std::vector<uint8_t> mkv = Sample("clip.mkv");
    std::vector<uint8_t> unknownSize = mkv;
    // Seven bytes of the segment's size field are set to 0xFF, which must make the analyser refuse
    // the file.
    for (int i = 45; i < 52; ++i)
        unknownSize[static_cast<size_t>(i)] = 0xFF;
    std::vector<uint8_t> longHeader = mkv;
    longHeader[4] = 0x42;  // two-byte size: 0x0223 bytes of EBML header
    longHeader[5] = 0x23;
    const std::vector<uint8_t> aiff = Sample("tone.aiff");
    const struct {
        const char* what;
        // Each case builds a fresh analyser, owned by a unique_ptr, so no state carries between
        // cases.
        std::function<IRawFileAnalyser*()> make;
        std::vector<uint8_t> bytes;
        long long size;
    } cases[] = {
        {"Matroska: its segment's 8-byte size", [] { return new FileMKVAnalyser(); }, mkv,
         static_cast<long long>(mkv.size())},
        {"Matroska segment of unknown size", [] { return new FileMKVAnalyser(); }, unknownSize, -1},
        {"Matroska segment past 512 bytes", [] { return new FileMKVAnalyser(); }, longHeader, -1},
        {"AIFF", [] { return new CFileAIFAnalyzer(); }, aiff, static_cast<long long>(aiff.size())},
    };
    for (const auto& c : cases) {
        std::unique_ptr<IRawFileAnalyser> a(c.make());
        std::vector<uint8_t> head = mediatest::Head(c.bytes);
        CRawFileInfo info;
        const int accepted = a->AnalyseBuffer(head.data(), info);
        // A refused header maps to -1, so one field expresses both "must be refused" and the size
        // that must be read from the header.
        EXPECT_EQ(accepted != 0 ? info.m_size : -1, c.size) << c.what;
    }
}

// RIFF forms by their first chunk; the length field counts the bytes after
// itself, so the file is exactly 8 bytes longer on any sector size: the
// slack after it is not part of it.
TEST_F(Media, RiffFormsAndLengths) {
    // The vector is the RIFF length plus 8 bytes of 0x10: the tag at 0, the length at 4, the form
    // at 8 and the first chunk id at 12, so every case's file is exactly as long as its header
    // says.
    auto riff = [](const char* form, const char* chunk, uint32_t length) {
        std::vector<uint8_t> r(length + 8, 0x10);
        PutBytes(r, 0, "RIFF");
        Put32(r, 4, length);
        PutBytes(r, 8, form);
        PutBytes(r, 12, chunk);
        return r;
    };
    std::vector<uint8_t> cmx = riff("CMX1", "cont", 600);
    // The CMX case also needs this marker text at offset 20 to be typed CMX rather than plain
    // RIFF.
    PutBytes(cmx, 20, "{Corel Binary Meta File}");
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        RAW_FILE_TYPE type;
        long long size;
    } cases[] = {
        {"WAVE", riff("WAVE", "fmt ", 1000), RAW_WAV, 1008},
        {"length a multiple of the sector size", riff("WAVE", "fmt ", 1024), RAW_WAV, 1032},
        {"odd length", riff("WAVE", "fmt ", 1001), RAW_WAV, 1009},
        {"AVI", riff("AVI ", "LIST", 3000), RAW_AVI, 3008},
        {"animated cursor", riff("ACON", "anih", 200), RAW_ANI, 208},
        {"CMX", cmx, RAW_CMX, 608},
        {"clip art", riff("CARC", "vrsn", 100), RAW_CLK, 108},
        {"CDR9", riff("cdr9", "VRSN", 100), RAW_CDR, 108},
        {"another form", riff("WEBP", "VP8 ", 100), RAW_RIFF, 108},
    };
    for (const auto& c : cases) {
        FileRIFFAnalyser a;
        std::vector<uint8_t> head = mediatest::Head(c.bytes);
        CRawFileInfo info;
        ASSERT_EQ(a.AnalyseBuffer(head.data(), info), 1) << c.what;
        EXPECT_EQ(info.m_type, c.type) << c.what;
        // Both sector sizes must give length plus 8: a length of 1024 sizes to 1032, not to 1536
        // or 4096, and an odd 1001 gives 1009, not padded to even.
        for (int sector : {512, 4096})
            EXPECT_EQ(mediatest::SizeWhole(a, c.bytes, sector).info.m_size, c.size)
                << c.what << " on " << sector << "-byte sectors";
    }
}

TEST_F(Media, AdtsFrames) {
    // Every frame is 300 bytes. Its 13-bit length is split over bytes 3 to 5: 300 >> 11 is 0 in
    // the low bits of byte 3, 300 >> 3 is 37 in byte 4, and 300 & 7 is 4 in the top three bits of
    // byte 5, making it 0x9F.
    auto frames = [](int count) {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> f(300, 0x21);
            f[0] = 0xFF;
            f[1] = 0xF1;
            f[2] = 0x50;
            f[3] = 0x80 | static_cast<uint8_t>((300 >> 11) & 3);
            f[4] = static_cast<uint8_t>((300 >> 3) & 0xFF);
            f[5] = static_cast<uint8_t>(((300 & 7) << 5) | 0x1F);
            f[6] = 0xFC;
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    };
    BruteForce::CADTSAnalyser adts;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        long long window;
        int accepted;
    } cases[] = {
        {"five frames", frames(8), 8, 1},
        {"frames past the window's end", frames(3), 1, 1},
        {"not a frame", std::vector<uint8_t>(600, 0x21), 8, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer = c.bytes;
        // The buffer is zero-padded to 8192 bytes, so the analyser can read past the frames
        // however few there are.
        buffer.resize(8 * 512 + 4096);
        CRawFileInfo info;
        EXPECT_EQ(adts.AnalyseBufferEx(buffer.data(), info, 512, 0, 0, c.window), c.accepted)
            << c.what;
    }
    Image image;
    // 20 frames are 6000 bytes, and zero fill follows them up to the next stream.
    image.Put(0, frames(20));  // zeros after it
    image.Random(100, 40 * 512, 5);
    image.Put(100, frames(20));  // other data after it
    image.PadTo(200);
    const auto carved = Scan(image);
    const auto* a = mediatest::At(carved, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 6000);
    EXPECT_EQ(a->name, "0-11_000.M4A");
    // Random bytes after the frames: the last frame still ends the stream.
    const auto* b = mediatest::At(carved, 100);
    ASSERT_NE(b, nullptr) << "frames not followed by zero fill";
    EXPECT_EQ(b->size, 6000);
}

TEST_F(Media, MonkeysAudio) {
    // The tag nearest the end of a sector, and the sizes a footer may claim.
    auto footer = [](uint32_t size, uint32_t flags) {
        // A 512-byte sector with the tag's 32-byte block at 400: the marker, a version of 2000 at
        // 408, the size at 412, an item count of 3 at 416 and the flags at 420. From 432 to the
        // end, 80 bytes are zero, which is the zero count every case expects.
        std::vector<uint8_t> s(512, 0x11);
        PutBytes(s, 400, "APETAGEX");
        Put32(s, 408, 2000);
        Put32(s, 412, size);
        Put32(s, 416, 3);
        Put32(s, 420, flags);
        std::fill(s.begin() + 432, s.end(), 0);
        return s;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> sector;
        int length, position;
    } tags[] = {
        {"a footer", footer(100, 0), 100, 400 + 32 - 100},
        {"a footer after a header", footer(100, 0x80000000u), 132, 400 + 32 - 132},
        {"a header", footer(100, 0x20000000u), 100, 400},
        {"the largest tag", footer(0x1000020, 0), 0x1000020, 400 + 32 - 0x1000020},
        {"larger still", footer(0x1000021, 0), 0, 0},
    };
    for (const auto& t : tags) {
        int position = 0, zeros = 0;
        EXPECT_EQ(BruteForce::CAPERawFileInfo::searchTag(t.sector.data(), 512, 32, position, zeros),
                  t.length)
            << t.what;
        if (t.length != 0) {
            EXPECT_EQ(position, t.position) << t.what;
        }
        EXPECT_EQ(zeros, 80) << t.what;
    }

    // Old form: the seek table across three sectors gives the last frame;
    // the sector after it that ends in zeros places the tag.
    std::vector<uint8_t> old(301056, 0x21);
    // The seek table at 36 holds 300 entries of 1236 + 1000 × i, the last being 300,236.
    PutBytes(old, 0, "MAC ");
    Put16(old, 4, 3950);
    Put16(old, 8, 0x18);  // 24-bit samples, a seek-element count
    Put16(old, 10, 1);
    Put32(old, 16, 0);
    Put32(old, 24, 300);
    Put32(old, 32, 300);
    for (uint32_t i = 0; i < 300; ++i)
        Put32(old, 36 + 4 * i, 1236 + 1000 * i);
    // 32 bytes of 'i' at 300,900 and the 32-byte footer at 300,932 make the tag's 64 bytes, which
    // end at 300,964.
    PutBytes(old, 300900, std::string(32, 'i'));
    PutBytes(old, 300932, "APETAGEX");
    Put32(old, 300940, 2000);
    Put32(old, 300944, 64);
    Put32(old, 300948, 1);
    Put32(old, 300952, 0);
    std::fill(old.begin() + 300956, old.begin() + 300964, 0x77);
    // From 300,964 to the buffer's end at 301,056 (588 sectors) the bytes are zero, so the sector
    // that starts at 300,544 ends in zeros and the tag ends the file at 300,964.
    std::fill(old.begin() + 300964, old.end(), 0);
    std::vector<uint8_t> newForm = Sample("song.ape");
    std::vector<uint8_t> badVersion = newForm;
    // Only the version field changes, and no file may then start there.
    Put16(badVersion, 4, 999);
    Image image;
    image.Put(0, old);
    image.Put(700, newForm);
    image.Put(800, badVersion);
    image.PadTo(900);
    const auto carved = Scan(image);
    const auto* a = mediatest::At(carved, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 300964);
    const auto* b = mediatest::At(carved, 700);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, static_cast<long long>(newForm.size()));
    EXPECT_EQ(mediatest::At(carved, 800), nullptr) << "version 999";
}

// Blocks to the first unknown one; zero fill marks the end only inside the
// last block (a recording cut short), never fill seen before it.
TEST_F(Media, MagicLanternBlocks) {
    const std::vector<uint8_t> mlv = Sample("clip.mlv");
    // The frame blocks of the sample start after the 52-byte file header
    // and the raw-info block; the second sector, inside the first frame
    // block, ends in zeros.
    std::vector<uint8_t> staleFill = mlv;
    // The frame blocks start at 244 and the zeros cover bytes 924 to 1023, inside the first frame
    // block, well before the last block; the ASSERT keeps the zeroed range clear of the headers
    // before it.
    const size_t firstFrame = 52 + 192;
    const size_t sectorEnd = 1024;
    std::fill(staleFill.begin() + static_cast<long>(sectorEnd - 100),
              staleFill.begin() + static_cast<long>(sectorEnd), 0);
    ASSERT_LT(firstFrame, sectorEnd - 100);
    // The last block claims more than was written: the recording stopped.
    std::vector<uint8_t> cut = mlv;
    // The closing block's size is raised to 4000, but only its first 30 bytes are kept, so the
    // zero fill after it in the image falls inside that last block.
    const size_t last = mlv.size() - 40;  // the closing block
    Put32(cut, last + 4, 4000);
    cut.resize(last + 30);
    Image image;
    // An 8-byte block of an unknown type follows the sample, so the walk must end at the sample's
    // own length.
    image.Put(0, Concatenated({mlv, std::vector<uint8_t>{'X', 'X', 'X', 'X', 1, 0, 0, 0}}));
    image.Put(100, staleFill);
    image.Put(200, cut);
    image.PadTo(300);
    const auto carved = Scan(image);
    ASSERT_NE(mediatest::At(carved, 0), nullptr);
    EXPECT_EQ(mediatest::At(carved, 0)->size, static_cast<long long>(mlv.size()));
    ASSERT_NE(mediatest::At(carved, 100), nullptr);
    EXPECT_EQ(mediatest::At(carved, 100)->size, static_cast<long long>(mlv.size()));
    ASSERT_NE(mediatest::At(carved, 200), nullptr);
    EXPECT_EQ(mediatest::At(carved, 200)->size, static_cast<long long>(cut.size()));
}

// KLV lengths come in every BER form; only a header partition begins a file.
TEST_F(Media, MxfPackets) {
    // Each packet is a 16-byte key, the BER length bytes as given, and that many bytes of 0x5A.
    auto packet = [](std::vector<uint8_t> lengthBytes, size_t value) {
        std::vector<uint8_t> p = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                  0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
        p.insert(p.end(), lengthBytes.begin(), lengthBytes.end());
        p.resize(p.size() + value, 0x5A);
        return p;
    };
    // The lengths are decoded thus: 0x83 then 00 01 00 gives 256; short form 0x40 gives 64; 0x82
    // then 02 00 gives 512; 0x87 then seven bytes gives 0x110. The packets are 276 + 81 + 531 +
    // 296 = 1184 bytes, where the walk must stop.
    const std::vector<uint8_t> klv = Concatenated(
        {packet({0x83, 0, 1, 0}, 256), packet({0x40}, 0x40), packet({0x82, 0x02, 0x00}, 0x200),
         packet({0x87, 0, 0, 0, 0, 0, 0x01, 0x10}, 0x110)});
    MxfWalk walk;
    EXPECT_EQ(Walk(walk, Concatenated({klv, std::vector<uint8_t>(64, 0)})), klv.size());
    RawSpeed::MxfAnalyser mxf;
    std::vector<uint8_t> header = mediatest::Head(Sample("clip.mxf"));
    CRawFileInfo info;
    EXPECT_EQ(mxf.AnalyseBuffer(header.data(), info), 1);
    std::vector<uint8_t> body = header;
    // One byte of the key changes, so this is no longer the partition the sample file opens with,
    // and the analyser must refuse it.
    body[13] = 0x03;
    Put32(body, 32, 0x1000, false);  // the partition's own offset
    EXPECT_EQ(mxf.AnalyseBuffer(body.data(), info), 0);
}

TEST_F(Media, MidiSongsEndAtTheirLastTrackSector) {
    const std::vector<uint8_t> song = Sample("song.mid");
    Image image;
    // Random bytes are laid first and the song is written over their start, so data rather than
    // zeros follows it inside its last sector.
    image.Random(0, 20 * 512, 9);
    image.Put(0, song);
    image.PadTo(40);
    const auto carved = Scan(image);
    const auto* a = mediatest::At(carved, 0);
    ASSERT_NE(a, nullptr);
    // The song is sized to the end of the 512-byte sector its last track ends in, so the random
    // bytes after the track within that sector are counted and nothing beyond it.
    EXPECT_EQ(a->size, 512) << "the end of the sector its last track ends in";
    EXPECT_EQ(a->name, "0-0_000.MID");
}

}  // namespace
