/*
 * Builds the parts the small recovery windows share. These are a window with a fixed bar height
 * and a label in its bar, and a white content view whose children are placed in bottom-up
 * coordinates. Other helpers make labels from text keys, a folder link and a centred position on
 * the primary screen. MakeSmallWindow returns the pieces in a SmallWindow, whose place converts
 * each frame through the stored content height.
 */
#include "Windows/RecoveryWindowParts.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include "Resources/FontRegistry.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/WindowBuilder.h"

namespace velmora::windows::recovery {

namespace {

// A one-point line along the window's edge, above everything in it, that
// takes no clicks and follows the window's size.
class WindowOutline : public QWidget {
public:
    explicit WindowOutline(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("windowOutline"));
        // Mouse events pass through to the widgets beneath, and no background is painted, so only
        // the line shows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        window->installEventFilter(this);
        follow();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(OutlineColor());
        // The rectangle shrinks by one on the right and bottom so the pen's one-pixel line falls
        // inside the widget instead of just past its edge.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // On Resize the outline takes the window's new size. On Show and ChildAdded it is raised
        // again, so widgets added later never cover it.
        if (watched == parent() &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
             event->type() == QEvent::ChildAdded))
            follow();
        return QWidget::eventFilter(watched, event);
    }

private:
    void follow() {
        setGeometry(parentWidget()->rect());
        raise();
    }
};

}  // namespace

void SmallWindow::place(QWidget* w, double x, double y, double width, double height) const {
    w->setGeometry(ui::ToQtRect({x, y, width, height}, contentHeight));
}

SmallWindow MakeSmallWindow(const QString& objectName, int width, int contentHeight,
                            double titleX) {
    SmallWindow made;
    made.contentHeight = contentHeight;
    made.window = new TCImageWindow();
    made.window->setObjectName(objectName);
    // Closing only hides the window, so its holder must delete it, as RecoveryEndWindow's
    // destructor does.
    made.window->setAttribute(Qt::WA_DeleteOnClose, false);
    made.window->setTitleBarHeight(kTitleBarHeight);
    made.window->setTrafficLightButtonsLeftMargin(13);
    made.window->resize(width, contentHeight + static_cast<int>(kTitleBarHeight));

    QWidget* bar = made.window->titleBarView();
    made.titleLabel = new QLabel(ui::texts::Text(QStringLiteral("WINDOW_TOP_TITLE")), bar);
    made.titleLabel->setObjectName(QStringLiteral("aTitleLabel"));
    made.titleLabel->setGeometry(
        ui::ToQtRect({titleX, 5, 300, 25}, static_cast<int>(kTitleBarHeight)));
    made.titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    made.titleLabel->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica Light"), 14));
    // The window's own title is hidden; the label in the bar takes its place.
    made.window->setShowsTitle(false);

    made.content = new QWidget();
    made.content->setAutoFillBackground(true);
    QPalette p = made.content->palette();
    p.setColor(QPalette::Window, Qt::white);
    made.content->setPalette(p);
    made.window->setContentView(made.content);
    new WindowOutline(made.window);
    return made;
}

QLabel* KeyLabel(QWidget* parent, const QString& objectName, const QString& key, int points,
                 bool bold, bool wrap) {
    auto* label = new QLabel(ui::texts::Text(key), parent);
    label->setObjectName(objectName);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
    label->setFont(ui::FontRegistry::Font(
        bold ? QStringLiteral("Helvetica Bold") : QStringLiteral("Helvetica"), points));
    return label;
}

void SetPathLink(QLabel* label, const QString& path) {
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setToolTip(path);
    // An empty path clears the label, so nothing is left to click; the tool tip set just above is
    // empty as well.
    if (path.isEmpty()) {
        label->clear();
        return;
    }
    label->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 12));
    // The path is text, never markup.
    label->setText(QStringLiteral("<a href=\"folder\" style=\"color: rgb(24, 90, 166); "
                                  "text-decoration: underline;\">%1</a>")
                       .arg(path.toHtmlEscaped()));
}

void CentreOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

}  // namespace velmora::windows::recovery
