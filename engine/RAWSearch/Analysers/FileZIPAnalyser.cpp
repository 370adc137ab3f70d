/*
 * Recognises ZIP-based archives, types them from their member names and sizes them in one of two
 * ways. While the search streams sectors past, ZIPRawFileInfo::CalcRawSize walks the archive
 * record by record through Walk and OnRecord. Once a member's sizes follow its data, or the walk
 * breaks, HuntEnd looks for an end record that closes the archive, and Done names the result.
 * GetRawFileSize reads the archive again from the device, walking its records the same way. For a
 * data-descriptor member it finds the end record through GetProbablySize, which reuses the places
 * SharedPlaces finds and starts after the stretch the candidate's hunt already covered
 * (HuntedFrom/HuntedTo). The analyser members m_office, m_cdr and m_endFound carry results between
 * those whole-file steps.
 */
#include "FileZIPAnalyser.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AnalyserFactories.h"
#include "BufferStorageDevice.h"
#include "ByteReader.h"
#include "EndSignatures.h"
#include "NotifyCenter.h"
#include "OfficeLayout.h"
#include "RawFileBuffer.h"
#include "RawUtility.h"
#include "Utility/TextConvert.h"

using namespace zip_layout;
using classZipSearch::ReadResult;
using classZipSearch::Record;
using classZipSearch::RecordKind;

VK_RAW_ANALYSER_FACTORY(NewFileZIPAnalyser, FileZIPAnalyser);

namespace {

// Longest member name a record read takes while streaming; the whole-file road allows
// kWholeMaxName.
constexpr size_t kStreamMaxName = 1024;
constexpr size_t kWholeMaxName = 4096;
// The first member's name is cut to this many bytes before it prefixes a candidate's name.
constexpr size_t kMemberNameBytes = 20;
// The title is cut to at most this many bytes, at a cut point Utf8CutPoint picks.
constexpr size_t kTitleBytes = 24;
// With at least this many trailing zero bytes, a central header just before them gives a guessed
// size; with kCentralTailZeros or more the guess ends the candidate.
constexpr int kTailZeros = 17;
constexpr int kCentralTailZeros = 22;
// Bytes added past the start of that central header to make the guessed size.
constexpr long long kCentralGuess = 48;
// At most this many bytes of the first sector are searched as text for office words.
constexpr size_t kOfficeTextBytes = 4095;

// False when `s` is shorter than the prefix, because compare then sees unequal lengths.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Exact names only; a path below these folders does not match.
bool IsOutlook(const std::string& name) {
    return name == "Accounts/Outlook/com.microsoft.__Messages/" || name == "Accounts/Outlook/" ||
           name == "Local/com.microsoft.__Messages/";
}

// The name of the local header at the start of `sector` (512 bytes read at
// most), empty when it does not fit.
std::string FirstName(const unsigned char* sector) {
    // Name length from the local header; the check below keeps the header plus its name inside the
    // 512 bytes callers provide.
    const uint16_t n = vk::LoadLE<uint16_t>(sector + kLocalNameLength);
    // For example, a name length of 600 cannot fit in 512 bytes, so the result is empty and no
    // prefix can match.
    if (kLocalBytes + n > 512)
        return {};
    return std::string(reinterpret_cast<const char*>(sector + kLocalBytes), n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Recognition and member names

int FileZIPAnalyser::ZipIpaFileType(const unsigned char* sector) {
    if (sector == nullptr)
        return 0;
    // Each word is a case-insensitive prefix of the first member's name, so "payload/App.app"
    // counts as a match.
    const std::string name = FirstName(sector);
    static const char* const kWords[] = {"Payload",   "iTunesArtwork",   "iTunesMetadata.plist",
                                         "Container", "WatchKitSupport", "META-INF"};
    for (const char* word : kWords) {
        const size_t n = std::strlen(word);
        if (name.size() >= n && strncasecmp(name.c_str(), word, n) == 0)
            return 1;
    }
    return 0;
}

// Every non-null sector is accepted; only the type is chosen here, and sizing happens later.
int FileZIPAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr)
        return 0;
    info.m_type = ZipIpaFileType(sector) != 0 ? RAW_IPA : RAW_ZIP;
    return 1;
}

// Streaming form: writes its result to the two out-flags and leaves the analyser's members
// untouched.
void FileZIPAnalyser::JudgeMaybeOfficeType(const unsigned char* sector, int length, bool& office,
                                           bool& cdr) {
    office = false;
    cdr = false;
    if (sector == nullptr || length < static_cast<int>(kLocalBytes))
        return;
    const std::string name = FirstName(sector);
    // Prefix matches, so the name only needs to start with one of these.
    for (const char* prefix : {"[Content_Types].xml", "docProps/app.xml", "word/theme/theme1.xml",
                               "_rels/.rels", "Categories.xml"}) {
        if (StartsWith(name, prefix))
            office = true;
    }
    if (!office) {
        const size_t limit = std::min<size_t>(kOfficeTextBytes, static_cast<size_t>(length));
        const char* text = reinterpret_cast<const char*>(sector);
        // The text stops at the first zero byte within the limit, so only the bytes before it are
        // searched.
        const std::string head(text, strnlen(text, limit));
        office =
            (head.find("doc") != std::string::npos && head.find("mimetype") == std::string::npos) ||
            head.find("ppt") != std::string::npos;
    }
    // CDR is considered only when the archive is not judged an office one.
    if (!office)
        cdr = StartsWith(name, "content/riffData.cdr");
}

// Whole-file form: sets m_office and m_cdr for GetRawFileSize. It uses exact names, or "doc"/"ppt"
// anywhere in the first name, and does not search the sector's text.
void FileZIPAnalyser::JudgeMaybeOfficeType(const unsigned char* sector) {
    m_office = false;
    m_cdr = false;
    const std::string name = FirstName(sector);
    m_office = name == "[Content_Types].xml" || name == "docProps/app.xml" ||
               name == "Categories.xml" || name.find("doc") != std::string::npos ||
               name.find("ppt") != std::string::npos;
    m_cdr = name == "content/riffData.cdr";
}

// `type` accumulates over calls: each rule changes it only on a match, and later rules override
// earlier ones. `whole` selects the whole-file road's variants. `core` comes back true only while
// streaming, and only for docProps/core.xml.
void FileZIPAnalyser::ClassifyMember(const std::string& name, const unsigned char* data,
                                     size_t available, bool office, bool whole, uint32_t& type,
                                     bool& core) {
    using classZipSearch::FindAt;
    core = false;
    // With no data, every content search below gets zero bytes to search.
    if (data == nullptr)
        available = 0;
    if (!whole && name == "docProps/core.xml")
        core = true;
    if (office) {
        if (name == "word/_rels/document.xml.rels" || (!whole && name == "word/theme/theme1.xml"))
            type = RAW_DOCX;
        else if (name == "xl/_rels/workbook.xml.rels")
            type = RAW_XLSX;
        else if (name == "ppt/_rels/presentation.xml.rels")
            type = RAW_PPTX;
    }
    // A 36-character name with four hyphens, shaped like a UUID written as text, marks RAW_TAX.
    if (!whole && name.size() == 36 && std::count(name.begin(), name.end(), '-') == 4)
        type = RAW_TAX;
    // Read before the numbers/ rule, so a RAW_PAGES or RAW_KEY set by an earlier member is not
    // replaced by RAW_NUMBERS.
    const bool iworkSettled = type == RAW_PAGES || type == RAW_KEY;
    if (!office) {
        if (!iworkSettled && name.find("numbers/") != std::string::npos)
            type = RAW_NUMBERS;
        if (name == "Index/Slide1.iwa" || name == "Index/Slide2.iwa" || name == "index.apxl")
            type = RAW_KEY;
    }
    // Office archives stop here, so none of the content-based rules below apply to them.
    if (office) {
        if (IsOutlook(name))
            type = RAW_OLM;
        else if (name.size() > 4 && StartsWith(name, "word"))
            type = RAW_DOCX;
        return;
    }
    if (type != RAW_PAGES && type != RAW_KEY) {
        if (name == "buildVersionHistory.plist") {
            if (whole) {
                if (FindAt(data, available, 235, "<string>numbers-trunk") >= 0)
                    type = RAW_NUMBERS;
                else
                    type = FindAt(data, available, 237, "<string>pages-trunk") >= 0 ? RAW_PAGES
                                                                                    : RAW_NUMBERS;
            } else {
                // Searches 1024 bytes when that many are present, otherwise at most 256. With 700
                // bytes available, 256 are searched; with 2000, 1024.
                const size_t take = available >= 1024 ? 1024 : std::min<size_t>(available, 256);
                type =
                    FindAt(data, take, 255, "<string>pages-trunk") >= 0 ? RAW_PAGES : RAW_NUMBERS;
            }
        } else if (name == "Index/DocumentStylesheet.iwa" ||
                   (!whole && name == "Index/Tables/HeaderStorageBuckt-1.iwa")) {
            const size_t take = std::min<size_t>(available, 256);
            const bool hit = whole ? FindAt(data, take, 243, "layout-style-") >= 0 ||
                                         FindAt(data, take, 231, "imported-paragraph-style-") >= 0
                                   : FindAt(data, take, 255, "imported-paragraph-style-") >= 0 ||
                                         FindAt(data, take, 255, "layout-style-") >= 0;
            type = hit ? RAW_PAGES : RAW_NUMBERS;
        } else if (!whole &&
                   (name == "Index/Metadata.iwa" || name == "Metadata/Properties.plist")) {
            const size_t take = std::min<size_t>(available, 256);
            const bool hit = FindAt(data, take, 255, "CalculationEngine") >= 0 ||
                             FindAt(data, take, 255, "DocumentMetadata") >= 0 ||
                             FindAt(data, take, 255, "Xrevision") >= 0;
            type = hit ? RAW_PAGES : RAW_NUMBERS;
        }
    }
    // Chapter names give RAW_EPUB only while streaming, and only when no RAW_PAGES, RAW_KEY or
    // RAW_NUMBERS was found.
    if (!whole && type != RAW_PAGES && type != RAW_KEY && type != RAW_NUMBERS &&
        (StartsWith(name, "OEBPS/Text/chapter") || StartsWith(name, "OPS/chapter.html")))
        type = RAW_EPUB;
    // All four checks run, so a later match overrides an earlier one.
    if (name == "mimetype") {
        const size_t take = std::min<size_t>(available, 64);
        if (FindAt(data, take, 47, "application/epub+") >= 0)
            type = RAW_EPUB;
        if (FindAt(data, take, 25, "application/vnd.oasis.opendocument.text") >= 0)
            type = RAW_ODT;
        if (FindAt(data, take, 19, "application/vnd.oasis.opendocument.spreadsheet") >= 0)
            type = RAW_ODS;
        if (FindAt(data, take, 18, "application/vnd.oasis.opendocument.presentation") >= 0)
            type = RAW_ODP;
    }
}

// Central-directory names refine the type only for office archives. Of the names IsOutlook
// accepts, only "Accounts/Outlook/" counts here.
void FileZIPAnalyser::ClassifyCentral(const std::string& name, bool office, uint32_t& type) {
    if (!office)
        return;
    if (name == "word/_rels/document.xml.rels")
        type = RAW_DOCX;
    else if (name == "xl/_rels/workbook.xml.rels")
        type = RAW_XLSX;
    else if (name == "ppt/_rels/presentation.xml.rels")
        type = RAW_PPTX;
    else if (name == "Accounts/Outlook/")
        type = RAW_OLM;
    else if (name.size() > 4 && StartsWith(name, "word"))
        type = RAW_DOCX;
}

// ---------------------------------------------------------------------------
// Streaming candidate

RAW_FILE_TYPE FileZIPAnalyser::ZIPRawFileInfo::JudeOleType(const unsigned char* bytes, int length) {
    // Finds a zero byte directly followed by a folder prefix, and the first match in byte order
    // wins. For example, "...\0xl/workbook.xml" gives RAW_XLSX. Returns -1 when no prefix follows
    // any zero byte.
    for (int i = 0; bytes != nullptr && i + 1 < length; ++i) {
        if (bytes[i] != 0)
            continue;
        const char* rest = reinterpret_cast<const char*>(bytes + i + 1);
        const int left = length - i - 1;
        if (left >= 5 && std::memcmp(rest, "word/", 5) == 0)
            return RAW_DOCX;
        if (left >= 4 && std::memcmp(rest, "ppt/", 4) == 0)
            return RAW_PPTX;
        if (left >= 3 && std::memcmp(rest, "xl/", 3) == 0)
            return RAW_XLSX;
    }
    return -1;
}

void FileZIPAnalyser::ZIPRawFileInfo::FillFileInfo(long long sectorNumber, int sectorSize,
                                                   int zeroTail) {
    // A missing sector size is taken as 512 for the range arithmetic.
    if (sectorSize <= 0)
        sectorSize = 512;
    const FileProperty& p = m_property;
    if (m_propertiesRead && m_office) {
        // The office label prefers the last author, then the creator, then the literal "unKnown".
        const std::string label = !p.lastAuthor.empty() ? p.lastAuthor
                                  : !p.creator.empty()  ? p.creator
                                                        : std::string("unKnown");
        if (!p.modified.empty())
            SetRawFileTime(p.modified);
        const std::string dated = p.modified.empty() ? std::string() : "_" + p.modified;
        std::string part;
        // The name part is the first non-empty of: cut title plus date, last author plus date,
        // creator plus date, modified date alone, or created date.
        if (!p.title.empty())
            part =
                p.title.substr(0, vk::Utf8CutPoint(p.title.data(), p.title.size(), kTitleBytes)) +
                dated;
        else if (!p.lastAuthor.empty())
            part = p.lastAuthor + dated;
        else if (!p.creator.empty())
            part = p.creator + dated;
        else if (!p.modified.empty())
            part = p.modified;
        else
            part = p.created;
        // When every property is empty, the candidate keeps whatever name it had.
        if (!part.empty()) {
            if (m_type == RAW_DOCX || m_type == RAW_XLSX || m_type == RAW_PPTX)
                SetRawFileTagAndValue(RAW_TAG_OFFICE, label);
            SetRawFileName(m_member.empty() ? part : m_member + "_" + part);
        }
    } else {
        // A range-named candidate carries no member prefix.
        m_member.clear();
        // The name tells where the file lies: its first sector and the one
        // that holds its last byte.
        const long long end =
            m_final && m_size > 0 ? m_startSector + (m_size - 1) / sectorSize : sectorNumber;
        char text[64];
        std::snprintf(text, sizeof text, "%lld-%lld_", m_startSector, end);
        SetRawFileName(text);
    }
    // When no size is known yet, the sectors seen are counted and the zero tail is taken off.
    // Starting at sector 10 and now at 12, with 512-byte sectors and 100 zero bytes, that gives
    // 3*512-100 = 1436.
    if (m_size == 0 && sectorNumber >= m_startSector)
        m_size = (sectorNumber - m_startSector + 1) * sectorSize - zeroTail;
}

void FileZIPAnalyser::ZIPRawFileInfo::WillBeRemove(unsigned char*, long long sectorNumber) {
    // An archive the walk could not end is measured again from the device:
    // what the stream reached is no size.
    if (!m_final) {
        // Kept and restored so this naming leaves the stream's size as it was for the sizer that
        // follows.
        const long long kept = m_size;
        m_size = 1;  // names without guessing a size
        FillFileInfo(sectorNumber, 512, 0);
        m_size = kept;
    }
}

void FileZIPAnalyser::ZIPRawFileInfo::ReadCore(const unsigned char* sector, long long sectorNumber,
                                               int sectorSize, const SearchContext& ctx) {
    // m_pendingCore is the byte offset of the core.xml header from the archive's start; -1 means
    // no read is pending.
    if (m_pendingCore < 0)
        return;
    // Makes that offset relative to this sector. At 1300 bytes, two sectors of 512 past the start,
    // the header lies 276 bytes into this one.
    const long long headerOffset =
        m_pendingCore - (sectorNumber - m_startSector) * static_cast<long long>(sectorSize);
    int needMore = 0;
    const int read = Dunmere::OfficeTagFromXML::Instance().GetOfficeTagFromXML(
        sector, sectorSize, sectorNumber, headerOffset, ctx, m_coreHeader, m_property, needMore);
    // The parser needs the following sectors: the read stays pending and CalcRawSize retries it on
    // the next sector.
    if (needMore != 0)
        return;
    m_pendingCore = -1;
    if (read != 0)
        m_propertiesRead = true;
}

void FileZIPAnalyser::ZIPRawFileInfo::OnRecord(const Record& record, const unsigned char* at,
                                               size_t available, long long sectorNumber,
                                               int sectorSize, long long headerOffset,
                                               const SearchContext& ctx) {
    if (record.kind == RecordKind::Local) {
        // Bit 3: the sizes follow the member's data, so the next record's
        // place is not known from this header.
        m_sizesKnown = (record.local.flags & kFlagDataDescriptor) == 0;
        // Only the first local header with a name gives the member prefix and m_firstSizesKnown.
        if (!m_memberTaken && !record.name.empty()) {
            m_member = record.name.substr(0, kMemberNameBytes);
            m_firstSizesKnown = m_sizesKnown;
            m_memberTaken = true;
        }
        bool core = false;
        // Member data begins after the header, clamped so a header that fills every held byte
        // leaves zero bytes of data.
        const size_t data = std::min(available, record.headerBytes);
        FileZIPAnalyser::ClassifyMember(record.name, at + data, available - data, m_office, false,
                                        m_accumulated, core);
        // Only one core.xml read is ever pending. At this point m_walk is still this record's own
        // offset, because Walk advances it only after OnRecord returns.
        if (core && !m_propertiesRead && m_pendingCore < 0) {
            m_coreHeader = record.local;
            m_pendingCore = m_walk;
            // ReadCore expects the start of the sector, so `at` is moved back by the record's
            // offset within it.
            ReadCore(at - headerOffset, sectorNumber, sectorSize, ctx);
        }
    } else if (record.kind == RecordKind::Central) {
        FileZIPAnalyser::ClassifyCentral(record.name, m_office, m_accumulated);
    } else if (record.kind == RecordKind::End) {
        // Walked record by record to its end record: it closes the archive.
        m_ended = true;
        m_closed = true;
    }
    // Only a classification other than RAW_ZIP is copied into m_type.
    if (m_accumulated != RAW_ZIP)
        m_type = static_cast<RAW_FILE_TYPE>(m_accumulated);
}

void FileZIPAnalyser::ZIPRawFileInfo::Walk(unsigned char* sector, long long sectorNumber,
                                           int sectorSize, const SearchContext& ctx) {
    const long long s = sectorSize;
    // `offset` is this sector's byte offset in the archive. `before` and `held` are the bytes the
    // search holds before and from this sector, so records may be read across the window's later
    // sectors.
    const long long offset = (sectorNumber - m_startSector) * s;
    const long long before = (sectorNumber - ctx.windowFirstSector) * s;
    const long long held = (ctx.windowEndSector - sectorNumber) * s;
    const long long span = before + held;
    // Records are read one after another while each header gives its own length. The loop stops
    // when the next record begins in a later sector.
    while (m_sizesKnown && m_walkValid && !m_ended) {
        const long long rel = m_walk - offset;
        if (rel >= s)
            return;
        if (rel < -before) {
            // The walk fell behind what the search holds (sectors it skipped).
            m_walkValid = false;
            return;
        }
        Record record;
        const ReadResult result = classZipSearch::ReadRecord(
            sector + rel, static_cast<size_t>(held - rel), kStreamMaxName, record);
        if (result == ReadResult::NeedMore) {
            // The header runs into the next block: read it there, unless it
            // is longer than all the search ever holds.
            if (held - rel >= span)
                m_walkValid = false;
            return;
        }
        const long long end = m_walk + static_cast<long long>(record.length);
        // Stops the walk on a read error, a zero length, an offset overflow, or an end beyond 20
        // times the size limit.
        if (result != ReadResult::Ok || record.length == 0 || end < m_walk ||
            end > 20 * m_sizeLimit) {
            m_walkValid = false;
            return;
        }
        // A member of this archive that begins a sector looks like an
        // archive of its own there: it is a piece of this one.
        if (rel == 0 && record.kind == RecordKind::Local && ctx.other != nullptr) {
            auto* inner = dynamic_cast<ZIPRawFileInfo*>(ctx.other);
            if (inner != nullptr && inner != this && inner->m_startSector == sectorNumber)
                inner->m_nested = true;
        }
        OnRecord(record, sector + rel, static_cast<size_t>(held - rel), sectorNumber, sectorSize,
                 rel, ctx);
        // The size follows the walk. Once a member's sizes follow its data the loop ends, and the
        // hunt starts from there.
        m_walk = end;
        m_size = m_walk;
        if (!m_sizesKnown)
            m_huntFrom = m_walk;
    }
}

bool FileZIPAnalyser::ZIPRawFileInfo::HuntEnd(unsigned char* sector, long long sectorNumber,
                                              int sectorSize, const SearchContext& ctx) {
    const long long s = sectorSize;
    const long long offset = (sectorNumber - m_startSector) * s;
    const long long before = (sectorNumber - ctx.windowFirstSector) * s;
    const long long held = (ctx.windowEndSector - sectorNumber) * s;
    // Also the end of the sector before: a record that crossed into this
    // one could not be read whole there.
    const long long from =
        std::max({-static_cast<long long>(kEndBytes) + 1, -before, m_huntFrom - offset});
    bool missed = false;
    // Gives the end-record check bytes at an archive position. It sets `missed` when they lie
    // outside the held window, and the check is then left undecided.
    auto read = [&](uint64_t position, size_t length) -> const uint8_t* {
        const long long rel = static_cast<long long>(position) - offset;
        if (rel < -before || rel + static_cast<long long>(length) > held) {
            missed = true;
            return nullptr;
        }
        return sector + rel;
    };
    // Places where a whole end record fits in what the search holds; the
    // signature's places come from the one pass over the block every
    // hunting candidate shares.
    const long long last = std::min(s, held - static_cast<long long>(kEndBytes) + 1);
    // What the hunt has looked at without finding the end, one stretch from
    // where it began: the whole-file road need not look there again.
    if (!m_huntBroken && from < last) {
        // m_huntedFrom and m_huntedTo mark one contiguous searched stretch; a gap ahead of
        // m_huntedTo breaks it for good.
        if (m_huntedTo < 0)
            m_huntedFrom = m_huntedTo = offset + from;
        if (offset + from > m_huntedTo)
            m_huntBroken = true;  // sectors the search skipped
    }
    const unsigned char* to = sector + last;
    for (const unsigned char* at = sector + from; at < to; ++at) {
        at = rawscan::FindEndMark(ctx.signatures, rawscan::EndMark::ZipEnd, at, to);
        if (at == nullptr)
            break;
        const unsigned char* p = at;
        const long long rel = at - sector;
        const uint64_t position = static_cast<uint64_t>(offset + rel);
        if (!classZipSearch::EndRecordCloses(read, position)) {
            // An end record whose closing could not be judged in the window makes the stretch end
            // at its position. The whole-file road must check from there.
            if (missed && !m_huntBroken) {
                // Undecided here (its directory lies before what is held):
                // the device must decide from this place on.
                m_huntedTo = std::max(m_huntedTo, static_cast<long long>(position));
                m_huntBroken = true;
            }
            continue;
        }
        // The size runs to the end of the closing end record.
        m_size = static_cast<long long>(position + classZipSearch::EndRecordEnd(p));
        if (m_office) {
            // Only this sector's bytes are searched for the folder prefix that refines an office
            // type.
            const RAW_FILE_TYPE kind = JudeOleType(sector, sectorSize);
            if (kind > 0)
                m_type = kind;
        }
        m_ended = true;
        m_closed = true;
        return true;
    }
    if (!m_huntBroken && from < last)
        m_huntedTo = std::max(m_huntedTo, offset + last);
    return false;
}

int FileZIPAnalyser::ZIPRawFileInfo::Done(long long sectorNumber, int sectorSize, int zeroTail) {
    // Set before FillFileInfo so a known size names the range by its last byte; set again because
    // FillFileInfo may have estimated a size from the zero tail.
    m_final = m_size > 0;
    FillFileInfo(sectorNumber, sectorSize, zeroTail);
    m_final = m_size > 0;
    return 1;
}

int FileZIPAnalyser::ZIPRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize,
                                                 long long sectorNumber, SearchContext& ctx) {
    // An archive inside another one gets no size and loses its analyser, and it finishes at once.
    if (m_nested) {
        m_size = 0;
        m_analyser = nullptr;
        return 1;
    }
    // Returns 1 once final; returns 2 (carry on) for a sector it cannot use.
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector || m_final)
        return m_final ? 1 : 2;
    const long long offset = (sectorNumber - m_startSector) * static_cast<long long>(sectorSize);
    // Past 20 times the limit, the candidate is capped at the limit and named by its sector range.
    if (offset > 20 * m_sizeLimit) {
        m_size = m_sizeLimit;
        m_final = true;
        char text[64];
        std::snprintf(text, sizeof text, "%lld-%lld_", m_startSector, sectorNumber);
        SetRawFileName(text);
        return 1;
    }
    const size_t held =
        static_cast<size_t>(ctx.windowEndSector - sectorNumber) * static_cast<size_t>(sectorSize);
    // The first sector decides validity and office-ness. An office archive gets kOfficeSizeLimit,
    // which bounds the walk and the cut-off above.
    if (sectorNumber == m_startSector) {
        if (classZipSearch::IsValidHeader(sector, held) == 0) {
            m_size = 0;
            return 1;
        }
        bool cdr = false;
        FileZIPAnalyser::JudgeMaybeOfficeType(sector, static_cast<int>(held), m_office, cdr);
        if (m_office)
            m_sizeLimit = kOfficeSizeLimit;
        if (cdr)
            m_type = RAW_CDR;
    }
    // A core read left pending from an earlier sector continues before the walk, which may start a
    // new one in this sector.
    ReadCore(sector, sectorNumber, sectorSize, ctx);
    Walk(sector, sectorNumber, sectorSize, ctx);
    if (m_ended)
        return Done(sectorNumber, sectorSize, 0);
    if (!m_sizesKnown || !m_walkValid) {
        if (HuntEnd(sector, sectorNumber, sectorSize, ctx))
            return Done(sectorNumber, sectorSize, 0);
    }
    // With the end record lost, a central header followed by zero fill gives a guessed size.
    if (!m_sizesKnown && ctx.zeroTail >= kTailZeros) {
        // An archive that lost its end record: a central header as the last
        // record before zero fill is where it stops.
        const int length = sectorSize - ctx.zeroTail;
        const int past = BruteForce::RawUtility::FindMagicInBuffer(
            sector, sectorSize, ctx.zeroTail, reinterpret_cast<const unsigned char*>("PK"), 2);
        // `past` points just after the "PK" found. With offset 4096 and past 302, the size is
        // 4096+300+48 = 4444. Only a tail of kCentralTailZeros or more ends the candidate;
        // otherwise the guess stands while streaming goes on.
        if (past >= 2 && past + 2 <= length && sector[past] == 0x01 && sector[past + 1] == 0x02) {
            m_size = offset + past - 2 + kCentralGuess;
            if (ctx.zeroTail >= kCentralTailZeros)
                return Done(sectorNumber, sectorSize, 0);
        }
    }
    // A walk that broke with known sizes finishes from the third sector on. The zero tail counts
    // only when no size is known yet.
    if (m_sizesKnown && !m_walkValid && sectorNumber - m_startSector >= 2)
        return Done(sectorNumber, sectorSize, ctx.zeroTail);
    return 2;
}

// ---------------------------------------------------------------------------
// Whole-file road

uint64_t FileZIPAnalyser::GetProbablySize(uint64_t offset, CRawFileInfo& info,
                                          IStorageDevice* device) {
    // Two readers: `file` moves through the scan, while `look` serves the end-record checks from a
    // buffer of its own.
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    RawFileBuffer look(device, static_cast<unsigned long long>(info.m_startSector));
    const classZipSearch::ReadAt read = [&look](uint64_t at, size_t length) {
        return look.GetRawFileBuffer(at, length);
    };
    m_endFound = false;
    uint64_t stop = 0;
    std::vector<uint64_t> places;
    // Shared places are absolute device positions, so the archive's base is subtracted from each.
    if (SharedPlaces(offset, info, device, stop, places)) {
        // The places the search below would look at, from the stretches the
        // sizers of this scan have searched once.
        const uint64_t base = static_cast<uint64_t>(info.m_startSector) * file.GetSectorSize();
        for (const uint64_t place : places) {
            const uint64_t at = place - base;
            if (!classZipSearch::EndRecordCloses(read, at))
                continue;
            const uint8_t* p = look.GetRawFileBuffer(at, kEndBytes);
            // An end record that passed the check but cannot be read gives `stop`, the same as
            // when none closes.
            if (p == nullptr)
                break;
            m_endFound = true;
            return at + classZipSearch::EndRecordEnd(p);
        }
        return stop;
    }
    uint64_t at = offset;
    while (at < kMaxEndSearch) {
        const uint8_t* p = file.GetRawFileBuffer(at, kEndBytes);
        // The search ends at the first place the device cannot provide a whole end record.
        if (p == nullptr)
            return at;
        const size_t run = file.Available(at);
        rawscan::CountExamined(run);
        for (size_t i = 0; i + kEndBytes <= run; ++i) {
            if (vk::LoadLE<uint32_t>(p + i) == kEndSignature &&
                classZipSearch::EndRecordCloses(read, at + i)) {
                m_endFound = true;
                return at + i + classZipSearch::EndRecordEnd(p + i);
            }
        }
        // The last bytes are looked at again with what follows them.
        at += run - kEndBytes + 1;
    }
    return at;
}

bool FileZIPAnalyser::SharedPlaces(uint64_t offset, const CRawFileInfo& info,
                                   IStorageDevice* device, uint64_t& stop,
                                   std::vector<uint64_t>& places) {
    // The ring of recent blocks counts only the sectors it holds; the
    // device's own reads are the ones shared.
    if (dynamic_cast<CBufferStorageDevice*>(device) != nullptr || info.m_startSector < 0 ||
        CNotifyCenter::Instance().isContinue() == 0)
        return false;
    const RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    const uint64_t S = file.GetSectorSize();
    const uint64_t W = file.GetWindowBytes();
    const uint64_t read = static_cast<uint64_t>(RawFileBuffer::kReadSectors) * S;
    const long long total = device->GetTotalSectors();
    if (total <= info.m_startSector)
        return false;
    // Bytes from the archive's start to the device's end: the search never looks past them.
    const uint64_t deviceBytes = static_cast<uint64_t>(total - info.m_startSector) * S;
    // Where the window by window search stops when every read succeeds:
    // each window is searched up to the last place a whole end record fits,
    // and the next one read from there.
    uint64_t at = offset;
    // Works out where the window-by-window search would stop by stepping as it would. A window
    // starts at `at` rounded down to W, its read ends after kReadSectors sectors, and the next
    // search begins kEndBytes-1 bytes before that end.
    while (at < kMaxEndSearch) {
        const uint64_t window = at / W * W;
        if (window >= deviceBytes)
            break;
        const uint64_t readEnd = std::min(window + read, deviceBytes);
        if (readEnd - at < kEndBytes)
            break;
        at = readEnd - kEndBytes + 1;
    }
    stop = at;
    const uint64_t base = static_cast<uint64_t>(info.m_startSector) * S;
    // Asks the shared finder for every end mark in the stretch from offset to stop.
    return m_places.Places(device, rawscan::EndMark::ZipEnd, base + offset, base + stop, places);
}

int FileZIPAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    if (device == nullptr)
        return 0;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    // The first 512 bytes decide type and validity. An unreadable first sector gives 0 and leaves
    // the size as it was.
    const uint8_t* first = file.GetRawFileBuffer(0, 512);
    if (first == nullptr)
        return 0;
    info.m_type = ZipIpaFileType(first) != 0 ? RAW_IPA : RAW_ZIP;
    if (classZipSearch::IsValidHeader(first, 512) == 0) {
        info.m_size = 0;
        return 0;
    }
    // Sets m_office and m_cdr, which ClassifyMember, ClassifyCentral and the CDR rule read below.
    JudgeMaybeOfficeType(first);
    Record record;
    if (classZipSearch::ReadRecord(first, file.Available(0), kWholeMaxName, record) !=
            ReadResult::Ok ||
        record.length == 0)
        return 0;
    const std::string firstName = record.name;
    uint32_t type = static_cast<uint32_t>(info.m_type);
    uint64_t end = 0;
    bool closed = false;
    // Reads the record at `at`, asking for more bytes when its header runs
    // past what the window holds.
    auto readAt = [&file](uint64_t at, Record& r) {
        const uint8_t* p = file.GetRawFileBuffer(at, 4);
        if (p == nullptr || classZipSearch::IsValidHeader(p, file.Available(at)) == 0)
            return false;
        ReadResult result = classZipSearch::ReadRecord(p, file.Available(at), kWholeMaxName, r);
        if (result == ReadResult::NeedMore) {
            // Enough for a central header, the longest name allowed, and two 16-bit length fields
            // at their largest.
            const size_t most = kCentralBytes + kWholeMaxName + 2 * 65535;
            p = file.GetRawFileBuffer(at, std::min<size_t>(file.GetWindowBytes(), most));
            if (p == nullptr)
                return false;
            result = classZipSearch::ReadRecord(p, file.Available(at), kWholeMaxName, r);
        }
        return result == ReadResult::Ok && r.length != 0;
    };
    uint64_t offset = 0;
    for (;;) {
        if (record.kind == RecordKind::Local) {
            bool core = false;
            const uint8_t* data = file.GetRawFileBuffer(offset + record.headerBytes, 1);
            const size_t available =
                data != nullptr ? file.Available(offset + record.headerBytes) : 0;
            ClassifyMember(record.name, data, available, m_office, true, type, core);
            // Bit 3: the member's sizes follow its data; only the end
            // record tells where the archive ends.
            if ((record.local.flags & kFlagDataDescriptor) != 0) {
                // The search for the end record starts where this member's data begins.
                uint64_t from = offset + record.headerBytes;
                // Where the candidate's hunt looked while it streamed there
                // is no end record that closes the archive: the search goes
                // on where the hunt stopped, not through the disk again.
                if (const auto* zip = dynamic_cast<const ZIPRawFileInfo*>(&info)) {
                    const long long huntedFrom = zip->HuntedFrom();
                    const long long huntedTo = zip->HuntedTo();
                    // When that start lies in the stretch the candidate already searched without
                    // success, the search resumes at the stretch's end. It is kept below
                    // kMaxEndSearch and never before the member's data.
                    if (huntedFrom >= 0 && static_cast<uint64_t>(huntedFrom) <= from &&
                        static_cast<uint64_t>(huntedTo) > from)
                        from =
                            std::min<uint64_t>(static_cast<uint64_t>(huntedTo), kMaxEndSearch - 1);
                    from = std::max<uint64_t>(from, offset + record.headerBytes);
                }
                end = GetProbablySize(from, info, device);
                // The archive counts as closed only when GetProbablySize found an end record that
                // closes it.
                closed = m_endFound;
                break;
            }
        } else if (record.kind == RecordKind::Central) {
            ClassifyCentral(record.name, m_office, type);
        } else if (record.kind == RecordKind::End) {
            // An end record reached by walking closes the archive at its own end.
            end = offset + record.length;
            closed = true;
            break;
        }
        // A record that would run past where the walk stops is no record.
        if (offset + record.length > kMaxWalk) {
            end = offset;
            break;
        }
        offset += record.length;
        end = offset;
        if (!readAt(offset, record))
            break;
    }
    // The CDR type from the first name holds only for an archive not judged office.
    if (m_cdr && !m_office)
        type = RAW_CDR;
    info.m_type = static_cast<RAW_FILE_TYPE>(type);
    const std::string name = ApiStrFilterBadFileName(firstName);
    if (closed) {
        // Marks a streaming candidate closed, so the size found here is treated as the archive's
        // own end.
        if (auto* zip = dynamic_cast<ZIPRawFileInfo*>(&info))
            zip->SetClosed();
        info.m_size = static_cast<long long>(end);
        info.SetRawFileName(name);
        return 1;
    }
    // The walk ended without the end record: the archive is taken to run
    // to the next sector that ends in zero fill.
    const unsigned s = file.GetSectorSize();
    // `d` is the walk's end rounded down to a sector; the zero-fill rules below start there.
    const uint64_t d = end / s * s;
    const uint8_t* last = file.GetRawFileBuffer(d, s);
    if (last == nullptr) {
        info.m_size = static_cast<long long>(d);
        info.SetRawFileName(name);
        return 1;
    }
    info.SetRawFileName(name);
    // When that sector ends in four zero bytes, the walk's end is taken as the size.
    if (vk::LoadLE<uint32_t>(last + s - 4) == 0) {
        info.m_size = static_cast<long long>(end);
        return 1;
    }
    if (d > kMaxZeroSearch) {
        info.m_size = static_cast<long long>(d);
        return 1;
    }
    uint64_t at = d;
    // Looks for a sector whose last 16 bytes are zero; the size stops just before those bytes.
    for (; at < kMaxZeroSearch; at += s) {
        const uint8_t* p = file.GetRawFileBuffer(at, s);
        if (p == nullptr)
            break;
        static const uint8_t kZero[16] = {};
        if (std::memcmp(p + s - 16, kZero, 16) == 0) {
            info.m_size = static_cast<long long>(at + s - 16);
            return 1;
        }
    }
    // With no such sector before kMaxZeroSearch or an unreadable one, the size runs to where the
    // search stopped.
    info.m_size = static_cast<long long>(at);
    return 1;
}
