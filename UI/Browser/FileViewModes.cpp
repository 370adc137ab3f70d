/*
 * Builds the results browser's right pane and switches between its list, grid and cover-flow
 * modes. A three-button exclusive group at the top drives segmentSelect, which records the mode in
 * the FileListPane, raises the matching page of a stacked layout and emits signals so the grid and
 * cover flow refill. The FileListPane made over the two tables reports replaced rows, and
 * showNoValueNote then decides whether the empty notes show. The tables draw their own notes; the
 * grid's note is an overlay widget that changeNoValue builds or deletes and
 * changeNoValueNodeViewFrame repositions after resizes.
 */
#include "Browser/FileViewModes.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "BridgeSeam/IBridge.h"
#include "Browser/FileListPane.h"
#include "Resources/ImageRegistry.h"
#include "UIPlatform/Texts.h"
#include "Widgets/VKNSTableView.h"

namespace velmora::browser {

namespace {

// Grid note geometry in pixels: kNoteWidth only offsets the note's left edge from the centre,
// while the arrow and text widths make up its real width.
constexpr int kNoteWidth = 400;
constexpr int kNoteHeight = 50;
constexpr int kArrowWidth = 82;
constexpr int kArrowHeight = 39;
constexpr int kNoteTextWidth = 420;

// Made without a parent; the layout or stacked layout that receives it reparents it.
QWidget* PlainPane(const QString& name) {
    auto* pane = new QWidget();
    pane->setObjectName(name);
    return pane;
}

}  // namespace

FileViewModes::FileViewModes(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    segment_ = new QWidget(this);
    segment_->setObjectName(QStringLiteral("segment"));
    auto* segments = new QHBoxLayout(segment_);
    segments->setContentsMargins(0, 3, 6, 3);
    segments->setSpacing(0);
    segments->addStretch();
    segmentGroup_ = new QButtonGroup(segment_);
    segmentGroup_->setExclusive(true);
    // Our pictures of the three ways to show files, each with its name as
    // a tip (the platform's stock icons mean other things: "details",
    // "contents", "information").
    const char* const kSegmentImages[] = {"view_mode_list", "view_mode_grid",
                                          "view_mode_coverflow"};
    // Keys into the text table; the looked-up words serve as both tooltip and accessible name.
    const char* const kSegmentTips[] = {"VIEW_MODE_LIST", "VIEW_MODE_GRID", "VIEW_MODE_COVER_FLOW"};
    // Names a driver of the windows finds them by.
    const char* const kSegmentNames[] = {"segmentList", "segmentGrid", "segmentCoverFlow"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(segment_);
        button->setCheckable(true);
        button->setFixedSize(35, 25);
        button->setIcon(ui::ImageRegistry::Icon(QString::fromLatin1(kSegmentImages[i])));
        button->setIconSize(QSize(16, 16));
        const QString tip = ui::texts::Text(QString::fromLatin1(kSegmentTips[i]));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setObjectName(QString::fromLatin1(kSegmentNames[i]));
        // The button's id is its mode number, so ids 0 to 2 line up with FileListPane's kListMode,
        // kGridMode and kCoverFlowMode.
        segmentGroup_->addButton(button, i);
        segments->addWidget(button);
    }
    // Matches the pane's starting mode, kListMode, so the control and the mode agree before any
    // click.
    segmentGroup_->button(0)->setChecked(true);
    connect(segmentGroup_, &QButtonGroup::idClicked, this, [this](int id) { segmentSelect(id); });
    column->addWidget(segment_);

    auto* stackHolder = new QWidget(this);
    panes_ = new QStackedLayout(stackHolder);
    // Stretch 1 gives the stacked pages all the height the segment bar leaves.
    column->addWidget(stackHolder, 1);

    listTableViewBlowView_ = PlainPane(QStringLiteral("listTableViewBlowView"));
    tableView_ = new VKNSTableView(listTableViewBlowView_);
    tableView_->setObjectName(QStringLiteral("tableView"));
    auto* listLayout = new QVBoxLayout(listTableViewBlowView_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(tableView_);

    gridView_ = PlainPane(QStringLiteral("gridView"));
    gridSlot_ = PlainPane(QStringLiteral("gridSlot"));
    auto* gridLayout = new QVBoxLayout(gridView_);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(gridSlot_);

    coverFlower_ = PlainPane(QStringLiteral("coverFlower"));
    coverFlowSlot_ = PlainPane(QStringLiteral("coverFlowSlot"));
    coverFlowerTableView_ = new VKNSTableView(coverFlower_);
    coverFlowerTableView_->setObjectName(QStringLiteral("coverFlowerTableView"));
    auto* coverLayout = new QVBoxLayout(coverFlower_);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    coverLayout->setSpacing(0);
    // The flow takes three fifths of the page's height and its table two fifths.
    coverLayout->addWidget(coverFlowSlot_, 3);
    coverLayout->addWidget(coverFlowerTableView_, 2);

    panes_->addWidget(listTableViewBlowView_);
    panes_->addWidget(gridView_);
    panes_->addWidget(coverFlower_);

    // Parented to this widget, so it is destroyed with it and the default destructor is enough.
    pane_ = new FileListPane(tableView_, coverFlowerTableView_, this);
    connect(pane_, &FileListPane::rowsReplaced, this, [this] { showNoValueNote(); });
    connect(pane_, &FileListPane::enableSegment, this, [this] { setSegmentEnabled(true); });
}

FileViewModes::~FileViewModes() = default;

int FileViewModes::selectSegmentCount() const {
    return pane_->selectSegmentCount();
}

void FileViewModes::setSegmentEnabled(bool enabled) {
    segment_->setEnabled(enabled);
}

void FileViewModes::segmentSelect(int segment) {
    // Loaders stop even when the same segment is chosen again, before any rows or pages change.
    emit pane_->stopImageLoading();
    // Checking the button here keeps the control right when this is called from code rather than
    // by a click.
    if (QAbstractButton* button = segmentGroup_->button(segment))
        button->setChecked(true);
    // Choosing the current mode again ends here, so no refill signals go out.
    if (segment == pane_->selectSegmentCount())
        return;
    pane_->setSelectSegmentCount(segment);
    // Switches the stacked page to the new mode as well as updating the notes.
    showNoValueNote();
    if (!seam::Bridge().IsScanRunning())
        setSegmentEnabled(true);
    switch (segment) {
        case FileListPane::kListMode:
            tableView_->viewport()->update();
            break;
        case FileListPane::kGridMode:
            emit showGridView();
            break;
        default:
            coverFlowerTableView_->viewport()->update();
            emit showCoverFlowerView();
            // The cover flow starts again at row 0 whenever it is entered.
            emit pane_->selectedCoverFlow(0);
            break;
    }
    // Both header tick boxes and the ticked totals are refreshed for the mode now shown.
    pane_->changeSelectAllButtonState();
    emit pane_->showSelectFilesCountAndSize();
}

void FileViewModes::setNoHitsNote(const QString& text) {
    if (text == noHitsNote_)
        return;
    noHitsNote_ = text;
    tableView_->setNoValueText(noHitsNote_);
    coverFlowerTableView_->setNoValueText(noHitsNote_);
    // The grid's note is made again with the words.
    changeNoValue(1);
    showNoValueNote();
}

QString FileViewModes::noteText() const {
    return noHitsNote_.isEmpty() ? ui::texts::Text(QStringLiteral("PLX_FOUR_NO_VALUE_NOTE"))
                                 : noHitsNote_;
}

void FileViewModes::showNoValueNote() {
    const bool empty = pane_->arrList().empty();
    const bool haveRoots = allDiskArr_ != nullptr && !allDiskArr_->empty();
    // A search that found nothing leaves no roots either: it is said all
    // the same, or the user would look at a blank browser.
    const bool note = empty && (haveRoots || !noHitsNote_.isEmpty());
    // The tables take the opposite flag: true hides their note.
    tableView_->changeNoValue(!note);
    coverFlowerTableView_->changeNoValue(!note);
    changeNoValue(note ? 0 : 1);
    switch (pane_->selectSegmentCount()) {
        case FileListPane::kListMode:
            panes_->setCurrentWidget(listTableViewBlowView_);
            break;
        case FileListPane::kCoverFlowMode:
            panes_->setCurrentWidget(coverFlower_);
            break;
        // Grid mode and any other value land on the grid page.
        default:
            panes_->setCurrentWidget(gridView_);
            break;
    }
}

float FileViewModes::getLableHight() const {
    // One rule for every note: the table's.
    return tableView_->getLableHight();
}

QRect FileViewModes::noteFrame() const {
    const QSize s = gridNoValueView_ ? gridNoValueView_->size() : gridView_->size();
    // Top-left based: the note's top sits at the middle of the pane.
    return QRect(s.width() / 2 - kNoteWidth / 2, s.height() / 2, kArrowWidth + kNoteTextWidth,
                 std::max(kNoteHeight, noteHeight_));
}

void FileViewModes::changeNoValue(int flag) {
    if (flag != 0) {
        // Deleting the overlay also deletes nodeView_, its child, and both QPointers then read
        // null, so the next build starts fresh.
        delete gridNoValueView_;
        return;
    }
    // A note already shown is kept as it is; its words change only after a delete.
    if (gridNoValueView_)
        return;
    gridNoValueView_ = new QWidget(gridView_);
    gridNoValueView_->setObjectName(QStringLiteral("gridNoValueView"));
    gridNoValueView_->setGeometry(gridView_->rect());
    auto* fill = new QVBoxLayout(gridNoValueView_);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* background = new QLabel(gridNoValueView_);
    background->setPixmap(ui::ImageRegistry::Pixmap(QStringLiteral("bg_150")));
    background->setScaledContents(true);
    fill->addWidget(background);

    // Not in the fill layout, so it is placed by hand over the background picture through
    // noteFrame.
    nodeView_ = new QWidget(gridNoValueView_);
    nodeView_->setObjectName(QStringLiteral("nodeView"));
    auto* arrow = new QLabel(nodeView_);
    arrow->setPixmap(ui::ImageRegistry::Pixmap(QStringLiteral("arrow")));
    arrow->setScaledContents(true);
    // It points at the trees; a search's note is about something else.
    arrow->setVisible(noHitsNote_.isEmpty());
    arrow->setGeometry(0, 0, kArrowWidth, kArrowHeight);
    auto* text = new QLabel(noteText(), nodeView_);
    text->setObjectName(QStringLiteral("noValueText"));
    text->setGeometry(kArrowWidth, 0, kNoteTextWidth, static_cast<int>(getLableHight()));
    QFont font = text->font();
    font.setPointSize(13);
    text->setFont(font);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, Qt::gray);
    text->setPalette(p);
    text->setWordWrap(true);
    // A search's words stand where the arrow would, as many lines as they
    // take.
    if (!noHitsNote_.isEmpty()) {
        // With the arrow hidden the text moves to x 0 and grows to as many lines as the words need
        // at 420 pixels; noteHeight_ keeps that height so noteFrame makes the frame tall enough.
        text->setGeometry(
            0, 0, kNoteTextWidth,
            std::max(static_cast<int>(getLableHight()), text->heightForWidth(kNoteTextWidth)));
        noteHeight_ = text->height();
    } else {
        noteHeight_ = kNoteHeight;
    }
    changeNoValueNodeViewFrame();
    gridNoValueView_->show();
    // The overlay is raised above the grid slot's view, and the note above the background picture.
    gridNoValueView_->raise();
    nodeView_->raise();
}

void FileViewModes::changeNoValueNodeViewFrame() {
    // Both checks matter: either widget may not exist, and both are null after changeNoValue(1).
    if (gridNoValueView_)
        gridNoValueView_->setGeometry(gridView_->rect());
    if (nodeView_)
        nodeView_->setGeometry(noteFrame());
}

}  // namespace velmora::browser
