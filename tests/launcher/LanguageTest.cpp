// The language the launcher hands the application: the system language
// mapped through the settings' offered languages and the remembered choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "PrivateData.h"
#include "RunScript.h"
#include "support/LocalUsers.h"
#include "support/TestSupport.h"

using velmora::loader::Environment;
using velmora::loader::GetCurrentLanaguage;
using velmora::loader::PrivateData;
using velmora::loader::SystemLanguage;
using velmora::test::ReadText;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

// Wraps the given dict entries in a complete plist document, header and doctype included.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           body + "</dict></plist>\n";
}

// The offered-language table: each key is a display name, some of them non-ASCII UTF-8, and each
// value is the code that may be handed on.
const std::string kOffered =
    "<key>SupportLanguage</key><dict>"
    "<key>English</key><string>en</string>"
    "<key>Deutsch</key><string>de</string>"
    "<key>\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87</key><string>zh-Hant</string>"
    "<key>Portugu\xc3\xaas</key><string>pt-BR</string>"
    "</dict>";

// One row of the language table; an empty string in shipped or overlay means that file is not
// created.
struct LanguageCase {
    const char* name;
    const char* system;
    std::string shipped;  // empty: no installed file
    std::string overlay;  // empty: no overlay yet
    // The code GetCurrentLanaguage is expected to return.
    const char* code;
    // nullopt means no choice is expected in the settings afterwards; the test then requires the
    // overlay to be absent or byte-for-byte unchanged.
    std::optional<std::string> remembered;  // "CurLanguage" in the overlay afterwards
};

// Makes gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageTable : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTable, CodeAndRememberedChoice) {
    const LanguageCase& c = GetParam();
    TempDir dir;
    // The installed file sits in the temporary folder itself; the overlay sits two folder levels
    // below it and exists only when a case supplies one.
    const std::string shipped = dir / "PrivateData.plist";
    const std::string overlay = dir / "config/Velmora/PrivateData.plist";
    if (!c.shipped.empty())
        WriteFile(shipped, c.shipped);
    if (!c.overlay.empty()) {
        // mkdir makes one level at a time, so the parent comes first.
        ASSERT_EQ(mkdir((dir / "config").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "config/Velmora").c_str(), 0755), 0);
        WriteFile(overlay, c.overlay);
    }
    // Built over both paths whether or not the files exist, as the missing-settings cases need.
    PrivateData settings(shipped, overlay);

    EXPECT_EQ(GetCurrentLanaguage(c.system, settings), c.code);

    // Whatever the lookup writes must go to the overlay, never to the installed file.
    if (!c.shipped.empty()) {
        EXPECT_EQ(ReadText(shipped), c.shipped) << "the installed file must never change";
    }
    struct stat st {};
    // A remembered choice must show in this view, must have made the overlay file, and must read
    // back through a view with no installed file, which proves the overlay holds it.
    if (c.remembered) {
        EXPECT_EQ(settings.String("CurLanguage"), c.remembered);
        ASSERT_EQ(stat(overlay.c_str(), &st), 0);
        // Read back through a fresh view: only the overlay holds it.
        EXPECT_EQ(PrivateData("", overlay).String("CurLanguage"), c.remembered);
    } else if (c.overlay.empty()) {
        EXPECT_NE(stat(overlay.c_str(), &st), 0) << "nothing should have been written";
    } else {
        EXPECT_EQ(ReadText(overlay), c.overlay) << "nothing should have been written";
    }
}

// The lambda names each instance after its case, so every name must consist of letters, digits and
// underscores only, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Launcher, LanguageTable,
    ::testing::Values(
        LanguageCase{"OfferedLanguageIsTakenAndRemembered", "de", Plist(kOffered), "", "de",
                     "Deutsch"},
        LanguageCase{"HongKongGivesTraditionalChinese", "zh-HK", Plist(kOffered), "", "zh-Hant",
                     "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87"},
        LanguageCase{"TraditionalChineseWithoutOfferStaysChinese", "zh-TW",
                     Plist("<key>SupportLanguage</key><dict/>"), "", "zh-Hant", std::nullopt},
        LanguageCase{"PortugueseGivesBrazilian", "pt", Plist(kOffered), "", "pt-BR",
                     "Portugu\xc3\xaas"},
        LanguageCase{"UnofferedRegionFallsBackToEnglish", "en-GB", Plist(kOffered), "", "en",
                     "English"},
        LanguageCase{"UnknownLanguageFallsBackToEnglish", "ko", Plist(kOffered), "", "en",
                     "English"},
        LanguageCase{"LocaleRegionFindsTheBareLanguage", "de-DE", Plist(kOffered), "", "de",
                     "Deutsch"},
        LanguageCase{"TelqoAlwaysRunsInJapanese", "de",
                     Plist("<key>Telqo</key><true/><key>CurLanguage</key><string>Deutsch</string>" +
                           kOffered),
                     "", "ja", std::nullopt},
        LanguageCase{"RememberedChoiceHoldsOverTheSystem", "zh-HK", Plist(kOffered),
                     Plist("<key>CurLanguage</key><string>Deutsch</string>"), "de", std::nullopt},
        LanguageCase{"RememberedNameNotOfferedGivesTheCandidate", "zh-MO",
                     Plist("<key>CurLanguage</key><string>Klingon</string>" + kOffered), "",
                     "zh-Hant", std::nullopt},
        LanguageCase{"RememberedNameNotOfferedOtherwiseEnglish", "de",
                     Plist("<key>CurLanguage</key><string>Klingon</string>" + kOffered), "", "en",
                     std::nullopt},
        LanguageCase{"NoSettingsAtAllWritesNothing", "de", "", "", "en", std::nullopt},
        LanguageCase{"DamagedSettingsCountAsMissing", "pt", "<plist><dict><key>", "", "pt-BR",
                     std::nullopt}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// The settings as installed pin no language: a first start follows the
// system's, through the same mapping as any settings file.
TEST(LauncherSettings, ShippedSettingsFollowTheSystemLanguage) {
    const struct {
        const char* system;
        const char* code;
    } cases[] = {{"zh-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"}, {"pt", "pt-BR"}, {"en-US", "en"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        TempDir dir;
        // The macro names the settings file as installed; the overlay path points into a fresh
        // folder that holds no overlay.
        PrivateData settings(VELMORA_SHIPPED_SETTINGS, dir / "config/Velmora/PrivateData.plist");
        ASSERT_TRUE(settings.Exists());
        EXPECT_EQ(settings.String("CurLanguage"), std::nullopt);
        // Read-only, so the mapping is checked without anything being remembered (SetString fails
        // on a read-only view, as a later test shows).
        settings.SetReadOnly(true);
        EXPECT_EQ(GetCurrentLanaguage(c.system, settings), c.code);
    }
}

TEST(LauncherSettings, OverlayWriteKeepsOtherKeysAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string overlay = dir / "config/Velmora/PrivateData.plist";
    PrivateData settings(dir / "missing.plist", overlay);
    // The overlay's folders do not exist yet, so this first write has to make them.
    ASSERT_TRUE(settings.SetString("SavePath", "/home/u/results"));
    ASSERT_TRUE(settings.SetString("CurLanguage", "English"));
    // The second write must not drop the key the first one set.
    EXPECT_EQ(settings.String("SavePath"), "/home/u/results");
    EXPECT_EQ(settings.String("CurLanguage"), "English");
    std::string listing;
    // -A also lists names starting with a dot, so a leftover temporary file of any name would show
    // up beside the settings file.
    ASSERT_TRUE(velmora::test::RunProgram({"/bin/ls", "-A", dir / "config/Velmora"}, &listing));
    EXPECT_EQ(listing, "PrivateData.plist\n");

    PrivateData readOnly(dir / "missing.plist", overlay);
    readOnly.SetReadOnly(true);
    // A read-only view refuses the write, and the first view still reads the earlier value.
    EXPECT_FALSE(readOnly.SetString("CurLanguage", "Deutsch"));
    EXPECT_EQ(settings.String("CurLanguage"), "English");
}

TEST(LauncherSettings, OverlayWrittenAsRootBelongsToTheInvokingUser) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to write for another user";
    TempDir dir;
    // The user's own folder, where the rest is made as that user.
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
    // The invoking user named in PKEXEC_UID owns the home folder, so everything below it is to be
    // made as that user.
    ASSERT_EQ(chown((dir / "home").c_str(), 65534, 65534), 0);
    // The temporary folder is opened for traversal so the user can reach the home folder at all.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "home/.config/Velmora";
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", "65534");
    PrivateData settings(dir / "missing.plist", folder + "/PrivateData.plist");
    ASSERT_TRUE(settings.SetString("CurLanguage", "English"));
    // Each level the write made, and the file itself, must belong to that user; lstat reports on a
    // link itself rather than on its target.
    for (const std::string& path :
         {dir / "home", dir / "home/.config", folder, folder + "/PrivateData.plist"}) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 65534u) << path;
    }
}

// pkexec and sudo leave root's group 0 among the launcher's groups; the
// user's write must not be let into a folder only root's group may write.
TEST(LauncherSettings, RootsGroupsDoNotWriteForTheUser) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to write for another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "rootgroup";
    // mkdir's mode is reduced by the umask, so the mode is set again after the owner is changed:
    // owner and group root, writable by the group only.
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", "65534");
    // A separate thread, because the raw setgroups system call changes only the calling thread's
    // groups; the rest of the test process keeps its own.
    std::thread([&] {
        const gid_t root = 0;
        // Leaves root's group 0 as this thread's only supplementary group, as pkexec and sudo
        // would.
        ASSERT_EQ(syscall(SYS_setgroups, 1, &root), 0);
        PrivateData settings(dir / "missing.plist", folder + "/PrivateData.plist");
        EXPECT_FALSE(settings.SetString("CurLanguage", "English"));
    }).join();
    std::string listing;
    ASSERT_TRUE(velmora::test::RunProgram({"/bin/ls", "-A", folder}, &listing));
    // The refused write must have left nothing behind in the folder, not even a temporary file.
    EXPECT_EQ(listing, "");
}

TEST(LauncherSettings, LinkPlantedByTheUserCannotLeadRootsWrite) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to write for another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "rootonly").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "home/.config").c_str(), 0755), 0);
    // The settings folder is a link into a folder only root may enter, and the link is made to
    // belong to the user.
    ASSERT_EQ(symlink((dir / "rootonly").c_str(), (dir / "home/.config/Velmora").c_str()), 0);
    ASSERT_EQ(lchown((dir / "home/.config/Velmora").c_str(), 65534, 65534), 0);
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", "65534");
    PrivateData settings(dir / "missing.plist", dir / "home/.config/Velmora/PrivateData.plist");
    // The write refuses to follow the user's link, and the listing after it proves nothing landed
    // in the root-only folder.
    EXPECT_FALSE(settings.SetString("CurLanguage", "English"));
    std::string listing;
    ASSERT_TRUE(velmora::test::RunProgram({"/bin/ls", "-A", dir / "rootonly"}, &listing));
    EXPECT_EQ(listing, "");
}

// The user's groups are the ones logging in gives them, supplementary
// groups included: a folder their group lets them write takes their
// settings (a user made for the test, whose login group is nogroup and
// whose own group is a supplementary one).
TEST(LauncherSettings, TheUsersSupplementaryGroupsLetThemWrite) {
    if (!velmora::test::IsRoot()) {
        // When the run requires these tools, lacking root fails the test instead of skipping it.
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root to make a user, and this run does";
        GTEST_SKIP() << "needs root to make a user";
    }
    velmora::test::MadeUser user;
    ASSERT_TRUE(user.ok()) << "groupadd/useradd failed";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "group-only";
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    // The folder lets in only members of the made user's own group, which is a supplementary group
    // of theirs, not their login group.
    ASSERT_EQ(chown(folder.c_str(), 0, user.group()), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    velmora::test::ScopedEnv pkexec("PKEXEC_UID", std::to_string(user.uid()).c_str());
    std::thread([&] {
        const gid_t root = 0;
        // With root's group as the thread's only supplementary group, success can come only from
        // the groups the user gets on login.
        ASSERT_EQ(syscall(SYS_setgroups, 1, &root), 0);
        PrivateData settings(dir / "missing.plist", folder + "/PrivateData.plist");
        EXPECT_TRUE(settings.SetString("CurLanguage", "English"));
    }).join();
    struct stat st {};
    ASSERT_EQ(stat((folder + "/PrivateData.plist").c_str(), &st), 0);
    // The file is written as the user, not as root.
    EXPECT_EQ(st.st_uid, user.uid());
}

// A user the user database does not know (a removed account, a directory
// service out of reach) has no groups the launcher can tell: under pkexec
// nothing is written for them, not even as root into root's own folder;
// under sudo, which names their group, they are acted for with it alone.
TEST(LauncherSettings, AUserTheDatabaseDoesNotKnowIsNeverWrittenForAsRoot) {
    if (!velmora::test::IsRoot()) {
        if (velmora::test::ToolsRequired())
            FAIL() << "needs root to write for another user, and this run does";
        GTEST_SKIP() << "needs root to write for another user";
    }
    // A user id and group id that the user database does not know.
    const uid_t stranger = velmora::test::UnknownUid();
    const gid_t strangerGroup = velmora::test::UnknownGid();
    const std::string strangerText = std::to_string(stranger);
    const std::string groupText = std::to_string(strangerGroup);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string rootOnly = dir / "root-only";
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    // The stranger's own folder, which only they may write, in contrast to the root-only folder
    // beside it.
    ASSERT_EQ(chown(theirs.c_str(), stranger, strangerGroup), 0);
    const struct {
        const char* name;
        const char* pkexecUid;
        const char* sudoUid;
        const char* sudoGid;
        bool writes;  // in their own folder, as them
    } cases[] = {
        {"pkexec names them", strangerText.c_str(), nullptr, nullptr, false},
        {"sudo names them and no group", nullptr, strangerText.c_str(), nullptr, false},
        {"sudo names them and their group", nullptr, strangerText.c_str(), groupText.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set again on each pass, so one case's ids do not carry into the
        // next.
        velmora::test::ScopedEnv pkexec("PKEXEC_UID", c.pkexecUid);
        velmora::test::ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
        velmora::test::ScopedEnv sudoGid("SUDO_GID", c.sudoGid);
        PrivateData intoRoots(dir / "missing.plist", rootOnly + "/PrivateData.plist");
        // In every case the root-only folder refuses the write.
        EXPECT_FALSE(intoRoots.SetString("CurLanguage", "English"));
        // The path goes one folder deeper, so a write here must also make that folder, as the
        // stranger.
        PrivateData intoTheirs(dir / "missing.plist", theirs + "/Velmora/PrivateData.plist");
        EXPECT_EQ(intoTheirs.SetString("CurLanguage", "English"), c.writes);
        std::string listing;
        ASSERT_TRUE(velmora::test::RunProgram({"/bin/ls", "-A", rootOnly}, &listing));
        EXPECT_EQ(listing, "");
        struct stat st {};
        if (c.writes) {
            ASSERT_EQ(stat((theirs + "/Velmora/PrivateData.plist").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, stranger);
            EXPECT_EQ(st.st_gid, strangerGroup);
            // Removes what this case wrote, so the next case starts from an empty folder again.
            ASSERT_TRUE(velmora::test::RunProgram({"/bin/rm", "-r", theirs + "/Velmora"}));
        }
        // Whether written or refused, the stranger's folder must be empty before the next case.
        ASSERT_TRUE(velmora::test::RunProgram({"/bin/ls", "-A", theirs}, &listing));
        EXPECT_EQ(listing, "");
    }
}

struct LocaleCase {
    Environment env;
    const char* language;
};

// The cases fix the order of precedence: LC_ALL over everything, then a non-empty LANGUAGE (its
// first entry), then LC_MESSAGES, then LANG; "C", "POSIX" and no variables at all give "en"; the
// underscore becomes a hyphen and the encoding and "@" modifier are dropped; zh_CN gives "zh-Hans"
// while zh_HK keeps its region.
TEST(LauncherSystemLanguage, LocaleVariablesNameTheLanguage) {
    const LocaleCase cases[] = {
        {{{"LANG", "zh_HK.UTF-8"}}, "zh-HK"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hans"},
        {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
        {{{"LANGUAGE", "pt:en"}, {"LANG", "de_DE.UTF-8"}}, "pt"},
        {{{"LANGUAGE", ""}, {"LC_MESSAGES", "fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr-CA"},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        {{{"LC_ALL", "sr_RS@latin"}}, "sr-RS"},
        {{{"LANG", "POSIX"}}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        std::string described;
        // Spells out a case's variables for the failure message.
        for (const auto& [k, v] : c.env)
            described += k + "=" + v + " ";
        EXPECT_EQ(SystemLanguage(c.env), c.language) << described;
    }
}

}  // namespace
