// What the module promises to threads: reference counts, the live-object count and the
// lock count change by interlocked operations only. Eight threads hammer AddRef, Release,
// QueryInterface, LockServer and object creation through class factories from
// DllGetClassObject; afterwards every object must have been destroyed exactly once and
// DllCanUnloadNow must be exact. The loaded-library list is not locked, by design, so
// QZCreateInstance is not called from several threads here.
#include "qzbroker.h"
#include "qzframework.h"

#include "module_entries.h"
#include "soak_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// What one thread saw; any count outside what its own references allow is a lost update.
struct ThreadTally {
    long created = 0;
    long destroyedByRelease = 0;  // its own objects whose last Release answered 0
    long impossibleCounts = 0;    // a shared object's count at or below what the others hold
    long failures = 0;            // a call that should have succeeded did not
};

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(entries_.found());
        getClassObject_ = entries_.getClassObject;
        canUnloadNow_ = entries_.canUnloadNow;
        ASSERT_EQ(S_OK, canUnloadNow_()) << "an earlier test left an object or a lock behind";
    }

    // One round of a thread: its own factory and broker, and traffic on the shared ones.
    void Round(IClassFactory* sharedFactory, IQZProductEnumerator* sharedBroker, ThreadTally& tally) {
        IClassFactory* factory = nullptr;
        if (getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
            ++tally.failures;
            return;
        }
        IQZProductEnumerator* broker = nullptr;
        IClassFactory* creator = (tally.created % 2 == 0) ? factory : sharedFactory;
        if (creator->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker)) != S_OK) {
            ++tally.failures;
            factory->Release();
            return;
        }
        ++tally.created;

        // The shared broker: the test holds one reference throughout, so no count this
        // thread sees may fall to 1 or below while it holds one of its own.
        if (sharedBroker->AddRef() < 2) ++tally.impossibleCounts;
        IUnknown* inner = nullptr;
        IQZProductEnumerator* other = nullptr;
        if (sharedBroker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)) != S_OK ||
            sharedBroker->QueryInterface(IID_IQZProductEnumerator3, reinterpret_cast<void**>(&other)) != S_OK) {
            ++tally.failures;
        }
        if (inner != nullptr && inner->Release() < 2) ++tally.impossibleCounts;
        if (other != nullptr && other->Release() < 2) ++tally.impossibleCounts;
        if (sharedBroker->Release() < 1) ++tally.impossibleCounts;

        if (sharedFactory->AddRef() < 2) ++tally.impossibleCounts;
        sharedFactory->LockServer(TRUE);
        if (sharedFactory->Release() < 1) ++tally.impossibleCounts;
        sharedFactory->LockServer(FALSE);

        // Its own broker: one more reference through another interface, then its last
        // release must destroy it.
        IQZProductEnumerator* second = nullptr;
        if (broker->QueryInterface(IID_IQZProductEnumerator2, reinterpret_cast<void**>(&second)) != S_OK) {
            ++tally.failures;
        } else {
            second->Release();
        }
        if (broker->Release() == 0) ++tally.destroyedByRelease;
        if (factory->Release() != 0) ++tally.impossibleCounts;
    }

    const qztest::ModuleEntries entries_;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
};

TEST_F(Concurrency, EightThreadsLeaveEveryCountExact) {
    IClassFactory* sharedFactory = nullptr;
    ASSERT_EQ(S_OK, getClassObject_(CLSID_QZProductEnumerator, IID_IClassFactory,
                                    reinterpret_cast<void**>(&sharedFactory)));
    IQZProductEnumerator* sharedBroker = nullptr;
    ASSERT_EQ(S_OK, sharedFactory->CreateInstance(nullptr, IID_IQZProductEnumerator,
                                                  reinterpret_cast<void**>(&sharedBroker)));

    std::vector<ThreadTally> tallies(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    qztest::Stopwatch watch;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every thread starts at once, so the rounds overlap from the first.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < kRounds; ++round) Round(sharedFactory, sharedBroker, tallies[t]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double milliseconds = watch.Milliseconds();

    ThreadTally total;
    for (const ThreadTally& tally : tallies) {
        total.created += tally.created;
        total.destroyedByRelease += tally.destroyedByRelease;
        total.impossibleCounts += tally.impossibleCounts;
        total.failures += tally.failures;
    }
    std::printf("[ figures  ] %d threads x %d rounds in %.0f ms: %ld brokers made and destroyed\n", kThreads, kRounds,
                milliseconds, total.created);
    EXPECT_EQ(0, total.failures);
    EXPECT_EQ(0, total.impossibleCounts);
    EXPECT_EQ(long(kThreads) * kRounds, total.created);
    EXPECT_EQ(total.created, total.destroyedByRelease) << "each thread's broker destroyed by its own last release";

    // The shared objects are back to the test's one reference each.
    EXPECT_EQ(2u, sharedBroker->AddRef());
    EXPECT_EQ(1u, sharedBroker->Release());
    EXPECT_EQ(2u, sharedFactory->AddRef());
    EXPECT_EQ(1u, sharedFactory->Release());
    EXPECT_EQ(S_FALSE, canUnloadNow_()) << "the shared broker exists";
    EXPECT_EQ(0u, sharedBroker->Release());
    EXPECT_EQ(S_OK, canUnloadNow_()) << "no object and no lock left";

    // Exact, not merely at or below zero: one lock or one object is seen at once.
    ASSERT_EQ(S_OK, sharedFactory->LockServer(TRUE));
    EXPECT_EQ(S_FALSE, canUnloadNow_()) << "the lock count had fallen below zero";
    ASSERT_EQ(S_OK, sharedFactory->LockServer(FALSE));
    EXPECT_EQ(S_OK, canUnloadNow_());
    IQZProductEnumerator* probe = nullptr;
    ASSERT_EQ(S_OK, sharedFactory->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&probe)));
    EXPECT_EQ(S_FALSE, canUnloadNow_()) << "the live-object count had fallen below zero";
    EXPECT_EQ(0u, probe->Release());
    EXPECT_EQ(S_OK, canUnloadNow_());
    EXPECT_EQ(0u, sharedFactory->Release());
}

}  // namespace
