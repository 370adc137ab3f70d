/*
 * Builds a small modal window whose content holds three panels of the same size at the same spot:
 * scan progress, stop confirmation and a no-space warning. show() makes exactly one of them
 * visible, and visiblePanel() reads back which one that is. Each button switches panels or ends
 * the modal run, then reports to the delegate through tell(). A code of 1 means pause or resume,
 * and 2 means stop. An event filter on the window turns every close request into the same stop
 * question, so closing the window never takes it away while the recovery is still running.
 */
#include "Windows/VKShowScanProgressWindowController.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "UIPlatform/Modal.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/Timing.h"
#include "Windows/RecoveryWindowParts.h"

namespace velmora::windows {

namespace {

// Every panel takes up the whole content area at these sizes, so the panels overlap exactly and
// only their visibility decides which one shows.
constexpr int kScanProgressWidth = 460;
constexpr int kScanProgressContentHeight = 150;

// The label comes from the text table under `key`. The button is parented to its panel, so Qt
// deletes it along with that panel.
QPushButton* KeyButton(QWidget* parent, const QString& objectName, const QString& key) {
    auto* button = new QPushButton(ui::texts::Text(key), parent);
    button->setObjectName(objectName);
    return button;
}

}  // namespace

VKShowScanProgressWindowController::VKShowScanProgressWindowController(QObject* parent)
    : QObject(parent) {
    const recovery::SmallWindow made =
        recovery::MakeSmallWindow(QStringLiteral("VKShowScanProgressWindowController"),
                                  kScanProgressWidth, kScanProgressContentHeight, 80);
    aWindow_ = made.window;
    aTitleLabel_ = made.titleLabel;
    // Each panel is laid at the content's origin at full size. The lambdas capture `made` by
    // reference, so they are only valid inside this constructor.
    auto panel = [&](const char* name) {
        auto* view = new QWidget(made.content);
        view->setObjectName(QString::fromLatin1(name));
        view->setGeometry(0, 0, kScanProgressWidth, kScanProgressContentHeight);
        return view;
    };
    auto placeIn = [&](QWidget* w, double x, double y, double width, double height) {
        made.place(w, x, y, width, height);
    };

    recoveryProgressView_ = panel("recoveryProgressView");
    titleLabel_ = recovery::KeyLabel(recoveryProgressView_, QStringLiteral("titleLabel"),
                                     QStringLiteral("PLX_FOUR_RECOVER_PROGRESS_TITLE"), 15, true);
    placeIn(titleLabel_, 24, 108, 412, 24);
    progressBar_ = new QProgressBar(recoveryProgressView_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // The range 0–100 matches the clamp in changeProgressValue, so any percent maps onto the whole
    // bar.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    placeIn(progressBar_, 24, 80, 412, 16);
    scaningFileName_ = new QLabel(recoveryProgressView_);
    scaningFileName_->setObjectName(QStringLiteral("scaningFileName"));
    // Plain text makes a file name that looks like markup appear exactly as written.
    scaningFileName_->setTextFormat(Qt::PlainText);
    placeIn(scaningFileName_, 24, 54, 412, 20);
    detailLabel_ = new QLabel(recoveryProgressView_);
    detailLabel_->setObjectName(QStringLiteral("recoveryDetailLabel"));
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setStyleSheet(QStringLiteral("color: #7e8fa4;"));
    placeIn(detailLabel_, 24, 18, 310, 22);
    stopButton_ = KeyButton(recoveryProgressView_, QStringLiteral("stopButton"),
                            QStringLiteral("PLX_FOUR_RECOVERY_STOP_YES_BUTTON"));
    placeIn(stopButton_, 346, 14, 90, 30);
    // Stop does not end the run. It only opens the confirmation panel, and the pause code goes out
    // at the same time.
    connect(stopButton_, &QPushButton::clicked, this, [this] { stopProgressButtonAction(); });

    warningView_ = panel("warningView");
    warningTitle_ = recovery::KeyLabel(warningView_, QStringLiteral("warningTitle"),
                                       QStringLiteral("PLX_FOUR_RECOVERY_STOP_TITLE"), 15, true);
    placeIn(warningTitle_, 24, 108, 412, 24);
    warningNode_ =
        recovery::KeyLabel(warningView_, QStringLiteral("warningNode"),
                           QStringLiteral("PLX_FOUR_RECOVERY_STOP_NODE"), 13, false, true);
    placeIn(warningNode_, 24, 54, 412, 48);
    noButton_ = KeyButton(warningView_, QStringLiteral("noButton"),
                          QStringLiteral("PLX_FOUR_RECOVERY_STOP_NO_BUTTON"));
    placeIn(noButton_, 236, 14, 100, 30);
    yesButton_ = KeyButton(warningView_, QStringLiteral("yesButton"),
                           QStringLiteral("PLX_FOUR_RECOVERY_STOP_YES_BUTTON"));
    placeIn(yesButton_, 346, 14, 90, 30);
    connect(noButton_, &QPushButton::clicked, this, [this] { noButtonAction(); });
    connect(yesButton_, &QPushButton::clicked, this, [this] { yesButtonAction(); });

    // This panel appears only when setNoMemeryViewHidden() is called. The constructor shows the
    // progress panel instead.
    noMemeryView_ = panel("noMemeryView");
    noMemeryTitle_ =
        recovery::KeyLabel(noMemeryView_, QStringLiteral("noMemeryTitle"),
                           QStringLiteral("PLX_FOUR_RECOVERY_NO_SPACE_TITLE"), 15, true);
    placeIn(noMemeryTitle_, 24, 108, 412, 24);
    noMemeryNode_ =
        recovery::KeyLabel(noMemeryView_, QStringLiteral("noMemeryNode"),
                           QStringLiteral("PLX_FOUR_RECOVERY_NO_SPACE_NODE"), 13, false, true);
    placeIn(noMemeryNode_, 24, 54, 412, 48);
    noMemeryContinueButton_ = KeyButton(noMemeryView_, QStringLiteral("noMemeryContinueButton"),
                                        QStringLiteral("PLX_FOUR_RECOVERY_NO_SPACE_NO_BUTTON"));
    placeIn(noMemeryContinueButton_, 236, 14, 100, 30);
    noMemeryCancelButton_ = KeyButton(noMemeryView_, QStringLiteral("noMemeryCancelButton"),
                                      QStringLiteral("PLX_FOUR_RECOVERY_NO_SPACE_YES_BUTTON"));
    placeIn(noMemeryCancelButton_, 346, 14, 90, 30);
    connect(noMemeryContinueButton_, &QPushButton::clicked, this,
            [this] { continueButtonAction(); });
    connect(noMemeryCancelButton_, &QPushButton::clicked, this, [this] { cancelButtonAction(); });

    // show() touches all three panel pointers, so it can only run once every panel has been built.
    show(Panel::Progress);
    // Every close request (the title bar's button too) comes here first.
    aWindow_->installEventFilter(this);
}

VKShowScanProgressWindowController::~VKShowScanProgressWindowController() {
    // The filter is removed before the window is deleted, so any event the window sends while it
    // is being destroyed does not reach eventFilter on a controller that is going away.
    if (aWindow_)
        aWindow_->removeEventFilter(this);
    delete aWindow_;
}

VKShowScanProgressWindowController::Panel VKShowScanProgressWindowController::visiblePanel() const {
    // isVisibleTo judges visibility relative to the window, so the answer stays right even while
    // the window itself is hidden. When neither dialog panel is visible, the result falls back to
    // Progress.
    if (warningView_->isVisibleTo(aWindow_))
        return Panel::StopConfirmation;
    if (noMemeryView_->isVisibleTo(aWindow_))
        return Panel::NoSpace;
    return Panel::Progress;
}

void VKShowScanProgressWindowController::show(Panel panel) {
    recoveryProgressView_->setVisible(panel == Panel::Progress);
    warningView_->setVisible(panel == Panel::StopConfirmation);
    noMemeryView_->setVisible(panel == Panel::NoSpace);
}

// With no delegate set, the code is simply dropped.
void VKShowScanProgressWindowController::tell(int code) {
    if (delegate_)
        delegate_->stopButtonAction(code);
}

void VKShowScanProgressWindowController::changeProgressValue(double percent,
                                                             const QString* fileName) {
    // The value is clamped first and then truncated. For example, 57.9 gives 57, -3 gives 0 and
    // 140 gives 100.
    progressBar_->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
    // A null name leaves the previous file name on screen, so a caller can move the bar on its
    // own.
    if (fileName) {
        scaningFileName_->setText(*fileName);
        scaningFileName_->update();
    }
}

void VKShowScanProgressWindowController::setDetailText(const QString& text) {
    detailLabel_->setText(text);
}

// Despite the name, this call shows the no-space panel and hides the other two.
void VKShowScanProgressWindowController::setNoMemeryViewHidden() {
    show(Panel::NoSpace);
}

void VKShowScanProgressWindowController::setNoSpaceSizes(const QString& selected,
                                                         const QString& free) {
    // The selected size fills the first slot of the formatted text and the free size fills the
    // second.
    noMemeryNode_->setText(
        ui::texts::Format(QStringLiteral("PLX_FOUR_RECOVERY_FULL_NODE"), {selected, free}));
}

void VKShowScanProgressWindowController::stopProgressButtonAction() {
    // Code 1 pauses the run while the user makes up their mind.
    show(Panel::StopConfirmation);
    tell(1);
}

void VKShowScanProgressWindowController::noButtonAction() {
    // Sending code 1 again resumes the run that the stop button paused.
    show(Panel::Progress);
    tell(1);
}

// The run ends before the delegate hears of it, so the delegate may take the
// window away and open another modal window at once.
void VKShowScanProgressWindowController::yesButtonAction() {
    // Stop is sent as code 2 only after the modal run has ended.
    ui::Modal().StopModal(aWindow_, 0);
    tell(2);
}

void VKShowScanProgressWindowController::continueButtonAction() {
    // This behaves the same as the No button: back to progress, then code 1 to resume.
    show(Panel::Progress);
    tell(1);
}

// This behaves the same as Yes: end the modal run, then send code 2.
void VKShowScanProgressWindowController::cancelButtonAction() {
    ui::Modal().StopModal(aWindow_, 0);
    tell(2);
}

void VKShowScanProgressWindowController::fadeIn() {
    ui::FadeIn(aWindow_, 300);
}

bool VKShowScanProgressWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window must not leave the recovery running with nothing
    // left to pause or stop it: a close asks to stop, as the stop button
    // does. From the no-space panel the bridge has paused the recovery
    // already, so only the question is shown.
    // The event's type first: the guarded pointer would cast a window that
    // is being destroyed to the window class it no longer is.
    if (event->type() == QEvent::Close && watched == aWindow_) {
        // Ignoring the close and returning true keeps the window open. From the progress panel the
        // close acts like the stop button. From the no-space panel it only shows the question and
        // sends no code. While the question is already showing, it does nothing.
        event->ignore();
        switch (visiblePanel()) {
            case Panel::Progress:
                stopProgressButtonAction();
                break;
            case Panel::NoSpace:
                show(Panel::StopConfirmation);
                break;
            case Panel::StopConfirmation:
                break;
        }
        return true;
    }
    // Every other event, and every close aimed at another object, passes through to the default
    // handling.
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora::windows
