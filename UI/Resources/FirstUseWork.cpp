#include "FirstUseWork.h"

#include <QFontDatabase>
#include <QImageReader>

#include "FontRegistry.h"
#include "ImageRegistry.h"

namespace velmora::ui {

FirstUseWork::FirstUseWork() {
    worker_ = std::thread([] {
        // In the order the first windows need them: text at once, the disk
        // list's icons when the devices are listed.
        QFontDatabase::families();
        QFontDatabase::styles(FontRegistry::Family());
        QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        QImageReader::supportedImageFormats();
        ImageRegistry::PrepareThemePictures();
    });
}

FirstUseWork::~FirstUseWork() {
    wait();
}

void FirstUseWork::wait() {
    if (worker_.joinable())
        worker_.join();
}

}  // namespace velmora::ui
