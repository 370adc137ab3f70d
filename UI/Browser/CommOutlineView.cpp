#include "Browser/CommOutlineView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "Widgets/NewButton.h"

namespace velmora::browser {

CommOutlineView::CommOutlineView(QWidget* parent)
    : QTreeView(parent), model_(new ResultTreeModel(this)), cell_(new NewButton(this)) {
    setModel(model_);
    setItemDelegate(cell_);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setIndentation(16);
    // A long name (a volume's label with its file system, deep folders)
    // scrolls into sight instead of being cut at the pane's edge. The column
    // is never narrower than the pane, so a chosen row is marked across it.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    cell_->setClickAction([this](const QModelIndex& index) {
        if (onClickCheck)
            onClickCheck(this, index);
        else
            clickButtonAction(index);
    });
    // The remembered expansion decides the expander of a folder whose
    // folders are all gone from view.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // A view still waiting for its layout only notes the expansion; the
        // rows are made now either way.
        if (model_->canFetchMore(index))
            model_->fetchMore(index);
        if (OpNodeData* node = model_->nodeAt(index))
            node->setExpand(1);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (OpNodeData* node = model_->nodeAt(index))
            node->setExpand(0);
    });
}

void CommOutlineView::loadDataFormDetail(std::vector<OpNodePtr>* roots, int kind) {
    opDataFile_.reset();
    model_->loadDataFormDetail(roots, kind);
}

void CommOutlineView::reloadData() {
    model_->refresh();
    viewport()->update();
}

void CommOutlineView::selectRootItem() {
    const QModelIndex first = model_->rootIndex(0);
    if (!first.isValid())
        return;
    // Choosing another row tells the browser through the selection; the
    // root chosen already is told again here.
    const bool chosenAlready = model_->sharedNodeAt(first) == opDataFile_;
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    if (chosenAlready)
        choose(first);
}

CommOutlineView::RowPath CommOutlineView::pathOf(QModelIndex index) const {
    RowPath path;
    for (; index.isValid(); index = index.parent()) {
        const QString name = model_->data(index, Qt::DisplayRole).toString();
        int nth = 0;
        for (int row = 0; row < index.row(); ++row) {
            if (model_->data(model_->index(row, 0, index.parent()), Qt::DisplayRole).toString() ==
                name)
                ++nth;
        }
        path.insert(path.begin(), Step{name, nth});
    }
    return path;
}

QModelIndex CommOutlineView::indexOf(const RowPath& path) {
    QModelIndex at;
    for (const Step& step : path) {
        if (model_->canFetchMore(at))
            model_->fetchMore(at);
        QModelIndex found;
        int seen = 0;
        const int rows = model_->rowCount(at);
        for (int row = 0; row < rows && !found.isValid(); ++row) {
            const QModelIndex child = model_->index(row, 0, at);
            if (model_->data(child, Qt::DisplayRole).toString() == step.name && seen++ == step.nth)
                found = child;
        }
        if (!found.isValid())
            return {};
        at = found;
    }
    return at;
}

CommOutlineView::Listing CommOutlineView::listing() const {
    Listing out;
    // Only rows made can be open: the walk goes down the open ones.
    std::vector<QModelIndex> pending;
    for (int row = model_->rowCount() - 1; row >= 0; --row)
        pending.push_back(model_->index(row, 0));
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        if (!isExpanded(index))
            continue;
        out.opened.push_back(pathOf(index));
        for (int row = model_->rowCount(index) - 1; row >= 0; --row)
            pending.push_back(model_->index(row, 0, index));
    }
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (!chosen.isEmpty())
        out.chosen = pathOf(chosen.first());
    return out;
}

bool CommOutlineView::showListing(const Listing& listing, bool chooseRow) {
    for (const RowPath& path : listing.opened) {
        const QModelIndex index = indexOf(path);
        if (index.isValid())
            expand(index);
    }
    if (!chooseRow || listing.chosen.empty())
        return false;
    const QModelIndex chosen = indexOf(listing.chosen);
    if (!chosen.isValid())
        return false;
    const bool chosenAlready = model_->sharedNodeAt(chosen) == opDataFile_;
    selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect);
    if (chosenAlready)
        choose(chosen);
    scrollTo(chosen);
    return true;
}

void CommOutlineView::clickButtonAction(const QModelIndex& index) {
    if (OpNodeData* node = model_->nodeAt(index))
        node->setNodeState(node->state() == 2 ? 0 : 2);
    model_->marksChanged();
    viewport()->update();
}

QItemSelectionModel::SelectionFlags CommOutlineView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    if (event != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down)
            return QItemSelectionModel::NoUpdate;
    }
    return QTreeView::selectionCommand(index, event);
}

void CommOutlineView::paintEvent(QPaintEvent* event) {
    // The path tree, which the scan grows, waits for the scan's lock once
    // per paint rather than once per row. The other trees ask the bridge for
    // their counts while painting, and the bridge takes the lock itself.
    if (model_->dataType() != OP_TREE_PATH) {
        QTreeView::paintEvent(event);
        return;
    }
    ResultTreeModel::ReadLock lock;
    QTreeView::paintEvent(event);
}

// The column's width is measured on the rows' names, which the path tree
// reads under the scan's lock as its paint does.
int CommOutlineView::sizeHintForColumn(int column) const {
    if (model_->dataType() != OP_TREE_PATH)
        return QTreeView::sizeHintForColumn(column);
    ResultTreeModel::ReadLock lock;
    return QTreeView::sizeHintForColumn(column);
}

void CommOutlineView::resizeEvent(QResizeEvent* event) {
    header()->setMinimumSectionSize(std::max(1, viewport()->width()));
    QTreeView::resizeEvent(event);
}

void CommOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (selectionModel()->isSelected(index))
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    QTreeView::drawRow(painter, option, index);
}

void CommOutlineView::selectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    const QModelIndexList chosen = selected.indexes();
    if (!chosen.isEmpty() && model_->sharedNodeAt(chosen.first()) != opDataFile_)
        choose(chosen.first());
}

void CommOutlineView::choose(const QModelIndex& index) {
    opDataFile_ = model_->sharedNodeAt(index);
    if (onSelectNode)
        onSelectNode(opDataFile_, false);
}

}  // namespace velmora::browser
