// Where a recovered file goes: the engine's one path builder
// (velmora::recovery::RecoveryPathBuilder, shared with the scan driver and
// the tests) with the pass's folder numbers and the bridge's date.
#pragma once

#include <string>
#include <vector>

#include "RecoveryOutput.h"
#include "SearchInterfaces.h"

class VKUIRecovery;

// The path to write the node's data to, newly allocated (free with
// `free`); its folders are made and belong to the invoking user. Null for
// no node or destination, a hidden node, a node without a file-system
// root, a folder node (its folder is made), or a path that could not be
// made or would leave the destination.
char* CreateRecoveryFilePathByNode(IFileNode* node, const char* destination);

namespace velmora::bridge {

// The same with the folder numbers of `numbers`; "" for no path.
std::string RecoveryFilePathByNode(IFileNode* node, const std::string& destination,
                                   VKUIRecovery& numbers);
// The placement (the held folder, the name, the path to show) for a place
// taken from the node beforehand (under the scan's tree lock): reads no
// node, makes the folders. Empty for no place. `made`, when given, gets the
// folders made for it (outermost first).
velmora::recovery::Placement RecoveryPlacementByPlace(
    const velmora::recovery::RecoveryPathBuilder::Place& place, const std::string& destination,
    VKUIRecovery& numbers, std::vector<std::string>* made = nullptr);

// The file handed out at `path` (a placement's path as it was handed out)
// was written or given up: a later file of the same name is numbered only
// when this one stands there.
void SettleRecoveryPath(const std::string& path);

// Takes back a placement the pass gave up before it reached it (the user
// stopped before): its file when `written` (only the very file the copy
// made); the folder that held it keeps its times. `handedOut` is settled.
void TakeBackRecoveryFile(velmora::recovery::Placement& place, const std::string& handedOut,
                          bool written);
// Then the folders `made` for it (from RecoveryPlacementByPlace) that are
// empty, innermost first, as the invoking user; placements are taken back
// last first. A numbered folder of type `type` taken back is forgotten, by
// the pass's numbers too.
void TakeBackRecoveryFolders(_tagSearcherType type, const std::vector<std::string>& made,
                             VKUIRecovery& numbers);

// A pass has ended: every folder kept open to place its files (the
// destination, the numbered folders, the folders files went to) is closed,
// so that the destination's disk is no longer held by the program. The
// pass's folder numbers stay: a pass that goes on in the same numbered
// folder opens it again, and a new one takes the next free number.
void EndRecoveryPaths();

// The engine's numbered name (velmora::recovery::NumberedName).
std::string NumberedName(const std::string& name, int number);

}  // namespace velmora::bridge
