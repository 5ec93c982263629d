// The jobs of a dialog: results reach the owner on its thread, a flood of
// progress reports arrives as a few, and a cancelled job delivers nothing.
#include "gui/platform/background_job.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace quenvale;

class BackgroundJobTest : public QObject {
    Q_OBJECT
private slots:
    void resultsArriveOnTheOwnersThread();
    void progressIsCoalescedToTheLatest();
    void aCancelledJobDeliversNothing();
    void runWhileWindowPaintsWaitsForTheWork();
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

QTEST_MAIN(BackgroundJobTest)
#include "background_job_test.moc"
