/*
 * Builds and runs the About window. The constructor creates a title-bar window holding the product
 * title, the formatted version, an optional link button and a close button, and wires those
 * buttons to linkButtonAction and closeWindow. runModal centres the window and enters a modal run
 * with running_ set. A close from either button or the bar passes through eventFilter, which ends
 * that run. The controller deletes the window when it is destroyed.
 */
#include "VKAboutWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Resources/FontRegistry.h"
#include "TopView/TCImageWindow.h"
#include "UIPlatform/Modal.h"
#include "UIPlatform/Texts.h"
#include "VKLinkUrl.h"
#include "platform/desktop/Workspace.h"

VKAboutWindowController::VKAboutWindowController(velmora::platform::Workspace* workspace,
                                                 QObject* parent)
    : QObject(parent), workspace_(workspace) {
    namespace ui = velmora::ui;
    // The window has no Qt parent, so the destructor deletes it; aWindow_ is a guarded pointer and
    // reads null if the window was destroyed first.
    aWindow_ = new TCImageWindow();
    aWindow_->setObjectName(QStringLiteral("AboutWindowXib"));
    aWindow_->resize(kWidth, kHeight);
    aWindow_->setShowsTitle(false);
    // The filter lets a close from any source end the modal run started by runModal.
    aWindow_->installEventFilter(this);

    titleLabel_ =
        new QLabel(ui::texts::Text(QStringLiteral("WINDOW_TOP_TITLE")), aWindow_->titleBarView());
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setGeometry(70, 0, 300, 22);
    titleLabel_->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica Neue Light"), 13));

    auto* content = new QWidget();
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    auto* product = new QLabel(ui::texts::Text(QStringLiteral("WINDOW_TOP_TITLE")), content);
    product->setObjectName(QStringLiteral("productLabel"));
    product->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica Neue Light"), 16));
    product->setAlignment(Qt::AlignCenter);
    column->addWidget(product);
    auto* version = new QLabel(
        ui::texts::Format(QStringLiteral("PLX_ABOUT_VERSION"), {programVersion()}), content);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setAlignment(Qt::AlignCenter);
    column->addWidget(version);
    // Read here only to decide whether the button shows; linkButtonAction reads the address again
    // on each click.
    const QString address = VKLinkUrl::GetUrl(QStringLiteral("AboutURL"));
    aboutlink_ = new QPushButton(address, content);
    aboutlink_->setObjectName(QStringLiteral("aboutlink"));
    aboutlink_->setFlat(true);
    aboutlink_->setCursor(Qt::PointingHandCursor);
    aboutlink_->setStyleSheet(
        QStringLiteral("QPushButton { color: rgb(24, 90, 166); text-decoration: underline; "
                       "border: none; }"));
    // No address configured: nothing to open.
    aboutlink_->setVisible(!address.isEmpty());
    connect(aboutlink_, &QPushButton::clicked, this, [this] { linkButtonAction(); });
    column->addWidget(aboutlink_);
    column->addStretch();
    // A way out besides the small button in the corner of the bar.
    closeButton_ = new QPushButton(ui::texts::Text(QStringLiteral("PLX_ABOUT_CLOSE")), content);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setDefault(true);
    connect(closeButton_, &QPushButton::clicked, this, [this] { closeWindow(); });
    column->addWidget(closeButton_, 0, Qt::AlignHCenter);
    aWindow_->setContentView(content);
}

QString VKAboutWindowController::programVersion() {
    // The program sets the version the build was made with; a window made
    // without it (a test, a tool) shows the build's all the same.
    const QString set = QApplication::applicationVersion();
    // An application that never set its version gets an empty string here, so the build's
    // compiled-in version is shown instead.
    return set.isEmpty() ? QStringLiteral(VELMORA_PROGRAM_VERSION) : set;
}

VKAboutWindowController::~VKAboutWindowController() {
    // Removed before the delete so the window's teardown events never reach this filter.
    if (aWindow_)
        aWindow_->removeEventFilter(this);
    delete aWindow_;
}

bool VKAboutWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the window may be half destroyed when it sends one.
    if (event->type() == QEvent::Close && watched == aWindow_) {
        // running_ is true only while runModal is inside RunModal, so a close with no run under
        // way stops nothing.
        if (running_) {
            running_ = false;
            velmora::ui::Modal().StopModal(aWindow_, 0);
        }
        // Returning false lets the close go on to the window itself.
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void VKAboutWindowController::runModal() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = aWindow_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        aWindow_->move(frame.topLeft());
    }
    // Cleared after RunModal returns whether or not eventFilter already cleared it, so a later
    // close does not stop some other modal run.
    running_ = true;
    velmora::ui::Modal().RunModal(aWindow_);
    running_ = false;
}

void VKAboutWindowController::closeWindow() {
    aWindow_->close();
}

void VKAboutWindowController::linkButtonAction() {
    const QString address = VKLinkUrl::GetUrl(QStringLiteral("AboutURL"));
    // With no workspace or no address, the click does nothing.
    if (workspace_ && !address.isEmpty())
        workspace_->OpenUrl(address.toStdString());
}
