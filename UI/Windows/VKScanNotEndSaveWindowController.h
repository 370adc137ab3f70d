// The window that closes a recovery the user stopped: how many files were
// written by then, and the link to the folder that holds them.
#pragma once

#include <cstdint>

#include "Windows/RecoveryEndWindow.h"

namespace velmora::windows {

class VKScanNotEndSaveWindowController : public RecoveryEndWindow {
    Q_OBJECT
public:
    explicit VKScanNotEndSaveWindowController(platform::Workspace* workspace = nullptr,
                                              QObject* parent = nullptr);

    // `files` written before the stop; `notRecovered` of the files the
    // recovery reached could not be written, which the sentence adds when
    // there were any; `listPath` the file in the folder that names every
    // ticked file not written (those the stop left out too), when made.
    void changeRecoveryFilesPoint(double files, const QString& savePath, uint64_t notRecovered = 0,
                                  const QString& listPath = {});
    // The recovery stopped because the folder's disk filled up: the
    // sentence begins by saying so.
    void setDiskFull();

private:
    QString sentence_;
    bool diskFull_ = false;
};

}  // namespace velmora::windows
