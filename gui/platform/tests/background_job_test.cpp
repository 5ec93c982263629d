// The jobs of a dialog: results reach the owner on its thread, a flood of
// progress reports arrives as a few, and a cancelled job delivers nothing;
// results of work on threads of its own arrive in batches, and none once the
// job is cancelled.
#include "gui/platform/background_job.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace quenvale;

namespace {

// Counts the queued calls that reach an object.
class CallCounter : public QObject {
public:
    int calls = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        calls += event->type() == QEvent::MetaCall;
        return false;
    }
};

}  // namespace

class BackgroundJobTest : public QObject {
    Q_OBJECT
private slots:
    void resultsArriveOnTheOwnersThread();
    void progressIsCoalescedToTheLatest();
    void aCancelledJobDeliversNothing();
    void runWhileWindowPaintsWaitsForTheWork();
    void resultsOfWorkersArriveInBatchesAndStopAtTheCancel();
};

void BackgroundJobTest::resultsArriveOnTheOwnersThread()
{
    QObject owner;
    BackgroundJobs jobs(&owner);
    QThread* deliveredOn = nullptr;
    QThread* workedOn = nullptr;
    jobs.Start([&](JobControl& job) {
        workedOn = QThread::currentThread();
        job.Post([&] { deliveredOn = QThread::currentThread(); });
    });
    QTRY_VERIFY(deliveredOn != nullptr);
    QCOMPARE(deliveredOn, owner.thread());
    QVERIFY(workedOn != owner.thread());
    QTRY_COMPARE(jobs.RunningCount(), 0);
}

void BackgroundJobTest::progressIsCoalescedToTheLatest()
{
    QObject owner;
    BackgroundJobs jobs(&owner);
    int deliveries = 0;
    float last = -1.0f;
    constexpr int kReports = 100000;
    jobs.Start(
        [](JobControl& job) {
            for (int i = 1; i <= kReports; ++i)
                job.Progress(float(i) / kReports);
        },
        [&](float fraction) {
            ++deliveries;
            last = fraction;
        });
    jobs.WaitAll();
    QCoreApplication::sendPostedEvents(&owner);
    // Only one report is ever waiting, and the last one read is the last made.
    QVERIFY(deliveries >= 1);
    QVERIFY(deliveries < kReports / 10);
    QCOMPARE(last, 1.0f);
}

void BackgroundJobTest::aCancelledJobDeliversNothing()
{
    QObject owner;
    BackgroundJobs jobs(&owner);
    std::atomic<bool> posted{false};
    std::atomic<bool> goOn{false};
    std::atomic<bool> sawCancel{false};
    bool delivered = false;
    float progress = -1.0f;
    const JobPtr job = jobs.Start(
        [&](JobControl& control) {
            control.Progress(0.5f);
            control.Post([&] { delivered = true; });
            posted = true;
            while (!goOn)
                QThread::msleep(1);
            sawCancel = control.Cancelled();
        },
        [&](float fraction) { progress = fraction; });
    // Cancelled after the posts were made, before the owner's thread took them.
    while (!posted)
        QThread::msleep(1);
    job->Cancel();
    goOn = true;
    jobs.WaitAll();
    QCoreApplication::sendPostedEvents(&owner);
    QVERIFY(sawCancel);
    QVERIFY(!delivered);
    QCOMPARE(progress, -1.0f);
}

void BackgroundJobTest::runWhileWindowPaintsWaitsForTheWork()
{
    QThread* workedOn = nullptr;
    int result = 0;
    RunWhileWindowPaints([&] {
        workedOn = QThread::currentThread();
        QThread::msleep(20);
        result = 42;
    });
    QCOMPARE(result, 42);
    QVERIFY(workedOn != QThread::currentThread());
}

void BackgroundJobTest::resultsOfWorkersArriveInBatchesAndStopAtTheCancel()
{
    QObject owner;
    const JobPtr job = JobOnWorkers(&owner);
    CallCounter counter;
    owner.installEventFilter(&counter);
    std::vector<int> taken;
    auto results = JobResults<int>::Make(job, [&](int& value) {
        QCOMPARE(QThread::currentThread(), owner.thread());
        taken.push_back(value);
    });
    constexpr int kPerWorker = 5000;
    {
        std::vector<std::thread> workers;
        for (int w = 0; w < 2; ++w)
            workers.emplace_back([&results, w] {
                for (int i = 0; i < kPerWorker; ++i)
                    results->Put(w * kPerWorker + i);
            });
        for (auto& worker : workers)
            worker.join();
    }
    // Everything the workers put arrives, with far fewer calls than values:
    // all that gathered before the window looked is one.
    QCoreApplication::sendPostedEvents(&owner);
    QCOMPARE(int(taken.size()), 2 * kPerWorker);
    QCOMPARE(counter.calls, 1);
    std::sort(taken.begin(), taken.end());
    for (int i = 0; i < 2 * kPerWorker; ++i)
        QCOMPARE(taken[std::size_t(i)], i);

    // A take that cancels the job (the folder is left) ends the batch there.
    const JobPtr second = JobOnWorkers(&owner);
    std::vector<int> seen;
    auto leaving = JobResults<int>::Make(second, [&](int& value) {
        seen.push_back(value);
        second->Cancel();
    });
    std::thread([&leaving] {
        for (int i = 0; i < 3; ++i)
            leaving->Put(i);
    }).join();
    QCoreApplication::sendPostedEvents(&owner);
    QCOMPARE(seen, std::vector<int>{0});
    leaving->Put(3);
    QCoreApplication::sendPostedEvents(&owner);
    QCOMPARE(seen, std::vector<int>{0});
}

QTEST_MAIN(BackgroundJobTest)
#include "background_job_test.moc"
