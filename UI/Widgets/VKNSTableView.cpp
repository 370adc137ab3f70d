/*
 * Shows the file table with a custom header and, while the list is empty, an overlay over the
 * viewport: a scaled background, an arrow and a grey note inside nodeView_. changeNoValue builds
 * or deletes the overlay, setNoValueText and fitNote size the note to its words, and changeFrame
 * places nodeView_ from noteFrame. A filter on the viewport keeps the overlay as large as the
 * table, and one language source, shared by every table, sets the note's minimum height.
 */
#include "VKNSTableView.h"

#include <QKeyEvent>
#include <QLocale>
#include <QResizeEvent>
#include <algorithm>

#include "Resources/FontRegistry.h"
#include "Resources/ImageRegistry.h"
#include "VKTableHeaderView.h"
#include "WidgetHooks.h"

using velmora::ui::ImageRegistry;

namespace {

// A function-local static, so all tables share one source; it stays empty until
// SetInterfaceLanguageSource sets it.
std::function<QString()>& LanguageSource() {
    static std::function<QString()> source;
    return source;
}

QString InterfaceLanguage() {
    if (LanguageSource()) {
        return LanguageSource()();
    }
    // Without a source, the first of the locale's interface languages is used, or an empty string
    // when the locale lists none.
    const QStringList languages = QLocale().uiLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}

constexpr int kNoteHeight = 50;
constexpr int kArrowWidth = 82;
constexpr int kArrowHeight = 39;
constexpr int kNoteTextWidth = 420;

}  // namespace

VKNSTableView::VKNSTableView(QWidget* parent) : QTableView(parent) {
    header_ = new VKTableHeaderView(this);
    setHorizontalHeader(header_);
    viewport()->installEventFilter(this);
}

void VKNSTableView::SetInterfaceLanguageSource(std::function<QString()> source) {
    LanguageSource() = std::move(source);
}

float VKNSTableView::getLableHight() const {
    static const QStringList kWrapping = {"de", "fr", "es", "it", "pt-BR"};
    // The match is exact: "de" gives 40, while "de-DE" or an empty language gives 25.
    return kWrapping.contains(InterfaceLanguage()) ? 40 : 25;
}

QRect VKNSTableView::noteFrame() const {
    const QSize s = viewport()->size();
    // The text reaches past the note's 400 points; the note is widened so
    // that nothing of it is cut off.
    return QRect(s.width() / 2 - 200, s.height() / 2, kArrowWidth + kNoteTextWidth,
                 std::max(kNoteHeight, noteHeight_));
}

void VKNSTableView::fitNote() {
    if (!note_)
        return;
    // The note starts 82 pixels in while the arrow exists and is not hidden, and at 0 otherwise.
    const int x = arrow_ && !arrow_->isHidden() ? kArrowWidth : 0;
    // At least the language's label height, and taller when the words need more lines at 420
    // pixels. For example, 40 against 57 gives 57, which noteFrame then uses in place of its 50
    // minimum.
    const int height = std::max(qRound(getLableHight()), note_->heightForWidth(kNoteTextWidth));
    note_->setGeometry(x, 0, kNoteTextWidth, height);
    noteHeight_ = height;
    changeFrame();
}

void VKNSTableView::changeFrame() {
    if (nodeView_) {
        nodeView_->setGeometry(noteFrame());
    }
}

void VKNSTableView::changeNoValue(bool hasValues) {
    if (hasValues) {
        // Deleting the overlay also deletes its children, so every QPointer member that points at
        // them turns null, and the next call with false builds the overlay anew.
        delete noValueView_;
        return;
    }
    if (noValueView_) {
        return;
    }
    QWidget* port = viewport();
    noValueView_ = new QWidget(port);
    noValueView_->setObjectName(QStringLiteral("noValueView"));
    noValueView_->setGeometry(port->rect());

    background_ = new QLabel(noValueView_);
    background_->setPixmap(ImageRegistry::Pixmap(QStringLiteral("bg_150")));
    background_->setScaledContents(true);
    background_->setGeometry(noValueView_->rect());

    nodeView_ = new QWidget(noValueView_);
    nodeView_->setObjectName(QStringLiteral("nodeView"));
    nodeView_->setGeometry(noteFrame());

    auto* arrow = new QLabel(nodeView_);
    arrow_ = arrow;
    // The arrow is made before the note, so fitNote can check whether it is hidden.
    arrow->setVisible(noValueText_.isEmpty());
    arrow->setPixmap(ImageRegistry::Pixmap(QStringLiteral("arrow")));
    arrow->setScaledContents(true);
    arrow->setGeometry(0, 0, kArrowWidth, kArrowHeight);

    auto* note = new QLabel(nodeView_);
    note_ = note;
    note->setObjectName(QStringLiteral("noteText"));
    note->setGeometry(kArrowWidth, 0, kNoteTextWidth, qRound(getLableHight()));
    note->setFont(velmora::ui::FontRegistry::SystemFont(14));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, Qt::gray);
    note->setPalette(p);
    note->setText(noValueText_.isEmpty() ? qtTrId("PLX_FOUR_NO_VALUE_NOTE") : noValueText_);
    fitNote();
    noValueView_->show();
}

void VKNSTableView::setNoValueText(const QString& text) {
    noValueText_ = text;
    if (arrow_)
        arrow_->setVisible(text.isEmpty());
    if (note_)
        note_->setText(text.isEmpty() ? qtTrId("PLX_FOUR_NO_VALUE_NOTE") : text);
    fitNote();
}

void VKNSTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Every space, auto-repeats too, asks for the preview.
        velmora::ui::PostWidgetNotification(QString::fromLatin1(kSpacePreviewFile));
        emit spacePreviewFile();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool VKNSTableView::eventFilter(QObject* watched, QEvent* event) {
    // The overlay and its background follow the table's size; the note
    // stays where it is until changeFrame.
    if (watched == viewport() && event->type() == QEvent::Resize && noValueView_) {
        noValueView_->setGeometry(viewport()->rect());
        if (background_) {
            background_->setGeometry(noValueView_->rect());
        }
    }
    return QTableView::eventFilter(watched, event);
}
