// The program's deep scan of a disk image, from the scan button to the
// finished browser, against the scan driver's deep scan of the same image,
// rounds alternating in one run.
//
// The program's side is its own windows, bridge and engine in this process
// (the wizard, the disk page's row of the image attached read-only to a loop
// device, the scan button, the results browser, as the browser's real-scan
// tests drive them), on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise, with the windows' own timing. A 5 ms timer on the interface's
// thread measures the longest time its loop was held during the scan.
//
// usage: program_deep_scan IMAGE [--rounds N] [--driver PATH] [--plain-io]
//                          [--stall-stacks MS] [--no-first-use]
// --plain-io: each round also runs the program's scan with the loop device
// read straight on the reading thread instead of through the timed reads a
// device gets (a thread per read, so that a disk that stops answering
// cannot hold the scan), to show what they cost.
// --stall-stacks MS: prints the interface thread's stack (addresses within
// the program, for addr2line) whenever its loop has been held MS ms, and
// again every MS ms while the hold lasts.
// --no-first-use: the first window is made without PrepareFirstPaint (the
// font database filled, the theme icons decoded and the image plugins
// loaded before it), to show what it saves.
// Needs root (loop devices, a private /run/lock). Exit 1 when the ratio is
// over 1.1 or the interface's thread was held over 100 ms from the first
// window to the browser's end.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sched.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Browser/real/RealScans.h"
#include "RealDevices.h"
#include "Resources/FirstPaint.h"
#include "Resources/ImageRegistry.h"
#include "VKUIController.h"
#include "platform/HeapPages.h"
#include "platform/RawIo.h"

namespace {

using velmora::browser::real::ScanSession;
using velmora::test::real::AttachedLoop;
using velmora::test::real::WaitFor;

struct DriverRound {
    double seconds = 0;
    double cpu = 0;  // its whole run's processor time (its plain read too)
    int trees = 0;
    long long nodes = 0;
};

double ProcessCpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The driver's own figure: its scan's time (its plain read before it is
// not counted), and the trees it built (each one a second's pause).
bool RunDriver(const std::string& driver, const std::string& image, DriverRound& out) {
    char path[] = "/tmp/program_deep_scan-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    ::close(fd);
    const double before = ProcessCpuSeconds(RUSAGE_CHILDREN);
    const int code = bench::RunProgram({driver, "--deep", "--rounds", "1", image}, path);
    out.cpu = ProcessCpuSeconds(RUSAGE_CHILDREN) - before;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    const std::string s = text.str();
    std::smatch m;
    if (code != 0 || !std::regex_search(s, m, std::regex(R"(, scan ([0-9.]+) s)")))
        return false;
    out.seconds = std::stod(m[1]);
    if (std::regex_search(s, m, std::regex(R"(trees (\d+))")))
        out.trees = std::stoi(m[1]);
    const std::regex nodes(R"(nodes of searcher -?\d+: (\d+))");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), nodes); it != std::sregex_iterator();
         ++it)
        out.nodes += std::stoll((*it)[1]);
    return true;
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Catches the interface thread's stack while its loop is held: a watching
// thread signals it, and the handler records where it stands.
class StackWatch {
public:
    static StackWatch& shared() {
        static StackWatch watch;
        return watch;
    }
    void Tick() { lastTick_.store(SteadyNs(), std::memory_order_relaxed); }
    // Only while the probe's timer runs: between rounds nothing ticks.
    void Arm(bool on) {
        Tick();
        armed_ = on;
    }
    void Start(int thresholdMs) {
        if (thresholdMs <= 0 || thread_.joinable())
            return;
        thresholdNs_ = thresholdMs * 1000000LL;
        target_ = pthread_self();
        void* warm[4];
        backtrace(warm, 4);  // loads the unwinder before any signal
        struct sigaction action {};
        action.sa_handler = [](int) {
            StackWatch& w = shared();
            w.depth_ = backtrace(w.frames_, kFrames);
            w.caught_.store(true, std::memory_order_release);
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, nullptr);
        Tick();
        thread_ = std::thread([this] { Watch(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    static constexpr int kFrames = 48;
    void Watch() {
        long long reported = 0;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const long long held = SteadyNs() - lastTick_.load(std::memory_order_relaxed);
            if (!armed_ || held < thresholdNs_) {
                reported = 0;
                continue;
            }
            if (held - reported < thresholdNs_)
                continue;
            reported = held;
            caught_ = false;
            pthread_kill(target_, SIGUSR2);
            for (int i = 0; i < 200 && !caught_.load(std::memory_order_acquire); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!caught_)
                continue;
            std::fprintf(stderr, "interface thread held %.0f ms:\n",
                         static_cast<double>(held) / 1e6);
            backtrace_symbols_fd(frames_, depth_, 2);
        }
    }
    std::atomic<long long> lastTick_{0};
    std::atomic<bool> caught_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    long long thresholdNs_ = 0;
    pthread_t target_{};
    void* frames_[kFrames] = {};
    int depth_ = 0;
    std::thread thread_;
};

// The longest gap between two ticks of a short timer on the interface's
// thread, less the timer's own interval: how long its loop was held.
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            StackWatch::shared().Tick();
            const qint64 now = clock_.nsecsElapsed();
            if (ticks_ == 0)
                firstTick_ = now;
            if (now - last_ > longest_) {
                longest_ = now - last_;
                longestEnd_ = now;
            }
            if (now - last_ > (kLimitMs + kTickMs) * 1000000LL)
                ++overLimit_;
            last_ = now;
            ++ticks_;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        longestEnd_ = 0;
        ticks_ = 0;
        overLimit_ = 0;
        firstTick_ = 0;
        timer_.start();
        StackWatch::shared().Arm(true);
    }
    void Stop() {
        StackWatch::shared().Arm(false);
        timer_.stop();
    }
    double LongestMs() const {
        return std::max(0.0, static_cast<double>(longest_) / 1e6 - kTickMs);
    }
    long long ticks() const { return ticks_; }
    // Holds over the goal's 100 ms.
    int overLimit() const { return overLimit_; }
    // Milliseconds from Start to the loop's first turn through the timer.
    double FirstTickMs() const { return static_cast<double>(firstTick_) / 1e6; }
    static constexpr int kLimitMs = 100;
    // Seconds on the probe's clock to the end of the longest hold.
    double LongestEnd() const { return static_cast<double>(longestEnd_) / 1e9; }
    double Now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

private:
    static constexpr int kTickMs = 5;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longestEnd_ = 0;
    long long ticks_ = 0;
    int overLimit_ = 0;
    qint64 firstTick_ = 0;
};

struct ProgramRound {
    double seconds = 0;         // click to the finished browser
    double scanEnded = 0;       // click to the scan thread's end
    double opened = 0;          // click to the browser following the scan
    double stallMs = 0;         // the longest hold of the interface's loop
    double stallAt = 0;         // click to the start of that hold
    double openingStallMs = 0;  // the same from the walk's start to the browser following
    int holdsOverLimit = 0;     // holds over 100 ms, both phases
    double windowMs = 0;        // the first window made and shown (before the loop runs)
    double paintedMs = 0;       // the same to the end of the loop's first turn (its first paint)
    long long ticks = 0;
    double mainCpu = 0;     // the interface thread's processor time
    double processCpu = 0;  // the whole process's
    std::string found;      // the browser's total
};

bool RunProgramScan(const QString& image, std::unique_ptr<AttachedLoop>& loop, StallProbe& probe,
                    ProgramRound& out, const std::function<void()>& beforeWindows = {}) {
    // As the program's main: whatever it starts before its first window,
    // then the window made and shown before its event loop first runs.
    QElapsedTimer window;
    window.start();
    if (beforeWindows)
        beforeWindows();
    ScanSession session;
    out.windowMs = static_cast<double>(window.nsecsElapsed()) / 1e6;
    if (loop)
        session.LendLoop(std::move(loop), image);
    const double cpuBefore = ThreadCpuSeconds();
    const double processBefore = ProcessCpuSeconds(RUSAGE_SELF);
    // The walk to the scan button and the browser's opening (its window
    // made and shown on this thread), then the scan itself, each measured
    // on its own.
    probe.Start();
    if (!session.Start(image, -1, true)) {
        std::fprintf(stderr, "the program's scan did not start: %s\n",
                     session.failure.toStdString().c_str());
        return false;
    }
    out.opened = static_cast<double>(session.clicked.nsecsElapsed()) / 1e9;
    out.openingStallMs = probe.LongestMs();
    out.holdsOverLimit = probe.overLimit();
    out.paintedMs = out.windowMs + probe.FirstTickMs();
    probe.Start();
    bool ended = false;
    const bool done = WaitFor(
        [&] {
            if (!ended && !VKUIController::IsScanRunning()) {
                ended = true;
                out.scanEnded = static_cast<double>(session.clicked.nsecsElapsed()) / 1e9;
            }
            return ended && session.browser() && session.browser()->selectFilesLabel()->isVisible();
        },
        1800 * 1000);
    out.seconds = static_cast<double>(session.clicked.nsecsElapsed()) / 1e9;
    probe.Stop();
    out.stallMs = probe.LongestMs();
    out.holdsOverLimit += probe.overLimit();
    out.stallAt = out.opened + probe.LongestEnd() - (out.stallMs + 5) / 1e3;
    out.ticks = probe.ticks();
    out.mainCpu = ThreadCpuSeconds() - cpuBefore;
    out.processCpu = ProcessCpuSeconds(RUSAGE_SELF) - processBefore;
    if (!done) {
        std::fprintf(stderr, "the program's scan did not end within half an hour\n");
        return false;
    }
    out.found = session.browser()->selectFilesLabel()->text().toStdString();
    loop = session.TakeLoop();
    return true;
}

// Reads a file or device to its end (into the page cache).
void ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.read(4 << 20).isEmpty()) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The program and the driver both start again with their heap on huge
    // pages (a scan's blocks are walked by several searchers): measured
    // without, every touch of a block costs several times as much.
    velmora::platform::StartWithHugePageHeap(argv);
    std::string image;
    std::string driver;
    int rounds = 3;
    bool plainIo = false;
    int stallStacksMs = 0;
    bool firstUse = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--plain-io")
            plainIo = true;
        else if (a == "--driver" && i + 1 < argc)
            driver = argv[++i];
        else if (a == "--stall-stacks" && i + 1 < argc)
            stallStacksMs = std::atoi(argv[++i]);
        else if (a == "--no-first-use")
            firstUse = false;
        else if (!a.empty() && a[0] != '-')
            image = a;
    }
    if (image.empty()) {
        std::fprintf(stderr,
                     "usage: program_deep_scan IMAGE [--rounds N] [--driver PATH] [--plain-io] "
                     "[--stall-stacks MS] [--no-first-use]\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "needs root (loop devices)\n");
        return 2;
    }
    if (driver.empty()) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        driver = std::string(self, n > 0 ? static_cast<size_t>(n) : 0);
        driver = driver.substr(0, driver.rfind('/') + 1) + "scan_driver";
    }
    // Before any thread: a lock folder of our own, so that another copy of
    // the program on this machine does not hold the single-instance lock.
    velmora::test::real::UsePrivateLockFolder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char configTemplate[] = "/tmp/program_deep_scan-XXXXXX";
    if (mkdtemp(configTemplate) == nullptr)
        return 1;
    const QString config = QString::fromLocal8Bit(configTemplate);
    qputenv("XDG_CONFIG_HOME", configTemplate);
    // The work folder beside an installed program holds the file-type table
    // the scan's category filter is made from.
    QDir().mkpath(config + "/work");
    QFile::copy(QString::fromStdString(velmora::test::SourceDir()) + "/resources/FileType.plist",
                config + "/work/FileType.plist");
    qputenv("VELMORA_WORK_PATH", (config + "/work").toLocal8Bit());
    setenv("TZ", "UTC", 1);

    int code = 0;
    {
        QApplication app(argc, argv);
        InstallEngineFactories();
        velmora::ui::SetDurationScale(1);
        velmora::ui::texts::LoadLanguage("en");
        // As the program's main does before its first window; the first
        // paint's work is done in the first round, right before the first
        // window, as in the program.
        velmora::ui::ImageRegistry::StopThemeLookups();
        const QString qimage = QString::fromStdString(image);
        // Both sides read from the page cache: the image file for the
        // driver, the loop device (held attached from round to round) for
        // the program.
        auto loop = std::make_unique<AttachedLoop>(qimage, velmora::test::real::LoopOptions{});
        if (loop->node().isEmpty()) {
            std::fprintf(stderr, "cannot attach %s to a loop device\n", image.c_str());
            return 1;
        }
        QFile holder(loop->node());
        holder.open(QIODevice::ReadOnly);
        ReadAll(qimage);
        ReadAll(loop->node());
        StallProbe probe;
        StackWatch::shared().Start(stallStacksMs);
        std::vector<double> driverTimes, programTimes, plainTimes, ratios;
        double worstStall = 0;
        double worstOpening = 0;
        int holdsOverLimit = 0;
        for (int round = 0; round < rounds; ++round) {
            DriverRound d;
            if (!RunDriver(driver, image, d)) {
                std::fprintf(stderr, "%s failed on %s\n", driver.c_str(), image.c_str());
                code = 1;
                break;
            }
            ProgramRound p;
            const auto beforeWindows = [&] {
                if (round == 0 && firstUse)
                    velmora::ui::PrepareFirstPaint();
            };
            if (!RunProgramScan(qimage, loop, probe, p, beforeWindows)) {
                code = 1;
                break;
            }
            if (plainIo) {
                velmora::platform::LinuxRawIo linuxIo;
                velmora::platform::ScopedRawIo plain(&linuxIo);
                ProgramRound q;
                if (!RunProgramScan(qimage, loop, probe, q)) {
                    code = 1;
                    break;
                }
                plainTimes.push_back(q.seconds);
                worstStall = std::max(worstStall, q.stallMs);
                worstOpening = std::max(worstOpening, q.openingStallMs);
                holdsOverLimit += q.holdsOverLimit;
                std::printf(
                    "round %d, plain reads: program %.2f s (%.2fx), scan thread ended at "
                    "%.2f s, CPU %.2f s\n",
                    round + 1, q.seconds, q.seconds / d.seconds, q.scanEnded, q.processCpu);
            }
            driverTimes.push_back(d.seconds);
            programTimes.push_back(p.seconds);
            ratios.push_back(p.seconds / d.seconds);
            worstStall = std::max(worstStall, p.stallMs);
            worstOpening = std::max(worstOpening, p.openingStallMs);
            holdsOverLimit += p.holdsOverLimit;
            std::printf(
                "round %d: scan driver %.2f s (%d trees, %lld nodes, CPU %.2f s with its plain "
                "read); program %.2f s (%.2fx): browser following at %.2f s, scan thread ended at "
                "%.2f s, CPU %.2f s, of it the interface thread %.2f s; first window made in "
                "%.0f ms, painted at %.0f ms; longest stall during the scan %.1f ms at %.2f s "
                "(%lld ticks), while the "
                "browser opened %.1f ms; holds over 100 ms: %d; browser: %s\n",
                round + 1, d.seconds, d.trees, d.nodes, d.cpu, p.seconds, p.seconds / d.seconds,
                p.opened, p.scanEnded, p.processCpu, p.mainCpu, p.windowMs, p.paintedMs, p.stallMs,
                p.stallAt, p.ticks, p.openingStallMs, p.holdsOverLimit, p.found.c_str());
            std::fflush(stdout);
        }
        StackWatch::shared().Stop();
        holder.close();
        loop.reset();
        velmora::windows::DeviceListRefresher::shared().finish();
        if (code == 0) {
            const double ratio = bench::Median(ratios);
            std::printf(
                "median: scan driver %.2f s, program %.2f s, ratio %.2f (goal 1.1); longest stall "
                "during the scan %.1f ms (goal 100), while the browser opened %.1f ms\n",
                bench::Median(driverTimes), bench::Median(programTimes), ratio, worstStall,
                worstOpening);
            if (!plainTimes.empty())
                std::printf("median with plain reads: program %.2f s, ratio %.2f\n",
                            bench::Median(plainTimes),
                            bench::Median(plainTimes) / bench::Median(driverTimes));
            // The closing figure in one line.
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            sched_getaffinity(0, sizeof(cpus), &cpus);
            std::printf(
                "interface thread, %d cores, %zu rounds, from the first window to the browser's "
                "end: longest hold %.1f ms, holds over 100 ms %d\n",
                CPU_COUNT(&cpus), ratios.size(), std::max(worstStall, worstOpening),
                holdsOverLimit);
            code = ratio <= 1.1 && holdsOverLimit == 0 ? 0 : 1;
        }
    }
    QDir(config).removeRecursively();
    return code;
}
