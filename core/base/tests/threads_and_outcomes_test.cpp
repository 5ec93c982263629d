/*
 * Checks that RunOnWorkers hands out its slots completely and that FileOutcome turns errno values
 * into matching outcomes. The first test gathers slots and thread ids under one mutex and looks at
 * them after the workers have been joined; the second goes through a table of error numbers.
 */
#include "core/base/outcome.h"
#include "core/base/file_errors.h"
#include "core/base/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace quenvale;

TEST(WorkerThreads, EverySlotRunsOnceOnAThreadOfItsOwn)
{
    for (int count : {1, 2, 5}) {
        std::mutex mutex;
        std::vector<int> slots;
        std::set<std::thread::id> threads;
        RunOnWorkers(count, [&](int slot) {
            std::lock_guard lock(mutex);
            slots.push_back(slot);
            threads.insert(std::this_thread::get_id());
        });
        // Workers reach the lock in no fixed order, so the slots are sorted before they are
        // compared with 0 .. count - 1.
        std::sort(slots.begin(), slots.end());
        std::vector<int> expected(count);
        for (int i = 0; i < count; ++i)
            expected[i] = i;
        EXPECT_EQ(slots, expected) << count;
        EXPECT_EQ(int(threads.size()), count) << count;
        // Slot 0 runs on the calling thread, so its id must be among those gathered.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u) << count;
    }
}

TEST(Outcomes, AFileErrorNamesItsKind)
{
    const struct {
        int error;
        OutcomeKind kind;
    } cases[] = {
        {0, OutcomeKind::Done},
        {ENOENT, OutcomeKind::NotFound},
        {EEXIST, OutcomeKind::Exists},
        {EACCES, OutcomeKind::FileError},
        {ENOSPC, OutcomeKind::FileError},
    };
    for (const auto& c : cases) {
        const Outcome outcome = FileOutcome(c.error, "/p/x.jpg");
        EXPECT_EQ(outcome.Kind(), c.kind) << c.error;
        EXPECT_EQ(outcome.Ok(), c.error == 0) << c.error;
        EXPECT_EQ(outcome.Text(), c.error ? FileErrorText(c.error, "/p/x.jpg") : "") << c.error;
        EXPECT_EQ(outcome.Level(), c.error ? Severity::Error : Severity::Quiet) << c.error;
    }
    EXPECT_TRUE(Outcome::Note("kept"));
    EXPECT_EQ(Outcome::Warning("careful").Level(), Severity::Warning);
}
