// The user's defaults written in the background: the file is synced to the
// disk on the writer's thread, never on the thread that changes a value
// (the interface thread, at the scan button), and what reaches the file is
// exactly the session's values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "UIPlatform/UserDefaults.h"
#include "platform/UserFiles.h"
#include "support/TestSupport.h"

using velmora::test::ScopedEnv;
using velmora::test::TempDir;
using velmora::ui::UserDefaults;

namespace {

std::mutex gSyncMutex;
std::vector<std::thread::id> gSyncThreads;

int RecordingSync(int fd) {
    {
        std::lock_guard lock(gSyncMutex);
        gSyncThreads.push_back(std::this_thread::get_id());
    }
    return ::fsync(fd);
}

int FailingSync(int) {
    errno = EIO;
    return -1;
}

}  // namespace

TEST(DefaultsWriter, SyncsOffTheCallersThreadAndWritesTheLastValues) {
    // The user's file as the user "nobody" when run as root, as in the
    // program started through pkexec.
    ScopedEnv pkexec{"PKEXEC_UID", nullptr};
    ScopedEnv sudo{"SUDO_UID", velmora::test::IsRoot() ? "65534" : nullptr};
    ScopedEnv sudoGid{"SUDO_GID", velmora::test::IsRoot() ? "65534" : nullptr};
    const uid_t owner = velmora::test::IsRoot() ? 65534 : geteuid();
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const QString path = QString::fromStdString(dir / "config/Velmora/Velmora.conf");
    velmora::platform::SetSyncFunctionForTests(&RecordingSync);
    {
        UserDefaults defaults(path);
        defaults.WriteInBackground();
        // A burst of changes, as a session makes them: each readable at once.
        for (int i = 0; i < 20; ++i) {
            const QString value = QStringLiteral("/home/u/%1.Velmora").arg(i);
            EXPECT_TRUE(defaults.setValue("rsfPath", value));
            EXPECT_EQ(defaults.stringValue("rsfPath"), value);
        }
        EXPECT_TRUE(defaults.setValue("Participate", false));
        EXPECT_TRUE(defaults.FinishWrites());
        UserDefaults reread(path);
        EXPECT_EQ(reread.stringValue("rsfPath"), "/home/u/19.Velmora");
        EXPECT_FALSE(reread.boolValue("Participate", true));
        {
            std::lock_guard lock(gSyncMutex);
            EXPECT_FALSE(gSyncThreads.empty());
            for (const std::thread::id& thread : gSyncThreads)
                EXPECT_NE(thread, std::this_thread::get_id());
        }

        // A write that cannot be synced leaves the file as it was and says
        // so; the session keeps the value.
        velmora::platform::SetSyncFunctionForTests(&FailingSync);
        EXPECT_TRUE(defaults.setValue("rsfPath", "/home/u/lost.Velmora"));
        EXPECT_FALSE(defaults.FinishWrites());
        EXPECT_EQ(UserDefaults(path).stringValue("rsfPath"), "/home/u/19.Velmora");
        EXPECT_EQ(defaults.stringValue("rsfPath"), "/home/u/lost.Velmora");
        velmora::platform::SetSyncFunctionForTests(&RecordingSync);

        // A change still waiting when the defaults go is written first.
        EXPECT_TRUE(defaults.setValue("AppleLanguages", QStringList{"de"}));
    }
    velmora::platform::SetSyncFunctionForTests(nullptr);
    UserDefaults after(path);
    EXPECT_EQ(after.stringList("AppleLanguages"), QStringList{"de"});
    EXPECT_EQ(after.stringValue("rsfPath"), "/home/u/lost.Velmora");
    struct stat st {};
    ASSERT_EQ(lstat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
}
