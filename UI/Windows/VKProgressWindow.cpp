#include "Windows/VKProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include "BridgeSeam/IBridge.h"
#include "Resources/FontRegistry.h"
#include "TopView/TCImageWindow.h"
#include "UIPlatform/Modal.h"
#include "UIPlatform/NotificationCenter.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/Timing.h"
#include "UIPlatform/WindowBuilder.h"
#include "Windows/DiskTexts.h"

namespace velmora::windows {

namespace {

constexpr int kProgressWidth = 420;
constexpr int kProgressContentHeight = 120;
constexpr double kProgressTitleBarHeight = 22;

const QString kFinishName = QStringLiteral("QueryProgressFinish");

// The code of a load that found damage in its file and left out what
// failed its checks.
constexpr int64_t kLoadDamaged = 8;
// The codes of a load that found no attached device for its result: the
// edi image it was made from, or the disk or volume.
constexpr int64_t kLoadNoEdiImage = 6;
constexpr int64_t kLoadNoDevice = 7;
// The codes of a load that could not read its file as a scan result: not
// opened, a header that is none, no scan kind, no device record.
constexpr int64_t kLoadCannotOpen = 2;
constexpr int64_t kLoadBadHeader = 3;
constexpr int64_t kLoadNoScanKind = 4;
constexpr int64_t kLoadNoDeviceRecord = 5;
// The code of a save that could read nothing of what identifies the
// scanned disk, and wrote nothing.
constexpr int64_t kSaveNoDiskIdentity = 11;

// The device a result was made from, as its file names it: the image's
// path, or the disk's or volume's name with its size. A device that is
// attached is never called missing: the volumes the result holds are not
// on it under their names.
QString MissingDeviceText(const seam::IBridge::LoadDevice& load) {
    QString device;
    if (!load.image.empty()) {
        device = ui::texts::Format(QStringLiteral("READ_RSF_NO_DEVICE_IMAGE"),
                                   {QString::fromStdString(load.image)});
    } else {
        const QString size = longlongDiskSize(load.size);
        device = load.name.empty()
                     ? ui::texts::Format(QStringLiteral("READ_RSF_NO_DEVICE_UNNAMED"), {size})
                     : ui::texts::Format(QStringLiteral("READ_RSF_NO_DEVICE_NAMED"),
                                         {QString::fromStdString(load.name), size});
    }
    using Mismatch = seam::IBridge::LoadDevice::Mismatch;
    // The image file is there, but it is not shown to be the one the scan
    // read.
    if (!load.image.empty() && load.mismatch != Mismatch::kNone)
        return ui::texts::Format(QStringLiteral("READ_RSF_IMAGE_NOT_THE_ONE"), {device});
    // Disks of its name and size are attached, and none was taken: the
    // user hears which, and why.
    if (load.mismatch != Mismatch::kNone) {
        QStringList places;
        for (const std::string& place : load.candidates)
            places << QString::fromStdString(place);
        QString key = QStringLiteral("READ_RSF_ANOTHER_DEVICE");
        if (load.mismatch == Mismatch::kCannotTell)
            key = QStringLiteral("READ_RSF_CANNOT_TELL_DEVICES");
        else if (load.mismatch == Mismatch::kNothingTells)
            key = QStringLiteral("READ_RSF_NOTHING_TELLS");
        return ui::texts::Format(key, {device, places.join(QStringLiteral(", "))});
    }
    // The disk was taken, but every volume the result holds changed since.
    if (load.connected && !load.changedVolumes.empty())
        return ui::texts::Format(QStringLiteral("READ_RSF_VOLUMES_CHANGED"), {device});
    return ui::texts::Format(load.connected ? QStringLiteral("READ_RSF_NO_VOLUME")
                                            : QStringLiteral("READ_RSF_NO_DEVICE"),
                             {device});
}

// What of a loaded result's disk changed since the scan: the volumes whose
// files are not shown (by where they began), and a partition table that
// changed alone. Empty when nothing did.
QString ChangedText(const seam::IBridge::LoadDevice& load) {
    QStringList parts;
    if (!load.changedVolumes.empty()) {
        QStringList places;
        for (int64_t offset : load.changedVolumes)
            places << ui::texts::Format(QStringLiteral("READ_RSF_CHANGED_VOLUME_AT"),
                                        {longlongDiskSize(offset)});
        parts << ui::texts::Format(QStringLiteral("READ_RSF_PART_CHANGED"),
                                   {places.join(QStringLiteral(", "))});
    }
    if (load.tableChanged)
        parts << ui::texts::Text(QStringLiteral("READ_RSF_TABLE_CHANGED"));
    return parts.join(QLatin1Char(' '));
}

// Why a file could not be loaded at all, after "could not be read": what it
// is (nothing, a folder, a pipe, an empty file, another kind of file) or
// what is wrong with it.
QString UnreadableText(int64_t code, seam::IBridge::LoadUnreadable why) {
    using Why = seam::IBridge::LoadUnreadable;
    QString reason;
    switch (why) {
        case Why::kMissing:
            reason = QStringLiteral("READ_RSF_WHY_MISSING");
            break;
        case Why::kNotAllowed:
            reason = QStringLiteral("READ_RSF_WHY_NOT_ALLOWED");
            break;
        case Why::kFolder:
            reason = QStringLiteral("READ_RSF_WHY_FOLDER");
            break;
        case Why::kSpecialFile:
            reason = QStringLiteral("READ_RSF_WHY_SPECIAL_FILE");
            break;
        case Why::kEmpty:
            reason = QStringLiteral("READ_RSF_WHY_EMPTY");
            break;
        case Why::kNotAResult:
            reason = QStringLiteral("READ_RSF_WHY_NOT_A_RESULT");
            break;
        case Why::kOtherVersion:
            reason = QStringLiteral("READ_RSF_WHY_OTHER_VERSION");
            break;
        case Why::kDamagedHeader:
            reason = QStringLiteral("READ_RSF_WHY_DAMAGED_HEADER");
            break;
        case Why::kReadFailed:
            reason = QStringLiteral("READ_RSF_WHY_READ_FAILED");
            break;
        case Why::kUnknown:
            break;
    }
    // Past its header, a file that lacks what every result holds.
    if (reason.isEmpty() && code == kLoadNoScanKind)
        reason = QStringLiteral("READ_RSF_WHY_NO_SCAN_KIND");
    if (reason.isEmpty() && code == kLoadNoDeviceRecord)
        reason = QStringLiteral("READ_RSF_WHY_NO_DEVICE_RECORD");
    const QString failed = ui::texts::Text(QStringLiteral("READ_RSF_FAILED"));
    return reason.isEmpty() ? failed : failed + QLatin1Char(' ') + ui::texts::Text(reason);
}

// What the user is told of a damaged result file: that it is damaged, how
// many records were left out, and whether the rest was loaded.
QString DamageText(const seam::IBridge::LoadDamage& damage) {
    QStringList parts{ui::texts::Text(QStringLiteral("LOAD_RESULT_DAMAGED"))};
    if (damage.checkFailed)
        parts << ui::texts::Text(QStringLiteral("LOAD_RESULT_CHECK_FAILED"));
    if (damage.recordsDropped > 0)
        parts << ui::texts::Format(QStringLiteral("LOAD_RESULT_RECORDS_DROPPED"),
                                   {QVariant::fromValue<qlonglong>(damage.recordsDropped)});
    if (damage.cutShort)
        parts << ui::texts::Text(QStringLiteral("LOAD_RESULT_CUT_SHORT"));
    parts << ui::texts::Text(damage.nodesKept > 0 ? QStringLiteral("LOAD_RESULT_REST_SHOWN")
                                                  : QStringLiteral("LOAD_RESULT_NOTHING_LOADED"));
    return parts.join(QLatin1Char(' '));
}

}  // namespace

// Code 6 is the load that kept what it could read of a result file (its
// node frame ended early); the whole 64-bit code is compared, so a code
// whose low half happens to be 6 is still a failure.
bool VKProgressWindow::IsSuccessCode(int64_t code) {
    return code == 0 || code == 6;
}

VKProgressWindow::VKProgressWindow(const QString& postName, bool save, QObject* parent)
    : QObject(parent), strPostName_(postName), bSave_(save) {
    aWindow_ = new TCImageWindow();
    aWindow_->setObjectName(QStringLiteral("ProgressXib"));
    aWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    aWindow_->setTitleBarHeight(kProgressTitleBarHeight);
    aWindow_->setTrafficLightButtonsLeftMargin(13);
    aWindow_->resize(kProgressWidth,
                     kProgressContentHeight + static_cast<int>(kProgressTitleBarHeight));
    aWindow_->setShowsTitle(false);

    auto* content = new QWidget();
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    p.setColor(QPalette::Window, Qt::white);
    content->setPalette(p);
    aWindow_->setContentView(content);
    auto place = [](QWidget* w, double x, double y, double width, double height) {
        w->setGeometry(ui::ToQtRect({x, y, width, height}, kProgressContentHeight));
    };

    title_ = new QLabel(ui::texts::Text(save ? QStringLiteral("SAVE_SCAN_RESULT")
                                             : QStringLiteral("LOAD_SCAN_RESULT")),
                        content);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica Bold"), 15));
    place(title_, 24, 82, 372, 24);
    description_ = new QLabel(ui::texts::Text(save ? QStringLiteral("SAVE_RESULT_WAIT")
                                                   : QStringLiteral("LOAD_RESULT_WAIT")),
                              content);
    description_->setObjectName(QStringLiteral("Description"));
    description_->setFont(ui::FontRegistry::Font(QStringLiteral("Helvetica"), 13));
    place(description_, 24, 56, 372, 20);
    progress_ = new QProgressBar(content);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    place(progress_, 24, 24, 372, 16);

    // Both handlers belong to this object: they go when it goes, and
    // stopFollowing drops them as soon as the window is closed.
    auto& centre = ui::NotificationCenter::defaultCenter();
    centre.addObserver(this, strPostName_,
                       [this](const ui::Notification&) { changeProgressValue(); });
    centre.addObserver(this, kFinishName, [this](const ui::Notification&) { ProgressFinish(); });

    aWindow_->installEventFilter(this);
}

VKProgressWindow::~VKProgressWindow() {
    stopFollowing();
    if (aWindow_)
        aWindow_->removeEventFilter(this);
    delete aWindow_;
}

void VKProgressWindow::runModal() {
    // The window the work was started from: the end's alert stands over it.
    owner_ = QApplication::activeWindow();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = aWindow_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        aWindow_->move(frame.topLeft());
    }
    ui::FadeIn(aWindow_, 300, [this] { animationDidStop(); });
    ui::Modal().RunModal(aWindow_);
    if (aWindow_)
        aWindow_->activateWindow();
}

void VKProgressWindow::changeProgressValue() {
    uint64_t total = 0, current = 0;
    int64_t code = 0;
    iErrorCode_ = 0;
    seam::Bridge().GetSaveorRestoreProgress(&total, &current, &code, bSave_ ? 1 : 0);
    const double percent =
        static_cast<double>(current) * 100.0 / static_cast<double>(total == 0 ? 1 : total);
    // The bar never moves back: a late or reordered report is ignored.
    const int value = static_cast<int>(qBound(0.0, percent, 100.0));
    if (value > progress_->value())
        progress_->setValue(value);
}

void VKProgressWindow::ProgressFinish() {
    uint64_t total = 0, current = 0;
    int64_t code = 0;
    seam::Bridge().GetSaveorRestoreProgress(&total, &current, &code, bSave_ ? 1 : 0);
    iErrorCode_ = code;
    qInfo("---------------Progress finish----------------");
    bFinish_ = true;
    bSucess_ = IsSuccessCode(code);
    // The file is whole; the device it was made from is not attached: the
    // user is told which one to connect. (A missing edi image is no
    // success, whatever its code's number.)
    if (!bSave_ && (code == kLoadNoDevice || code == kLoadNoEdiImage)) {
        bSucess_ = false;
        damageText_ = MissingDeviceText(seam::Bridge().GetLoadDevice());
    }
    // A file that is no scan result at all: the user is told what it is.
    if (!bSave_ && (code == kLoadCannotOpen || code == kLoadBadHeader || code == kLoadNoScanKind ||
                    code == kLoadNoDeviceRecord))
        damageText_ = UnreadableText(code, seam::Bridge().GetLoadUnreadable());
    // A damaged file loads what passed its checks: the user is told what
    // was left out, and the browser shows the rest when there is any.
    if (!bSave_ && code == kLoadDamaged) {
        const seam::IBridge::LoadDamage damage = seam::Bridge().GetLoadDamage();
        bSucess_ = !damage.checkFailed && damage.nodesKept > 0;
        damageText_ = DamageText(damage);
    }
    // A load of a disk part of which changed since the scan: the user hears
    // what changed, and that its files are not shown.
    if (!bSave_ && bSucess_) {
        const QString changed = ChangedText(seam::Bridge().GetLoadDevice());
        if (!changed.isEmpty())
            damageText_ =
                damageText_.isEmpty() ? changed : damageText_ + QLatin1Char(' ') + changed;
    }
    if (bSave_ && code == kSaveNoDiskIdentity)
        damageText_ = ui::texts::Text(QStringLiteral("SAVE_NO_DISK_IDENTITY"));
    if (!finishTimer_)
        finishTimer_ = ui::Repeat(this, 500, [this] { onTimer(); });
}

void VKProgressWindow::onTimer() {
    if (!bFinish_)
        return;
    qInfo("----------call onTimer begin-------------");
    stopFollowing();
    // The window goes before the user is told why: left behind the alert,
    // its bar full, it would say the work is still under way.
    endAndClose();
    if (!bSucess_ || !damageText_.isEmpty()) {
        ui::AlertContent alert;
        alert.informative = damageText_.isEmpty()
                                ? ui::texts::Text(QStringLiteral("READ_RSF_FAILED"))
                                : damageText_;
        alert.defaultButton =
            ui::texts::Text(QStringLiteral("PLX_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"));
        ui::Alerts().Run(alert, owner_);
    }
    qInfo("----------close ProgressWindow-------------");
    if (!bSave_ && bSucess_)
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("ShowDetailWindow"));
    qInfo("----------call onTimer finish-------------");
}

// A window closed before the end hears nothing more: a late progress or
// end notice would otherwise run the end (an alert, a second close) on a
// window nobody waits for.
void VKProgressWindow::stopFollowing() {
    ui::NotificationCenter::defaultCenter().removeObserver(this);
    if (finishTimer_) {
        // Possibly inside its own tick: let it go once the tick is over.
        finishTimer_->stop();
        finishTimer_->deleteLater();
        finishTimer_ = nullptr;
    }
}

void VKProgressWindow::endAndClose() {
    stopFollowing();
    if (!aWindow_)
        return;
    ui::Modal().StopModal(aWindow_, 0);
    closing_ = true;
    aWindow_->close();
    closing_ = false;
}

void VKProgressWindow::closeWindow() {
    endAndClose();
}

void VKProgressWindow::windowShouldClose() {
    ui::Fade(aWindow_, 0, 300, [this] { animationDidStop(); });
}

bool VKProgressWindow::applicationShouldTerminate() {
    if (shuttingDown_)
        return true;
    shuttingDown_ = true;
    windowShouldClose();
    return false;
}

// Only a fade that ended fully transparent closes the window.
void VKProgressWindow::animationDidStop() {
    if (!aWindow_ || aWindow_->windowOpacity() != 0.0)
        return;
    endAndClose();
    if (shuttingDown_)
        QCoreApplication::quit();
}

int RunProgressWindow(const QString& postName, bool save) {
    VKProgressWindow progress(postName, save);
    progress.runModal();
    return progress.getResult();
}

bool VKProgressWindow::eventFilter(QObject* watched, QEvent* event) {
    // The event's type first: the guarded pointer would cast a window that
    // is being destroyed.
    if (event->type() == QEvent::Close && !closing_ && watched == aWindow_) {
        stopFollowing();
        ui::Modal().StopModal(aWindow_, 0);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora::windows
