/*
 * Runs each gzip candidate's GzipMembers walk ahead of the search on up to six helper threads, one
 * job per sector that opens a gzip member in the current block. Begin records the block and a job
 * list sorted by start. Helpers claim jobs in list order under m_lock, run them with the lock
 * released, and file each outcome back by its start. Take hands one outcome to the search, running
 * the job itself if no helper has claimed it. The order is BeginBlock, any Takes, then EndBlock,
 * which must return before the block's bytes change.
 */
#include "GzipForesight.h"

#include <algorithm>
#include <system_error>

#include <sched.h>

#include "StreamLayouts.h"
#include "ZeroTailAnalysers.h"

namespace {

// More helpers than this only wait on the one search thread that takes
// their outcomes.
constexpr unsigned kMostHelpers = 6;

}  // namespace

GzipForesight::GzipForesight(unsigned helpers)
    : m_helpersWanted(std::min(helpers, kMostHelpers)), m_limit(gz_stream_layout::kMaximum) {}

GzipForesight::~GzipForesight() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_cancel is set along with m_stopping so a helper in the middle of Run stops at its next
        // sector and can be joined.
        m_stopping = true;
        m_cancel = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

unsigned GzipForesight::HelpersForThisMachine() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return 0;
    const int cpus = CPU_COUNT(&allowed);
    // Two CPUs are kept for the scan and the search: 8 allowed CPUs give 6 helpers, 2 give 1, and
    // 1 gives 0. If the affinity call fails, the result is also 0.
    return cpus > 2 ? static_cast<unsigned>(cpus - 2) : (cpus == 2 ? 1u : 0u);
}

bool GzipForesight::LooksLikeMember(const uint8_t* sector, int sectorSize) {
    return CGzSearch::IsValidGzHeader(sector, static_cast<unsigned>(sectorSize));
}

void GzipForesight::Begin(const uint8_t* data, long long first, long long sectors, int sectorSize,
                          std::vector<long long> starts) {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_running == 0; });  // a block not ended
        m_data = data;
        m_first = first;
        m_sectors = sectors;
        m_sectorSize = sectorSize;
        m_cancel = false;
        m_jobs.clear();
        // BeginBlock pushes starts in ascending order, and the lower_bound calls in Helper and
        // Take depend on that order.
        m_jobs.resize(starts.size());
        for (size_t i = 0; i < starts.size(); ++i)
            m_jobs[i].start = starts[i];
        m_next = 0;
        // This count adds up across blocks and is never reset.
        m_made += starts.size();
        // The helpers start with the first block that has work for them.
        while (!starts.empty() && m_threads.size() < m_helpersWanted) {
            try {
                m_threads.emplace_back([this] { Helper(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers: the search runs the rest itself
            }
        }
    }
    if (!starts.empty())
        m_work.notify_all();
}

std::unique_ptr<GzipForesight::Outcome> GzipForesight::Run(long long start) const {
    auto outcome = std::make_unique<Outcome>();
    outcome->members = std::make_unique<GzipMembers>();
    GzipMembers& members = *outcome->members;
    const size_t sectorBytes = static_cast<size_t>(m_sectorSize);
    for (long long s = start; s < m_first + m_sectors; ++s) {
        const long long here = (s - start) * static_cast<long long>(m_sectorSize);
        // here is the sector's byte offset from the job's start. With 512-byte sectors, the third
        // sector fed sits at 1024. It is checked before feeding, so the sector past m_limit is
        // never fed.
        if (here > m_limit || m_cancel.load(std::memory_order_relaxed))
            break;
        members.Feed(m_data + static_cast<size_t>(s - m_first) * sectorBytes, sectorBytes);
        ++outcome->fed;
        if (members.GetState() != GzipMembers::State::Going) {
            // For example, with start 100 and the walk leaving Going at sector 103, decided is 3
            // and fed is 4.
            outcome->decided = s - start;
            break;
        }
    }
    return outcome;
}

void GzipForesight::Helper() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Jobs that Take marked Done, or that helpers are running, are skipped without being
        // claimed.
        while (!m_stopping && m_next < m_jobs.size() && m_jobs[m_next].state != JobState::Waiting)
            ++m_next;
        if (m_stopping)
            return;
        if (m_next >= m_jobs.size() || m_cancel) {
            m_work.wait(lock);
            continue;
        }
        Job& job = m_jobs[m_next++];
        job.state = JobState::Running;
        const long long start = job.start;
        ++m_running;
        // m_data is read without the lock while the job runs. EndBlock waits for m_running to
        // reach 0 before clearing it.
        lock.unlock();
        std::unique_ptr<Outcome> outcome = Run(start);
        lock.lock();
        --m_running;
        ++m_byHelpers;
        // The jobs stay where they are until every running one is back.
        auto it = std::lower_bound(m_jobs.begin(), m_jobs.end(), start,
                                   [](const Job& j, long long s) { return j.start < s; });
        it->outcome = std::move(outcome);
        it->state = JobState::Done;
        m_done.notify_all();
    }
}

std::unique_ptr<GzipForesight::Outcome> GzipForesight::Take(long long start) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = std::lower_bound(m_jobs.begin(), m_jobs.end(), start,
                               [](const Job& j, long long s) { return j.start < s; });
    if (it == m_jobs.end() || it->start != start)
        return nullptr;
    if (it->state == JobState::Waiting) {
        // No helper has begun it: sooner here than waiting for one.
        it->state = JobState::Done;
        lock.unlock();
        return Run(start);
    }
    m_done.wait(lock, [&] { return it->state == JobState::Done; });
    // The outcome is moved out, so a second Take for the same start returns null.
    return std::move(it->outcome);
}

void GzipForesight::EndBlock() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cancel = true;
    // m_cancel stays true after this, so idle helpers wait until the next Begin clears it.
    m_done.wait(lock, [&] { return m_running == 0; });
    m_jobs.clear();
    m_next = 0;
    m_data = nullptr;
}
