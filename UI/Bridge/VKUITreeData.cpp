/*
 * Builds the browser's four trees (path, file type, creation date, modification date) as wrapper
 * nodes over the scan's file nodes, and answers the browser's questions about them. The file nodes
 * come from an ITreeIndexSource; when none is installed, or a null one is, a source that reports
 * nothing takes its place, so Source() never returns null. In the path tree, wrappers_ maps each
 * file node to its one wrapper; folders whose parent has no wrapper yet wait in waiting_ for a
 * later pass. New wrappers are gathered in a scratch list and then hung under their parent or
 * among the roots. The date trees get year and month groups through AddFileNode, which the source
 * calls while it refreshes; a search runs on its own thread, rebuilds every tree from the hits
 * under mutex_ and tells the main thread.
 */
#include "VKUITreeData.h"

#include <strings.h>

#include <cstdio>
#include <unordered_set>

#include "BridgeServices.h"
#include "VKUIPublic.h"

namespace {

// The trees of a program that has no scan source yet: nothing to show.
class NullTreeIndexSource final : public ITreeIndexSource {
public:
    std::vector<IFileNode*> GetFileSystemNode() override { return {}; }
    std::vector<IFileNode*> VKGetNewPathNode() override { return {}; }
    std::vector<IFileNode*> VKGetAllPathNode() override { return {}; }
    int FindRemoveData(IFileNode*) override { return 0; }
    void SetOpTreeFinished(int) override {}
    // Reports the path tree as the kind shown; with no roots, GetScanTreeNodeData still wraps
    // nothing.
    int GetScanType() override { return OP_TREE_PATH; }
    void DoSearch(std::vector<IFileNode*>& hits) override { hits.clear(); }
    // Only the searching flag is kept, so DoSearchWithString and StopSearch can still refuse a
    // second search or end one.
    int IsSearching() override { return searching_; }
    void SetSearching(int searching) override { searching_ = searching; }
    void SetSearchKey(const std::string&) override {}
    std::string GetSearchKey() override { return {}; }
    void SetNeedUIUpdate(int) override {}
    TypeIndexMap GetTypeMap() override { return {}; }
    DateIndexMap GetCreateTimeMap() override { return {}; }
    DateIndexMap GetModifyTimeMap() override { return {}; }
    void UnselectAllNodes() override {}
    std::vector<OpNodePtr> TypeRootNodes() override { return {}; }
    void RefreshTypeTree() override {}
    void TypeSetSearch(int) override {}
    void TypeSetNeedRefreshTree() override {}
    int TypeIsOtherNode(const OpNodeData*) override { return 0; }
    void TypeSetNodeState(OpNodeData*) override {}
    void RefreshTypeTreeState() override {}
    void RefreshTimeTree(OpNodeData*, int,
                         const std::function<void(IFileNode*, OpNodeData*)>&) override {}
    void TimeSetSearch(int) override {}
    void TimeSetNeedRefreshTree() override {}
    // Always asks for a refresh, so RefreshTimeTreeState with onlyWhenMarked 1 never returns early
    // on this source.
    int TimeGetNeedRefreshTree() override { return 1; }
    void TimeResetNeedRefreshTree() override {}

private:
    std::atomic<int> searching_{0};
};

// Formats one number into a 32-byte buffer, which snprintf truncates to fit. For example ("%04d",
// 987) gives "0987" and ("%02d", 3) gives "03"; year and month groups are created and found by
// these titles.
std::string Title(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The wrapper inside a child entry, or null for any other kind of entry, such as a file node that
// was added directly to a month group.
OpNodeData* ChildNode(const OpChild& child) {
    const auto* node = std::get_if<OpNodePtr>(&child);
    return node != nullptr ? node->get() : nullptr;
}

// Only group nodes, which have no file node, can match, and they match by their fadeName. Returns
// the first matching index, or -1 when there is none.
int FindTitled(const std::vector<OpChild>& children, const std::string& title) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (OpNodeData* node = ChildNode(children[i]);
            node != nullptr && node->fileNode() == nullptr && node->fadeName() == title)
            return static_cast<int>(i);
    }
    return -1;
}

// Puts the child before the first sibling whose name sorts after it, ignoring case, or at the end.
// For example, inserting "2021" among "2019" and "2022" gives index 1.
void InsertSorted(OpNodeData* parent, const OpNodePtr& child) {
    const int at = VKUITreeData::GetDateInsertIndex(child->name(), parent->children());
    if (at < 0)
        parent->addChildObject(child);
    else
        parent->insertChildObject(static_cast<size_t>(at), child);
}

void FreeAll(std::vector<OpNodePtr>& array) {
    // Letting go of a deep path tree node by node would recurse once per
    // level; free() takes it apart without recursion.
    for (OpNodePtr& node : array) {
        if (node)
            node->free();
    }
    // Dropping the shared pointers is done only after free() has taken each tree apart.
    array.clear();
}

// Allocated once and never deleted, so it still works for code that runs during static
// destruction.
std::mutex& ProgramMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<ITreeIndexSource>& ProgramSource() {
    static auto* source = new std::shared_ptr<ITreeIndexSource>;
    return *source;
}

}  // namespace

// The program's trees live as long as the process (reachable, so that
// leak checks see them).
VKUITreeData& VKUITreeData::instance() {
    // The lambda runs only once. It takes ProgramMutex so that an InstallSource running at the
    // same time cannot write ProgramSource while it is being copied into the constructor.
    static VKUITreeData* trees = [] {
        std::lock_guard<std::mutex> hold(ProgramMutex());
        return new VKUITreeData(ProgramSource());
    }();
    return *trees;
}

// ProgramSource is set first, so a first call to instance() made here is already built with the
// new source.
void VKUITreeData::InstallSource(std::shared_ptr<ITreeIndexSource> source) {
    {
        std::lock_guard<std::mutex> hold(ProgramMutex());
        ProgramSource() = source;
    }
    VKUITreeData& trees = instance();
    // Lets a running search finish on the old source before the swap; the search thread holds its
    // own copy of the old source.
    trees.WaitSearch();
    std::lock_guard<std::mutex> hold(trees.sourceMutex_);
    // A null source becomes a NullTreeIndexSource, which keeps source_ non-null for every caller.
    trees.source_ = source ? std::move(source) : std::make_shared<NullTreeIndexSource>();
}

VKUITreeData::VKUITreeData(std::shared_ptr<ITreeIndexSource> source)
    : source_(source ? std::move(source) : std::make_shared<NullTreeIndexSource>()) {}

// The search thread uses this object, so it is joined before the trees are freed.
VKUITreeData::~VKUITreeData() {
    WaitSearch();
    std::lock_guard<std::mutex> hold(mutex_);
    ResetLocked();
}

// Returns a copy, so the caller keeps the source alive even when InstallSource replaces it
// meanwhile.
std::shared_ptr<ITreeIndexSource> VKUITreeData::Source() {
    std::lock_guard<std::mutex> hold(sourceMutex_);
    return source_;
}

// Copies the root pointers under mutex_; the nodes themselves are shared, not copied. The
// access-date kind has no array here and gets an empty list.
std::vector<OpNodePtr> VKUITreeData::Snapshot(int kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    switch (kind) {
        case OP_TREE_PATH:
            return *path_;
        case OP_TREE_FILE_TYPE:
            return *type_;
        case OP_TREE_CREATION_DATE:
            return *created_;
        case OP_TREE_MODIFICATION_DATE:
            return *modified_;
        default:
            return {};
    }
}

// Points each tree at a caller's vector, or back at the object's own storage when given null. The
// roots it held are appended to the new vector and the old one is emptied. For example, 3 path
// roots and a caller vector holding 1 leave the caller with 4. The caller's vectors must outlive
// their use.
void VKUITreeData::UseArrays(std::vector<OpNodePtr>* path, std::vector<OpNodePtr>* type,
                             std::vector<OpNodePtr>* created, std::vector<OpNodePtr>* modified) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto use = [](std::vector<OpNodePtr>*& current, std::vector<OpNodePtr>* next,
                        std::vector<OpNodePtr>& own) {
        if (next == nullptr)
            next = &own;
        // Handing over the vector already in use would append it to itself and then clear it.
        if (next == current)
            return;
        next->insert(next->end(), current->begin(), current->end());
        current->clear();
        current = next;
    };
    use(path_, path, own_.path);
    use(type_, type, own_.type);
    use(created_, created, own_.created);
    use(modified_, modified, own_.modified);
}

// The number of folders still waiting for their parent's wrapper.
size_t VKUITreeData::WaitingCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_.size();
}

void VKUITreeData::VKResetTreeNodeData() {
    std::lock_guard<std::mutex> hold(mutex_);
    ResetLocked();
}

// The caller holds mutex_. Clearing wrappers_ lets the next build wrap every node again, and no
// raw pointer into the freed nodes is left behind.
void VKUITreeData::ResetLocked() {
    FreeAll(*path_);
    // The type groups belong to the type index, which keeps them across
    // refreshes: only the array lets go of them.
    type_->clear();
    FreeAll(*created_);
    FreeAll(*modified_);
    waiting_.clear();
    wrappers_.clear();
}

// force is handed on to the path build; the result is always 1.
int VKUITreeData::VKGetTreeNodeData(int force) {
    std::lock_guard<std::mutex> hold(mutex_);
    RebuildLocked(force);
    return 1;
}

// The type and date trees are refreshed before the path tree gains its new folders.
void VKUITreeData::RebuildLocked(int force) {
    AddTypeNodeToArr();
    AddDateNodeToArray((*created_), OP_TREE_CREATION_DATE);
    AddDateNodeToArray((*modified_), OP_TREE_MODIFICATION_DATE);
    VKGetTreeNodeDataPath(force);
}

void VKUITreeData::AddTypeNodeToArr(bool afterSearch) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    if (afterSearch)
        source->RefreshTypeTreeAfterSearch();
    else
        source->RefreshTypeTree();
    // Taken from the source only while the array is empty; after that the array keeps the groups
    // it got, and only the refresh call reaches the source.
    if (type_->empty())
        (*type_) = source->TypeRootNodes();
}

void VKUITreeData::AddDateNodeToArray(std::vector<OpNodePtr>& array, int kind, bool afterSearch) {
    // The root group is made on the first call and titled from the text catalog by its key; a kind
    // with no key gets an empty title. After this the array is never empty, so front() is valid.
    if (array.empty()) {
        const char* key = kind == OP_TREE_CREATION_DATE       ? "CREATE_TIME_ROOT_NAME"
                          : kind == OP_TREE_MODIFICATION_DATE ? "MODIFY_TIME_ROOT_NAME"
                          : kind == OP_TREE_ACCESS_DATE       ? "LAST_ACCESS_TIME_ROOT_NAME"
                                                              : "";
        const std::string title =
            *key != '\0' ? velmora::bridge::CurrentTextCatalog()->Text(key, key) : std::string();
        OpNodePtr root = OpNodeData::makeGroup(kind, title);
        root->setExpandAble(1);
        array.push_back(root);
    }
    // The source walks its files and hands each one, together with this tree's root, to
    // AddFileNode.
    const auto file = [this](IFileNode* node, OpNodeData* root) { AddFileNode(node, root); };
    if (afterSearch)
        Source()->RefreshTimeTreeAfterSearch(array.front().get(), kind, file);
    else
        Source()->RefreshTimeTree(array.front().get(), kind, file);
}

// One pass over folders and roots: each gets its wrapper when its parent
// has one; the others wait for a later pass.
void VKUITreeData::VKGetNewPathOpNodeImp(std::vector<OpNodePtr>& scratch,
                                         const std::vector<IFileNode*>& nodes,
                                         std::vector<IFileNode*>& waiting) {
    // The source is told the tree is unfinished for the length of the pass, and finished after it.
    std::shared_ptr<ITreeIndexSource> source = Source();
    source->SetOpTreeFinished(0);
    for (IFileNode* node : nodes) {
        // A node that already has a wrapper, or that is listed twice, is wrapped only once.
        if (node == nullptr || wrappers_.count(node) != 0)
            continue;
        IFileNode* parent = node->GetParent();
        OpNodeData* parentWrapper = nullptr;
        if (parent != nullptr) {
            auto it = wrappers_.find(parent);
            // A parent that comes later in the same list still counts as missing, so the child
            // waits; with the parent placed earlier, both are wrapped in one pass.
            if (it == wrappers_.end()) {
                waiting.push_back(node);
                continue;
            }
            parentWrapper = it->second;
        }
        // Roots get the top flag and are expandable at once. Other folders start closed and make
        // their parent expandable.
        OpNodePtr wrapper = OpNodeData::initWithNodeData(
            {node->IsDirectory(), node->IsDeleted(), parent == nullptr ? 1 : 0, node});
        wrapper->setExpandAble(parent == nullptr ? 1 : 0);
        if (parentWrapper != nullptr) {
            wrapper->setParent(parentWrapper);
            parentWrapper->setExpandAble(1);
        }
        // The raw pointer stays valid as long as scratch, or later the tree, holds the wrapper.
        wrappers_[node] = wrapper.get();
        scratch.push_back(std::move(wrapper));
    }
    source->SetOpTreeFinished(1);
}

// Wraps a folder of a search hit and, first, its ancestors that have no
// wrapper yet. Climbs the parent chain in a loop: a chain can be far deeper
// than a call per level would allow.
int VKUITreeData::VKAddSearchFileNodeToOpTree(std::vector<OpNodePtr>& scratch, IFileNode* node) {
    if (node == nullptr)
        return 0;
    std::vector<IFileNode*> chain;
    std::unordered_set<IFileNode*> seen;
    IFileNode* at = node;
    // Collects the node and its unwrapped ancestors, from the bottom up, until it meets a wrapped
    // ancestor or the top. A node that is already wrapped leaves the chain empty, and the call
    // still returns 1.
    while (at != nullptr && wrappers_.count(at) == 0) {
        if (!seen.insert(at).second)
            return 0;  // a parent chain that loops has no top to hang from
        chain.push_back(at);
        at = at->GetParent();
    }
    // Null means the topmost node of the chain becomes a new root.
    OpNodeData* parentWrapper = at != nullptr ? wrappers_[at] : nullptr;
    // Runs from the top down so each parent's wrapper exists before its child's. For a chain c, b,
    // a whose parent is wrapped as w: a goes under w, b under a, and c under b.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        IFileNode* current = *it;
        const bool top = parentWrapper == nullptr;
        OpNodePtr wrapper = OpNodeData::initWithNodeData(
            {current->IsDirectory(), current->IsDeleted(), top ? 1 : 0, current});
        wrapper->setExpandAble(top ? 1 : 0);
        if (!top) {
            wrapper->setParent(parentWrapper);
            parentWrapper->setExpandAble(1);
        }
        parentWrapper = wrapper.get();
        wrappers_[current] = wrapper.get();
        scratch.push_back(std::move(wrapper));
    }
    return 1;
}

// The folders of the search hits, with their ancestors: the path tree of
// a search shows nothing else.
void VKUITreeData::VKGetNewPathOpNodeWithSearchImp(std::vector<OpNodePtr>& scratch,
                                                   const std::vector<IFileNode*>& hits) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    source->SetOpTreeFinished(0);
    // Only the parent folders of the hits are wrapped; a hit with no parent adds nothing.
    for (IFileNode* hit : hits) {
        if (hit != nullptr && hit->GetParent() != nullptr)
            VKAddSearchFileNodeToOpTree(scratch, hit->GetParent());
    }
    source->SetOpTreeFinished(1);
}

int VKUITreeData::VKGetNewPathOpNodeWithSearch(std::vector<OpNodePtr>& scratch) {
    const std::vector<IFileNode*> hits = searchHits_;
    VKGetNewPathOpNodeWithSearchImp(scratch, hits);
    return 1;
}

int VKUITreeData::VKGetNewPathOpNode(std::vector<OpNodePtr>& scratch, int flag) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    // Flag 2 asks the source for every folder; any other flag asks only for the new ones.
    std::vector<IFileNode*> nodes =
        flag == 2 ? source->VKGetAllPathNode() : source->VKGetNewPathNode();
    std::vector<IFileNode*> next;
    VKGetNewPathOpNodeImp(scratch, nodes, next);
    // Folders of this pass whose parent came in later in the same list
    // join those still waiting from before: one retry each refresh,
    // up to 100 when the refresh is forced.
    // A folder reported again (all folders taken again) waits once.
    std::unordered_set<IFileNode*> waiting(waiting_.begin(), waiting_.end());
    for (IFileNode* node : next) {
        if (waiting.insert(node).second)
            waiting_.push_back(node);
    }
    // With flag 0 there is a single retry pass. Otherwise passes repeat until nothing waits or a
    // pass wraps nothing. For example, if c waits on b and b waits on a wrapped folder, the first
    // pass wraps b and the second wraps c.
    for (int pass = 0; !waiting_.empty() && pass <= (flag != 0 ? 100 : 0); ++pass) {
        std::vector<IFileNode*> still;
        // Moved out so the pass can fill a fresh list of those that still wait, which then
        // replaces waiting_.
        const std::vector<IFileNode*> retry = std::move(waiting_);
        VKGetNewPathOpNodeImp(scratch, retry, still);
        waiting_ = std::move(still);
        if (waiting_.size() == retry.size())
            break;  // nothing changed: further passes change nothing either
    }
    return 1;
}

// Scratch holds parents before their children, so every parent is linked into the tree before its
// children are hung under it; wrappers without a parent become path roots.
void VKUITreeData::HangNewPathNodes(std::vector<OpNodePtr>& scratch) {
    for (OpNodePtr& node : scratch) {
        if (OpNodeData* parent = node->parent())
            parent->addChildObject(node);
        else
            path_->push_back(node);
    }
}

int VKUITreeData::VKGetTreeNodeDataPath(int flag) {
    std::vector<OpNodePtr> scratch;
    VKGetNewPathOpNode(scratch, flag);
    HangNewPathNodes(scratch);
    return 1;
}

int VKUITreeData::VKGetTreeNodeDataPathWithSearch() {
    std::vector<OpNodePtr> scratch;
    VKGetNewPathOpNodeWithSearch(scratch);
    HangNewPathNodes(scratch);
    return 1;
}

// Walks every wrapper of the array depth first, with an explicit stack and no recursion. Under
// each expandable wrapper of a folder it adds a wrapper for each child folder that is shown, kept
// by the source (FindRemoveData answers 1) and not yet wrapped. The new wrappers are pushed onto
// the stack too, so the whole tree below is filled in.
void VKUITreeData::AddPathNodeToArray(std::vector<OpNodePtr>& array) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    std::vector<OpNodeData*> pending;
    for (const OpNodePtr& node : array)
        pending.push_back(node.get());
    while (!pending.empty()) {
        OpNodeData* element = pending.back();
        pending.pop_back();
        if (element == nullptr)
            continue;
        IFileNode* folder = element->fileNode();
        if (folder != nullptr && element->isExpandAble()) {
            std::unordered_set<IFileNode*> seen;
            for (IFileNode* child = folder->GetFirstChild(); child != nullptr;
                 child = child->GetNextNode()) {
                // A sibling chain that comes back on itself ends the listing of that folder.
                if (!seen.insert(child).second)
                    break;
                // A folder wrapped anywhere already (by a scan refresh) is
                // not wrapped twice.
                if (!child->IsDirectory() || !child->IsNodeShow() ||
                    source->FindRemoveData(child) != 1 || wrappers_.count(child) != 0)
                    continue;
                OpNodePtr wrapper = OpNodeData::initWithNodeData({0, 0, 0, child});
                // These wrappers are given the path type explicitly and start out expandable.
                wrapper->setType(OP_TREE_PATH);
                wrapper->setExpandAble(1);
                wrapper->setParent(element);
                wrappers_[child] = wrapper.get();
                element->addChildObject(std::move(wrapper));
            }
        }
        for (const OpChild& child : element->children()) {
            if (OpNodeData* node = ChildNode(child))
                pending.push_back(node);
        }
    }
}

// For the path kind, the wrappers already made are filled in; for the other kinds, the tree is
// refreshed from the source. Any other kind does nothing.
void VKUITreeData::AddNodeToArr(int kind) {
    switch (kind) {
        case OP_TREE_PATH:
            AddPathNodeToArray(*path_);
            break;
        case OP_TREE_FILE_TYPE:
            AddTypeNodeToArr();
            break;
        case OP_TREE_CREATION_DATE:
            AddDateNodeToArray((*created_), OP_TREE_CREATION_DATE);
            break;
        case OP_TREE_MODIFICATION_DATE:
            AddDateNodeToArray((*modified_), OP_TREE_MODIFICATION_DATE);
            break;
        default:
            break;
    }
}

// Roots go to path_ unless the caller names another vector. The tree of the source's own kind is
// then filled through AddNodeToArr. Always returns 0.
int VKUITreeData::GetScanTreeNodeData(int clear, std::vector<OpNodePtr>* roots) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (roots == nullptr)
        roots = path_;
    std::shared_ptr<ITreeIndexSource> source = Source();
    source->SetOpTreeFinished(0);
    const int kind = source->GetScanType();
    for (IFileNode* root : source->GetFileSystemNode()) {
        if (root == nullptr)
            continue;
        // A clearing call shows each root again and removes its tick.
        if (clear != 0) {
            root->ShowNode(1);
            root->SetCheck(CHECK_UNCHECKED);
        }
        // Roots are wrapped only when the path tree is the kind shown, and only once each.
        if (kind == OP_TREE_PATH && wrappers_.count(root) == 0) {
            OpNodePtr wrapper =
                OpNodeData::initWithNodeData({root->IsDirectory(), root->IsDeleted(), 1, root});
            wrapper->setExpandAble(1);
            wrappers_[root] = wrapper.get();
            roots->push_back(std::move(wrapper));
        }
    }
    AddNodeToArr(kind);
    source->SetOpTreeFinished(1);
    return 0;
}

// --- Search ---------------------------------------------------------------

int VKUITreeData::DoSearchWithString(const std::string& text, const std::string& postKey) {
    // searchThreadMutex_ keeps two calls from starting threads together. Returns 0 when a search
    // is already running or the thread could not start; in the second case the searching flag is
    // put back.
    std::lock_guard<std::mutex> hold(searchThreadMutex_);
    std::shared_ptr<ITreeIndexSource> source = Source();
    if (source->IsSearching())
        return 0;
    source->SetSearching(1);
    source->SetSearchKey(text);
    // A search whose flag was cleared may still be finishing its trees.
    searchThread_.Join();
    // postKey is copied into the thread. The destructor joins the thread, so this stays alive
    // while it runs.
    searchThread_ = velmora::bridge::StartThread([this, postKey] { DoSearchFn(postKey); });
    if (!searchThread_.Joinable()) {
        source->SetSearching(0);
        return 0;
    }
    return 1;
}

// mutex_ is held from the reset until the trees are rebuilt, so the browser's calls that take it
// wait for a complete set of trees. The finish notice is sent while the lock is still held.
void VKUITreeData::DoSearchFn(const std::string& postKey) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        source->TypeSetSearch(1);
        source->TimeSetSearch(1);
        ResetLocked();
        searchHits_.clear();
        source->DoSearch(searchHits_);
        VKGetTreeNodeDataWithSearch(postKey);
        VKUIPublic::NotifyMainThread("DoSearchFinished");
        searchHits_.clear();
    }
    source->SetNeedUIUpdate(0);
}

// The tree the browser shows comes first, so that it can show the hits
// while the other trees are still being made.
void VKUITreeData::VKGetTreeNodeDataWithSearch(const std::string& key) {
    // An unknown kind builds no tree and sends no notice.
    const int kind = Source()->GetScanType();
    auto path = [this] { VKGetTreeNodeDataPathWithSearch(); };
    // The source's search left what it found: the trees file just that.
    auto type = [this] { AddTypeNodeToArr(true); };
    auto created = [this] { AddDateNodeToArray((*created_), OP_TREE_CREATION_DATE, true); };
    auto modified = [this] { AddDateNodeToArray((*modified_), OP_TREE_MODIFICATION_DATE, true); };
    switch (kind) {
        case OP_TREE_FILE_TYPE:
            type();
            VKUIPublic::NotifyMainThread(key);
            created();
            modified();
            path();
            break;
        case OP_TREE_PATH:
            path();
            VKUIPublic::NotifyMainThread(key);
            type();
            created();
            modified();
            break;
        case OP_TREE_MODIFICATION_DATE:
            modified();
            VKUIPublic::NotifyMainThread(key);
            type();
            created();
            path();
            break;
        case OP_TREE_CREATION_DATE:
            created();
            VKUIPublic::NotifyMainThread(key);
            type();
            modified();
            path();
            break;
        default:
            break;
    }
}

std::string VKUITreeData::GetSearchString() {
    return Source()->GetSearchKey();
}

void VKUITreeData::StopSearch() {
    Source()->SetSearching(0);
}

int VKUITreeData::VKGetIsSearching() {
    return Source()->IsSearching();
}

// Holds searchThreadMutex_ so that a search start cannot replace the thread while it is being
// joined.
void VKUITreeData::WaitSearch() {
    std::lock_guard<std::mutex> hold(searchThreadMutex_);
    searchThread_.Join();
}

// An empty search key means there has been no search, and the list is left untouched. Otherwise
// the shown nodes of every category in the type map are appended; the list is not cleared first.
void VKUITreeData::GetSearchResultToArr(std::vector<IFileNode*>& list) {
    std::shared_ptr<ITreeIndexSource> source = Source();
    if (source->GetSearchKey().empty())
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [category, nodes] : source->GetTypeMap()) {
        for (IFileNode* node : nodes) {
            if (node != nullptr && node->IsNodeShow())
                list.push_back(node);
        }
    }
}

// --- Tick marks -------------------------------------------------------------

int VKUITreeData::VKCleanState() {
    // Only the roots are shown again and unticked; the wrappers keep their marks.
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<ITreeIndexSource> source = Source();
    source->SetOpTreeFinished(0);
    for (IFileNode* root : source->GetFileSystemNode()) {
        if (root != nullptr) {
            root->ShowNode(1);
            root->SetCheck(CHECK_UNCHECKED);
        }
    }
    source->SetOpTreeFinished(1);
    return 1;
}

// Sets the top wrapper of each of the four trees to unchecked.
int VKUITreeData::VKCleanOpNodeSate() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto* array : {path_, type_, created_, modified_}) {
        for (const OpNodePtr& node : *array) {
            if (node)
                node->setNodeState(CHECK_UNCHECKED);
        }
    }
    return 1;
}

void VKUITreeData::UnselectedAllNodes() {
    std::lock_guard<std::mutex> hold(mutex_);
    Source()->UnselectAllNodes();
}

// Marks the type and time trees for a refresh; RefreshTimeTreeState with onlyWhenMarked 1 then
// acts on it once.
void VKUITreeData::VKTableViewCellCilck() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<ITreeIndexSource> source = Source();
    source->TypeSetNeedRefreshTree();
    source->TimeSetNeedRefreshTree();
}

void VKUITreeData::SetNodeState(OpNodeData* node, int state) {
    if (node == nullptr)
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    node->setNodeState(state);
}

// --- The browser's questions ----------------------------------------------

int VKUITreeData::GetFileNodeToArray(std::vector<OpChild>& list, OpNodeData* node) {
    // Dispatches on the wrapper's tree kind; an unknown kind lists nothing and returns 0.
    if (node == nullptr)
        return 0;
    switch (node->type()) {
        case OP_TREE_PATH:
            return GetPathInfoToArray(list, node);
        case OP_TREE_FILE_TYPE:
            return GetTypeInfoToArray(list, node);
        case OP_TREE_CREATION_DATE:
        case OP_TREE_MODIFICATION_DATE:
        case OP_TREE_ACCESS_DATE:
            return GetDateInfoToArray(list, node);
        default:
            return 0;
    }
}

// Lists only the shown files of the folder; subfolders appear as wrappers in the tree instead. A
// node that is not a folder returns before the list is cleared. Returns 1 when at least one file
// was listed.
int VKUITreeData::GetPathInfoToArray(std::vector<OpChild>& list, OpNodeData* node) {
    if (node == nullptr || !node->isDirect())
        return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    list.clear();
    IFileNode* folder = node->fileNode();
    if (folder == nullptr)
        return 0;
    // A damaged or hostile tree can chain siblings into a loop: each file is
    // listed once and the walk ends where the chain comes back.
    std::unordered_set<IFileNode*> seen;
    for (IFileNode* child = folder->GetFirstChild(); child != nullptr;
         child = child->GetNextNode()) {
        if (!seen.insert(child).second)
            break;
        if (!child->IsDirectory() && child->IsNodeShow())
            list.emplace_back(child);
    }
    return list.empty() ? 0 : 1;
}

int VKUITreeData::GetTypeInfoToArray(std::vector<OpChild>& list, OpNodeData* node) {
    if (node == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    list.clear();
    // A top group that is not the source's "other" group lists nothing and returns 1. Any other
    // group has its children copied and returns 0.
    if (node->parent() == nullptr && !Source()->TypeIsOtherNode(node))
        return 1;
    list = node->children();
    return 0;
}

int VKUITreeData::GetDateInfoToArray(std::vector<OpChild>& list, OpNodeData* node) {
    if (node == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    list.clear();
    int year = 0;
    // The year is taken from the group's own stamp for its tree's kind, or from the clock for
    // access dates.
    const time_t stamp = node->type() == OP_TREE_CREATION_DATE ? node->createtime()
                         : node->type() == OP_TREE_MODIFICATION_DATE
                             ? node->modifytime()
                             : velmora::bridge::CurrentClock()->Now();
    VKCPPPublic::instance().GetYearMonthByTimeT(&year, nullptr, stamp);
    // A root, or a year group whose title matches its stamp's year, lists nothing. A month group
    // lists its files. For example, a "2021" group whose stamp AddFileNode set in 2021 gives an
    // empty list, while its "03" group gives its files. Always returns 0.
    if (node->parent() == nullptr || node->name() == Title("%04d", year))
        return 0;
    list = node->children();
    return 0;
}

uint64_t VKUITreeData::GetNodeChildrenCnt(OpNodeData* node) {
    std::lock_guard<std::mutex> hold(mutex_);
    return GetNodeChildrenCntImp(node);
}

// For a date root, each year is counted through one further call, so the recursion is only one
// level deep. Otherwise the children of the children are summed, but as soon as a child is a file,
// the result is the number of direct children. For example, a year with months of 3 and 5 files
// gives 8, and a month of 4 files gives 4.
uint64_t VKUITreeData::GetNodeChildrenCntImp(OpNodeData* node) {
    if (node == nullptr)
        return 0;
    const bool dateRoot = node->parent() == nullptr && (node->type() == OP_TREE_CREATION_DATE ||
                                                        node->type() == OP_TREE_MODIFICATION_DATE);
    uint64_t sum = 0;
    for (const OpChild& child : node->children()) {
        OpNodeData* sub = ChildNode(child);
        if (dateRoot) {
            sum += GetNodeChildrenCntImp(sub);
        } else if (sub == nullptr) {
            return node->children().size();
        } else {
            sum += sub->children().size();
        }
    }
    return sum;
}

void VKUITreeData::AddFileNode(IFileNode* node, OpNodeData* root) {
    if (node == nullptr || root == nullptr)
        return;
    // The tree's own kind says which time files the node: the tree shown
    // is not necessarily the one being filled.
    const int kind = root->type();
    long long time = 0;
    if (kind == OP_TREE_CREATION_DATE)
        time = node->GetCreationTime();
    else if (kind == OP_TREE_MODIFICATION_DATE)
        time = node->GetModificationTime();
    else if (kind == OP_TREE_ACCESS_DATE)
        time = node->GetLastAccessTime();
    else
        return;
    // A time of 0 means none was recorded, so the node is left out of the date tree.
    if (time == 0)
        return;  // never recorded: no date to file it under
    int year = 0, month = 0;
    VKCPPPublic::instance().GetYearMonthByFileTime(&year, &month,
                                                   U64ToFileTime(static_cast<uint64_t>(time)));
    // A time that does not convert to a valid year and month is skipped.
    if (year < 1 || month < 1)
        return;

    int index = -1;
    OpNodeData* yearNode = nullptr;
    if (IsYearNodeExist(year, root->children(), &index)) {
        yearNode = ChildNode(root->children()[static_cast<size_t>(index)]);
    } else {
        // Year groups are expandable; month groups are not, since their files appear in the list
        // and not in the tree.
        OpNodePtr created = OpNodeData::makeGroup(kind, Title("%04d", year));
        created->setExpandAble(1);
        created->setParent(root);
        InsertSorted(root, created);
        yearNode = created.get();
    }
    OpNodeData* monthNode = nullptr;
    index = FindTitled(yearNode->children(), Title("%02d", month));
    if (index >= 0) {
        monthNode = ChildNode(yearNode->children()[static_cast<size_t>(index)]);
    } else {
        OpNodePtr created = OpNodeData::makeGroup(kind, Title("%02d", month));
        created->setExpandAble(0);
        created->setParent(yearNode);
        // Today's day and time in the group's month (on a scan thread: no
        // mktime, see LocalMonthStamp).
        const time_t stamp =
            velmora::bridge::LocalMonthStamp(velmora::bridge::CurrentClock()->Now(), year, month);
        // The year group takes the stamp of each new month group as it is made, so it ends up with
        // the stamp of the month created last.
        if (kind == OP_TREE_MODIFICATION_DATE) {
            yearNode->setModifyTime(stamp);
            created->setModifyTime(stamp);
        } else if (kind == OP_TREE_CREATION_DATE) {
            yearNode->setCreateTime(stamp);
            created->setCreateTime(stamp);
        }
        InsertSorted(yearNode, created);
        monthNode = created.get();
    }
    // The file is appended without a check for duplicates.
    monthNode->addChildObject(node);
}

// Compares names ignoring case; -1 means append at the end. Zero-padded titles sort in numeric
// order, for example "02" before "10".
int VKUITreeData::GetDateInsertIndex(const std::string& title,
                                     const std::vector<OpChild>& children) {
    for (size_t i = 0; i < children.size(); ++i) {
        OpNodeData* node = ChildNode(children[i]);
        if (node != nullptr && ::strcasecmp(node->name().c_str(), title.c_str()) > 0)
            return static_cast<int>(i);
    }
    return -1;
}

int VKUITreeData::IsYearNodeExist(int year, const std::vector<OpChild>& years, int* index) {
    const int at = FindTitled(years, Title("%04d", year));
    if (at < 0)
        return 0;
    if (index != nullptr)
        *index = at;
    return 1;
}

// *index receives the month's position inside its year group, not the year's position.
int VKUITreeData::IsMonthNodeExist(int month, const std::vector<OpChild>& years, int year,
                                   int* index) {
    int at = -1;
    if (!IsYearNodeExist(year, years, &at))
        return 0;
    OpNodeData* yearNode = ChildNode(years[static_cast<size_t>(at)]);
    const int found = FindTitled(yearNode->children(), Title("%02d", month));
    if (found < 0)
        return 0;
    if (index != nullptr)
        *index = found;
    return 1;
}

void VKUITreeData::setNodeState(OpNodeData* month, const std::vector<IFileNode*>& nodes) {
    if (month == nullptr)
        return;
    // A month counts as fully ticked only when its marks add up to twice the number of shown
    // files, that is, when every file reports 2.
    int sum = 0, count = 0;
    int state = month->state();
    for (IFileNode* node : nodes) {
        if (node == nullptr || !node->IsNodeShow())
            continue;
        const int mark = node->GetCheckedStatus();
        sum += mark;
        ++count;
        // The first unticked file after a ticked one ends the loop. For marks 2, 2, 0 this gives
        // sum 4 and count 3, so the month is partly ticked. Marks 2, 2 give 4 = 2 × 2, which is
        // fully ticked. No shown files gives sum 0, which is unticked.
        if (mark > 0)
            state = CHECK_PARTLY;
        else if (sum > 0 && state == CHECK_PARTLY)
            break;  // ticked and unticked files: partly ticked, whatever follows
    }
    if (sum == 0)
        state = CHECK_UNCHECKED;
    else if (sum == 2 * count)
        state = CHECK_CHECKED;
    // The month's own mark and the groups above it; the files keep theirs.
    month->setParentNodeState(state);
}

void VKUITreeData::RefreshTimeTreeState(const std::vector<OpNodePtr>& roots, int onlyWhenMarked) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<ITreeIndexSource> source = Source();
    // With onlyWhenMarked 1, the walk runs only after a refresh was asked for, and that request is
    // used up here.
    if (onlyWhenMarked == 1) {
        if (!source->TimeGetNeedRefreshTree())
            return;
        source->TimeResetNeedRefreshTree();
    }
    DateIndexMap created, modified;
    bool haveCreated = false, haveModified = false;
    for (const OpNodePtr& root : roots) {
        if (!root)
            continue;
        // Each index map is fetched once, the first time a root of its kind appears. Roots of
        // other kinds find no files, so their months become unticked.
        const DateIndexMap* index = nullptr;
        if (root->type() == OP_TREE_CREATION_DATE) {
            if (!haveCreated)
                created = source->GetCreateTimeMap(), haveCreated = true;
            index = &created;
        } else if (root->type() == OP_TREE_MODIFICATION_DATE) {
            if (!haveModified)
                modified = source->GetModifyTimeMap(), haveModified = true;
            index = &modified;
        }
        static const std::vector<IFileNode*> none;
        for (const OpChild& y : root->children()) {
            OpNodeData* yearNode = ChildNode(y);
            if (yearNode == nullptr)
                continue;
            for (const OpChild& m : yearNode->children()) {
                OpNodeData* monthNode = ChildNode(m);
                if (monthNode == nullptr)
                    continue;
                // The titles say which month a group files: its time stamp
                // is today's date moved into that month, which spills into
                // the next month on the 31st of a shorter one.
                const int year = std::atoi(yearNode->name().c_str());
                const int month = std::atoi(monthNode->name().c_str());
                const std::vector<IFileNode*>* files = &none;
                if (index != nullptr) {
                    // The parsed titles are the keys. For example, "2021" and "03" look up
                    // index[2021][3].
                    auto yit = index->find(year);
                    if (yit != index->end()) {
                        auto mit = yit->second.find(month);
                        if (mit != yit->second.end())
                            files = &mit->second;
                    }
                }
                setNodeState(monthNode, *files);
            }
        }
    }
}

void VKUITreeData::RefreshTypeTreeState(OpNodeData* node) {
    std::lock_guard<std::mutex> hold(mutex_);
    // With a node, only that node's mark is refreshed; with null, the whole type tree is.
    if (node != nullptr)
        Source()->TypeSetNodeState(node);
    else
        Source()->RefreshTypeTreeState();
}

int VKUITreeData::IsTypeStringExsit(const char* name, const std::vector<OpNodePtr>& array) {
    if (name == nullptr)
        return 0;
    // An empty name counts as present, and a null name as absent; otherwise the name is matched
    // only against the top nodes of the array.
    if (*name == '\0')
        return 1;
    for (const OpNodePtr& node : array) {
        if (node && node->name() == name)
            return 1;
    }
    return 0;
}
