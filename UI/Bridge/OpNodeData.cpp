/*
 * Wraps either an engine file node or a group with no file node into a tree for the results
 * browser. Children are held as a variant of shared OpNodeData pointers or raw IFileNode leaves. A
 * node with no file node is a "fade" node, unless its type is OP_TREE_PATH. Getters forward to the
 * file node when there is one, and otherwise give blanks or the node's own fields. Check marks
 * live in the engine for file nodes and in m_state for groups. setNodeState pushes a mark down
 * through children and back up through group parents. Of the methods here, only setSubNode sets
 * the raw m_parent back pointers.
 */
#include "OpNodeData.h"

#include <algorithm>

#include "BridgeServices.h"
#include "VKUIPublic.h"

namespace {

// Reads the installed clock service, so a test can install a fixed clock.
int64_t Now() {
    return static_cast<int64_t>(velmora::bridge::CurrentClock()->Now());
}

// A name as the browser shows it: "Unknown" for none, or for bytes that
// are not UTF-8.
std::string ShownName(const char* name) {
    if (!IsValidUtf8(name))
        return "Unknown";
    return name;
}

// A tick count of 0 means no time is known and gives empty text rather than a formatted date.
std::string TimeText(long long ticks) {
    if (ticks == 0)
        return {};
    return VKUIPublic::FormatFileTimeToString(U64ToFileTime(static_cast<uint64_t>(ticks)));
}

}  // namespace

// Members initialise in declaration order, so m_modifyTime copies m_createTime only if
// m_createTime is declared first. Both then hold the same Now() reading.
OpNodeData::OpNodeData(const TreeNodeData& data)
    : m_isFileSystem(data.isFileSystem),
      m_ptFileNode(data.node),
      m_createTime(Now()),
      m_modifyTime(m_createTime) {}

OpNodePtr OpNodeData::initWithFileNode(IFileNode* node) {
    TreeNodeData data;
    data.node = node;
    return std::make_shared<OpNodeData>(data);
}

OpNodePtr OpNodeData::initWithNodeData(const TreeNodeData& data) {
    return std::make_shared<OpNodeData>(data);
}

OpNodePtr OpNodeData::makeGroup(int kind, const std::string& title) {
    // An empty TreeNodeData means no file node, so the group is a fade node unless `kind` is
    // OP_TREE_PATH.
    OpNodePtr group = std::make_shared<OpNodeData>(TreeNodeData{});
    group->setType(kind);
    group->setFadeName(title);
    return group;
}

// Replaces all children. Only non-null OpNodePtr children get their parent set; raw IFileNode
// leaves have no back pointer here.
void OpNodeData::setSubNode(std::vector<OpChild> children) {
    m_children = std::move(children);
    for (OpChild& child : m_children) {
        if (auto* node = std::get_if<OpNodePtr>(&child); node != nullptr && *node)
            (*node)->setParent(this);
    }
}

void OpNodeData::addChildObject(OpChild child) {
    m_children.push_back(std::move(child));
}

void OpNodeData::insertChildObject(size_t index, OpChild child) {
    // An index past the end is clamped, so the child is appended.
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

int OpNodeData::isFadeNode() const {
    // An OP_TREE_PATH node is never a fade node, even with no file node. It then answers most
    // getters with blanks, as the null checks below show.
    return m_type != OP_TREE_PATH && m_ptFileNode == nullptr ? 1 : 0;
}

int OpNodeData::isDirect() const {
    if (isFadeNode())
        return 1;
    return m_ptFileNode != nullptr ? m_ptFileNode->IsDirectory() : 0;
}

uint64_t OpNodeData::size() const {
    // Gives 0 for groups, directories, and nodes without a file node.
    if (isDirect() || m_ptFileNode == nullptr)
        return 0;
    return static_cast<uint64_t>(m_ptFileNode->GetFileSize());
}

std::string OpNodeData::name() const {
    if (m_ptFileNode != nullptr)
        return ShownName(m_ptFileNode->GetFileName());
    if (isFadeNode())
        return m_fadeName.empty() ? "Unknown" : ShownName(m_fadeName.c_str());
    return {};
}

std::string OpNodeData::path() const {
    if (isFadeNode())
        return {};
    return VKUIPublic::GetPathByFileNode(m_ptFileNode);
}

std::string OpNodeData::createTime() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return {};
    return TimeText(m_ptFileNode->GetCreationTime());
}

std::string OpNodeData::modifyTime() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return {};
    return TimeText(m_ptFileNode->GetModificationTime());
}

std::string OpNodeData::lastAccessTime() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return {};
    return TimeText(m_ptFileNode->GetLastAccessTime());
}

uint64_t OpNodeData::createTimeValue() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return 0;
    return static_cast<uint64_t>(m_ptFileNode->GetCreationTime());
}

uint64_t OpNodeData::modifyTimeValue() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return 0;
    return static_cast<uint64_t>(m_ptFileNode->GetModificationTime());
}

int OpNodeData::state() const {
    // Groups and node-less path nodes report their own m_state. File nodes report the engine's
    // mark.
    if (isFadeNode() || m_ptFileNode == nullptr)
        return m_state;
    return m_ptFileNode->GetCheckedStatus();
}

int OpNodeData::ChildState(const OpChild& child) {
    if (const auto* node = std::get_if<OpNodePtr>(&child))
        return *node ? (*node)->state() : 0;
    return fileNodeState(std::get<IFileNode*>(child));
}

void OpNodeData::setNodeState(int state) {
    if (isFadeNode() || m_ptFileNode == nullptr)
        m_state = state;
    else
        // The engine carries the mark through its own tree.
        m_ptFileNode->SetCheck(static_cast<_tagCheckedStatus>(state));
    // The order is: own mark first, then up through group parents, then down through the children.
    // Going up only when the parent is a group leaves engine parents to the engine.
    if (m_parent != nullptr && m_parent->isFadeNode())
        setParentNodeState(state);
    SetChildrenNodeState(state);
}

// A partly ticked node makes every group above it partly ticked; otherwise
// each group above works its mark out again from all its children.
void OpNodeData::setParentNodeState(int state) {
    OpNodeData* node = this;
    while (true) {
        // This also writes m_state on the starting node, even when that node is a file node.
        node->m_state = state;
        OpNodeData* parent = node->m_parent;
        if (parent == nullptr || !parent->isFadeNode())
            return;
        // A partly ticked mark is passed up unchanged. For any other mark, the parent's mark is
        // worked out from the sum of its children's marks. For example, with three children, a sum
        // of 0 gives unchecked, 6 gives checked, and anything between gives partly.
        if (state != CHECK_PARTLY) {
            int sum = 0;
            for (const OpChild& child : parent->m_children)
                sum += ChildState(child);
            if (sum == 0)
                state = CHECK_UNCHECKED;
            else if (sum == 2 * static_cast<int>(parent->m_children.size()))
                state = CHECK_CHECKED;
            else
                state = CHECK_PARTLY;
        }
        node = parent;
    }
}

void OpNodeData::SetChildrenNodeState(int state) {
    // The descent stops at a real file node. Its mark is repeated into the engine only when its
    // parent is a group, and the nodes below it are not visited here.
    if (m_ptFileNode != nullptr && !isFadeNode()) {
        if (m_parent != nullptr && m_parent->isFadeNode())
            m_ptFileNode->SetCheck(static_cast<_tagCheckedStatus>(state));
        return;
    }
    m_state = state;
    // A partly ticked group leaves what is below it as it is.
    if (state == CHECK_PARTLY)
        return;
    // Group children recurse. Raw leaves get the mark directly. A null pointer of either kind is
    // skipped.
    for (OpChild& child : m_children) {
        if (auto* node = std::get_if<OpNodePtr>(&child)) {
            if (*node)
                (*node)->SetChildrenNodeState(state);
        } else if (IFileNode* leaf = std::get<IFileNode*>(child)) {
            leaf->SetCheck(static_cast<_tagCheckedStatus>(state));
        }
    }
}

int OpNodeData::IsShow() const {
    // Groups are always shown. A file node is shown only when the engine says so, and a node-less
    // path node is not shown.
    if (isFadeNode())
        return 1;
    return m_ptFileNode != nullptr && m_ptFileNode->IsNodeShow() != 0 ? 1 : 0;
}

void OpNodeData::SetShow(int show) {
    if (!isFadeNode() && m_ptFileNode != nullptr)
        m_ptFileNode->ShowNode(show);
}

int OpNodeData::isHasFolderChildren() const {
    // Groups answer with their stored flag. A file node scans only its immediate children and
    // stops at the first directory.
    if (isFadeNode())
        return m_isExpandAble;
    if (m_ptFileNode == nullptr)
        return 0;
    for (IFileNode* child = m_ptFileNode->GetFirstChild(); child != nullptr;
         child = child->GetNextNode()) {
        if (child->IsDirectory())
            return 1;
    }
    return 0;
}

int OpNodeData::nodeType() const {
    if (!isFadeNode())
        return m_isFileSystem != 0 ? OP_ICON_FILE_SYSTEM : OP_ICON_FILE;
    switch (m_type) {
        case OP_TREE_FILE_TYPE:
            // A file-type group's title is read as a category name. Unknown names get the generic
            // icon.
            switch (VKCPPPublic::instance().StringToFilterType(m_fadeName.c_str())) {
                case CATEGORY_DOCUMENT:
                    return OP_ICON_DOCUMENT;
                case CATEGORY_PICTURE:
                    return OP_ICON_PICTURE;
                case CATEGORY_MOVIE:
                    return OP_ICON_MOVIE;
                case CATEGORY_MUSIC:
                    return OP_ICON_MUSIC;
                case CATEGORY_ARCHIVE:
                    return OP_ICON_ARCHIVE;
                case CATEGORY_EMAIL:
                    return OP_ICON_EMAIL;
                default:
                    return OP_ICON_OTHER;
            }
        case OP_TREE_CREATION_DATE:
        case OP_TREE_MODIFICATION_DATE:
            // The same date type gives the root icon for a top-level node and the group icon for
            // any node below it.
            return m_parent != nullptr ? OP_ICON_DATE_GROUP : OP_ICON_DATE_ROOT;
        default:
            return OP_ICON_GROUP;
    }
}

int OpNodeData::isDeleted() const {
    if (isFadeNode() || m_ptFileNode == nullptr)
        return 0;
    return m_ptFileNode->IsDeleted();
}

void OpNodeData::free() {
    // Without recursion: a path tree can be deeper than the stack allows.
    std::vector<OpNodePtr> pending;
    // Children are moved into a stack before clearing. No destructor then releases a long chain,
    // because each node dies with an empty child list when its `node` copy goes out of scope.
    for (OpChild& child : m_children) {
        if (auto* node = std::get_if<OpNodePtr>(&child); node != nullptr && *node)
            pending.push_back(std::move(*node));
    }
    m_children.clear();
    while (!pending.empty()) {
        OpNodePtr node = std::move(pending.back());
        pending.pop_back();
        for (OpChild& child : node->m_children) {
            if (auto* sub = std::get_if<OpNodePtr>(&child); sub != nullptr && *sub)
                pending.push_back(std::move(*sub));
        }
        node->m_children.clear();
        // A node still held elsewhere no longer points at a parent that may be freed.
        node->m_parent = nullptr;
    }
}

int OpNodeData::isFileNodeDirect(IFileNode* node) {
    return node != nullptr ? node->IsDirectory() : 0;
}

int OpNodeData::isFileNodeDeleted(IFileNode* node) {
    return node != nullptr ? node->IsDeleted() : 0;
}

int OpNodeData::fileNodeState(IFileNode* node) {
    return node != nullptr ? node->GetCheckedStatus() : 0;
}

void OpNodeData::setFileNode(IFileNode* node, int state) {
    // Null nodes and marks outside unchecked to checked are ignored rather than passed to the
    // engine.
    if (node == nullptr || state < CHECK_UNCHECKED || state > CHECK_CHECKED)
        return;
    node->SetCheck(static_cast<_tagCheckedStatus>(state));
}

std::string OpNodeData::fileNodeName(IFileNode* node) {
    // Unlike name(), a missing name gives empty text rather than "Unknown", and it is not checked
    // for UTF-8.
    if (node == nullptr || node->GetFileName() == nullptr)
        return {};
    return node->GetFileName();
}
