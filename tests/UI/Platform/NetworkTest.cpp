// The probe and the fetcher against servers on 127.0.0.1 only.
#include "UIPlatform/Network.h"

#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "QtPrinters.h"

#include <QTest>

#include <optional>

using namespace velmora::ui;

namespace {

// Spins the event loop through QTest::qWaitFor until the callback has filled `slot` or `ms` have
// passed, then returns a copy. On time-out the copy is empty, so ASSERT_TRUE on it fails the test
// instead of hanging it.
template <typename T>
std::optional<T> Await(std::optional<T>& slot, int ms = 10000) {
    (void)QTest::qWaitFor([&] { return slot.has_value(); }, ms);
    return slot;
}

}  // namespace

// Any HTTP answer counts as up, even a 404. A refused port, or a server that accepts but never
// answers (given only 300 ms), counts as down.
TEST(Network, ProbeAnswersYesForAnyHttpAnswerAndNoOtherwise) {
    LoopbackServer ok(Http(200, "hello"));
    LoopbackServer missing(Http(404, "nothing here"));
    LoopbackServer silent("");
    QObject context;
    struct Case {
        QString url;
        int timeoutMs;
        bool answer;
    } cases[] = {
        {ok.Url(), 5000, true},
        {missing.Url(), 5000, true},
        {QString("http://127.0.0.1:%1/").arg(ClosedPort()), 5000, false},
        {silent.Url(), 300, false},
    };
    for (const auto& c : cases) {
        std::optional<bool> answer;
        Network::Probe(c.url, c.timeoutMs, &context, [&](bool up) { answer = up; });
        // Within its own time-out and a margin for a loaded machine.
        ASSERT_TRUE(Await(answer, c.timeoutMs + 5000)) << c.url.toStdString();
        EXPECT_EQ(*answer, c.answer) << c.url.toStdString();
    }
    // The probe to the silent server connected exactly once, so giving up after its time-out made
    // no second attempt.
    EXPECT_EQ(silent.connections, 1);
}

// None of these six addresses is fetched. That includes the ftp one pointing at this very server's
// port.
TEST(Network, EmptyOrOddAddressesMakeNoRequest) {
    LoopbackServer server(Http(200, "x"));
    QObject context;
    const QString port = QString::number(QUrl(server.Url()).port());
    for (const QString& url :
         QStringList{QString(), QString("  "), "ftp://127.0.0.1:" + port + "/",
                     "file:///etc/passwd", QString("not a url"), QString("http://")}) {
        std::optional<bool> answer;
        Network::Probe(url, 1000, &context, [&](bool up) { answer = up; });
        // Even an address refused at once is answered through the event loop, never before Probe
        // returns, so callers always see one code path.
        EXPECT_FALSE(answer.has_value()) << "answers later, never inside the call";
        ASSERT_TRUE(Await(answer)) << url.toStdString();
        EXPECT_FALSE(*answer) << url.toStdString();
    }
    // Zero connections show the refusal happened before any socket was opened.
    EXPECT_EQ(server.connections, 0);
}

TEST(Network, FetcherGivesBodiesAndPropertyLists) {
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>VersionCheck</key><integer>7</integer>
<key>Version</key><string>2.1</string><key>1</key><string>Faster scans</string></dict></plist>)";
    LoopbackServer update(Http(200, plist));
    LoopbackServer junk(Http(200, "<html>not a plist</html>"));
    // Text that newer libplist reads as a property list (JSON, OpenStep)
    // must not announce an update either.
    LoopbackServer json(Http(200, R"({"VersionCheck": 99})"));
    LoopbackServer openStep(Http(200, "{VersionCheck = 99;}"));
    LoopbackServer missing(Http(404, plist));
    // One byte over Network::kMaxBody: the fetch below must fail with an empty body rather than
    // hand back a truncated one.
    LoopbackServer huge(Http(200, QByteArray(Network::kMaxBody + 1, 'x')));
    QObject context;

    std::optional<QVariant> parsed;
    Network::FetchPlist(update.Url("/update.plist"), 5000, &context,
                        [&](const QVariant& v) { parsed = v; });
    ASSERT_TRUE(Await(parsed));
    EXPECT_EQ(parsed->toMap().value("VersionCheck").toLongLong(), 7);
    EXPECT_EQ(parsed->toMap().value("1").toString(), "Faster scans");
    // The server keeps the raw request, so this checks that the method and the given path went out
    // as sent.
    EXPECT_TRUE(update.request.startsWith("GET /update.plist "));

    // Each yields an invalid QVariant. The 404 serves a valid property list, so the status alone
    // must reject it.
    for (LoopbackServer* bad : {&junk, &json, &openStep, &missing}) {
        std::optional<QVariant> none;
        Network::FetchPlist(bad->Url(), 5000, &context, [&](const QVariant& v) { none = v; });
        ASSERT_TRUE(Await(none));
        EXPECT_FALSE(none->isValid());
    }

    std::optional<FetchResult> big;
    Network::Fetch(huge.Url(), 10000, &context, [&](const FetchResult& r) { big = r; });
    ASSERT_TRUE(Await(big, 15000));
    EXPECT_FALSE(big->ok);
    EXPECT_TRUE(big->body.isEmpty());

    std::optional<FetchResult> notFound;
    Network::Fetch(missing.Url(), 5000, &context, [&](const FetchResult& r) { notFound = r; });
    ASSERT_TRUE(Await(notFound));
    EXPECT_FALSE(notFound->ok);
    // A failed fetch still reports the server's status code.
    EXPECT_EQ(notFound->status, 404);
}

TEST(Network, NoAnswerReachesAContextThatIsGone) {
    LoopbackServer server(Http(200, "x"));
    bool called = false;
    auto context = std::make_unique<QObject>();
    Network::Probe(server.Url(), 5000, context.get(), [&](bool) { called = true; });
    Network::Probe(QString(), 5000, context.get(), [&](bool) { called = true; });
    // Both probes are bound to a context destroyed before the loop runs, the empty-address one
    // included. The 300 ms wait gives either callback time to arrive if it were going to.
    context.reset();
    QTest::qWait(300);
    EXPECT_FALSE(called);
}
