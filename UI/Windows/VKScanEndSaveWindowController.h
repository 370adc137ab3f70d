// The window that closes a recovery which ran to its end: the files were
// written, and the link opens the folder that holds them.
#pragma once

#include <cstdint>

#include "Windows/RecoveryEndWindow.h"

namespace velmora::windows {

class VKScanEndSaveWindowController : public RecoveryEndWindow {
    Q_OBJECT
public:
    explicit VKScanEndSaveWindowController(const QString& savePathStr,
                                           platform::Workspace* workspace = nullptr,
                                           QObject* parent = nullptr);

    // `files` of the ticked files were not written: the heading and the
    // message say so and how many, so that a recovery that lost files never
    // reads as a plain success; `listPath`, when given, is the file in the
    // folder that names them. 0 leaves the window as it is.
    void setNotRecoveredFiles(uint64_t files, const QString& listPath = {});
    // How many files were written: the message begins with the count. When
    // none was and some were not written, the window says that none was
    // recovered, and speaks of no others in the folder.
    void setRecoveredFiles(uint64_t files);

private:
    // The list sentence for the file that names the missing ones, or "".
    QString listSentence() const;

    uint64_t notRecovered_ = 0;
    QString listPath_;
};

}  // namespace velmora::windows
