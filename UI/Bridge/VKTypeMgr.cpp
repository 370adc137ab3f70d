/*
 * Builds the file-type tree. At construction a plist read from disk gives six categories their
 * extensions; these are inverted into an extension-to-category map, and the seven category groups
 * are made. refreshTypeTree walks the scan's per-category index from a resume position per
 * category, skips hidden nodes and any node already in the FiledSet, and files each remaining
 * node. A node goes under its extension's group, made on first use beneath its category, or
 * directly under the other group. setSearch empties the tree and the bookkeeping so
 * refreshTypeTreeAfterSearch can file a finished search's hits in place of the walk;
 * refreshTypeTreeState recomputes the groups' check marks from their leaves when flagged.
 */
#include "VKTypeMgr.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>

#include "IRecoveryFilter.h"
#include "VKUIPublic.h"
#include "VKUIScan.h"
#include "platform/PlistMemory.h"

namespace {

// Six listed categories plus 64, which the table never holds: unlisted extensions and the fallback
// of CategoryOf go there.
constexpr unsigned kCategories[] = {1, 2, 4, 8, 16, 32, 64};
constexpr unsigned kOther = 64;

// The table is a few kilobytes; anything far larger is not ours.
constexpr std::streamsize kMaxTableBytes = 4 << 20;

// The category table: bit -> its extensions, for the keys the list has.
// `read` tells whether the list could be read as a table at all.
std::map<int, std::vector<std::string>> ReadTable(const std::string& path, bool* read) {
    std::map<int, std::vector<std::string>> table;
    *read = false;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable file yields no bytes and ends here too. A file over 4 MiB (4 << 20)
    // is refused without parsing.
    if (bytes.empty() || static_cast<std::streamsize>(bytes.size()) > kMaxTableBytes)
        return table;
    plist_t root = velmora::platform::PlistFromMemory(bytes.data(), bytes.size());
    // The deleter frees the parsed tree on every return; unique_ptr does not call it for a null
    // root.
    std::unique_ptr<void, void (*)(plist_t)> owned(root, plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return table;
    *read = true;
    // Keys are the decimal bits "1" to "32". A key that is missing or not an array is skipped. An
    // array key gets an entry even when it yields no extensions, so getTypeString answers an empty
    // string for it rather than none.
    for (int i = 0; i < 6; ++i) {
        plist_t list = plist_dict_get_item(root, std::to_string(1 << i).c_str());
        if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY)
            continue;
        std::vector<std::string>& exts = table[1 << i];
        for (uint32_t n = 0; n < plist_array_get_size(list); ++n) {
            plist_t item = plist_array_get_item(list, n);
            if (plist_get_node_type(item) != PLIST_STRING)
                continue;
            char* text = nullptr;
            plist_get_string_val(item, &text);
            if (text != nullptr && *text != '\0')
                exts.push_back(text);
            // plist_get_string_val hands over an allocated copy, freed here whether or not it was
            // kept.
            std::free(text);
        }
    }
    return table;
}

OpNodePtr MakeGroup(const std::string& title) {
    OpNodePtr node = OpNodeData::initWithNodeData(TreeNodeData{1, 0, 0, nullptr});
    node->setType(OP_TREE_FILE_TYPE);
    node->setFadeName(title);
    node->setExpandAble(1);
    return node;
}

}  // namespace

VKTypeMgr& VKTypeMgr::share() {
    static VKTypeMgr* one = new VKTypeMgr();
    return *one;
}

VKTypeMgr::VKTypeMgr(const std::string& tablePath, VKUIScan* scan) : m_scan(scan) {
    m_tablePath = tablePath.empty() ? DefaultFileTypeListsPath() : tablePath;
    // A table that could not be read leaves m_typeDict empty, so every file goes to the other
    // group. The groups and positions are made either way.
    m_dic = ReadTable(m_tablePath, &m_tableRead);
    // A later category wins for an extension listed twice.
    for (int i = 0; i < 6; ++i) {
        auto it = m_dic.find(1 << i);
        if (it == m_dic.end())
            continue;
        for (const std::string& ext : it->second)
            m_typeDict[ext] = static_cast<unsigned>(1 << i);
    }
    initRootNode();
    initTypeMap();
}

void VKTypeMgr::initRootNode() {
    m_rootNode.clear();
    for (unsigned bit : kCategories)
        createRootNode(bit);
}

void VKTypeMgr::createRootNode(unsigned bit) {
    m_rootNode[bit] = MakeGroup(VKCPPPublic::instance().FilterTypeToString(bit));
}

VKUIScan& VKTypeMgr::Scan() const {
    return m_scan != nullptr ? *m_scan : VKUIScan::instance();
}

std::optional<std::string> VKTypeMgr::getTypeString(int bit) const {
    auto it = m_dic.find(bit);
    if (it == m_dic.end())
        return std::nullopt;
    std::string joined;
    for (const std::string& ext : it->second)
        joined += (joined.empty() ? "" : ";") + ext;
    return joined;
}

// The groups are named when they are handed out: the manager is made before
// the windows give the bridge their language, and named once it would show
// the categories by their keys.
std::vector<OpNodePtr> VKTypeMgr::getRootNode() const {
    std::vector<OpNodePtr> out;
    for (unsigned bit : kCategories) {
        // at() finds every bit, because initRootNode fills all seven groups and nothing else
        // removes them.
        const OpNodePtr& root = m_rootNode.at(bit);
        root->setFadeName(VKCPPPublic::instance().FilterTypeToString(bit));
        out.push_back(root);
    }
    return out;
}

unsigned VKTypeMgr::CategoryOf(const std::string& ext) const {
    auto it = m_typeDict.find(ext);
    return it != m_typeDict.end() ? it->second : kOther;
}

void VKTypeMgr::initTypeMap() {
    m_typeIndexMap.clear();
    for (unsigned bit : kCategories)
        m_typeIndexMap[bit] = 0;
}

bool VKTypeMgr::FiledSet::insert(IFileNode* node) {
    // Grows before the table would be more than half full, so a free slot always ends the probe;
    // the first insert grows the empty table to 64 slots. Sizes stay powers of two, so the mask
    // picks the slot. The pointer is mixed with a 64-bit finalizer step so nearby addresses
    // spread, then probed linearly.
    if ((count_ + 1) * 2 > slots_.size())
        grow();
    const size_t mask = slots_.size() - 1;
    uint64_t hash = reinterpret_cast<uintptr_t>(node);
    hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDULL;
    size_t at = static_cast<size_t>(hash ^ (hash >> 33)) & mask;
    for (; slots_[at] != nullptr; at = (at + 1) & mask) {
        if (slots_[at] == node)
            return false;
    }
    slots_[at] = node;
    ++count_;
    return true;
}

void VKTypeMgr::FiledSet::grow() {
    // The new table is at least twice the old, so reinserting the old entries, which filled at
    // most half of it, never grows again.
    std::vector<IFileNode*> old(std::max<size_t>(64, slots_.size() * 2), nullptr);
    old.swap(slots_);
    count_ = 0;
    for (IFileNode* node : old) {
        if (node != nullptr)
            insert(node);
    }
}

void VKTypeMgr::FiledSet::clear() {
    // Swapping with an empty vector releases the table's memory.
    std::vector<IFileNode*>().swap(slots_);
    count_ = 0;
}

void VKTypeMgr::fileNode(IFileNode* node) {
    const std::string ext = VKUIScan::GetNodeExt(node);
    // Known extensions go under their own group, made the first time it is needed. Any other
    // extension lands directly in the other group, with no extension group.
    if (m_typeDict.count(ext) != 0) {
        auto sub = m_subNodeDict.find(ext);
        OpNodePtr group = sub != m_subNodeDict.end() ? sub->second : insertSubNodeToTree(ext);
        group->addChildObject(node);
    } else {
        m_rootNode[kOther]->addChildObject(node);
    }
}

void VKTypeMgr::refreshTypeTree() {
    const VKTypeIndex index = Scan().GetTypeMap();
    for (const auto& [category, nodes] : index) {
        // The reference creates a zero position for a category not seen before and writes progress
        // back as the loop goes.
        size_t& resume = m_typeIndexMap[category];
        // The last element looked at is looked at again next time; the set
        // of filed nodes keeps it from being filed twice.
        for (size_t i = resume; i < nodes.size(); ++i) {
            resume = i;
            IFileNode* node = nodes[i];
            if (node->IsNodeShow() == 0 || !m_insertFileNodeMap.insert(node))
                continue;
            fileNode(node);
        }
    }
}

void VKTypeMgr::refreshTypeTreeAfterSearch(const VKSearchResult& search) {
    // Emptied means the state setSearch leaves: no node filed and every position at 0.
    bool emptied = m_insertFileNodeMap.size() == 0;
    for (const auto& [category, resume] : m_typeIndexMap)
        emptied = emptied && resume == 0;
    if (!search.complete || !emptied) {
        refreshTypeTree();
        return;
    }
    // The hits come in the index's order, as the walk would meet them.
    for (IFileNode* node : search.hits) {
        if (node->IsNodeShow() == 0 || !m_insertFileNodeMap.insert(node))
            continue;
        fileNode(node);
    }
    // Each position is set one before the extent, matching refreshTypeTree, which leaves a
    // position on the last element it looked at. An extent of 500 resumes at 499, which is looked
    // at again as the walk's last element would be.
    for (const auto& [category, extent] : search.typeExtent) {
        if (extent != 0)
            m_typeIndexMap[category] = extent - 1;
    }
}

OpNodePtr VKTypeMgr::insertSubNodeToTree(const std::string& ext) {
    // Extension groups are appended, not sorted, in the order their first file arrives.
    OpNodePtr node = MakeGroup(ext);
    const OpNodePtr& parent = m_rootNode[CategoryOf(ext)];
    node->setParent(parent.get());
    parent->addChildObject(node);
    m_subNodeDict[ext] = node;
    return node;
}

void VKTypeMgr::setNodeState(OpNodeData* node) {
    if (node == nullptr)
        return;
    // Only direct file leaves count here; child groups get their own marks through the recursion.
    // With 3 leaves and 2 ticked the mark is CHECK_PARTLY; with none ticked it is CHECK_UNCHECKED.
    size_t leaves = 0, checked = 0;
    for (const OpChild& child : node->children()) {
        if (IFileNode* const* leaf = std::get_if<IFileNode*>(&child)) {
            ++leaves;
            checked += (*leaf)->GetCheckedStatus() == CHECK_CHECKED ? 1 : 0;
        } else if (const OpNodePtr* group = std::get_if<OpNodePtr>(&child); group && *group) {
            // A category's files lie in its extensions' groups: each takes
            // its files' marks and hands them up to the category.
            setNodeState(group->get());
        }
    }
    // No file of its own: a mark worked out from nothing would be pushed
    // down and untick every file of the category.
    if (leaves == 0)
        return;
    const int state = leaves != 0 && checked == leaves ? CHECK_CHECKED
                      : checked != 0                   ? CHECK_PARTLY
                                                       : CHECK_UNCHECKED;
    node->setNodeState(state);
}

void VKTypeMgr::refreshTypeTreeState() {
    if (m_iNeedRefreshTree == 0)
        return;
    // The flag is cleared before the pass. The other group holds files directly. The six
    // categories hold extension groups, and each of those gets its own mark, while the category
    // groups' own marks are left as they are.
    m_iNeedRefreshTree = 0;
    for (const auto& [bit, root] : m_rootNode) {
        if (bit == kOther) {
            if (!root->children().empty())
                setNodeState(root);
            continue;
        }
        for (const OpChild& child : root->children()) {
            if (const OpNodePtr* sub = std::get_if<OpNodePtr>(&child))
                setNodeState(*sub);
        }
    }
}

bool VKTypeMgr::isOtherNode(const OpNodeData* node) const {
    // Compares by address with the category 64 group.
    return node != nullptr && node == m_rootNode.at(kOther).get();
}

void VKTypeMgr::clearData() {
    // Extension groups are emptied and erased from the extension lookup under their names, so a
    // later file of that extension makes a fresh group. The filed set and positions are left for
    // setSearch to reset.
    for (const auto& [bit, root] : m_rootNode) {
        for (const OpChild& child : root->children()) {
            if (const OpNodePtr* sub = std::get_if<OpNodePtr>(&child)) {
                m_subNodeDict.erase((*sub)->name());
                (*sub)->setSubNode({});
            }
        }
        root->setSubNode({});
        // Without children the mark stays on the group alone.
        root->setNodeState(CHECK_UNCHECKED);
    }
    m_iNeedRefreshTree = 1;
}

void VKTypeMgr::clear() {
    // Unlike clearData, this leaves the groups' marks and the refresh flag as they are.
    m_subNodeDict.clear();
    for (const auto& [bit, root] : m_rootNode)
        root->setSubNode({});
    m_bSearch = false;
    m_insertFileNodeMap.clear();
    initTypeMap();
}

void VKTypeMgr::setSearch(bool search) {
    // Resets the filed set and positions around clearData, giving the emptied state that
    // refreshTypeTreeAfterSearch checks for.
    m_insertFileNodeMap.clear();
    clearData();
    initTypeMap();
    m_bSearch = search;
}
