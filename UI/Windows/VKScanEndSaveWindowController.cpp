/*
 * Fills in the end-of-recovery window's heading and message from how many files were written and
 * how many were not. setNotRecoveredFiles stores the missing count and list path that
 * setRecoveredFiles and listSentence read, so it has to run first for either to see them.
 */
#include "Windows/VKScanEndSaveWindowController.h"

#include <QFileInfo>
#include <QLabel>

#include "UIPlatform/Texts.h"

namespace velmora::windows {

VKScanEndSaveWindowController::VKScanEndSaveWindowController(const QString& savePathStr,
                                                             platform::Workspace* workspace,
                                                             QObject* parent)
    : RecoveryEndWindow(QStringLiteral("VKScanEndSaveWindowController"), workspace, parent) {
    setSavePath(savePathStr);
}

void VKScanEndSaveWindowController::setNotRecoveredFiles(uint64_t files, const QString& listPath) {
    // Zero changes nothing and leaves notRecovered_ as it was.
    if (files == 0)
        return;
    notRecovered_ = files;
    listPath_ = listPath;
    titleLabel()->setText(ui::texts::Text(QStringLiteral("RECOVERY_END_INCOMPLETE_TITLE")));
    noteLabel()->setText(ui::texts::Format(QStringLiteral("RECOVERY_END_INCOMPLETE_NODE"),
                                           {QVariant::fromValue<qulonglong>(files)}) +
                         listSentence());
    fitNote();
}

void VKScanEndSaveWindowController::setRecoveredFiles(uint64_t files) {
    // For example, 0 written and 3 missing replaces the whole note with the none-recovered
    // message, and no count sentence is added.
    if (files == 0 && notRecovered_ > 0) {
        // Nothing was written: there are no others in the folder, only the
        // list of the missing ones.
        titleLabel()->setText(ui::texts::Text(QStringLiteral("RECOVERY_END_NONE_TITLE")));
        noteLabel()->setText(ui::texts::Format(QStringLiteral("RECOVERY_END_NONE_NODE"),
                                               {QVariant::fromValue<qulonglong>(notRecovered_)}) +
                             listSentence());
        fitNote();
        return;
    }
    // The count is put before the note already shown, such as the missing-files sentence, which
    // stays after it.
    noteLabel()->setText(ui::texts::Format(QStringLiteral("RECOVERY_END_COUNT"),
                                           {QVariant::fromValue<qulonglong>(files)}) +
                         ' ' + noteLabel()->text());
    fitNote();
}

QString VKScanEndSaveWindowController::listSentence() const {
    if (listPath_.isEmpty())
        return {};
    // The leading space lets this sentence follow the previous one directly; only the file's name
    // is shown, not its folder.
    return ' ' + ui::texts::Format(QStringLiteral("RECOVERY_END_INCOMPLETE_LIST"),
                                   {QFileInfo(listPath_).fileName()});
}

}  // namespace velmora::windows
