/*
 * Drives the browser's file list across two table views that share one FileListModel: it fills the
 * rows from the folder chosen in a tree, sorts on header clicks, ticks rows and the header's
 * select-all box, and opens a preview of the selected file. Ticking goes to the engine nodes, then
 * the trees' group marks are recounted through the bridge, then pictures are refreshed and the
 * browser is told through signals. While a running, unpaused scan is adding nodes, sorting and
 * ticking are refused. Preview pictures are read on a worker thread and handed back to the main
 * thread. A request number drops pictures that arrive late.
 */
#include "Browser/FileListPane.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QThreadPool>
#include <algorithm>
#include <ctime>

#include "BridgeSeam/IBridge.h"
#include "BridgeServices.h"
#include "Browser/FileListModel.h"
#include "Browser/SpacePreviewWindow.h"
#include "MainThreadHandOver.h"
#include "Resources/ImageRegistry.h"
#include "Widgets/VKNSTableView.h"
#include "Widgets/VKTableHeaderView.h"

namespace velmora::browser {

namespace {

const QString kTickNo = QStringLiteral("pf_checkbox_no");
const QString kTickYes = QStringLiteral("pf_checkbox_yes");
const QString kTickHalf = QStringLiteral("pf_checkbox_half");

// A null button is skipped, so either table may be missing. The "imageName" property records which
// picture is shown.
void ShowTickImage(QPushButton* button, const QString& name) {
    if (button == nullptr)
        return;
    button->setIcon(ui::ImageRegistry::Icon(name));
    button->setProperty("imageName", name);
}

// Room for the longest date text (the month names differ in length; the
// day and the time are at their widest) in the table's font and cell margins.
int WidestDateWidth(const VKNSTableView* table) {
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    const int margins =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, table) + 1);
    int widest = 0;
    for (int month = 0; month < 12; ++month) {
        // tm_isdst = -1 lets mktime decide whether daylight saving applies on that date.
        struct tm local {};
        local.tm_year = 2028 - 1900;
        local.tm_mon = month;
        local.tm_mday = 28;
        local.tm_hour = 20;
        local.tm_min = 28;
        local.tm_isdst = -1;
        const QString text =
            QString::fromStdString(bridge::CurrentTextCatalog()->DateTimeText(std::mktime(&local)));
        widest = std::max(widest, option.fontMetrics.horizontalAdvance(text));
    }
    // Margins are added on both sides of the widest of the twelve texts.
    return widest + margins + 12;
}

// The picture of a file the bridge has no preview for.
QImage PlainFileIcon() {
    // A 128-pixel standard file icon from the application style.
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(128, 128).toImage();
}

}  // namespace

FileListPane::FileListPane(VKNSTableView* tableView, VKNSTableView* coverFlowerTableView,
                           QObject* parent)
    : QObject(parent),
      tableView_(tableView),
      coverFlowerTableView_(coverFlowerTableView),
      model_(new FileListModel(this)) {
    // Both tables get the same model, so rows, order and ticks always agree between them.
    for (VKNSTableView* table : {tableView_, coverFlowerTableView_}) {
        if (table == nullptr)
            continue;
        table->setModel(model_);
        // Qt's own sorting is off: a header click goes to didClickTableColumn, which sorts the
        // model itself.
        table->setSortingEnabled(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Tab goes on to the browser's controls: walking the cells instead
        // would hold a keyboard user in the list for good.
        table->setTabKeyNavigation(false);
        table->verticalHeader()->hide();
        table->setShowGrid(false);
        table->setWordWrap(false);
        QHeaderView* header = table->horizontalHeader();
        header->setSectionsMovable(false);
        header->setSectionsClickable(true);
        header->setSortIndicatorShown(true);
        // Section -1 shows no sort arrow until a column is sorted.
        header->setSortIndicator(-1, Qt::DescendingOrder);
        // The fixed 24-pixel check box column holds the 14-pixel header button placed by
        // putHeaderTickBox.
        header->setSectionResizeMode(kCheckBoxColumn, QHeaderView::Fixed);
        header->resizeSection(kCheckBoxColumn, 24);
        // The four columns fit the pane of the smallest browser (676
        // points beside the trees). Dates are short and read whole: their
        // column holds the widest date of a year, and the path column (long
        // texts, shown whole in their tips) takes what is left.
        header->resizeSection(kNameColumn, 200);
        header->resizeSection(kSizeColumn, 90);
        header->setStretchLastSection(false);
        header->setSectionResizeMode(kPathColumn, QHeaderView::Stretch);
        header->resizeSection(kCreatedColumn, WidestDateWidth(table));
        connect(header, &QHeaderView::sectionClicked, this,
                [this](int column) { didClickTableColumn(column); });
        connect(table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            // Only a click in the check box column ticks; clicks elsewhere just select.
            if (index.column() == kCheckBoxColumn)
                nsbuttonCellClick(index.row());
        });
        // Selection follows the current row, so arrow keys update it as well as clicks.
        connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    if (current.isValid())
                        shouldSelectRow(current.row());
                });
        connect(table, &VKNSTableView::spacePreviewFile, this, [this] { spacePrviewFile(); });
        closePreviewOnEscapeIn(table);
    }
    if (tableView_ != nullptr)
        putHeaderTickBox(tableView_, listViewSelectAllButton_);
    if (coverFlowerTableView_ != nullptr)
        putHeaderTickBox(coverFlowerTableView_, coverViewSelectAllButton_);
    // Sets the starting picture; with no rows it is always the unticked one.
    changeSelectAllButtonState();
}

FileListPane::~FileListPane() = default;

void FileListPane::putHeaderTickBox(VKNSTableView* table, QPushButton*& button) {
    // The button is a child of the header, so Qt deletes it with the header. Without focus, the
    // keyboard stays in the table.
    button = new QPushButton(table->horizontalHeader());
    button->setObjectName(QStringLiteral("selectAllButton"));
    button->setGeometry(5, 3, 14, 14);
    button->setFlat(true);
    button->setIconSize(QSize(14, 14));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    button->setFocusPolicy(Qt::NoFocus);
    ShowTickImage(button, kTickNo);
    connect(button, &QPushButton::clicked, this, [this] { setAllSelectOrNoSelect(); });
}

void FileListPane::setTreeRoots(int kind, std::vector<OpNodePtr>* roots) {
    // An out-of-range kind is ignored, leaving treeRoots_ as it was.
    if (kind >= 0 && kind < static_cast<int>(treeRoots_.size()))
        treeRoots_[kind] = roots;
}

const std::vector<IFileNode*>& FileListPane::arrList() const {
    return model_->rows();
}

bool FileListPane::ScanAddingNodes() {
    seam::IBridge& bridge = seam::Bridge();
    // A paused scan counts as not adding, so ticking and sorting work while paused.
    return bridge.IsScanRunning() && !bridge.IsPause();
}

void FileListPane::selectOutlineListWithOpNodeData(const OpNodePtr& node, int refreshSizeAndCount) {
    // The node is kept for the select-all box and for recounting the type tree. A null node leaves
    // the list empty.
    opDataFile_ = node;
    isSelectOutlineList_ = 1;
    emit restartCoverFlow();
    std::vector<IFileNode*> rows;
    if (node)
        seam::Bridge().GetFileNodeToArray(&rows, node);
    model_->setRows(std::move(rows));
    // A folder's files come in the tree's order: the next sort starts over.
    isSorted_ = 0;
    clearSortIndicators();
    changeSelectAllButtonState();
    emit rowsReplaced(refreshSizeAndCount);
}

void FileListPane::setRows(std::vector<IFileNode*> rows) {
    model_->setRows(std::move(rows));
    changeSelectAllButtonState();
    // Rows given straight, e.g. from a search, keep the current sort state, unlike a folder's
    // rows.
    emit rowsReplaced(1);
}

void FileListPane::clearSortIndicators() {
    for (VKNSTableView* table : {tableView_, coverFlowerTableView_}) {
        if (table != nullptr)
            table->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    }
}

void FileListPane::didClickTableColumn(int column) {
    // Rows may grow during such a scan, so the header click is ignored.
    if (ScanAddingNodes())
        return;
    emit stopImageLoading();
    // The order comes from isSorted_, not from the column. The first sort after a folder is chosen
    // is descending: for Size, largest first. Each click flips the order, even when the click
    // moves to another column.
    model_->sortByColumn(column, isSorted_ != 0);
    const Qt::SortOrder order = isSorted_ != 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    clearSortIndicators();
    // Only the table on show gets the arrow; the other stays clear.
    VKNSTableView* shown = selectSegmentCount_ == kListMode ? tableView_ : coverFlowerTableView_;
    if (shown != nullptr)
        shown->horizontalHeader()->setSortIndicator(column, order);
    if (selectSegmentCount_ != kListMode)
        emit restartCoverFlow();
    aTableColumn_ = column;
    isSorted_ = isSorted_ == 0 ? 1 : 0;
}

void FileListPane::nsbuttonCellClick(int row) {
    // Ticking is refused during such a scan, the same rule the trees' tick boxes follow.
    if (ScanAddingNodes())
        return;
    seam::IBridge& bridge = seam::Bridge();
    bridge.VKTableViewCellCilck();
    IFileNode* node = model_->nodeAt(row);
    if (node == nullptr)
        return;
    emit showRecoveryButton();
    // Ticked becomes unticked; unticked and partly ticked become ticked.
    const int state =
        OpNodeData::fileNodeState(node) == CHECK_CHECKED ? CHECK_UNCHECKED : CHECK_CHECKED;
    OpNodeData::initWithFileNode(node)->setNodeState(state);
    // The groups first: the header box of a category or month is read
    // from its groups' marks.
    recountTrees();
    model_->refreshTicks();
    // While any scan runs, even paused, the segment control is left as it is.
    if (!bridge.IsScanRunning())
        emit enableSegment();
    if (selectSegmentCount_ == kGridMode)
        emit showGridView();
    changeSelectAllButtonState();
    emit showSelectFilesCountAndSize();
    emit reloadOutlines();
}

void FileListPane::setAllSelectOrNoSelect() {
    if (model_->rows().empty() || ScanAddingNodes())
        return;
    seam::IBridge& bridge = seam::Bridge();
    emit showRecoveryButton();
    bridge.VKTableViewCellCilck();
    // The new state comes from the whole folder's mark: a fully ticked folder unticks all its
    // files, and a partly ticked or unticked one ticks them all.
    const int state =
        GetCellNodeState(opDataFile_) == CHECK_CHECKED ? CHECK_UNCHECKED : CHECK_CHECKED;
    // Files only, and only themselves: their folders' marks are the trees'.
    for (IFileNode* node : model_->rows()) {
        // Rows for which isFileNodeDirect holds keep their marks.
        if (!OpNodeData::isFileNodeDirect(node))
            OpNodeData::setFileNode(node, state);
    }
    recountTrees();
    if (!bridge.IsScanRunning())
        emit enableSegment();
    refreshCurrentView();
    changeSelectAllButtonState();
    emit showSelectFilesCountAndSize();
    emit reloadOutlines();
}

void FileListPane::refreshCurrentView() {
    model_->refreshTicks();
    if (selectSegmentCount_ == kGridMode)
        emit showGridView();
}

int FileListPane::GetCellNodeState(const OpNodePtr& node) {
    // Folds the marks into one. Only a total of exactly twice the count reads as ticked: for three
    // files, a total of 6 is ticked, 0 is unticked, and 4 is partly ticked. An empty list gives 0,
    // so unticked.
    int sum = 0;
    int count = 0;
    auto add = [&](IFileNode* file) {
        if (file == nullptr || OpNodeData::isFileNodeDirect(file))
            return;
        sum += OpNodeData::fileNodeState(file);
        ++count;
    };
    std::vector<IFileNode*> list;
    if (node)
        seam::Bridge().GetFileNodeToArray(&list, node);
    else
        list = model_->rows();
    // Top-level grouping nodes are read through their direct children: each group adds its own
    // state, and each file child is added like a row.
    if (node && node->isFadeNode() && node->parent() == nullptr) {
        // A root category, year or month: its own children count.
        for (const OpChild& child : node->children()) {
            if (const OpNodePtr* group = std::get_if<OpNodePtr>(&child)) {
                if (*group) {
                    sum += (*group)->state();
                    ++count;
                }
            } else {
                add(std::get<IFileNode*>(child));
            }
        }
    } else {
        for (IFileNode* file : list)
            add(file);
    }
    if (sum == 0)
        return CHECK_UNCHECKED;
    return sum == 2 * count ? CHECK_CHECKED : CHECK_PARTLY;
}

void FileListPane::changeSelectAllButtonState() {
    QString image = kTickNo;
    // With no rows the box is always unticked, whatever the chosen node's mark.
    if (!model_->rows().empty()) {
        switch (GetCellNodeState(opDataFile_)) {
            case CHECK_CHECKED:
                image = kTickYes;
                break;
            case CHECK_PARTLY:
                image = kTickHalf;
                break;
            default:
                break;
        }
    }
    // Kept so the picture can be reapplied to a button without recounting.
    selectAllImage_ = image;
    ShowTickImage(listViewSelectAllButton_, image);
    ShowTickImage(coverViewSelectAllButton_, image);
}

void FileListPane::ClearSelectedFilesInfo() {
    opDataFile_.reset();
    selectAllImage_ = kTickNo;
    ShowTickImage(listViewSelectAllButton_, kTickNo);
    ShowTickImage(coverViewSelectAllButton_, kTickNo);
    // Unticks every node through the bridge, then repaints the ticks from the nodes.
    seam::Bridge().UnselectedAllNodes();
    model_->refreshTicks();
    emit showSelectFilesCountAndSize();
}

void FileListPane::setTreeKind(int kind) {
    treeKind_ = kind;
    // The date column follows the tree: only the modification-date tree shows modification dates.
    model_->setDateColumn(kind == OP_TREE_MODIFICATION_DATE ? FileListModel::DateColumn::Modified
                                                            : FileListModel::DateColumn::Created);
}

void FileListPane::recountTrees() {
    seam::IBridge& bridge = seam::Bridge();
    switch (treeKind_) {
        case OP_TREE_FILE_TYPE:
            // The type tree is recounted from the chosen node.
            bridge.RefreshTypeTreeState(opDataFile_);
            break;
        case OP_TREE_CREATION_DATE:
        case OP_TREE_MODIFICATION_DATE:
            // Date trees are recounted from the roots stored by setTreeRoots for this kind. Other
            // kinds recount nothing.
            bridge.RefreshTimeTreeState(treeRoots_[treeKind_], 0);
            break;
        default:
            break;
    }
}

bool FileListPane::shouldSelectRow(int row) {
    tableViewCellNum_ = row;
    // In cover flow the row is sent on and kept as the cover index. In list mode it is kept for
    // the preview. In other modes only tableViewCellNum_ records it.
    if (selectSegmentCount_ == kCoverFlowMode) {
        emit selectedCoverFlow(row);
        selectCellCount_ = row;
    } else if (selectSegmentCount_ == kListMode) {
        selectedRow_ = row;
    }
    return true;
}

void FileListPane::spacePrviewFile() {
    seam::IBridge& bridge = seam::Bridge();
    // The preview reads the disk, so it waits while an unpaused deep scan is running.
    if (bridge.IsDeepScan() && bridge.IsScanRunning() && !bridge.IsPause())
        return;
    if (selectSegmentCount_ == kCoverFlowMode || model_->rows().empty())
        return;
    // Space toggles: a preview already open is closed instead of a new one being opened.
    if (closePreview())
        return;
    preview_.reset();
    const int row = selectedRow_;
    IFileNode* node = model_->nodeAt(row);
    if (node == nullptr)
        return;
    // The picture is read from the scanned disk, which may be slow, damaged
    // or busy with a recovery: the window opens at once with the plain file
    // icon, and the picture replaces it when a worker has read it.
    const OpNodePtr op = OpNodeData::initWithFileNode(node);
    preview_ = std::make_unique<SpacePreviewWindow>();
    preview_->setStrName(model_->cellText(row, kNameColumn));
    preview_->setShowImage(PlainFileIcon());
    preview_->showCentred();
    // Each preview gets a new number. A picture that comes back with an older number is dropped on
    // arrival.
    const quint64 request = ++previewRequest_;
    // QPointer turns null if the pane is destroyed before the picture arrives, so the handler then
    // does nothing.
    QPointer<FileListPane> guard(this);
    QThreadPool::globalInstance()->start([op, guard, request] {
        QImage image = seam::Bridge().GetNSImageByNode(op);
        // The application object outlives every pane: the pane is looked at
        // only on its own thread.
        qthandover::PostToMainThread(QCoreApplication::instance(),
                                     [guard, request, image = std::move(image)] {
                                         if (guard != nullptr)
                                             guard->previewPictureArrived(request, image);
                                     });
    });
}

bool FileListPane::closePreview() {
    // Answers true only when an open window was closed, so Escape is consumed only in that case.
    if (!preview_ || preview_->isClosed())
        return false;
    // Closed by the browser: the window goes without passing through its
    // close button.
    preview_.reset();
    return true;
}

void FileListPane::closePreviewOnEscapeIn(QWidget* view) {
    if (view != nullptr)
        view->installEventFilter(this);
}

bool FileListPane::eventFilter(QObject* watched, QEvent* event) {
    // Any other key, and Escape with no preview open, goes on to the table as usual.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && closePreview())
        return true;
    return QObject::eventFilter(watched, event);
}

void FileListPane::previewPictureArrived(quint64 request, const QImage& image) {
    // A picture for a preview since closed or replaced is dropped.
    if (request != previewRequest_ || !preview_ || preview_->isClosed() || image.isNull())
        return;
    preview_->setShowImage(image);
}

}  // namespace velmora::browser
