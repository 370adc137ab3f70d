// The FAT fixture's scan as the recovery sees it: a quick scan, whose data
// comes through the one data-recovery object of the volume's root, made on
// first use.
#pragma once

#include "EngineTypes.h"
#include "FatFixtureScan.h"
#include "RecoveryDoubles.h"
#include "RecoveryInterfaces.h"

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

}  // namespace velmora::bridgetest
