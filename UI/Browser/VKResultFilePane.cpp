/*
 * Builds the results browser's file pane: a FileViewModes widget whose list pane holds the rows,
 * with a scrollable CNGridView and a VKCoverFlowView set into its grid and cover-flow slots, each
 * driven by its own mode object that shares one picture source. Signals from the list pane and the
 * mode switcher are forwarded so the grid or the flow is refilled from the list's current rows
 * when that mode is the one shown. Ticks made in the grid are pushed back into the list's trees
 * and model, then surface as ticksChanged and outlinesNeedReload. Picture loading is stopped
 * before rows are cleared and before the modes are destroyed.
 */
#include "Browser/VKResultFilePane.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "BridgeSeam/IBridge.h"
#include "Browser/FileListModel.h"
#include "Browser/FileListPane.h"
#include "Browser/FileViewModes.h"
#include "Browser/VKCoverFlowMode.h"
#include "Browser/VKCoverFlowView.h"
#include "Browser/VKGridMode.h"
#include "CNGridView/CNGridView.h"
#include "Widgets/VKNSTableView.h"

namespace velmora::browser {

namespace {

// The default picture source asks the bridge for each node's image and passes the stop token on,
// so a load can be abandoned.
ImageSource BridgePictures() {
    return [](const OpNodePtr& node, std::stop_token stop) {
        return seam::Bridge().GetNSImageByNode(node, stop);
    };
}

// Puts `view` edge to edge in `slot`; the layout is made with `slot` as its parent, so it becomes
// that slot's layout.
void FillSlot(QWidget* slot, QWidget* view) {
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

}  // namespace

VKResultFilePane::VKResultFilePane(ImageSource source, QObject* parent) : QObject(parent) {
    // The grid and the flow share this one source, so a null one is replaced before either mode is
    // built.
    if (!source)
        source = BridgePictures();
    modes_ = new FileViewModes();
    modes_->setObjectName(QStringLiteral("filePane"));

    gridArea_ = new QScrollArea();
    gridArea_->setObjectName(QStringLiteral("gridScrollView"));
    gridArea_->setFrameShape(QFrame::NoFrame);
    grid_ = new CNGridView();
    grid_->setObjectName(QStringLiteral("gridMainView"));
    gridArea_->setWidget(grid_);
    FillSlot(modes_->gridSlot(), gridArea_);
    gridMode_ = std::make_unique<VKGridMode>(grid_, source);

    flow_ = new VKCoverFlowView();
    flow_->setObjectName(QStringLiteral("flowView"));
    FillSlot(modes_->coverFlowSlot(), flow_);
    flowMode_ = std::make_unique<VKCoverFlowMode>(flow_, source);

    FileListPane* pane = modes_->pane();
    // The keyboard may be on the flow or the grid rather than a table.
    pane->closePreviewOnEscapeIn(flow_);
    pane->closePreviewOnEscapeIn(grid_);
    connect(pane, &FileListPane::stopImageLoading, this, [this] { stopImageLoading(); });
    // New rows are loaded only into the mode in sight; see refillShownMode.
    connect(pane, &FileListPane::rowsReplaced, this, [this] { refillShownMode(); });
    // A sort reorders the rows under the flow.
    connect(pane, &FileListPane::restartCoverFlow, this, [this] {
        if (mode() == FileListPane::kCoverFlowMode)
            refillCoverFlow(true);
    });
    connect(pane, &FileListPane::showGridView, this, [this] { gridMode_->showGridView(); });
    connect(pane, &FileListPane::selectedCoverFlow, this, [this](int row) {
        // The flow moves only when its selected index differs from `row`, so a selection it
        // already shows is not applied again.
        if (mode() == FileListPane::kCoverFlowMode && flowMode_->flowSelectedIndex() != row)
            flowMode_->selectedCoverFlow(row);
    });
    connect(pane, &FileListPane::showSelectFilesCountAndSize, this,
            &VKResultFilePane::ticksChanged);
    connect(pane, &FileListPane::reloadOutlines, this, &VKResultFilePane::outlinesNeedReload);
    connect(modes_, &FileViewModes::showGridView, this, [this] { refillGrid(); });
    connect(modes_, &FileViewModes::showCoverFlowerView, this, [this] { refillCoverFlow(true); });
    // The table under the flow follows the flow's selection.
    connect(flowMode_.get(), &VKCoverFlowMode::rowSelected, this, [this](qint64 row) {
        VKNSTableView* table = modes_->coverFlowerTableView();
        // A row the flow reports outside the table's model, negative or past the end of a shorter
        // list, is ignored.
        if (row >= 0 && row < table->model()->rowCount())
            table->selectRow(static_cast<int>(row));
    });
    connect(gridMode_.get(), &VKGridMode::checksChanged, this, [this] {
        seam::Bridge().VKTableViewCellCilck();
        // A tick in the grid changes the type's or month's box as one in
        // the list does (first: the header box is read from them).
        list()->recountTrees();
        list()->model()->refreshTicks();
        list()->changeSelectAllButtonState();
        emit ticksChanged();
        emit outlinesNeedReload();
    });
}

// The loaders go first: their threads may still hand pictures to the views.
VKResultFilePane::~VKResultFilePane() {
    stopImageLoading();
    gridMode_.reset();
    flowMode_.reset();
    // modes_ is a QPointer: if the widget was already deleted with a parent, data() is null and
    // the delete does nothing.
    delete modes_.data();
}

QWidget* VKResultFilePane::widget() {
    return modes_;
}

FileListPane* VKResultFilePane::list() const {
    return modes_->pane();
}

int VKResultFilePane::mode() const {
    // The segment control's choice is the mode, read against FileListPane's kListMode, kGridMode
    // and kCoverFlowMode.
    return modes_->selectSegmentCount();
}

void VKResultFilePane::selectOutlineListWithOpNodeData(const OpNodePtr& node,
                                                       bool refreshSizeAndCount) {
    // The list takes this flag as an int, 1 or 0.
    list()->selectOutlineListWithOpNodeData(node, refreshSizeAndCount ? 1 : 0);
}

void VKResultFilePane::stopImageLoading() {
    gridMode_->stopGridImageLoading();
    flowMode_->stopImageLoading();
}

void VKResultFilePane::selectListMode() {
    modes_->segmentSelect(FileListPane::kListMode);
}

void VKResultFilePane::setSegmentEnabled(bool enabled) {
    modes_->setSegmentEnabled(enabled);
}

void VKResultFilePane::showFiles(std::vector<IFileNode*> files) {
    list()->setRows(std::move(files));
}

void VKResultFilePane::clearFiles() {
    // Loading stops before the rows go, so no mode keeps loading pictures for files no longer
    // listed.
    stopImageLoading();
    list()->setRows({});
    list()->ClearSelectedFilesInfo();
}

void VKResultFilePane::setTreeKind(int kind) {
    list()->setTreeKind(kind);
}

void VKResultFilePane::setTreeRoots(int kind, std::vector<OpNodePtr>* roots) {
    list()->setTreeRoots(kind, roots);
    // Only the path tree's roots also go to the modes widget as its list of disks.
    if (kind == OP_TREE_PATH)
        modes_->setAllDiskArr(roots);
}

void VKResultFilePane::showNoValueNote() {
    modes_->showNoValueNote();
}

void VKResultFilePane::setNoHitsNote(const QString& text) {
    modes_->setNoHitsNote(text);
}

void VKResultFilePane::windowDidResize() {
    modes_->tableView()->changeFrame();
    modes_->coverFlowerTableView()->changeFrame();
    modes_->changeNoValueNodeViewFrame();
}

std::vector<OpNodePtr> VKResultFilePane::rowNodes() const {
    std::vector<OpNodePtr> nodes;
    const std::vector<IFileNode*>& rows = list()->arrList();
    nodes.reserve(rows.size());
    // A null row stays a null node, so the result matches the list index for index: rows A, null,
    // B give node A, null, node B.
    for (IFileNode* row : rows)
        nodes.push_back(row ? OpNodeData::initWithFileNode(row) : nullptr);
    return nodes;
}

void VKResultFilePane::refillGrid() {
    gridMode_->setNodes(rowNodes());
    gridMode_->showGridView();
}

void VKResultFilePane::refillCoverFlow(bool refresh) {
    flowMode_->showCoverFlowerViewWithRefresh(rowNodes(), refresh);
}

// Only the mode in sight loads pictures; the others refill when chosen.
void VKResultFilePane::refillShownMode() {
    switch (mode()) {
        case FileListPane::kGridMode:
            refillGrid();
            break;
        case FileListPane::kCoverFlowMode:
            refillCoverFlow(true);
            break;
        // List mode has nothing to refill here; the table shows the rows itself.
        default:
            break;
    }
}

}  // namespace velmora::browser
