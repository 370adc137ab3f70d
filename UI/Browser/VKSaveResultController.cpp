#include "Browser/VKSaveResultController.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include "BridgeSeam/IBridge.h"
#include "UIPlatform/Modal.h"
#include "UIPlatform/OffInterfaceThread.h"
#include "UIPlatform/Texts.h"
#include "Windows/OutputProblemText.h"
#include "Windows/VKProgressWindow.h"
#include "Windows/VKRootWindowController.h"
#include "platform/desktop/InvokingUser.h"

namespace velmora::browser {

namespace {

const QString kSavePostName = QStringLiteral("QueryProgressInfo");

std::optional<QString> SavePanel(QWidget* window, const QString& proposed) {
    const QString ext = VKSaveResultController::ResultExtension();
    const std::optional<std::string> saved = seam::Bridge().GetSavePath();
    const QString folder =
        windows::ResultFilesStartFolder(saved ? QString::fromStdString(*saved) : QString());
    // The program runs as root: the panel only chooses (no renaming,
    // deleting or new folders there); the save writes as the user.
    QFileDialog panel(window, QString(), folder, QStringLiteral("*.") + ext);
    panel.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    windows::ShowPanelPlaces(panel, windows::UserPanelPlaces());
    // Result files already there are named by their kind, as Import names them.
    windows::SetResultFileTypes(panel);
    panel.selectFile(proposed + QLatin1Char('.') + ext);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    QString path = panel.selectedFiles().constFirst();
    if (path.isEmpty())
        return std::nullopt;
    if (QFileInfo(path).suffix() != ext)
        path += QLatin1Char('.') + ext;
    return path;
}

int RunSaveProgress(const QString& postName) {
    return windows::RunProgressWindow(postName, true);
}

QString T(const char* key) {
    return ui::texts::Text(QString::fromLatin1(key));
}

}  // namespace

VKSaveResultController::VKSaveResultController(QWidget* window, ChooseFile choose,
                                               RunProgress progress, IsWritable writable)
    : window_(window),
      choose_(choose ? std::move(choose)
                     : ChooseFile([this](const QString& p) { return SavePanel(window_, p); })),
      progress_(progress ? std::move(progress) : RunProgress(&RunSaveProgress)),
      writable_(writable ? std::move(writable) : IsWritable(&FolderIsWritable)) {}

// The file is made in the folder itself, so only the folder's own
// permissions matter; a writable parent says nothing about it.
bool VKSaveResultController::FolderIsWritable(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return false;
    platform::AsInvokingUser asUser;
    return faccessat(AT_FDCWD, folder.toLocal8Bit().constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// What the checks of a chosen folder found: it may wait on the disk, so it
// is asked for off the interface thread.
struct VKSaveResultController::FolderFound {
    bool writable = false;
    velmora::bridge::OutputProblem problem = velmora::bridge::OutputProblem::kNone;
    bool sameDevice = false;
};

std::optional<VKSaveResultController::FolderFound> VKSaveResultController::checkFolder(
    const QString& folder) {
    seam::IBridge* bridge = &seam::Bridge();
    IsWritable writable = writable_;
    const std::string path = folder.toStdString();
    // The window shows it is busy and takes no clicks until the answer
    // comes; the interface thread keeps running its events meanwhile.
    checkingFolder_ = true;
    if (window_ != nullptr) {
        window_->setCursor(Qt::BusyCursor);
        window_->setEnabled(false);
    }
    std::optional<FolderFound> found =
        ui::AwaitOffInterfaceThread<FolderFound>([bridge, writable, folder, path] {
            FolderFound f;
            f.writable = writable(folder);
            // The bridge's own reason when it has one (no permission, a
            // link of someone else's, no folder).
            if (!f.writable) {
                f.problem = bridge->CheckOutputFolder(path);
            } else {
                f.sameDevice = bridge->IsRecoveryToSameDevice(path) != 0;
                // How it lies on the scanned disk: an overlay over it is
                // warned of in words of its own.
                if (f.sameDevice)
                    f.problem = bridge->CheckOutputFolder(path);
            }
            return f;
        });
    if (window_ != nullptr) {
        window_->setEnabled(true);
        window_->unsetCursor();
    }
    checkingFolder_ = false;
    return found;
}

bool VKSaveResultController::exportButtonAction() {
    // A save whose folder is still being checked is under way already.
    if (checkingFolder_)
        return false;
    seam::IBridge& bridge = seam::Bridge();
    QString path;
    QString folder;
    for (;;) {
        const std::optional<QString> chosen =
            choose_(QString::fromStdString(bridge.GetSaveFileName()));
        if (!chosen)
            return false;
        path = *chosen;
        folder = QFileInfo(path).absolutePath();
        const std::optional<FolderFound> found = checkFolder(folder);
        // The program is ending: nothing is saved.
        if (!found)
            return false;
        // A result is saved once its scan has ended: the answers speak of
        // the save (choose again, or give it up), never of a scan.
        if (!found->writable) {
            ui::AlertContent alert;
            alert.message = T("SAVE_CANNOT_WRITE_TITLE");
            alert.defaultButton = T("CHANG_DESTINATION");
            alert.alternateButton = T("SAVE_CANCEL_BUTTON");
            // The general words when the bridge has no reason of its own.
            const velmora::bridge::OutputProblem problem = found->problem;
            alert.informative = problem == velmora::bridge::OutputProblem::kNone ||
                                        velmora::bridge::IsOnScannedDevice(problem)
                                    ? T("SAVE_CANNOT_WRITE")
                                    : windows::OutputProblemText(problem);
            if (ui::Alerts().Run(alert, window_) == 1)
                continue;
            return false;
        }
        if (found->sameDevice) {
            ui::AlertContent alert;
            alert.message = T("SAVE_SAME_DISK_WARNING");
            alert.defaultButton = T("CHANG_DESTINATION");
            alert.alternateButton = T("SAVE_CANCEL_BUTTON");
            alert.otherButton = T("SAVE_SAME_DISK_SAVE_BUTTON");
            // An overlay over the scanned disk overwrites nothing there, but
            // may keep nothing past the next start; a folder that perhaps
            // lies on the scanned disk is said to be so, no more.
            alert.informative =
                found->problem == velmora::bridge::OutputProblem::kOnScannedThroughOverlay ||
                        found->problem == velmora::bridge::OutputProblem::kMayBeOnScanned ||
                        found->problem ==
                            velmora::bridge::OutputProblem::kMayBeOnScannedThroughServer
                    ? windows::OutputProblemText(found->problem)
                    : T("SAVE_SAME_DISK_PROMPT");
            const int answer = ui::Alerts().Run(alert, window_);
            if (answer == 1)
                continue;
            if (answer != -1)
                return false;
        }
        break;
    }
    qInfo("Call Logic code save file %s", qUtf8Printable(path));
    bridge.RestorPostUIUpdate(kSavePostName.toStdString(), 1);
    bridge.beginSaveOrRestoreNode(1, path.toStdString(), std::nullopt);
    if (!progress_(kSavePostName))
        return false;
    bSave_ = true;
    // The folder, not the file: the load's file chooser opens there.
    bridge.SavePathToPList(folder.toStdString());
    return true;
}

}  // namespace velmora::browser
