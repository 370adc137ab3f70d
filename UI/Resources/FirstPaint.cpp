#include "FirstPaint.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>

#include "FontRegistry.h"
#include "ImageRegistry.h"

namespace velmora::ui {

void PrepareFirstPaint() {
    // The database, then the face and glyph metrics of the windows' family.
    QFontDatabase::families();
    for (const char* name : {"Helvetica", "Helvetica Light", "Helvetica Bold"}) {
        const QFontMetrics metrics(FontRegistry::Font(QLatin1String(name), 13));
        metrics.horizontalAdvance(QStringLiteral("Velmora 0123456789"));
    }
    // Labels without a font of their own: the application's.
    QFontMetrics(QGuiApplication::font()).horizontalAdvance(QStringLiteral("Velmora 0123456789"));
    ImageRegistry::PrepareThemePictures();
    QImageReader::supportedImageFormats();
}

}  // namespace velmora::ui
