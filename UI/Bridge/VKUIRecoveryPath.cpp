/*
 * Chooses where each recovered file lands: one shared path builder, guarded by gPathLock, is fed
 * the recovery's per-type folder numbers and the bridge's date. RecoveryPlacementByPlace makes or
 * reuses the builder and keeps the folder numbers in step both ways. SettleRecoveryPath and the
 * take-back functions free the names, files and empty folders of placements that were given up.
 * EndRecoveryPaths drops the builder so that the folders it holds open close.
 */
#include "VKUIRecoveryPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "BridgeServices.h"
#include "FileNode.h"
#include "RecoveryOutput.h"
#include "VKUIPublic.h"
#include "VKUIRecovery.h"
#include "platform/UserFiles.h"

namespace velmora::bridge {

namespace {

// The builder of the running pass: one per destination and day, made anew
// when the pass's numbers are cleared.
std::mutex gPathLock;
// Kept while the destination, the date and the folder generation stay the same; gPathsFor joins
// destination and date with a newline.
std::unique_ptr<velmora::recovery::RecoveryPathBuilder> gPaths;
std::string gPathsFor;
unsigned gPathsGeneration = 0;

// "Recovered Data" and the local date by the bridge's clock, as the
// folder prefix carries it.
std::string DateText() {
    // The bridge's clock, so the date in the prefix follows whatever clock the bridge is given.
    const time_t now = CurrentClock()->Now();
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[64];
    // The date follows the prefix with no separator.
    std::snprintf(date, sizeof date, "Recovered Data%04d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return date;
}

}  // namespace

std::string NumberedName(const std::string& name, int number) {
    return velmora::recovery::NumberedName(name, number);
}

std::string RecoveryFilePathByNode(IFileNode* node, const std::string& destination,
                                   VKUIRecovery& numbers) {
    // A hidden node gets no path, as does a node without a searcher type.
    if (node == nullptr || destination.empty() || node->IsNodeShow() == 0)
        return {};
    return RecoveryPlacementByPlace(velmora::recovery::RecoveryPathBuilder::PlaceOf(node),
                                    destination, numbers)
        .path;
}

velmora::recovery::Placement RecoveryPlacementByPlace(
    const velmora::recovery::RecoveryPathBuilder::Place& place, const std::string& destination,
    VKUIRecovery& numbers, std::vector<std::string>* made) {
    const _tagSearcherType type = place.type;
    if (destination.empty() || type == SEARCHER_NONE)
        return {};
    std::lock_guard<std::mutex> hold(gPathLock);
    const std::string date = DateText();
    const std::string key = destination + '\n' + date;
    // A new pass clears the numbers and bumps the generation, so even the same destination on the
    // same day gets a fresh builder.
    if (!gPaths || gPathsFor != key || gPathsGeneration != numbers.FolderGeneration()) {
        gPaths = std::make_unique<velmora::recovery::RecoveryPathBuilder>(destination, date);
        gPathsFor = key;
        gPathsGeneration = numbers.FolderGeneration();
    }
    // A number the pass already holds (or was given) is gone on with.
    if (const int n = numbers.GetCreateDirIndex(type);
        n > 0 && gPaths->RootNumber(type) != n && !gPaths->UseRoot(type, n))
        return {};
    // Makes the folders; `made`, when given, receives those newly made, outermost first.
    velmora::recovery::Placement placed = gPaths->PlacementFor(place, made);
    // The first placement of a type may take a new numbered root; recording it in the pass lets a
    // rebuilt builder go on in the same folder.
    if (const int n = gPaths->RootNumber(type); n > 0 && numbers.GetCreateDirIndex(type) != n)
        numbers.SetCreateDirIndex(type, n);
    return placed;
}

void SettleRecoveryPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(gPathLock);
    // An empty path or no builder settles nothing.
    if (gPaths && !path.empty())
        gPaths->Settle(path);
}

void EndRecoveryPaths() {
    {
        std::lock_guard<std::mutex> hold(gPathLock);
        // Only the builder goes; the folder numbers and generation stay, so a later pass can
        // reopen the same numbered folder.
        gPaths.reset();
        gPathsFor.clear();
    }
}

void TakeBackRecoveryFile(velmora::recovery::Placement& place, const std::string& handedOut,
                          bool written) {
    if (written && !place.Empty()) {
        velmora::platform::AsFileUser as;
        const int folder = velmora::recovery::PlacedFolderOf(place);
        struct stat before {};
        // The folder's times are read before the removal changes them.
        const bool dated = ::fstat(folder, &before) == 0;
        // The removal stamps the folder with the time of day; it keeps the
        // times the files written into it gave it.
        if (velmora::recovery::RemovePlacedFile(place) && dated) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ::futimens(folder, times);
        }
    }
    // Settled whether or not a file was written, so the name is free again.
    SettleRecoveryPath(handedOut);
}

void TakeBackRecoveryFolders(_tagSearcherType type, const std::vector<std::string>& made,
                             VKUIRecovery& numbers) {
    velmora::platform::AsFileUser as;
    bool rootGone = false;
    std::lock_guard<std::mutex> hold(gPathLock);
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        // Innermost first: once one folder is not empty, those around it cannot be removed either,
        // so the walk stops.
        if (::rmdir(it->c_str()) != 0)
            break;
        if (gPaths && gPaths->RootFor(type) == *it)
            rootGone = true;
    }
    if (rootGone) {
        // The next placement starts from a new builder, which makes a
        // numbered folder again.
        gPaths.reset();
        // Clearing the number lets the next builder make a new numbered root instead of using the
        // removed one.
        numbers.SetCreateDirIndex(type, 0);
    }
}

}  // namespace velmora::bridge

char* CreateRecoveryFilePathByNode(IFileNode* node, const char* destination) {
    if (node == nullptr || destination == nullptr)
        return nullptr;
    const std::string path =
        velmora::bridge::RecoveryFilePathByNode(node, destination, VKUIRecovery::instance());
    // The caller frees the copy with free; no path gives null.
    return path.empty() ? nullptr : ::strdup(path.c_str());
}
