/*
 * Serves the file list table from a vector of engine node pointers: each cell's text, picture, tip
 * and header is worked out when asked, by wrapping the node in an OpNodeData for that one call, so
 * a node changed elsewhere shows its new values on the next paint. setRows and sortByColumn reset
 * the whole model. setDateColumn and refreshTicks only signal the columns that changed, so views
 * repaint without a rebuild. The date column switches between creation and modification dates in
 * its texts, its header and its sort keys alike, so a sort follows what is shown.
 */
#include "Browser/FileListModel.h"

#include <QPixmap>

#include "OpNodeData.h"
#include "Resources/ImageRegistry.h"
#include "UIPlatform/Texts.h"
#include "Windows/DiskTexts.h"

namespace velmora::browser {

namespace {

// The node as the interface reads it; made on the stack for one call.
OpNodeData Wrap(IFileNode* node) {
    TreeNodeData data;
    data.node = node;
    return OpNodeData(data);
}

// Indexed by section number, so the order must follow the column constants. The first entry is
// blank because headerData answers the check box section before reading it. The date entry is
// replaced by the modification key when that date is shown.
const char* const kHeaderKeys[] = {"", "PLX_FOUR_TABLEVIEW_NAME", "PLX_FOUR_TABLEVIEW_SIZE",
                                   "PLX_FOUR_TABLEVIEW_PATH", "PLX_FOUR_TABLEVIEW_CREATED"};

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::setDateColumn(DateColumn which) {
    // Choosing the date already shown sends no signals.
    if (which == dateColumn_)
        return;
    dateColumn_ = which;
    // Only the date header's label changes.
    emit headerDataChanged(Qt::Horizontal, kCreatedColumn, kCreatedColumn);
    // With no rows, index(-1, ...) would be invalid, so only the header is signalled.
    if (!rows_.empty())
        emit dataChanged(index(0, kCreatedColumn),
                         index(static_cast<int>(rows_.size()) - 1, kCreatedColumn));
}

void FileListModel::setRows(std::vector<IFileNode*> rows) {
    // A reset makes the views drop their selection and rebuild. The vector is moved in, not
    // merged.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

IFileNode* FileListModel::nodeAt(int row) const {
    // A negative row or one past the end gives null, so callers can pass a view's row without
    // checking it first.
    return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[row] : nullptr;
}

FileListSortKeys FileListModel::SortKeys(IFileNode* node, int column, DateColumn date) {
    FileListSortKeys keys;
    // A null node gives default keys, so it sorts like an empty entry.
    if (node == nullptr)
        return keys;
    const OpNodeData op = Wrap(node);
    switch (column) {
        case kNameColumn:
            keys.name = op.name();
            break;
        case kSizeColumn:
            keys.size = op.size();
            break;
        case kPathColumn:
            keys.path = op.path();
            break;
        case kCreatedColumn:
            // The date sort reads the same date the column shows, e.g. modification dates in the
            // modification-date tree.
            keys.created = date == DateColumn::Modified ? node->GetModificationTime()
                                                        : node->GetCreationTime();
            break;
        default:
            break;
    }
    return keys;
}

bool FileListModel::sortByColumn(int column, bool ascending) {
    // The check box column and columns out of range leave the rows and the views untouched.
    if (column <= kCheckBoxColumn || column >= kFileListColumnCount)
        return false;
    // Sorting inside a reset keeps the views from holding indexes to rows that moved. The lambda
    // passes the current dateColumn_ to every key.
    beginResetModel();
    SortRowsByColumn(rows_, column, ascending,
                     [this](IFileNode* node, int c) { return SortKeys(node, c, dateColumn_); });
    endResetModel();
    return true;
}

void FileListModel::refreshTicks() {
    // Only the check box column is signalled, because ticking changes only pictures; texts stay.
    if (!rows_.empty())
        emit dataChanged(index(0, kCheckBoxColumn),
                         index(static_cast<int>(rows_.size()) - 1, kCheckBoxColumn));
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFileListColumnCount;
}

QString FileListModel::cellText(int row, int column) const {
    IFileNode* node = nodeAt(row);
    if (node == nullptr)
        return {};
    const OpNodeData op = Wrap(node);
    switch (column) {
        case kNameColumn: {
            const std::string name = op.name();
            // An empty name shows a fixed placeholder instead of a blank cell.
            return name.empty() ? QStringLiteral("Unknow") : QString::fromStdString(name);
        }
        case kSizeColumn:
            // A folder has no size of its own: "0 byte" would read as empty.
            if (node->IsDirectory())
                return QStringLiteral("--");
            return windows::longlongDiskSize(static_cast<int64_t>(op.size()));
        case kPathColumn:
            return QString::fromStdString(op.path());
        case kCreatedColumn:
            return QString::fromStdString(dateColumn_ == DateColumn::Modified ? op.modifyTime()
                                                                              : op.createTime());
        default:
            return {};
    }
}

QString FileListModel::cellImageName(int row, int column) const {
    IFileNode* node = nodeAt(row);
    if (node == nullptr)
        return {};
    if (column == kCheckBoxColumn) {
        // Files show two pictures only: a partly ticked folder looks unticked.
        return OpNodeData::fileNodeState(node) == CHECK_CHECKED ? QStringLiteral("pf_checkbox_yes")
                                                                : QStringLiteral("pf_checkbox_no");
    }
    if (column == kNameColumn && OpNodeData::isFileNodeDeleted(node))
        return QStringLiteral("deletered");
    return {};
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || nodeAt(index.row()) == nullptr)
        return {};
    switch (role) {
        case Qt::DisplayRole: {
            const QString text = cellText(index.row(), index.column());
            // The check box cell shows only its picture, never text.
            return index.column() == kCheckBoxColumn ? QVariant() : QVariant(text);
        }
        case Qt::ToolTipRole:
            // Names, paths and dates are cut off at the columns' default
            // widths: the tip shows them whole.
            return index.column() == kNameColumn || index.column() == kPathColumn ||
                           index.column() == kCreatedColumn
                       ? QVariant(cellText(index.row(), index.column()))
                       : QVariant();
        case Qt::DecorationRole: {
            const QString name = cellImageName(index.row(), index.column());
            if (name.isEmpty())
                return {};
            // Tick boxes are drawn at 14 pixels and the deleted mark at 12.
            const int side = index.column() == kCheckBoxColumn ? 14 : 12;
            return ui::ImageRegistry::Pixmap(name, QSize(side, side));
        }
        case kImageNameRole:
            // Gives the picture's name instead of the pixmap, for callers that compare names.
            return cellImageName(index.row(), index.column());
        default:
            return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kFileListColumnCount)
        return {};
    if (role != Qt::DisplayRole)
        return {};
    if (section == kCheckBoxColumn)
        return QString();  // the header's own tick box sits there
    // In the modification-date view the date header reads as modified, not created.
    const char* key = section == kCreatedColumn && dateColumn_ == DateColumn::Modified
                          ? "PLX_FOUR_TABLEVIEW_MODIFIED"
                          : kHeaderKeys[section];
    const QString text = ui::texts::Text(QString::fromLatin1(key));
    // When the catalogue has no text for the key, the column's identifier is shown.
    return text.isEmpty() ? QString::fromLatin1(FileListColumnIdentifier(section)) : text;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells are never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace velmora::browser
