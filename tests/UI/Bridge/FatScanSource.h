// The FAT fixture's scan as the recovery sees it: a quick scan, whose data
// comes through the one data-recovery object of the volume's root, made on
// first use; and a recovery of its ticked files through the facade.
#pragma once

#include <functional>
#include <string>

#include "BridgeDoubles.h"
#include "EngineTypes.h"
#include "FatFixtureScan.h"
#include "RecoveryDoubles.h"
#include "RecoveryInterfaces.h"
#include "VKUIController.h"

namespace velmora::bridgetest {

class FatScanSource : public ScanSourceDouble {
public:
    explicit FatScanSource(FatFixtureScan& fat) {
        controller = fat.controller();
        for (IFileNode* node : fat.Files())
            types[0].push_back(node);
        perRoot = [this](IFileNode*) -> IDataRecovery* {
            if (object_ == nullptr)
                object_ = controller->GetDataRecovery(SEARCHER_FAT);
            return object_;
        };
    }
    ~FatScanSource() override {
        if (object_ != nullptr)
            object_->Release();
    }

private:
    IDataRecovery* object_ = nullptr;
};

// Recovers the ticked files into `to` through the facade, their count and
// size taken first as the window takes them, and waits for the end;
// `paused` runs each time the recovery pauses.
inline void RecoverTicked(BridgeWorld& world, const std::string& to,
                          const std::function<void()>& paused = {}) {
    int count = 0;
    unsigned long long size = 0;
    VKUIController::GetSelectedFilesAmoutAndSize(&count, &size);
    RecoverInto(world, to, paused);
}

}  // namespace velmora::bridgetest
