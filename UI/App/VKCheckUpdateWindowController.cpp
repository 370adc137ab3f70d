/*
 * Builds and drives the window that checks for a newer version. windowDidLoad builds the window
 * lazily, on the first window() or getVersionChange call, stacking five panels in the same content
 * area; showPanel shows only the one chosen. getVersionChange probes the configured address,
 * fetches its property list and hands it to whatIsNewVersionDiff, which fills the update panel
 * with the new version and numbered feature lines. checkGeneration_ drops answers that belong to
 * an earlier check. Closing, by a panel's button or the title bar, ends the modal run, hides the
 * window so it can be reused and lets the delegate open the main window.
 */
#include "VKCheckUpdateWindowController.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "Resources/FontRegistry.h"
#include "TopView/TCImageWindow.h"
#include "UIPlatform/Modal.h"
#include "UIPlatform/Network.h"
#include "UIPlatform/PrivateSettings.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/Timing.h"
#include "UIPlatform/WindowBuilder.h"
#include "UpdateSchedule.h"
#include "VKLinkUrl.h"
#include "platform/desktop/Workspace.h"

using velmora::app::NetworkTimeouts;
using velmora::app::VersionNumber;
using velmora::ui::CocoaFrame;
using velmora::ui::FontRegistry;
using velmora::ui::Network;
using velmora::ui::WindowBuilder;
namespace texts = velmora::ui::texts;

namespace {

// The area below the title bar; every panel is sized to fill it.
constexpr int kContentHeight = VKCheckUpdateWindowController::kHeight -
                               static_cast<int>(TCImageWindow::kStandardTitleBarHeight);

// Labels wrap and cannot be selected, so long notes and feature lines stay inside their frames.
QLabel* MakeText(const QString& text, int points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(FontRegistry::Font("Helvetica Neue Light", points));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QPushButton* MakeButton(const QString& key, QWidget* parent) {
    auto* button = new QPushButton(texts::Text(key), parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

VKCheckUpdateWindowController::VKCheckUpdateWindowController(
    velmora::platform::Workspace* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

VKCheckUpdateWindowController::~VKCheckUpdateWindowController() {
    if (aWindow_) {
        // The window sends events while it is torn down; we are gone by then.
        aWindow_->removeEventFilter(this);
        // Deleted through data(); the guarded pointer clears itself once the window is gone.
        delete aWindow_.data();
    }
}

TCImageWindow* VKCheckUpdateWindowController::window() {
    // The first request builds the window, which also starts the first check.
    if (!aWindow_)
        windowDidLoad();
    return aWindow_;
}

QWidget* VKCheckUpdateWindowController::makePanel(const QString& outlet) {
    auto* panel = new QWidget(aWindow_->contentView());
    panel->setObjectName(outlet);
    // Every panel takes the same rectangle and starts hidden; only showPanel decides which one is
    // seen.
    panel->setGeometry(0, 0, kWidth, kContentHeight);
    panel->hide();
    return panel;
}

void VKCheckUpdateWindowController::windowDidLoad() {
    aWindow_ = new TCImageWindow;
    aWindow_->setObjectName("UpdateVersionXib");
    WindowBuilder(aWindow_, kWidth, kHeight);
    // The bar shows the window's title; the title is the label below, so the
    // window's own stays empty rather than drawn twice.
    aWindow_->setShowsTitle(true);
    windowObject_ = aWindow_;
    aWindow_->installEventFilter(this);

    // The checking panel.
    checkProgressView_ = makePanel("checkProgressView");
    // Frames placed through this builder are given within the panel's kWidth by kContentHeight
    // area.
    WindowBuilder checking(checkProgressView_, kWidth, kContentHeight);
    checking.Place(MakeText(texts::Text("PLX_UPDATE_CHECKING"), 14, checkProgressView_),
                   "checkingText", CocoaFrame{40, 190, 400, 28});
    progressBar_ = checking.Add<QProgressBar>("progressBar", CocoaFrame{40, 160, 400, 16});
    progressBar_->setTextVisible(false);

    // No network, and no newer version: a text and the close button.
    const struct {
        QWidget** view;
        const char* outlet;
        const char* key;
    } plain[] = {{&noNetworkView_, "noNetworkView", "PLX_UPDATE_NO_NETWORK"},
                 {&noUpdateView_, "noUpdateView", "PLX_UPDATE_NO_UPDATE"},
                 {&notConfiguredView_, "notConfiguredView", "PLX_UPDATE_NOT_CONFIGURED"}};
    // The three panels differ only in their text; each close button goes to closeWindowAction,
    // like the update panel's close button.
    for (const auto& p : plain) {
        QWidget* view = *p.view = makePanel(p.outlet);
        WindowBuilder builder(view, kWidth, kContentHeight);
        builder.Place(MakeText(texts::Text(p.key), 14, view), "noteText",
                      CocoaFrame{40, 150, 400, 80});
        QPushButton* close = MakeButton("PLX_UPDATE_CLOSE", view);
        builder.Place(close, "closeButton", CocoaFrame{180, 30, 120, 30});
        connect(close, &QPushButton::clicked, this,
                &VKCheckUpdateWindowController::closeWindowAction);
    }

    // A newer version: headline, feature list, download link.
    haveUpdateView_ = makePanel("haveUpdateView");
    WindowBuilder update(haveUpdateView_, kWidth, kContentHeight);
    titleLable_ = MakeText({}, 16, haveUpdateView_);
    update.Place(titleLable_, "titleLable", CocoaFrame{20, 286, 440, 28});
    versionLabel_ = MakeText({}, 13, haveUpdateView_);
    update.Place(versionLabel_, "versionLabel", CocoaFrame{20, 258, 440, 22});
    changeValueScrollView_ =
        update.Add<QScrollArea>("changeValueScrollView", CocoaFrame{20, 80, 450, 172});
    changeValueScrollView_->setFrameShape(QFrame::NoFrame);
    changeValueScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showVersionScrollView_ = new QWidget;
    showVersionScrollView_->setObjectName("showVersionScrollView");
    changeValueScrollView_->setWidget(showVersionScrollView_);
    QPushButton* download = MakeButton("PLX_UPDATE_DOWNLOAD", haveUpdateView_);
    update.Place(download, "updateClickHere", CocoaFrame{20, 30, 240, 30});
    connect(download, &QPushButton::clicked, this,
            &VKCheckUpdateWindowController::updateClickHereAction);
    QPushButton* close = MakeButton("PLX_UPDATE_CLOSE", haveUpdateView_);
    update.Place(close, "closeButton", CocoaFrame{340, 30, 120, 30});
    connect(close, &QPushButton::clicked, this, &VKCheckUpdateWindowController::closeWindowAction);

    // The title label in the bar.
    titleLabel_ = new QLabel(aWindow_->titleBarView());
    titleLabel_->setGeometry(80, 0, 300, 25);
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setFont(FontRegistry::Font("Helvetica Neue Light", 14));
    titleLabel_->setText(texts::Text("WINDOW_TOP_TITLE"));

    // Busy: no known end.
    progressBar_->setRange(0, 0);
    showPanel(Panel::Checking);
    // Loading starts the first check itself, which is why the delegate calls getVersionChange only
    // on a window that is already loaded.
    getVersionChange();
    changeValueScrollView_->verticalScrollBar()->setValue(0);
}

void VKCheckUpdateWindowController::showPanel(Panel panel) {
    panel_ = panel;
    // Each panel is shown only when it matches, so switching hides whichever panel was showing
    // before.
    checkProgressView_->setVisible(panel == Panel::Checking);
    noNetworkView_->setVisible(panel == Panel::NoNetwork);
    noUpdateView_->setVisible(panel == Panel::NoUpdate);
    haveUpdateView_->setVisible(panel == Panel::HaveUpdate);
    notConfiguredView_->setVisible(panel == Panel::NotConfigured);
}

void VKCheckUpdateWindowController::getVersionChange() {
    // Loading the window runs a check, so a second one is not started here.
    if (!aWindow_) {
        windowDidLoad();
        return;
    }
    // Each call takes a new number. If a check holds 3 and another call makes it 4, any later
    // answer still carrying 3 is ignored.
    const int generation = ++checkGeneration_;
    showPanel(Panel::Checking);
    const QString address = VKLinkUrl::GetUrl("IniURL");
    // With no address configured, nothing is asked. A zero-time timer reports NotConfigured after
    // the current call returns, the same way a network answer arrives.
    if (address.isEmpty()) {
        // Nothing to ask: the network is not what is missing. Told after
        // the window is up, as an answer from the network would be.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != checkGeneration_)
                return;
            showPanel(Panel::NotConfigured);
            emit checkFinished();
        });
        return;
    }
    // Only a reachable address is fetched; an unreachable one shows NoNetwork. Both callbacks
    // check the generation before they touch the panels.
    Network::Probe(address, NetworkTimeouts().probeMs, this, [this, address, generation](bool up) {
        if (generation != checkGeneration_)
            return;
        if (!up) {
            showPanel(Panel::NoNetwork);
            emit checkFinished();
            return;
        }
        Network::FetchPlist(address, NetworkTimeouts().fetchMs, this,
                            [this, generation](const QVariant& remote) {
                                if (generation != checkGeneration_)
                                    return;
                                whatIsNewVersionDiff(remote);
                                emit checkFinished();
                            });
    });
}

qreal VKCheckUpdateWindowController::heightForStringDrawing(const QString& text, const QFont& font,
                                                            qreal width) {
    const QFontMetricsF metrics(font);
    // Only the width limits the rectangle, so the text wraps at that width and the height returned
    // is that of all its wrapped lines.
    const QRectF used = metrics.boundingRect(QRectF(0, 0, width, std::numeric_limits<float>::max()),
                                             Qt::TextWordWrap, text);
    return used.height();
}

void VKCheckUpdateWindowController::whatIsNewVersionDiff(const QVariant& remoteValue) {
    QVariantMap remote = remoteValue.toMap();
    const qint64 own = VersionNumber(velmora::ui::PrivateSettings::shared().value("VersionCheck"));
    const qint64 theirs = VersionNumber(remote.value("VersionCheck"));
    // Equal version numbers count as no update; only a strictly larger remote number shows the
    // update panel.
    if (own >= theirs) {
        showPanel(Panel::NoUpdate);
        return;
    }
    showPanel(Panel::HaveUpdate);
    const QString version = remote.value("Version").toString();
    versionLabel_->setText(texts::Format("PLX_UPDATE_NEW_FEATURES", {version}));
    titleLable_->setText(texts::Format("PLX_UPDATE_RELEASED", {version}));
    // With both keys removed, only the feature entries remain, and their count sets how many lines
    // are drawn.
    remote.remove("VersionCheck");
    remote.remove("Version");

    // The description holds feature lines only now, numbered from 1.
    for (QObject* old : showVersionScrollView_->children())
        delete old;
    const QFont measure = FontRegistry::SystemFont(10);
    qreal total = 0;
    // The list's height is the sum of the entries' wrapped heights, each at least kEntryMinHeight,
    // and never less than kListMinHeight.
    for (const QVariant& value : remote)
        total += std::max<qreal>(heightForStringDrawing(value.toString(), measure, kMeasureWidth),
                                 kEntryMinHeight);
    const int listHeight = static_cast<int>(std::max<qreal>(total, kListMinHeight));
    showVersionScrollView_->setFixedSize(430, listHeight);

    qreal y = 0;
    // Entries are looked up under the keys "1" to n, where n is how many remain. A missing key
    // gives an empty line, numbered all the same.
    for (int i = 1; i <= remote.size(); ++i) {
        const QString text = remote.value(QString::number(i)).toString();
        auto* line = MakeText(QStringLiteral("%1.%2").arg(i).arg(text), 13, showVersionScrollView_);
        line->setObjectName(QStringLiteral("feature%1").arg(i));
        line->setToolTip(text);
        const qreal h =
            std::max<qreal>(heightForStringDrawing(text, measure, kMeasureWidth), kLineMinHeight);
        y += h;
        line->setGeometry(velmora::ui::ToQtRect(CocoaFrame{0, listHeight - y, 380, h}, listHeight));
        line->show();
    }
}

void VKCheckUpdateWindowController::closeWindow() {
    if (!aWindow_)
        return;
    // The modal run ends before the window hides; the window is kept so the next check reuses it.
    velmora::ui::Modal().StopModal(aWindow_, 0);
    aWindow_->hide();
    // This is how the launch goes on to the main window after the update window; runRootWindow
    // acts only on its first call.
    if (delegate_)
        delegate_->runRootWindow();
}

void VKCheckUpdateWindowController::updateClickHereAction() {
    const QString address = VKLinkUrl::GetUrl("UpdateURL");
    if (!address.isEmpty() && workspace_)
        workspace_->OpenUrl(address.toStdString());
}

bool VKCheckUpdateWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The title bar's close button closes the window: end the run the same
    // way as the panels' buttons do.
    // Compared as plain objects: a window being destroyed is no longer a
    // TCImageWindow, and the guarded pointer would cast it to one.
    if (event->type() == QEvent::Close && watched == windowObject_) {
        // The close is refused and closeWindow hides the window instead, so the same window object
        // survives for the next check.
        event->ignore();
        closeWindow();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
