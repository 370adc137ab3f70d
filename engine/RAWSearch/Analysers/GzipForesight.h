// The gzip members of a block followed on other cores before the search
// reaches them. Inflating every member to find its end and check its
// trailer is most of a deep scan's work on a disk of small compressed files
// (man pages, changelogs), and it would otherwise all run on the one search
// thread while the other cores wait.
//
// When the search starts a block, every sector that begins with a gzip
// member header gets a job: a GzipMembers fed the block's sectors from there
// one by one, exactly as the candidate would be fed them, until the walk
// leaves Going, the block ends or the candidate's size limit is passed. A
// candidate made at such a sector takes the job's outcome (waiting for it, or
// running it itself when no helper has begun it) and goes on from where it
// stopped; a sector not given to the candidate in order (skipped, or past
// the limit) drops the outcome as it drops its own walk. So the candidate
// ends at the same sector, with the same size, as it did fed alone; only the
// inflating moved.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "GzipMembers.h"

class GzipForesight {
public:
    // What a job found: the walk after the sectors it was fed.
    struct Outcome {
        std::unique_ptr<GzipMembers> members;
        long long fed = 0;       // sectors fed from the candidate's start
        long long decided = -1;  // the sector (counted from the start) that ended Going, or -1
    };

    // `helpers` threads besides the search's own (0: the search runs every
    // job itself when it needs it, which only adds the look for headers).
    explicit GzipForesight(unsigned helpers);
    ~GzipForesight();
    GzipForesight(const GzipForesight&) = delete;
    GzipForesight& operator=(const GzipForesight&) = delete;

    // The search begins a block of `sectors` sectors from sector `first` at
    // `data`; the bytes stay as they are until EndBlock. `skip`, when not
    // null, tells sectors the search will not look at (no job for them).
    template <typename Skip>
    void BeginBlock(const uint8_t* data, long long first, long long sectors, int sectorSize,
                    const Skip& skip) {
        std::vector<long long> starts;
        for (long long i = 0; i < sectors; ++i) {
            const uint8_t* s = data + static_cast<size_t>(i) * static_cast<size_t>(sectorSize);
            if (s[0] == 0x1F && s[1] == 0x8B && !skip(first + i) && LooksLikeMember(s, sectorSize))
                starts.push_back(first + i);
        }
        Begin(data, first, sectors, sectorSize, std::move(starts));
    }
    // The outcome for a candidate made at `start` in the current block, or
    // null when no job was made for it.
    std::unique_ptr<Outcome> Take(long long start);
    // The block's bytes may change after this: jobs nobody took are dropped.
    void EndBlock();

    // How many helper threads a search on this machine starts: the cores the
    // process may run on, less the scan's and the search's own threads.
    static unsigned HelpersForThisMachine();

    // Counts, for tests: jobs made and jobs a helper ran.
    size_t JobsMade() const { return m_made; }
    size_t JobsRunByHelpers() const { return m_byHelpers; }

private:
    enum class JobState { Waiting, Running, Done };
    struct Job {
        long long start = 0;
        JobState state = JobState::Waiting;
        std::unique_ptr<Outcome> outcome;
    };

    static bool LooksLikeMember(const uint8_t* sector, int sectorSize);
    void Begin(const uint8_t* data, long long first, long long sectors, int sectorSize,
               std::vector<long long> starts);
    std::unique_ptr<Outcome> Run(long long start) const;
    void Helper();

    const unsigned m_helpersWanted;
    const long long m_limit;  // the candidate's size limit: no sector past it is fed
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_work;  // jobs to run, or the end
    std::condition_variable m_done;  // a job done
    std::vector<Job> m_jobs;         // ascending starts
    size_t m_next = 0;               // the first job a helper may still claim
    size_t m_running = 0;            // jobs helpers run now
    bool m_stopping = false;
    // The block, while it is begun (read by helpers under the jobs' claims).
    const uint8_t* m_data = nullptr;
    long long m_first = 0;
    long long m_sectors = 0;
    int m_sectorSize = 512;
    std::atomic<bool> m_cancel{false};  // the block ends: running jobs stop
    size_t m_made = 0;
    size_t m_byHelpers = 0;
};
