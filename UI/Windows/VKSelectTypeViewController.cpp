/*
 * The page where a scan mode is picked on one of three cards (tags 1 to 3, reported to the
 * delegate as quick 1 or deep 2) and the file categories are chosen. Each category is one bit,
 * 1<<0 to 1<<6, kept as its decimal string in selectArr_, which starts with all seven. The
 * all-types box fills or empties that list, and a category button toggles one key; the box then
 * shows none, half or all through selectAllCount_ (0, 2 or 1), and the next button goes off
 * whenever the list is emptied. Until buildCategoryPanel runs there are no category buttons and
 * showCategoryPanel does nothing.
 */
#include "Windows/VKSelectTypeViewController.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "Resources/FontRegistry.h"
#include "Resources/ImageRegistry.h"
#include "TopView/TCImageButton.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/WindowBuilder.h"
#include "Widgets/PLXCustemButton.h"

namespace velmora::windows {

namespace {

// Bits 0 to 6; changeAllSelectState compares the list's size with this to tell "all" from "some".
constexpr int kCategoryCount = 7;

// Frames here are written from the page's bottom-left; ui::ToQtRect is given the page height to
// place them as Qt rectangles.
QRect TypePageRect(double x, double y, double w, double h) {
    return ui::ToQtRect({x, y, w, h}, VKSelectTypeViewController::kHeight);
}

}  // namespace

// Each key is its bit in decimal: "1", "2", "4" up to "64"; for example i = 3 gives "8", the key
// removeSelectOffice drops.
QStringList AllCategoryKeys() {
    QStringList keys;
    for (int i = 0; i < kCategoryCount; ++i)
        keys << QString::number(1 << i);
    return keys;
}

// Keys outside the seven are skipped and a repeated key ORs in the same bit again, so {"1", "4",
// "4", "x"} gives 5.
int CategoryMask(const QStringList& keys) {
    int mask = 0;
    const QStringList known = AllCategoryKeys();
    for (const QString& key : keys) {
        if (known.contains(key))
            mask |= key.toInt();
    }
    return mask;
}

// selectArr_ holds every category from the start, though the box below is first drawn unticked.
VKSelectTypeViewController::VKSelectTypeViewController(QWidget* parent)
    : QWidget(parent), selectArr_(AllCategoryKeys()) {
    setObjectName(QStringLiteral("TypeXib"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    LabelTextButton_ = makeButton(190, 472, 510, 40, "text", "text", "text", "text");
    diskButton_ = makeButton(10, 135, 440, 340, "icon_b", "icon_b", "icon_b", "icon_b");
    deleteButton_ = makeButton(444, 340, 410, 90, "d_recover_normal", "d_recover_select",
                               "d_recover_hover", "d_recover_normal");
    formatButton_ = makeButton(444, 246, 410, 90, "f_recover_normal", "f_recover_select",
                               "f_recover_hover", "f_recover_normal");
    completeButton_ = makeButton(444, 152, 410, 90, "c_recover_normal", "c_recover_select",
                                 "c_recover_hover", "c_recover_normal");
    nextButton_ =
        makeButton(312, 12, 300, 70, "next_normal", "next_press", "next_hover", "next_disable");
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    formatButton_->setObjectName(QStringLiteral("formatButton"));
    completeButton_->setObjectName(QStringLiteral("completeButton"));
    nextButton_->setObjectName(QStringLiteral("nextButton"));

    const struct {
        TCImageButton* button;
        int tag;
    } modes[] = {{deleteButton_, 1}, {formatButton_, 2}, {completeButton_, 3}};
    for (const auto& mode : modes) {
        connect(mode.button, &QAbstractButton::clicked, this,
                [this, tag = mode.tag] { selectScanTypeButtonClick(tag); });
    }
    connect(nextButton_, &QAbstractButton::clicked, this, [this] { nextButtonAction(); });
    // The deleted-files card starts as the chosen mode, yet no delegate call is made here; the
    // delegate hears of a mode only on a click.
    deleteButton_->setButtonClicked(true);

    // The cards' pictures hold no words: each card says what its mode finds.
    labelCard(deleteButton_, QStringLiteral("PLX_TWO_DELETED_TITLE"),
              QStringLiteral("PLX_TWO_DELETED_NOTE"));
    labelCard(formatButton_, QStringLiteral("PLX_TWO_FORMATTED_TITLE"),
              QStringLiteral("PLX_TWO_FORMATTED_NOTE"));
    labelCard(completeButton_, QStringLiteral("PLX_TWO_DEEP_TITLE"),
              QStringLiteral("PLX_TWO_DEEP_NOTE"));
    // The next button's picture is an arrow: its word is drawn over it.
    const QString next = ui::texts::Text(QStringLiteral("PLX_TWO_NEXT_BUTTON"));
    nextButton_->setTextWithName(next, nextButton_->geometry());
    nextButton_->textField()->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 16));
    nextButton_->setAccessibleName(next);
    nextButton_->setFocusRingRadius(35);

    // The all-types box: its picture and the text beside it.
    alltypesButton_ = new QPushButton(ui::texts::Text(QStringLiteral("PLX_TWO_ALL_TYPES")), this);
    alltypesButton_->setObjectName(QStringLiteral("alltypesButton"));
    alltypesButton_->setFlat(true);
    alltypesButton_->setCursor(Qt::PointingHandCursor);
    alltypesButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; "
                       "color: #383838; }"));
    alltypesButton_->setGeometry(TypePageRect(444, 118, 300, 24));
    // Must follow the button's creation: it sets the icon on alltypesButton_ and records the name
    // in alltypesImage_.
    showAllTypesImage(QStringLiteral("checkbox_no"));
    connect(alltypesButton_, &QPushButton::clicked, this, [this] { allTypesButtonClick(); });

    // Without a mouse: Tab goes through the modes, the box and the next
    // button; Return or the space bar on a mode chooses it.
    for (QWidget* w : {static_cast<QWidget*>(deleteButton_), static_cast<QWidget*>(formatButton_),
                       static_cast<QWidget*>(completeButton_), static_cast<QWidget*>(nextButton_)})
        w->setFocusPolicy(Qt::StrongFocus);
    alltypesButton_->setFocusPolicy(Qt::StrongFocus);
    // One chain: delete, format, complete, the all-types box, next.
    setTabOrder(deleteButton_, formatButton_);
    setTabOrder(formatButton_, completeButton_);
    setTabOrder(completeButton_, alltypesButton_);
    setTabOrder(alltypesButton_, nextButton_);
}

// The labels sit in the card's own coordinates, 70 px in to leave the card's picture clear and 16
// px short of its right edge; they let mouse events through so a click on the text still presses
// the card.
void VKSelectTypeViewController::labelCard(TCImageButton* card, const QString& titleKey,
                                           const QString& noteKey) {
    const QString title = ui::texts::Text(titleKey);
    const QString note = ui::texts::Text(noteKey);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    titleLabel->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 16));
    titleLabel->setStyleSheet(QStringLiteral("color: #383838;"));
    titleLabel->setGeometry(70, 16, card->width() - 86, 24);
    auto* noteLabel = new QLabel(note, card);
    noteLabel->setObjectName(QStringLiteral("cardNote"));
    noteLabel->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica Light"), 13));
    noteLabel->setStyleSheet(QStringLiteral("color: #7e8fa4;"));
    noteLabel->setWordWrap(true);
    noteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    noteLabel->setGeometry(70, 42, card->width() - 86, 40);
    for (QLabel* label : {titleLabel, noteLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->setAccessibleName(title);
    card->setAccessibleDescription(note);
}

VKSelectTypeViewController::~VKSelectTypeViewController() = default;

// Every button is made enabled; the four names are its normal, active, hover and disabled
// pictures.
TCImageButton* VKSelectTypeViewController::makeButton(double x, double y, double w, double h,
                                                      const QString& normal, const QString& active,
                                                      const QString& hover,
                                                      const QString& disable) {
    auto* button = new TCImageButton(TypePageRect(x, y, w, h), this);
    button->setImageFromFileNormalName(normal, active, hover, disable);
    button->setButtonEnabled(true);
    return button;
}

// Either button may be null: selectScanButton checks each before setting its icon.
void VKSelectTypeViewController::setRadioButtons(QAbstractButton* quick,
                                                 QAbstractButton* advanced) {
    quickButton_ = quick;
    advancedButton_ = advanced;
}

void VKSelectTypeViewController::showAllTypesImage(const QString& name) {
    alltypesImage_ = name;
    alltypesButton_->setIcon(ui::ImageRegistry::Icon(name));
    alltypesButton_->setIconSize(QSize(16, 16));
}

// Tags 1 and 2 are the two quick modes, anything else the deep one.
void VKSelectTypeViewController::selectScanTypeButtonClick(int tag) {
    // Exactly one card stays pressed: tag 3, or any value but 1 and 2, presses the complete card.
    // The delegate gets 1 for the quick modes and 2 otherwise, so tag 2 sends 1 and tag 3 sends 2.
    deleteButton_->setButtonClicked(tag == 1);
    formatButton_->setButtonClicked(tag == 2);
    completeButton_->setButtonClicked(tag != 1 && tag != 2);
    if (delegate_)
        delegate_->changeScanTypeWithNum(tag == 1 || tag == 2 ? 1 : 2);
}

// Tag 1 marks the quick radio, any other the advanced one; unlike the cards, the tag goes to the
// delegate unchanged.
void VKSelectTypeViewController::selectScanButton(int tag) {
    const QString yes = QStringLiteral("radio_button_yes");
    const QString no = QStringLiteral("radio_button_no");
    if (quickButton_)
        quickButton_->setIcon(ui::ImageRegistry::Icon(tag == 1 ? yes : no));
    if (advancedButton_)
        advancedButton_->setIcon(ui::ImageRegistry::Icon(tag == 1 ? no : yes));
    if (delegate_)
        delegate_->changeScanTypeWithNum(tag);
}

// The delegate gets the page's own list and keeps it.
void VKSelectTypeViewController::nextButtonAction() {
    // A pointer to the member list, so what the delegate does to it is what this page holds
    // afterwards.
    if (delegate_)
        delegate_->nextButtonActionWithAllTypeArr(&selectArr_);
}

void VKSelectTypeViewController::importButtonAction() {
    if (delegate_)
        delegate_->importButtonAction();
}

// Listeners hear the same state through nextUsableChanged.
void VKSelectTypeViewController::setNextUsable(bool usable) {
    nextButton_->setButtonEnabled(usable);
    emit nextUsableChanged(usable);
}

// The category buttons are children of the page, not the panel, so they are shown and hidden one
// by one along with it.
void VKSelectTypeViewController::showCategoryPanel(bool show) {
    if (!categoryPanel_)
        return;
    categoryPanel_->setVisible(show);
    for (PLXCustemButton* button : allTypeButton_)
        button->setVisible(show);
}

void VKSelectTypeViewController::allTypesButtonClick() {
    // Emptied first; only the select-all branch refills it.
    selectArr_.clear();
    int flag;
    // State 1 means all chosen, so a click clears; from none (0) or some (2) a click chooses all
    // seven.
    if (selectAllCount_ == 1) {
        selectAllCount_ = 0;
        showAllTypesImage(QStringLiteral("checkbox_no"));
        setNextUsable(false);
        for (PLXCustemButton* button : allTypeButton_)
            button->changeButtonStart(false);
        // Nothing is chosen now: the categories are offered one by one.
        showCategoryPanel(true);
        flag = 0;
    } else {
        selectAllCount_ = 1;
        showAllTypesImage(QStringLiteral("checkbox_yes"));
        selectArr_ = AllCategoryKeys();
        setNextUsable(true);
        for (PLXCustemButton* button : allTypeButton_)
            button->changeButtonStart(true);
        showCategoryPanel(false);
        flag = 1;
    }
    // The delegate gets 1 when every category is now chosen and 0 when none is.
    if (delegate_)
        delegate_->isSelectOffice(flag);
}

// The box shows what the choice holds now, however the click came (the
// button flips its own flag only on a mouse press).
void VKSelectTypeViewController::selectButtonClick(PLXCustemButton* button) {
    // The list is toggled first, then the button's look is set from it, so look and list agree
    // even when the button's own flag did not flip.
    changeAllSelectState(button);
    button->changeButtonStart(selectArr_.contains(QString::number(1 << button->buttonTag())));
}

void VKSelectTypeViewController::changeAllSelectState(PLXCustemButton* button) {
    // The tag is the bit's position: tag 2 gives key "4".
    const QString key = QString::number(1 << button->buttonTag());
    if (selectArr_.contains(key))
        selectArr_.removeAll(key);
    else
        selectArr_.append(key);
    // Keys are only appended when absent, so the size counts categories: from all seven, turning
    // one off leaves 6, the half box and state 2.
    const qsizetype count = selectArr_.size();
    if (count == 0) {
        showAllTypesImage(QStringLiteral("checkbox_no"));
        selectAllCount_ = 0;
        setNextUsable(false);
    } else if (count == kCategoryCount) {
        showAllTypesImage(QStringLiteral("checkbox_yes"));
        selectAllCount_ = 1;
        setNextUsable(true);
    } else {
        showAllTypesImage(QStringLiteral("checkbox_half"));
        selectAllCount_ = 2;
        setNextUsable(true);
    }
}

// Only the list changes: the box and the next button stay as they are.
void VKSelectTypeViewController::removeSelectOffice() {
    // removeAll drops every copy of the key; selectAllCount_ is left as it was.
    selectArr_.removeAll(QStringLiteral("8"));
}

// The title and description are taken and not shown.
PLXCustemButton* VKSelectTypeViewController::buildTypeButton(const QString&, const QString&,
                                                             const QString& icon,
                                                             const QString& hoverIcon, int tag,
                                                             const QRect& cocoaFrame) {
    // Parented to the page rather than the panel, which is why buildCategoryPanel raises each one
    // over the panel.
    auto* button = new PLXCustemButton(this);
    button->setGeometry(
        TypePageRect(cocoaFrame.x(), cocoaFrame.y(), cocoaFrame.width(), cocoaFrame.height()));
    button->setIconImage(icon, hoverIcon);
    button->setButtonTag(tag);
    // The lambda keeps the button pointer, so selectButtonClick knows which tag was pressed.
    connect(button, &QAbstractButton::clicked, this, [this, button] { selectButtonClick(button); });
    // allTypeButton_ is what the box, showCategoryPanel and the select-all code walk over.
    allTypeButton_.append(button);
    button->show();
    return button;
}

namespace {

// The categories in bit order, by their titles.
const char* const kCategoryTitleKeys[kCategoryCount] = {
    "PLX_TWO_DOCUMENT_TITLE", "PLX_TWO_PICTURE_TITLE", "PLX_TWO_MOVIE_TITLE", "PLX_TWO_MUSIC_TITLE",
    "PLX_TWO_ARCHIVES_TITLE", "PLX_TWO_EMAIL_TITLE",   "PLX_TWO_OTHER_TITLE"};

// The panel lies over the page's picture, clear of the mode cards (x from
// 444) and of the next button (up to y 82); frames from the bottom-left.
constexpr double kPanelX = 20, kPanelY = 132, kPanelW = 410, kPanelH = 340;
constexpr double kRowHeight = 38, kRowWidth = 380;

}  // namespace

void VKSelectTypeViewController::buildCategoryPanel() {
    // A second call returns here, so buttons are never made twice.
    if (categoryPanel_)
        return;
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("categoryPanel"));
    panel->setGeometry(TypePageRect(kPanelX, kPanelY, kPanelW, kPanelH));
    panel->setStyleSheet(
        QStringLiteral("#categoryPanel { background: white; "
                       "border: 1px solid #d8dee6; border-radius: 6px; }"));
    auto* title = new QLabel(ui::texts::Text(QStringLiteral("PLX_TWO_CATEGORIES_TITLE")), panel);
    title->setObjectName(QStringLiteral("categoryPanelTitle"));
    title->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 14));
    title->setStyleSheet(QStringLiteral("color: #383838;"));
    title->setGeometry(20, 12, static_cast<int>(kPanelW) - 40, 24);
    categoryPanel_ = panel;

    // Rows stack down from 44 px under the panel's top: top = 132 + 340 - 44 = 428, so tag 0 sits
    // at y 390 and tag 6 at 428 - 266 = 162, above the panel's bottom at 132.
    const double top = kPanelY + kPanelH - 44;
    for (int tag = 0; tag < kCategoryCount; ++tag) {
        const QString name = ui::texts::Text(QString::fromLatin1(kCategoryTitleKeys[tag]));
        // x = 35, 15 px inside the panel; each row is 36 px high, leaving a 2 px gap.
        const QRect frame(static_cast<int>(kPanelX + 15),
                          static_cast<int>(top - kRowHeight * (tag + 1)),
                          static_cast<int>(kRowWidth), static_cast<int>(kRowHeight - 2));
        PLXCustemButton* button = buildTypeButton(name, QString(), QStringLiteral("checkbox_no"),
                                                  QStringLiteral("checkbox_yes"), tag, frame);
        // Named by the bit, not the tag: tag 3 becomes "categoryButton8".
        button->setObjectName(QStringLiteral("categoryButton%1").arg(1 << tag));
        button->setTitleStr(name, QString());
        // One line per category: the box and its name side by side.
        button->iconImageView()->setGeometry(8, 0, 24, frame.height());
        if (QLabel* label = button->titleTextField()) {
            label->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 14));
            label->setGeometry(40, 0, frame.width() - 48, frame.height());
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        if (QLabel* note = button->nodeTextField())
            note->hide();
        button->setAccessibleName(name);
        button->setCursor(Qt::PointingHandCursor);
        // Each box starts ticked when its key is already in the list, so the panel reflects any
        // earlier choice.
        button->changeButtonStart(selectArr_.contains(QString::number(1 << tag)));
        button->raise();
    }
    // The panel appears unless every category is chosen.
    showCategoryPanel(selectAllCount_ != 1);
}

}  // namespace velmora::windows
