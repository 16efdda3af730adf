// ctest-labels: unit
#include "core/system/tavi_Locker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Tavi;

namespace {

// Whether another thread can take the section now (it releases it again at once).
bool FreeForOtherThreads(CCriticalSection& section)
{
    bool taken = false;
    std::thread other([&] {
        taken = section.TryLock();
        if (taken)
            section.Unlock();
    });
    other.join();
    return taken;
}

} // namespace

TEST(Locker, LocksOnConstructionAndReleasesOnDestruction)
{
    CCriticalSection section;
    {
        CLocker locker(section, true, true);
        EXPECT_FALSE(FreeForOtherThreads(section));
        EXPECT_EQ(&locker.GetLockable(), &section);
    }
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(Locker, UnlockTwiceGivesZeroThenMinusOneAndDestructorDoesNotReleaseAgain)
{
    CCriticalSection section;
    {
        CLocker locker(section, true, true);
        EXPECT_EQ(locker.Unlock(), 0);
        EXPECT_TRUE(FreeForOtherThreads(section));
        EXPECT_EQ(locker.Unlock(), -1);
    } // a second release of a section this thread does not hold would abort the process
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(Locker, WithoutLockNowNothingIsHeldUntilLock)
{
    CCriticalSection section;
    CLocker locker(section, true, false);
    EXPECT_TRUE(FreeForOtherThreads(section));
    EXPECT_EQ(locker.Unlock(), -1);
    EXPECT_EQ(locker.Lock(true), 0);
    EXPECT_FALSE(FreeForOtherThreads(section));
    EXPECT_EQ(locker.Unlock(), 0);
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(Locker, SameThreadMayLockAgainThroughNestedLockers)
{
    CCriticalSection section;
    CLocker outer(section);
    {
        CLocker inner(section); // re-entrant: does not wait for itself
        EXPECT_FALSE(FreeForOtherThreads(section));
    }
    EXPECT_FALSE(FreeForOtherThreads(section)); // the outer locker still holds it
    EXPECT_EQ(outer.Unlock(), 0);
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(Locker, LockingTheSameLockerTwiceIsReleasedByOneUnlock)
{
    CCriticalSection section;
    CLocker locker(section);
    EXPECT_EQ(locker.Lock(true), 0);
    EXPECT_EQ(locker.Unlock(), 0);
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(Locker, GuardsDataSharedBetweenThreads)
{
    CCriticalSection section;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                CLocker locker(section);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kIncrements);
}
