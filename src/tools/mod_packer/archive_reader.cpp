#include "tools/mod_packer/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads until `size` bytes arrived, the file ended or a read failed; answers what arrived.
size_t ReadFully(int fd, uint8_t* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

} // namespace

// A side sleeps after it published what it waits for; the other wakes it only when that
// holds, so a side that keeps up makes no system call. Every flag and counter is
// sequentially consistent: the sleeper marks itself asleep before it looks at the
// counters, the waker publishes before it looks at the mark.
template <typename Ready>
static void SleepUntil(std::mutex& mutex, std::condition_variable& wake, std::atomic<bool>& asleep, Ready ready)
{
    std::unique_lock<std::mutex> lock(mutex);
    asleep.store(true);
    while (!ready())
        wake.wait(lock);
    asleep.store(false);
}

template <typename Ready>
static void WakeIf(std::mutex& mutex, std::condition_variable& wake, const std::atomic<bool>& asleep, Ready ready)
{
    if (!asleep.load() || !ready())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    wake.notify_one();
}

ArchiveReader::ArchiveReader(const std::filesystem::path& content, std::vector<PackEntry>& entries)
    : entries_(entries), content_(content)
{
    // In huge pages where the system has them: a few faults instead of one per 4 KiB.
    void* ring = ::mmap(nullptr, kRingSlices * kSliceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(ring, kRingSlices * kSliceSize, MADV_HUGEPAGE);
    ring_ = static_cast<uint8_t*>(ring);
    starts_.resize(entries.size() + 1);
    uint64_t position = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        starts_[i] = position;
        position += entries[i].storedSize;
    }
    starts_[entries.size()] = position;
    totalSlices_ = (position + kSliceSize - 1) / kSliceSize;
    for (size_t k = 0; k < kLanes; ++k) {
        Lane& lane = lanes_[k];
        lane.next = std::min(k, entries.size());
        lane.position = starts_[lane.next];
        lane.readyEntry.store(lane.next);
        lane.frontier.store(lane.position);
        if (lane.next == entries.size())
            lane.ended.store(true);
    }
    // Each file is opened relative to the content folder, so that the path above it is not
    // looked up again for every file.
    contentFd_ = ::open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

ArchiveReader::~ArchiveReader()
{
    StopLanes();
    for (Lane& lane : lanes_) {
        if (lane.fd >= 0)
            ::close(lane.fd);
    }
    if (contentFd_ >= 0)
        ::close(contentFd_);
    ::munmap(ring_, kRingSlices * kSliceSize);
}

void ArchiveReader::Start()
{
    try {
        for (Lane& lane : lanes_) {
            if (!lane.ended.load())
                lane.thread = std::thread([this, &lane] { Run(lane); });
        }
        threaded_ = true;
    } catch (const std::system_error&) {
        // Not every lane got a thread: all of them read on the writer's thread instead,
        // each from where it stopped.
        StopLanes();
        stop_.store(false);
    }
}

void ArchiveReader::StopLanes()
{
    stop_.store(true);
    for (Lane& lane : lanes_) {
        {
            std::lock_guard<std::mutex> lock(lane.sleep.mutex);
            lane.sleep.wake.notify_one();
        }
        if (lane.thread.joinable())
            lane.thread.join();
    }
}

// The lane that reads the first entry not read yet: it also holds the lowest frontier.
size_t ArchiveReader::Laggard() const
{
    size_t laggard = 0;
    for (size_t k = 1; k < kLanes; ++k) {
        if (lanes_[k].readyEntry.load() < lanes_[laggard].readyEntry.load())
            laggard = k;
    }
    return laggard;
}

size_t ArchiveReader::ReadyEntries() const
{
    return std::min(lanes_[Laggard()].readyEntry.load(), entries_.size());
}

uint64_t ArchiveReader::ReadyBytes() const
{
    uint64_t ready = starts_.back();
    for (const Lane& lane : lanes_)
        ready = std::min(ready, lane.frontier.load());
    return ready;
}

ArchiveReader::Failure ArchiveReader::HeldUpBy() const
{
    const Lane& laggard = lanes_[Laggard()];
    return laggard.ended.load() ? laggard.failure : Failure::None;
}

uint64_t ArchiveReader::FailurePosition() const
{
    return lanes_[Laggard()].failurePosition;
}

bool ArchiveReader::WriterMayGo() const
{
    return (ReadyEntries() >= wantEntries_.load() && ReadyBytes() >= wantBytes_.load()) ||
           HeldUpBy() != Failure::None;
}

void ArchiveReader::WaitFor(size_t entries, uint64_t bytes)
{
    wantEntries_.store(entries);
    wantBytes_.store(bytes);
    if (!threaded_) {
        // The lane holding the others up reads; when even it has no room, the writer
        // writes first.
        while (!WriterMayGo()) {
            if (ReadStep(lanes_[Laggard()]) == Step::Blocked)
                return;
        }
        return;
    }
    if (WriterMayGo())
        return;
    SleepUntil(writerSleep_.mutex, writerSleep_.wake, writerSleep_.asleep, [this] { return WriterMayGo(); });
}

void ArchiveReader::SlicesWritten(uint64_t count)
{
    written_.store(count);
    for (Lane& lane : lanes_) {
        WakeIf(lane.sleep.mutex, lane.sleep.wake, lane.sleep.asleep,
               [this, &lane] { return written_.load() >= lane.wantWritten.load(); });
    }
}

int ArchiveReader::OpenEntry(const PackEntry& entry) const
{
    for (;;) {
        const int fd = contentFd_ >= 0 ? ::openat(contentFd_, entry.relativePath.c_str(), O_RDONLY | O_CLOEXEC)
                                       : ::open((content_ / entry.relativePath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

void ArchiveReader::Publish(Lane& lane)
{
    lane.frontier.store(lane.position);
    lane.readyEntry.store(lane.next);
    WakeIf(writerSleep_.mutex, writerSleep_.wake, writerSleep_.asleep, [this] { return WriterMayGo(); });
}

void ArchiveReader::End(Lane& lane, Failure failure)
{
    lane.failure = failure;
    lane.failurePosition = lane.position;
    if (lane.fd >= 0) {
        ::close(lane.fd);
        lane.fd = -1;
    }
    lane.ended.store(true);
    WakeIf(writerSleep_.mutex, writerSleep_.wake, writerSleep_.asleep, [this] { return WriterMayGo(); });
}

// One step of a lane: opens its next file, reads or pads one piece of it (never across a
// slice's end, as one pass through a slice-sized buffer cuts its reads), or closes it.
ArchiveReader::Step ArchiveReader::ReadStep(Lane& lane)
{
    if (lane.ended.load())
        return Step::Ended;
    PackEntry& entry = entries_[lane.next];
    if (!lane.inEntry) {
        lane.fd = OpenEntry(entry);
        if (lane.fd < 0) {
            End(lane, Failure::Open);
            return Step::Ended;
        }
        lane.inEntry = true;
        lane.dataLeft = entry.size;
        lane.paddingLeft = entry.storedSize - entry.size;
        lane.fingerprint = PackFingerprint();
        return Step::Moved;
    }
    if (lane.dataLeft + lane.paddingLeft > 0) {
        const uint64_t slice = lane.position / kSliceSize;
        if (slice >= written_.load() + kRingSlices)
            return Step::Blocked;
        const size_t within = size_t(lane.position % kSliceSize);
        uint8_t* piece = ring_ + (slice % kRingSlices) * kSliceSize + within;
        size_t size;
        if (lane.dataLeft > 0) {
            size = size_t(std::min<uint64_t>(lane.dataLeft, kSliceSize - within));
            if (ReadFully(lane.fd, piece, size) < size) {
                End(lane, Failure::ShortRead);
                return Step::Ended;
            }
            lane.dataLeft -= size;
        } else {
            size = size_t(std::min<uint64_t>(lane.paddingLeft, kSliceSize - within));
            std::memset(piece, 0, size);
            lane.paddingLeft -= size;
        }
        lane.fingerprint.Update(piece, size);
        lane.position += size;
        Publish(lane);
        return Step::Moved;
    }
    ::close(lane.fd);
    lane.fd = -1;
    lane.inEntry = false;
    entry.fingerprint = lane.fingerprint.Finish();
    lane.next = std::min(lane.next + kLanes, entries_.size());
    lane.position = starts_[lane.next];
    Publish(lane);
    if (lane.next == entries_.size()) {
        End(lane, Failure::None);
        return Step::Ended;
    }
    return Step::Moved;
}

void ArchiveReader::Run(Lane& lane)
{
    while (!stop_.load()) {
        const Step step = ReadStep(lane);
        if (step == Step::Ended)
            return;
        if (step == Step::Blocked) {
            // Room for the next piece, and a few slices more before this lane wakes again.
            const uint64_t slice = lane.position / kSliceSize;
            lane.wantWritten.store(std::min(slice - kRingSlices + 1 + kBatchSlices, totalSlices_));
            SleepUntil(lane.sleep.mutex, lane.sleep.wake, lane.sleep.asleep,
                       [this, &lane] { return stop_.load() || written_.load() >= lane.wantWritten.load(); });
        }
    }
}
