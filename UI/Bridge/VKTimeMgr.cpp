/*
 * Builds the creation-date and modification-date trees. takeNewFiles walks the scan's year/month
 * index for one kind, starting each month from a stored position, and passes each new shown file
 * with a nonzero time to a callback. refreshTimeTree sends those files to AddFileNode, which finds
 * or makes the year group under the root and the month group under that year, then adds the file
 * leaf. Positions are kept per kind under the key year * 100 + month, and the year and month
 * groups are cached per tree so each is made once. clear, and so setSearch, drops positions and
 * caches but not the nodes already in the tree; takeSearchHits can replay a finished search's hits
 * in place of the walk.
 */
#include "VKTimeMgr.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "BridgeServices.h"
#include "VKUIPublic.h"
#include "VKUIScan.h"

namespace {

// The title fits in 16 bytes, enough for the four-digit year or two-digit month the callers pass.
// The zero padding makes the case-insensitive text order used by InsertSorted match numeric order,
// e.g. "02" before "10".
OpNodePtr MakeDateGroup(int kind, const char* format, int value, int expandable) {
    OpNodePtr node = OpNodeData::initWithNodeData(TreeNodeData{1, 1, 0, nullptr});
    char title[16];
    std::snprintf(title, sizeof title, format, value);
    node->setType(kind);
    node->setFadeName(title);
    node->setExpandAble(expandable);
    return node;
}

// Keeps each level's groups in title order: the node goes before the first group whose title sorts
// after it, or is appended when none does. In the middle case it is spliced into a copy of the
// children, which then replaces the parent's list.
void InsertSorted(const OpNodePtr& parent, const OpNodePtr& node) {
    const int at = VKTimeMgr::GetDateInsertIndex(node->name(), parent->children());
    node->setParent(parent.get());
    if (at < 0) {
        parent->addChildObject(node);
        return;
    }
    std::vector<OpChild> children = parent->children();
    children.insert(children.begin() + at, node);
    parent->setSubNode(std::move(children));
}

// Any other kind gives 0, which every caller treats as a file without such a time and skips.
long long TimeOfKind(IFileNode* node, int kind) {
    switch (kind) {
        case OP_TREE_CREATION_DATE:
            return node->GetCreationTime();
        case OP_TREE_MODIFICATION_DATE:
            return node->GetModificationTime();
        case OP_TREE_ACCESS_DATE:
            return node->GetLastAccessTime();
        default:
            return 0;
    }
}

}  // namespace

// Made on first use and never destroyed.
VKTimeMgr& VKTimeMgr::share() {
    static VKTimeMgr* one = new VKTimeMgr();
    return *one;
}

VKTimeMgr::VKTimeMgr(VKUIScan* scan) : m_scan(scan) {}

VKUIScan& VKTimeMgr::Scan() const {
    return m_scan != nullptr ? *m_scan : VKUIScan::instance();
}

// The resume positions of one kind; null for any kind but creation, modification or access, which
// getIndex and setIndex then ignore.
std::map<int, size_t>* VKTimeMgr::PositionsOf(int kind) {
    switch (kind) {
        case OP_TREE_CREATION_DATE:
            return &m_createTimeMap;
        case OP_TREE_MODIFICATION_DATE:
            return &m_modifyTimeMap;
        case OP_TREE_ACCESS_DATE:
            return &m_accessTimeMap;
        default:
            return nullptr;
    }
}

// A month is keyed as year * 100 + month, e.g. July 2023 is 202307. A month never filed, or an
// unknown kind, starts at 0.
size_t VKTimeMgr::getIndex(int year, int month, int kind) const {
    const std::map<int, size_t>* map = const_cast<VKTimeMgr*>(this)->PositionsOf(kind);
    if (map == nullptr)
        return 0;
    auto it = map->find(year * 100 + month);
    return it != map->end() ? it->second : 0;
}

void VKTimeMgr::setIndex(size_t position, int year, int month, int kind) {
    if (std::map<int, size_t>* map = PositionsOf(kind))
        (*map)[year * 100 + month] = position;
}

void VKTimeMgr::initMap() {
    m_createTimeMap.clear();
    m_modifyTimeMap.clear();
    m_accessTimeMap.clear();
}

// Forgets the positions and the cached year and month groups, so the next refresh files every file
// again into new groups. It also marks both date trees for a new mark pass.
void VKTimeMgr::clear() {
    initMap();
    m_createYearTimeDic.clear();
    m_createMonthTimeDic.clear();
    m_modifyYearTimeDic.clear();
    m_modifyMonthTimeDic.clear();
    m_iCreateTimeTreeNeedRefresh = 1;
    m_iModifyTimeTeeeNeedRefresh = 1;
}

// The flag is ignored: entering or leaving a search both restart the date trees.
void VKTimeMgr::setSearch(bool) {
    clear();
}

// m_iKeyType must be set before the walk, because AddFileNode and the insert methods read it to
// pick the tree. For the access kind AddFileNode files nothing, so only the positions advance.
void VKTimeMgr::refreshTimeTree(const OpNodePtr& root, int kind) {
    m_iKeyType = kind;
    takeNewFiles(kind, [this, &root](IFileNode* node) { AddFileNode(node, root); });
}

// An unknown kind leaves the index empty, so nothing is handed over.
void VKTimeMgr::takeNewFiles(int kind, const std::function<void(IFileNode*)>& file) {
    VKDateIndex index;
    if (kind == OP_TREE_ACCESS_DATE)
        index = Scan().GetAccessTimeMap();
    else if (kind == OP_TREE_MODIFICATION_DATE)
        index = Scan().GetModifyTimeMap();
    else if (kind == OP_TREE_CREATION_DATE)
        index = Scan().GetCreateTimeMap();
    for (const auto& [year, months] : index) {
        for (const auto& [month, nodes] : months) {
            // Only the part past the stored position is new: with 120 files in a month and
            // position 100, files 100 to 119 are looked at.
            const size_t from = getIndex(year, month, kind);
            if (from >= nodes.size())
                continue;
            // Moved on before the files are handed over: a month is filed
            // once, whatever the callback does.
            setIndex(nodes.size(), year, month, kind);
            for (size_t i = from; i < nodes.size(); ++i) {
                IFileNode* node = nodes[i];
                // Hidden files, folders and files without this kind of time are skipped, but the
                // position already covers them, so they are not looked at again.
                if (node == nullptr || node->IsNodeShow() == 0 || node->IsDirectory() != 0 ||
                    TimeOfKind(node, kind) == 0)
                    continue;
                file(node);
            }
        }
    }
}

void VKTimeMgr::takeSearchHits(int kind, const VKSearchResult& search,
                               const std::function<void(IFileNode*)>& file) {
    const VKDateExtent* extent = kind == OP_TREE_CREATION_DATE       ? &search.createExtent
                                 : kind == OP_TREE_MODIFICATION_DATE ? &search.modifyExtent
                                                                     : nullptr;
    const std::map<int, size_t>* positions = PositionsOf(kind);
    // indexed is the sum, over all months of this kind, of the position where the search stopped
    // in each.
    size_t indexed = 0;
    if (extent != nullptr) {
        for (const auto& [year, months] : *extent) {
            for (const auto& [month, count] : months)
                indexed += count;
        }
    }
    // Each hit's month is worked out again (a time zone conversion): past
    // an eighth of the index, walking it is the cheaper way.
    if (extent == nullptr || !search.complete || positions == nullptr || !positions->empty() ||
        search.arrival.size() != search.hits.size() || search.hits.size() > indexed / 8) {
        // The walk is used when the kind has no extent (access dates), the search ended early, the
        // positions were not reset, the arrival list does not match the hits one for one, or the
        // hits pass an eighth of indexed. With 80,000 indexed, 10,000 hits take the hit path and
        // 10,001 walk.
        takeNewFiles(kind, file);
        return;
    }
    struct Hit {
        int month;  // year * 100 + month, as the index files it
        uint32_t arrival;
        IFileNode* node;
    };
    std::vector<Hit> hits;
    VKCPPPublic& helpers = VKCPPPublic::instance();
    // Filters as takeNewFiles does and keys each hit with the same year * 100 + month, so the sort
    // below gives the index's month order.
    for (size_t i = 0; i < search.hits.size(); ++i) {
        IFileNode* node = search.hits[i];
        if (node == nullptr || node->IsNodeShow() == 0 || node->IsDirectory() != 0)
            continue;
        const long long time = TimeOfKind(node, kind);
        if (time == 0)
            continue;
        int year = 0, month = 0;
        helpers.GetYearMonthByFileTime(&year, &month, U64ToFileTime(static_cast<uint64_t>(time)));
        hits.push_back({year * 100 + month, search.arrival[i], node});
    }
    // The walk's order: by year and month, then as the files arrived.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.month != b.month ? a.month < b.month : a.arrival < b.arrival;
    });
    // Each month's position moves to where the search stopped, so the next takeNewFiles starts
    // after the files handed over here. Months with a count of 0 keep position 0.
    for (const auto& [year, months] : *extent) {
        for (const auto& [month, count] : months) {
            if (count != 0)
                setIndex(count, year, month, kind);
        }
    }
    for (const Hit& hit : hits)
        file(hit.node);
}

// Files only into the creation or modification tree chosen by m_iKeyType. A time that converts to
// a year or month below 1 is dropped.
void VKTimeMgr::AddFileNode(IFileNode* node, const OpNodePtr& root) {
    if (m_iKeyType != OP_TREE_CREATION_DATE && m_iKeyType != OP_TREE_MODIFICATION_DATE)
        return;
    const bool modify = m_iKeyType == OP_TREE_MODIFICATION_DATE;
    const long long time = modify ? node->GetModificationTime() : node->GetCreationTime();
    int year = 0, month = 0;
    VKCPPPublic::instance().GetYearMonthByFileTime(&year, &month,
                                                   U64ToFileTime(static_cast<uint64_t>(time)));
    if (year < 1 || month < 1)
        return;
    std::map<int, OpNodePtr>& years = modify ? m_modifyYearTimeDic : m_createYearTimeDic;
    MonthDic& months = modify ? m_modifyMonthTimeDic : m_createMonthTimeDic;
    OpNodePtr monthNode;
    // A new year needs its month made as well. For a known year the month cache is looked up under
    // that year's node, so the same month in two years stays apart.
    auto y = years.find(year);
    if (y == years.end()) {
        monthNode = insertMonth(month, year, insertYear(year, root));
    } else {
        std::map<int, OpNodePtr>& inner = months[y->second.get()];
        auto m = inner.find(month);
        monthNode = m != inner.end() ? m->second : insertMonth(month, year, y->second);
    }
    monthNode->addChildObject(node);
}

OpNodePtr VKTimeMgr::insertYear(int year, const OpNodePtr& root) {
    // Years sort among the root's groups by their four-digit titles, and the new group is cached
    // for its tree so later files of that year reuse it.
    OpNodePtr node = MakeDateGroup(m_iKeyType, "%04d", year, 1);
    InsertSorted(root, node);
    if (m_iKeyType == OP_TREE_MODIFICATION_DATE)
        m_modifyYearTimeDic[year] = node;
    else if (m_iKeyType == OP_TREE_CREATION_DATE)
        m_createYearTimeDic[year] = node;
    return node;
}

OpNodePtr VKTimeMgr::insertMonth(int month, int year, const OpNodePtr& yearNode) {
    OpNodePtr node = MakeDateGroup(m_iKeyType, "%02d", month, 0);
    // Today's day and time in the group's month, normalised: the 31st of a
    // 30-day month becomes the 1st of the next (on a scan thread: no mktime,
    // see LocalMonthStamp).
    const int64_t stamp = static_cast<int64_t>(
        velmora::bridge::LocalMonthStamp(velmora::bridge::CurrentClock()->Now(), year, month));
    MonthDic* months = nullptr;
    // The year node's time is overwritten by each month added, so it carries the stamp of the last
    // month made under it.
    if (m_iKeyType == OP_TREE_MODIFICATION_DATE) {
        yearNode->setModifyTime(stamp);
        node->setModifyTime(stamp);
        months = &m_modifyMonthTimeDic;
    } else if (m_iKeyType == OP_TREE_CREATION_DATE) {
        yearNode->setCreateTime(stamp);
        node->setCreateTime(stamp);
        months = &m_createMonthTimeDic;
    }
    InsertSorted(yearNode, node);
    if (months != nullptr)
        (*months)[yearNode.get()][month] = node;
    return node;
}

// Only group children are compared; file leaves are passed over. Among "2019" and "2022", "2021"
// gets index 1; among "2019" alone it gets -1 and goes last.
int VKTimeMgr::GetDateInsertIndex(const std::string& title, const std::vector<OpChild>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const OpNodePtr* node = std::get_if<OpNodePtr>(&nodes[i]);
        if (node != nullptr && ::strcasecmp((*node)->name().c_str(), title.c_str()) > 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Marks the date trees other than the one the scan shows. A change in the path or type tree marks
// both; a change in the creation tree marks only the modification tree, and the reverse.
void VKTimeMgr::VKSetNeedRefreshTree() {
    switch (Scan().GetScanType()) {
        case OP_TREE_PATH:
        case OP_TREE_FILE_TYPE:
            m_iCreateTimeTreeNeedRefresh = 1;
            m_iModifyTimeTeeeNeedRefresh = 1;
            break;
        case OP_TREE_CREATION_DATE:
            m_iModifyTimeTeeeNeedRefresh = 1;
            break;
        case OP_TREE_MODIFICATION_DATE:
            m_iCreateTimeTreeNeedRefresh = 1;
            break;
        default:
            break;
    }
}

// Clears only the flag of the shown date tree. Any other view leaves both flags set.
void VKTimeMgr::VKResetNeedRefreshTree() {
    const int kind = Scan().GetScanType();
    if (kind == OP_TREE_CREATION_DATE)
        m_iCreateTimeTreeNeedRefresh = 0;
    else if (kind == OP_TREE_MODIFICATION_DATE)
        m_iModifyTimeTeeeNeedRefresh = 0;
}

// Any view other than the two date trees answers 1, so callers always refresh there.
int VKTimeMgr::VKGetNeedRefreshTree() {
    const int kind = Scan().GetScanType();
    if (kind == OP_TREE_CREATION_DATE)
        return m_iCreateTimeTreeNeedRefresh;
    if (kind == OP_TREE_MODIFICATION_DATE)
        return m_iModifyTimeTeeeNeedRefresh;
    return 1;
}
