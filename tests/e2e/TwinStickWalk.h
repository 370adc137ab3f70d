// The steps the walks over twin sticks (tests/support/TwinSticks.h) share:
// a shown result saved through the browser's save button, the sticks'
// files ticked in the browser and recovered, and what was recovered held
// against the bytes the scanned stick was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "RealProgram.h"
#include "support/TwinSticks.h"

namespace velmora::e2e {
// Named, not anonymous: the walks are built as one unit, and helpers of one
// name in their anonymous namespaces would clash with these.
namespace twin_walk {

// Every regular file under `folder`.
inline std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path().string());
    }
    return files;
}

inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Once the scan has ended (the browser takes its end a moment after the
// scan's thread), its result saved at `saved` through the browser's save
// button and panel.
inline void SaveShownResult(Walk& walk, Process& program, const std::string& saved) {
    ASSERT_TRUE(WaitUntil([&] { return program.Output().find("DoScan:137") != std::string::npos; },
                          Millis(300000)))
        << program.Output();
    ASSERT_TRUE(walk.WaitVisible("selectFilesLabel", Millis(60000))) << walk.Ask("windows");
    ASSERT_TRUE(walk.WaitVisible("exportButton", Millis(120000), /*enabled=*/true))
        << walk.Ask("find exportButton") << "\n"
        << program.Output();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (walk.Ask("find fileNameEdit").rfind("ok 1 ", 0) == 0)
                return true;
            walk.Ask("click exportButton");
            return walk.WaitVisible("fileNameEdit", Millis(3000));
        },
        Millis(60000)))
        << walk.Ask("windows") << "\n"
        << program.Output();
    ASSERT_TRUE(SaveInPanel(walk, program, saved, saved));
}

// From the browser to the main window, whatever it asks on the way
// answered with its other (leave) or default button.
inline void GoHome(Walk& walk) {
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (walk.Ask("find alertDefaultButton").rfind("ok 1 ", 0) == 0)
                walk.Ask(walk.Ask("find alertOtherButton").rfind("ok 1 ", 0) == 0
                             ? "click alertOtherButton"
                             : "click alertDefaultButton");
            return walk.Ask("find MainXib").rfind("ok 1 ", 0) == 0;
        },
        Millis(30000)))
        << walk.Ask("windows");
}

// How the browser names the twin file `index`, or the end of its name: a
// deleted entry's first letter is gone, so a file of the volume is found
// by the rest; a file found by its content is named by its place.
using ShownName = std::function<std::string(int index)>;
inline std::string VolumeFileName(int index) {
    return test::TwinFileName(index).substr(1);
}

// Ticks the twin file `index`, named `shown`, in the list of the path
// tree's row that `pick` finds in the tree's rows.
inline void TickFile(Walk& walk, const std::function<std::string(const std::string&)>& pick,
                     int index, const std::string& shot, const ShownName& shown = VolumeFileName) {
    std::string rows, row;
    ASSERT_TRUE(
        WaitUntil([&] { return !(row = pick(rows = walk.Ask("rows pathOutlineView"))).empty(); },
                  Millis(60000)))
        << rows << "\n"
        << walk.Ask("windows") << "\n"
        << walk.Ask("shot ExhibitionXib " + ShotPath(shot + "_no_rows"));
    ASSERT_EQ(walk.Ask("clickrow pathOutlineView " + row), "ok");
    const std::string name = shown(index);
    std::string fileRow;
    ASSERT_TRUE(WaitUntil(
        [&] {
            fileRow = RowMentioning(rows = walk.Ask("rows tableView"), name);
            return !fileRow.empty();
        },
        Millis(20000)))
        << "no " << name << " in the list:\n"
        << rows;
    ASSERT_EQ(walk.Ask("clickrow tableView " + fileRow), "ok");
}

// Recover on the ticked files, `destination` typed into the folder panel
// and taken with Return.
inline void RecoverInto(Walk& walk, const std::string& destination) {
    ASSERT_EQ(walk.Ask("click recovertyButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("type fileNameEdit " + destination), "ok");
    ASSERT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
}

// The ticked files recovered into `destination` and the end window closed;
// they, and nothing else, are there, each with the scanned stick's bytes.
inline void RecoverAndCompare(Walk& walk, Process& program, const std::string& destination,
                              const std::vector<int>& ticked,
                              const ShownName& shown = VolumeFileName) {
    ASSERT_NO_FATAL_FAILURE(RecoverInto(walk, destination));
    ASSERT_TRUE(walk.WaitVisible("VKScanEndSaveWindowController", Millis(60000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert") << "\n"
        << program.Output();
    ASSERT_EQ(walk.Ask("click okButton"), "ok");
    EXPECT_TRUE(walk.WaitGone("VKScanEndSaveWindowController", Millis(20000)));
    const std::vector<std::string> files = FilesUnder(destination);
    EXPECT_EQ(files.size(), ticked.size()) << ::testing::PrintToString(files);
    for (int i : ticked) {
        const std::vector<uint8_t> want = test::TwinFileBytes(i);
        std::string match;
        for (const std::string& path : files)
            if (path.ends_with(shown(i)))
                match = path;
        ASSERT_FALSE(match.empty()) << shown(i) << " not recovered";
        EXPECT_TRUE(Bytes(match) == std::string(want.begin(), want.end()))
            << match << " holds another disk's bytes";
    }
}

}  // namespace twin_walk
}  // namespace velmora::e2e
