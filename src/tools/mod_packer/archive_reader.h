#pragma once
// The reading half of writing "CarPack.big": every file to pack is opened, read into a ring
// of slices at its place in the archive, padded with zeros to its stored size and
// fingerprinted while its bytes are still in the reading core's cache. A few lanes read in
// turn (lane k takes entries k, k + kLanes, ...), each on a thread of its own; the writing
// half (WriteBigFile) writes each slice out once every byte of it was read, so that reading
// the files and writing the archive overlap. Without threads, the lanes read on the
// writer's thread whenever it waits for them.

#include "tools/mod_packer/fingerprint.h"
#include "tools/mod_packer/mod_packer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ArchiveReader {
public:
    static constexpr size_t kSliceSize = size_t(256) << 10;
    // The lanes may run this far ahead of the writer (32 MiB): they read on while the
    // writer waits for the old archive to be emptied, and a busy machine that keeps one
    // side off a core for a while does not stall the other at once.
    static constexpr uint64_t kRingSlices = 128;
    // A side that waits sleeps until the other is this many slices further, so that the
    // sides wake each other about once per this many slices rather than once per slice.
    static constexpr uint64_t kBatchSlices = 16;
    static constexpr size_t kLanes = 2;

    enum class Failure : uint8_t { None, Open, ShortRead };

    // The entries are read in their order; each one's fingerprint is set once it is read.
    ArchiveReader(const std::filesystem::path& content, std::vector<PackEntry>& entries);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    void Start();

    // Waits until at least `entries` entries and `bytes` bytes of the archive are read, or
    // a failure holds the reading up.
    void WaitFor(size_t entries, uint64_t bytes);

    // Entries [0, ReadyEntries()) and archive bytes [0, ReadyBytes()) are read.
    size_t ReadyEntries() const;
    uint64_t ReadyBytes() const;
    // The failure of entry ReadyEntries(), once reading it failed (None while it is read),
    // and where: the archive position of that entry (Open) or of the read that came back
    // short (ShortRead).
    Failure HeldUpBy() const;
    uint64_t FailurePosition() const;

    // The ring slice that holds archive bytes [index * kSliceSize, (index + 1) * kSliceSize).
    const uint8_t* Slice(uint64_t index) const { return ring_ + (index % kRingSlices) * kSliceSize; }
    // Slices [0, count) are written out: their ring space takes the next bytes.
    void SlicesWritten(uint64_t count);

private:
    enum class Step : uint8_t { Moved, Blocked, Ended };

    struct Sleeper {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> asleep{false};
    };

    struct Lane {
        // The lane's own state.
        size_t next = 0;
        int fd = -1;
        bool inEntry = false;
        uint64_t position = 0;
        uint64_t dataLeft = 0;
        uint64_t paddingLeft = 0;
        PackFingerprint fingerprint;
        Failure failure = Failure::None;
        uint64_t failurePosition = 0;
        // Published: the entry it reads next (every earlier one of its own is read) and the
        // archive position below which its bytes are read.
        std::atomic<size_t> readyEntry{0};
        std::atomic<uint64_t> frontier{0};
        std::atomic<bool> ended{false};
        std::atomic<uint64_t> wantWritten{0};
        Sleeper sleep;
        std::thread thread;
    };

    size_t Laggard() const;
    Step ReadStep(Lane& lane);
    void Publish(Lane& lane);
    void End(Lane& lane, Failure failure);
    int OpenEntry(const PackEntry& entry) const;
    void Run(Lane& lane);
    void StopLanes();
    bool WriterMayGo() const;

    std::vector<PackEntry>& entries_;
    std::vector<uint64_t> starts_; // archive position of each entry, and the archive's size
    uint64_t totalSlices_ = 0;
    std::filesystem::path content_;
    int contentFd_ = -1;
    uint8_t* ring_ = nullptr; // mapped; kRingSlices * kSliceSize bytes
    std::array<Lane, kLanes> lanes_;
    bool threaded_ = false;

    std::atomic<uint64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> wantEntries_{0};
    std::atomic<uint64_t> wantBytes_{0};
    Sleeper writerSleep_;
};
