#include "Windows/VKScanNotEndSaveWindowController.h"

#include <QFileInfo>
#include <QLabel>

#include "UIPlatform/Texts.h"

namespace velmora::windows {

VKScanNotEndSaveWindowController::VKScanNotEndSaveWindowController(platform::Workspace* workspace,
                                                                   QObject* parent)
    : RecoveryEndWindow(QStringLiteral("VKScanNotEndSaveWindowController"), workspace, parent) {
    // Only the sentence says what happened: the heading is the finished
    // window's.
    titleLabel()->hide();
    noteLabel()->setGeometry(titleLabel()->geometry().united(noteLabel()->geometry()));
}

// The translation is put in as a checked pattern, never handed to printf:
// a text whose conversions do not fit one number is shown as it stands.
void VKScanNotEndSaveWindowController::changeRecoveryFilesPoint(double files,
                                                                const QString& savePath,
                                                                uint64_t notRecovered,
                                                                const QString& listPath) {
    QString sentence = ui::texts::Format(QStringLiteral("PLX_FOUR_RECOVER_NOTEND_NODE"), {files});
    if (notRecovered > 0)
        sentence += ' ' + ui::texts::Format(QStringLiteral("RECOVERY_NOTEND_REFUSED"),
                                            {QVariant::fromValue<qulonglong>(notRecovered)});
    if (!listPath.isEmpty())
        sentence += ' ' + ui::texts::Format(QStringLiteral("RECOVERY_END_INCOMPLETE_LIST"),
                                            {QFileInfo(listPath).fileName()});
    if (diskFull_)
        sentence = ui::texts::Text(QStringLiteral("PLX_FOUR_RECOVER_DISK_FULL")) + ' ' + sentence;
    sentence_ = sentence;
    noteLabel()->setText(sentence);
    fitNote();
    noteLabel()->update();
    setSavePath(savePath);
}

void VKScanNotEndSaveWindowController::setDiskFull() {
    if (diskFull_)
        return;
    diskFull_ = true;
    noteLabel()->setText(ui::texts::Text(QStringLiteral("PLX_FOUR_RECOVER_DISK_FULL")) + ' ' +
                         sentence_);
    fitNote();
    noteLabel()->update();
}

}  // namespace velmora::windows
