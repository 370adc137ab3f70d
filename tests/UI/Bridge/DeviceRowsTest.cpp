/*
 * Checks how the controller turns the device catalogue into disk-page rows, how it reads two
 * protect flags from a folder's settings file, and how it closes the app. A fake enumerator feeds
 * the catalogue, and InitDeviceInfo must run before rows are appended. A BridgeWorld is set up
 * first in each test to supply the bridge doubles. One test installs a text catalog whose lookup
 * starts a catalogue rebuild on a second thread, so each row must already hold its own copy of the
 * device names when that text is asked for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BridgeDoubles.h"
#include "DeviceDoubles.h"
#include "VKUIController.h"
#include "VKUIDeviceData.h"
#include "support/TestSupport.h"

namespace {

using velmora::bridgetest::FakeEnumerator;

// Disk A has one named and one unnamed volume, Disk B has none, and listing Disk C's volumes
// fails; only Disk A should get sub-rows.
TEST(DeviceRows, DisksWithVolumeSubRowsAndDisksWithout) {
    velmora::bridgetest::BridgeWorld world;
    FakeEnumerator enumerator({{.name = "Disk A", .volumes = {{.name = "One"}, {.name = ""}}},
                               {.name = "Disk B"},
                               {.name = "Disk C", .failVolumes = true}});
    VKUIDeviceData catalogue(&enumerator);
    catalogue.InitDeviceInfo();
    std::vector<DiskVolumeNodePtr> rows;
    VKUIController::AppendDeviceRows(catalogue, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->name(), "Disk A");
    ASSERT_TRUE(rows[0]->children().has_value());
    // The volume with the empty name still gets a sub-row, so the count is 2 and not 1.
    ASSERT_EQ(rows[0]->numberOfChildren(), 2u);
    EXPECT_EQ(rows[0]->childAtIndex(0)->name(), "One");
    EXPECT_EQ(rows[0]->childAtIndex(0)->volumeIndex(), 0);
    // With value_or, an absent path compares as an empty string and fails this check without
    // throwing.
    EXPECT_EQ(rows[0]->childAtIndex(0)->diskPath().value_or(""), "/dev/fake0p1");
    // An empty volume name is shown as "Untitled".
    EXPECT_EQ(rows[0]->childAtIndex(1)->name(), "Untitled");
    // A sub-row keeps the index of its disk, here 0 for Disk A.
    EXPECT_EQ(rows[0]->childAtIndex(1)->diskIndex(), 0);
    // A disk without volumes, or whose volumes could not be listed, has no
    // sub-rows at all.
    for (size_t i : {1u, 2u}) {
        EXPECT_FALSE(rows[i]->children().has_value());
        // Each top row carries its position in the catalogue as its disk index: 1 for Disk B and 2
        // for Disk C.
        EXPECT_EQ(rows[i]->diskIndex(), static_cast<int>(i));
    }
    // Appending adds to what the array holds.
    VKUIController::AppendDeviceRows(catalogue, rows);
    // Each call adds the same three rows, so two calls give 6.
    EXPECT_EQ(rows.size(), 6u);
    // A null array is passed only to check that the call returns without crashing.
    VKUIController::GetDeviceInfoToArray(nullptr);
}

// The disk page's rows are made on the interface thread while the device
// list's worker may rebuild the catalogue (a disk came or went): the rows
// copy the devices' names before a rebuild can free them. Here the rebuild
// starts while the untitled volume's row asks for its text, and is given a
// moment to run; a row made from freed names reads freed memory.
TEST(DeviceRows, ARebuildOnAnotherThreadFreesNoNameARowStillCopies) {
    velmora::bridgetest::BridgeWorld world;
    FakeEnumerator enumerator({{.name = "Disk A", .volumes = {{.name = ""}}}, {.name = "Disk B"}});
    VKUIDeviceData catalogue(&enumerator);
    catalogue.InitDeviceInfo();
    // The first lookup launches Rebuild on a thread and waits up to 50 × 10 ms = 500 ms for it to
    // finish before answering.
    class RebuildingTexts : public velmora::bridge::ITextCatalog {
    public:
        explicit RebuildingTexts(VKUIDeviceData& catalogue) : catalogue_(catalogue) {}
        // The join runs when texts.reset() drops the last owner, before the assertions, so the
        // thread never outlives the catalogue it uses.
        ~RebuildingTexts() override {
            if (rebuild_.joinable())
                rebuild_.join();
        }
        std::string Text(const std::string&, const std::string&) const override {
            // Once a thread has been started, joinable() stays true, so later lookups answer at
            // once.
            if (!rebuild_.joinable()) {
                rebuild_ = std::thread([this] {
                    catalogue_.Rebuild();
                    done_ = true;
                });
                for (int i = 0; i < 50 && !done_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return "Untitled";
        }
        std::string DateTimeText(time_t) const override { return {}; }

    private:
        VKUIDeviceData& catalogue_;
        // Both fields are mutable because Text is const in the interface but must start the thread
        // and track it.
        mutable std::thread rebuild_;
        // The flag is atomic because the worker sets it while this thread polls it.
        mutable std::atomic<bool> done_ = false;
    };
    auto texts = std::make_shared<RebuildingTexts>(catalogue);
    velmora::bridge::InstallTextCatalog(texts);
    std::vector<DiskVolumeNodePtr> rows;
    VKUIController::AppendDeviceRows(catalogue, rows);
    // The catalog is uninstalled before its last owner is released, so no lookup reaches a
    // destroyed object.
    velmora::bridge::InstallTextCatalog(nullptr);
    texts.reset();
    ASSERT_EQ(rows.size(), 2u);
    // The names must match what was copied before the rebuild, not what the rebuilt catalogue now
    // holds.
    EXPECT_EQ(rows[0]->childAtIndex(0)->name(), "Untitled");
    EXPECT_EQ(rows[1]->name(), "Disk B");
    EXPECT_EQ(rows[1]->diskPath().value_or(""), "/dev/fake1");
}

// Each case writes .Velmorafiles/config.plist under its own folder, and both flags must read back
// as 0 or 1.
TEST(DeviceSettings, FlagsOfTheFolderSettingsFile) {
    velmora::test::TempDir dir;
    // The lambda returns the folder rather than the file, because the getters take a folder path.
    auto write = [&](const std::string& folder, const std::string& body) {
        std::filesystem::create_directories(dir / (folder + "/.Velmorafiles"));
        velmora::test::WriteFile(dir / (folder + "/.Velmorafiles/config.plist"), body);
        return dir / folder;
    };
    auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n";
    };
    struct Case {
        const char* what;
        std::string folder;
        // These hold the expected values of the complete and quick flags.
        int complete, quick;
    } cases[] = {
        {"no file", dir / "none", 0, 0},
        {"both set",
         write("both", plist("<key>WQKeyCompleteProtect</key><true/>"
                             "<key>WQKeyQuickProtect</key><true/>")),
         1, 1},
        {"one set, one false",
         write("one", plist("<key>WQKeyCompleteProtect</key><false/>"
                            "<key>WQKeyQuickProtect</key><integer>1</integer>")),
         0, 1},
        {"text values",
         write("text", plist("<key>WQKeyCompleteProtect</key><string>YES</string>"
                             "<key>WQKeyQuickProtect</key><string>no</string>")),
         1, 0},
        {"not a property list", write("junk", "\x01\x02 not a plist"), 0, 0},
        {"not a dictionary", write("array", "<plist><array><true/></array></plist>"), 0, 0},
    };
    // false gives 0, integer 1 gives 1, string YES gives 1 and no gives 0; an unreadable file or a
    // root that is not a dictionary gives 0 for both flags.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VKUIController::WQGetCompleteProtect(c.folder), c.complete);
        EXPECT_EQ(VKUIController::WQGetQuickProtect(c.folder), c.quick);
    }
    // A folder with no settings file yields an empty dictionary.
    EXPECT_TRUE(VKUIController::WQGetConfigDictionary(dir / "none").empty());
}

// In a death-test child, CloseApp must run the end-of-use hook, which writes to stderr, and then
// exit with code 0; if CloseApp returned, _Exit(3) would change the exit code.
TEST(DeviceAppCalls, CloseAppEndsTheProcessAfterReportingTheEndOfUse) {
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VKUIController::SetUsageEndHook([] { std::fputs("end of use\n", stderr); });
            VKUIController::CloseApp();
            std::fputs("returned\n", stderr);
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "end of use");
}

}  // namespace
