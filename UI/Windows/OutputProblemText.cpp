/*
 * Maps each bridge output-folder problem to a text key, then maps that key to the user's text
 * through the program's text table. kNone maps to an empty key and so to no text at all.
 * OutputProblemKey is the only place that knows the keys; OutputProblemText only adds the lookup.
 */
#include "Windows/OutputProblemText.h"

#include "UIPlatform/Texts.h"

namespace velmora::windows {

QString OutputProblemKey(bridge::OutputProblem problem) {
    using bridge::OutputProblem;
    // Every listed problem returns from its own case, and there is no default. kNone returns an
    // empty string, which OutputProblemText reads as "nothing to report".
    switch (problem) {
        case OutputProblem::kNone:
            return {};
        case OutputProblem::kNotChosen:
            return QStringLiteral("OUTPUT_NOT_CHOSEN");
        case OutputProblem::kNoParent:
            return QStringLiteral("OUTPUT_NO_PARENT");
        case OutputProblem::kNotAFolder:
            return QStringLiteral("OUTPUT_NOT_A_FOLDER");
        case OutputProblem::kNoPermission:
            return QStringLiteral("OUTPUT_NO_PERMISSION");
        case OutputProblem::kForeignLink:
            return QStringLiteral("OUTPUT_FOREIGN_LINK");
        case OutputProblem::kOnScannedDevice:
            return QStringLiteral("OUTPUT_ON_SCANNED_DEVICE");
        case OutputProblem::kOnScannedThroughEncrypted:
            return QStringLiteral("OUTPUT_ON_SCANNED_ENCRYPTED");
        case OutputProblem::kOnScannedThroughLvm:
            return QStringLiteral("OUTPUT_ON_SCANNED_LVM");
        case OutputProblem::kOnScannedThroughRaid:
            return QStringLiteral("OUTPUT_ON_SCANNED_RAID");
        case OutputProblem::kOnScannedThroughLoop:
            return QStringLiteral("OUTPUT_ON_SCANNED_LOOP");
        case OutputProblem::kOnScannedThroughMapping:
            return QStringLiteral("OUTPUT_ON_SCANNED_MAPPED");
        case OutputProblem::kOnScannedThroughOverlay:
            return QStringLiteral("OUTPUT_ON_SCANNED_OVERLAY");
        case OutputProblem::kMayBeOnScanned:
            return QStringLiteral("OUTPUT_MAY_BE_ON_SCANNED");
        case OutputProblem::kMayBeOnScannedThroughServer:
            return QStringLiteral("OUTPUT_MAY_BE_ON_SCANNED_SERVER");
    }
    // Reached only by a value outside the listed enumerators, such as one cast from a stray
    // integer. Such a value is reported with the no-parent key rather than as no problem at all.
    return QStringLiteral("OUTPUT_NO_PARENT");
}

QString OutputProblemText(bridge::OutputProblem problem) {
    const QString key = OutputProblemKey(problem);
    // The empty key is tested before any lookup, so kNone never asks the text table for anything
    // and yields a null QString.
    return key.isEmpty() ? QString() : ui::texts::Text(key);
}

}  // namespace velmora::windows
