/*
 * Exercises queued bank loads, first through LoadBankAsync and then through Bank. A load is queued
 * on the test's thread, a Pump hands it to a worker, and a later Pump or WaitAllRequests runs its
 * callback, which appends to completions. Transfer observers run inside the read, so tests use
 * them to hold a read open or to count transfers, and share atomics with them. The cases cover
 * order, cancellation, buffer room, failed reads and the lifetime of a Bank with a load pending.
 */
#include "filesystem/gs_file.h"

#include "file_service_fixture.h"
#include "log_lines.h"
#include "support/bnk_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace testsupport;

namespace {

// What one callback reported. The owner is the index into AsyncLoads::owners, so the order of
// callbacks can be compared with the order of queuing.
struct Completion {
    int owner = 0;
    int32_t status = 0;
    int32_t success = 0;
};

class AsyncLoads : public FileServiceTest {
protected:
    // The address of owners[owner] identifies the request, and CancelRequest is later given the
    // same address. With *buffer null and capacity 0 the service allocates the block, which the
    // test then frees. A false result means that nothing was queued and no callback will follow.
    bool Queue(const char* name, int owner, void** buffer, uint32_t capacity = 0)
    {
        return file->LoadBankAsync(name, buffer, nullptr, &owners[owner],
                                   [this, owner](int32_t status, int32_t success) {
                                       completions.push_back({owner, status, success});
                                   },
                                   capacity);
    }

    // Pumps once per "frame" until n callbacks have run.
    void PumpUntil(size_t n)
    {
        // Here n is a total since the start of the test, not a number of further callbacks,
        // because completions is never cleared.
        testsupport::WaitUntil(std::to_string(n) + " load callback(s)", [&] {
            file->Pump();
            return completions.size() >= n;
        }, std::chrono::milliseconds(1));
    }

    // Only the addresses matter, the values are not read. An owner index must stay within 0 to 15.
    int owners[16] = {};
    std::vector<Completion> completions;
};

TEST_F(AsyncLoads, TenLoadsCompleteInQueueOrderOnTheMainThreadUnderTheIoMutex)
{
    std::atomic<int> transfers{0};
    std::atomic<bool> unlockedTransfer{false};
    // Runs on the worker, hence the atomics. The flag is never reset, so a single transfer without
    // the mutex is enough to fail the test.
    SetFileTransferObserver([&] {
        ++transfers;
        if (!GetIoMutex().IsLocked())
            unlockedTransfer = true;
    });
    void* buffers[10] = {};
    for (int i = 0; i < 10; ++i) {
        // Length and letter both depend on i: file 3 holds 103 times 'd', so its last byte is at
        // index 102, which is 99 + 3. A short read or two swapped buffers would show up below.
        Write("banks/b" + std::to_string(i) + ".bnk", std::string(100 + i, char('a' + i)));
        ASSERT_TRUE(Queue(("banks/b" + std::to_string(i) + ".bnk").c_str(), i, &buffers[i]));
    }
    EXPECT_TRUE(file->IsBusy());
    EXPECT_TRUE(file->IsReadBusy());
    file->WaitAllRequests();
    ASSERT_EQ(completions.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(completions[size_t(i)].owner, i);
        EXPECT_EQ(completions[size_t(i)].status, GSFile::kRequestDone);
        EXPECT_EQ(completions[size_t(i)].success, 1);
        EXPECT_EQ(static_cast<char*>(buffers[i])[99 + i], char('a' + i));
        std::free(buffers[i]);
    }
    // One transfer for each file: none of these small reads is split.
    EXPECT_EQ(transfers.load(), 10);
    EXPECT_FALSE(unlockedTransfer.load());
    EXPECT_FALSE(file->IsBusy());
    EXPECT_FALSE(file->IsReadBusy());
    file->WaitAllRequests(); // nothing queued: returns at once
}

TEST_F(AsyncLoads, OnePumpStartsARequestAndALaterOneCompletesIt)
{
    Write("one.bnk", "1");
    Write("two.bnk", "2");
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(Queue("one.bnk", 0, &a));
    ASSERT_TRUE(Queue("two.bnk", 1, &b));
    file->Pump(); // starts the first
    // Even a read that finishes quickly is not reported by the Pump that started it.
    EXPECT_TRUE(completions.empty());
    PumpUntil(1);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].owner, 0);
    // The second request has not been completed by the same Pump that reported the first.
    EXPECT_EQ(file->GetRequestCount(), 1u);
    file->WaitAllRequests();
    ASSERT_EQ(completions.size(), 2u);
    std::free(a);
    std::free(b);
}

TEST_F(AsyncLoads, CancelledLoadsNeverCallBack)
{
    Write("slow.bnk", "slow");
    Write("queued.bnk", "queued");
    std::atomic<bool> inRead{false}, release{false};
    // Holds the worker inside the first read until release is set, so that "under way" is a
    // certain state and not a matter of timing.
    SetFileTransferObserver([&] {
        inRead = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    void* slow = nullptr;
    void* queued = nullptr;
    ASSERT_TRUE(Queue("slow.bnk", 0, &slow));
    ASSERT_TRUE(Queue("queued.bnk", 1, &queued));
    // True means that nothing of this owner remains, so an unknown owner also gets true. False
    // means that a read still uses the buffer.
    EXPECT_TRUE(file->CancelRequest(&owners[5])); // no such request
    file->Pump();
    ASSERT_TRUE(testsupport::WaitUntil("the worker's read", [&] { return inRead.load(); }, std::chrono::milliseconds(1)));
    EXPECT_FALSE(file->CancelRequest(&owners[0])); // its read is under way
    EXPECT_TRUE(file->CancelRequest(&owners[1]));  // removed at once
    // The cancelled but running request still counts until its read has ended.
    EXPECT_EQ(file->GetRequestCount(), 1u);
    // Has to come before WaitAllRequests, which would otherwise wait for a worker that never
    // leaves the observer.
    release = true;
    file->WaitAllRequests();
    // The running request stays silent too, although its CancelRequest answered false.
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(file->GetRequestCount(), 0u);
    std::free(slow);
    std::free(queued);
}

TEST_F(AsyncLoads, BufferCapacityAndFailedReads)
{
    Write("k.bnk", std::string(3000, 'k'));
    void* own = nullptr;
    ASSERT_TRUE(Queue("k.bnk", 0, &own));
    file->WaitAllRequests();
    ASSERT_NE(own, nullptr);
    std::free(own); // a 3417-byte block: ASan would catch a 4096-byte transfer into it

    // One byte more than the 3000 + 417 of the block above: with a caller's buffer, 3417 is
    // refused and 3418 accepted.
    std::vector<uint8_t> buffer(3418);
    void* given = buffer.data();
    {
        LogLines log;
        EXPECT_FALSE(Queue("k.bnk", 1, &given, 3417));
        EXPECT_EQ(log.Count("Failed to load bank 'k.bnk': input buffer is too small (3417 bytes, needs 3417)!"), 1);
        EXPECT_FALSE(Queue("k.bnk", 1, &given, 0)); // room unknown
    }
    EXPECT_TRUE(Queue("k.bnk", 1, &given, 3418));
    // A missing file is refused when it is queued, while one that vanishes afterwards is reported
    // through the callback, as the next step shows.
    EXPECT_FALSE(Queue("none.bnk", 2, &given, 3418));

    // The file goes away before its read: the callback hears of the failure.
    Write("gone.bnk", "soon gone");
    void* gone = nullptr;
    ASSERT_TRUE(Queue("gone.bnk", 3, &gone));
    std::filesystem::remove(dir.Path() / "gone.bnk");
    file->WaitAllRequests();
    // Owners 0, 1 and 3. The three refused Queue calls left no callback.
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[0].success, 1);
    EXPECT_EQ(completions[1].success, 1);
    EXPECT_EQ(completions[2].owner, 3);
    EXPECT_EQ(completions[2].success, 0);
    EXPECT_FALSE(IsArchiveReadErrorPending()); // a disk file, not an archive
    std::free(gone);
}

TEST_F(AsyncLoads, BanksLoadAsynchronouslyAndUnloadWaitsForTheirRead)
{
    BnkEntrySpec entry{"Sector\\s.dat", 3, 1, std::vector<uint8_t>(4000, 7), 0};
    Write("Sector.bnk", WriteBnk({entry}));
    Bank bank;
    // The last argument asks for an asynchronous load: success only means that the request was
    // queued, and the bank is not loaded until it completes.
    ASSERT_TRUE(bank.Load(file.get(), "Sector.bnk", nullptr, 0, true));
    EXPECT_FALSE(bank.IsLoaded());
    file->WaitAllRequests();
    EXPECT_TRUE(bank.IsLoaded());
    uint32_t size = 0;
    // 3 and 1 are the two numbers given in the entry above.
    EXPECT_NE(bank.FindFirst(3, 1, &size), nullptr);
    EXPECT_EQ(size, 4000u);
    bank.Unload();

    // Unloading while the read is under way waits for it before the image is freed.
    std::atomic<bool> inRead{false};
    SetFileTransferObserver([&] {
        inRead = true;
        // Keeps the read open long enough for Unload to arrive in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    ASSERT_TRUE(bank.Load(file.get(), "Sector.bnk", nullptr, 0, true));
    file->Pump();
    ASSERT_TRUE(testsupport::WaitUntil("the worker's read", [&] { return inRead.load(); }, std::chrono::milliseconds(1)));
    bank.Unload();
    EXPECT_FALSE(file->IsBusy());
    EXPECT_EQ(file->GetRequestCount(), 0u);
    EXPECT_FALSE(bank.IsLoaded());

    // Loading again while the first read is under way waits for it too.
    inRead = false;
    ASSERT_TRUE(bank.Load(file.get(), "Sector.bnk", nullptr, 0, true));
    file->Pump();
    ASSERT_TRUE(testsupport::WaitUntil("the worker's read", [&] { return inRead.load(); }, std::chrono::milliseconds(1)));
    ASSERT_TRUE(bank.Load(file.get(), "Sector.bnk", nullptr, 0, true));
    // Only the second load is left, the first was finished or dropped before the new one was
    // queued.
    EXPECT_EQ(file->GetRequestCount(), 1u);
    file->WaitAllRequests();
    EXPECT_TRUE(bank.IsLoaded());
    bank.Unload();

    // A bank destroyed with its load still queued takes the request with it.
    {
        Bank queued;
        // No Pump follows, so the request is still waiting when the destructor runs. Left in the
        // queue, it would refer to a dead Bank.
        ASSERT_TRUE(queued.Load(file.get(), "Sector.bnk", nullptr, 0, true));
    }
    EXPECT_EQ(file->GetRequestCount(), 0u);
}

} // namespace
