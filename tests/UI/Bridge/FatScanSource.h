// The FAT fixture's scan as the recovery sees it: a quick scan, whose data
// comes through the one data-recovery object of the volume's root, made on
// first use; and a recovery of its ticked files through the facade.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BridgeDoubles.h"
#include "EngineTypes.h"
#include "FatFixtureScan.h"
#include "OpNodeData.h"
#include "RecoveryDoubles.h"
#include "RecoveryInterfaces.h"
#include "StartThread.h"
#include "VKUIController.h"
#include "VKUIOperation.h"
#include "VKUIRecovery.h"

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

// Recovers the ticked files into `to` through the facade and waits for the
// end; `paused` runs each time the recovery pauses.
inline void RecoverTicked(BridgeWorld& world, const std::string& to,
                          const std::function<void()>& paused = {}) {
    int count = 0;
    unsigned long long size = 0;
    VKUIController::GetSelectedFilesAmoutAndSize(&count, &size);
    std::vector<OpNodePtr> roots;
    ASSERT_EQ(VKUIController::DoRecovery(&roots, to.c_str(), "DoRecovery"), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (VKUIController::IsRecoveryRunning() != 0 && std::chrono::steady_clock::now() < until) {
        if (VKUIRecovery::instance().GetStatus() == VK_OP_PAUSED && paused)
            paused();
        world.poster->RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(VKUIController::IsRecoveryRunning(), 0);
    velmora::bridge::JoinBackgroundThreads();
    world.poster->RunPending();
}

}  // namespace velmora::bridgetest
