// Head tracking on loopback: datagram checks, the last datagram of a frame, refused
// addresses and the fade of the input service.
#include "input/head_tracking.h"
#include "input_service_fixture.h"
#include "support/test_deadline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// A loopback sender of head-pose datagrams.
class HeadPoseSender {
public:
    explicit HeadPoseSender(uint16_t port) : fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        target.sin_family = AF_INET;
        // The port and the address are stored in network byte order, as the socket calls expect.
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~HeadPoseSender() { close(fd); }
    // The object owns its socket and closes it when it ends; a copy would close the same
    // descriptor a second time.
    HeadPoseSender(const HeadPoseSender&) = delete;
    HeadPoseSender& operator=(const HeadPoseSender&) = delete;

    // Builds a datagram of six doubles, 48 bytes, with yaw fourth (byte 24) and pitch fifth (byte
    // 32), both in degrees. The other values differ from each other and are not zero, so a tracker
    // reading the wrong place gets a wrong angle.
    static std::vector<uint8_t> Pose(double yaw, double pitch)
    {
        const double values[6] = {1.0, 2.0, 3.0, yaw, pitch, 7.0};
        std::vector<uint8_t> bytes;
        for (double v : values) {
            // Shifting a copy of the bits gives the same bytes on any host: 1.0 is
            // 0x3FF0000000000000 and goes out as six zero bytes, then F0 and 3F.
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int i = 0; i < 8; ++i)
                bytes.push_back(uint8_t(bits >> (8 * i))); // little-endian
        }
        return bytes;
    }
    // Sends the bytes as they are, whatever their number, so that tests can also send datagrams of
    // the wrong size.
    void Send(const std::vector<uint8_t>& bytes)
    {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }

private:
    int fd;
    sockaddr_in target{};
};

// Loopback delivery is immediate in practice; polled until the datagram is there.
bool HeadPollFor(HeadTracker& tracker, float& yaw, float& pitch)
{
    return testsupport::WaitUntil("a head pose datagram", [&] { return tracker.Poll(yaw, pitch); },
                                  std::chrono::milliseconds(1));
}

TEST(HeadTracker, DatagramsAreCheckedAndTheLastOneWins)
{
    HeadTracker tracker;
    // Port 0 lets the system choose a free one, so the real port is known only after Start and is
    // asked for below.
    tracker.SetEndpoint("127.0.0.1", 0);
    ASSERT_TRUE(tracker.Start());
    HeadPoseSender sender(tracker.GetBoundPort());
    float yaw = 0.0f, pitch = 0.0f;

    sender.Send(HeadPoseSender::Pose(90.0, -45.0));
    ASSERT_TRUE(HeadPollFor(tracker, yaw, pitch));
    // The tracker turns degrees into radians: 90 becomes half of pi, -45 minus a quarter of pi.
    EXPECT_NEAR(yaw, 1.5707963f, 1e-6f);
    EXPECT_NEAR(pitch, -0.7853982f, 1e-6f);

    // Wrong sizes and angles that are not finite change nothing.
    std::vector<uint8_t> shorter = HeadPoseSender::Pose(10.0, 10.0);
    shorter.pop_back();
    std::vector<uint8_t> longer = HeadPoseSender::Pose(10.0, 10.0);
    longer.push_back(0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In turn: 47 bytes, 49 bytes, a yaw that is not a number, an infinite pitch, and 1e300, which
    // is finite as a double but too large for a float.
    for (const std::vector<uint8_t>& bad : {shorter, longer, HeadPoseSender::Pose(nan, 0.0),
                                            HeadPoseSender::Pose(0.0, -inf), HeadPoseSender::Pose(1e300, 0.0)})
        sender.Send(bad);
    // A refused datagram gives no sign to wait for. The pause lets all five arrive, so that the
    // false below means refusal and not late delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(tracker.Poll(yaw, pitch));
    EXPECT_NEAR(yaw, 1.5707963f, 1e-6f);

    for (int i = 1; i <= 10; ++i)
        sender.Send(HeadPoseSender::Pose(double(i), 0.0));
    // The poses come in order: the wait ends with the last one, which wins.
    ASSERT_TRUE(testsupport::WaitUntil("the last of ten poses", [&] {
        // The result is ignored because a poll may run before all ten have arrived and return an
        // earlier pose; only the angle of 10 degrees, about 0.1745, ends the wait.
        tracker.Poll(yaw, pitch);
        return std::fabs(yaw - 10.0f * 0.017453292f) < 1e-6f;
    }, std::chrono::milliseconds(1)));
    // The poses before the last were dropped, not kept for later polls.
    EXPECT_FALSE(tracker.Poll(yaw, pitch));

    tracker.Stop();
    EXPECT_FALSE(tracker.IsListening());
    EXPECT_FALSE(tracker.Poll(yaw, pitch));
    tracker.Stop(); // harmless again
}

TEST(HeadTracker, OnlyNumericAddressesAreAccepted)
{
    struct Case {
        const char* host;
        bool listens;
        const char* logged;
    };
    // A host name is refused rather than looked up, and so is an empty host. The last entry is
    // well formed, but comes from a range reserved for documentation, so no local interface should
    // have it and listening fails instead of parsing.
    const Case cases[] = {
        {"localhost", false, "Head tracking: invalid address 'localhost'"},
        {"", false, "Head tracking: invalid address ''"},
        {"::1", true, "Head tracking: listening on ::1:0"},
        {"192.0.2.1", false, "Head tracking: failed to listen on 192.0.2.1:0"},
    };
    for (const Case& c : cases) {
        HeadTracker tracker;
        tracker.SetEndpoint(c.host, 0);
        // Captures only what Start writes.
        testsupport::StderrLog log;
        const bool listens = tracker.Start();
        const std::string text = log.Stop();
        // IPv6 may be off in a sandbox; only the refusals are certain.
        if (std::string(c.host) == "::1" && !listens)
            continue;
        EXPECT_EQ(listens, c.listens) << c.host;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
}

TEST_F(InputServiceTest, HeadPoseFadesAfterHalfASecondWithoutDatagrams)
{
    Install();
    ASSERT_TRUE(gDevice.IsHeadTrackingActive());
    HeadPoseSender sender(gDevice.GetHeadTracker().GetBoundPort());
    sender.Send(HeadPoseSender::Pose(90.0, 30.0));
    // Stops at the first frame that shows the pose, so the silence measured below begins there.
    // The assertion after it reports a wait that ran out.
    testsupport::WaitUntil("the head pose", [this] {
        Frame(0.0f);
        return gDevice.headYaw != 0.0f;
    }, std::chrono::milliseconds(1));
    ASSERT_NEAR(gDevice.headYaw, 1.5707963f, 1e-6f);
    // 49 steps of 0.01 s stay under the half second, so the pose is still held at full size.
    for (int i = 0; i < 49; ++i)
        Frame(0.01f); // 0.49 s: not above the delay yet
    EXPECT_NEAR(gDevice.headYaw, 1.5707963f, 1e-6f);
    for (int i = 0; i < 18; ++i) // about 0.17 s of fading
        Frame(0.01f);
    // After 67 steps, about 0.67 s, both angles are down to half, so one factor fades yaw and
    // pitch together. 0.5235988 is 30 degrees.
    EXPECT_NEAR(gDevice.headYaw / 1.5707963f, 0.5f, 0.02f);
    EXPECT_NEAR(gDevice.headPitch / 0.5235988f, 0.5f, 0.02f);

    // A new endpoint restarts the listening tracker there; a refused one ends it.
    gDevice.SetHeadTrackingEndpoint("127.0.0.1", 0);
    EXPECT_TRUE(gDevice.IsHeadTrackingActive());
    // A host name is not accepted, so the restart fails and the tracker is left stopped.
    gDevice.SetHeadTrackingEndpoint("localhost", 4242);
    EXPECT_FALSE(gDevice.IsHeadTrackingActive());
    gDevice.SetHeadTrackingEndpoint("127.0.0.1", 0);
    EXPECT_FALSE(gDevice.IsHeadTrackingActive()); // stopped: only stored
}

} // namespace

TEST(HeadTracker, ThePortOfTheEnvironmentTakesThePlaceOfTheConfiguredOne)
{
    // A port that another program already listens on.
    HeadTracker holder;
    holder.SetEndpoint("127.0.0.1", 0);
    ASSERT_TRUE(holder.Start());
    // Held until the test ends, so that a tracker trying the configured port fails to listen in
    // each case.
    const uint16_t taken = holder.GetBoundPort();

    struct Case {
        const char* value; // nullptr: unset
        bool listens;
        const char* logged;
    };
    // Unset, the configured port is tried and is taken. "0" replaces it with a free one. 70000 is
    // above 65535 and "12ab" has letters after the digits, so both are reported and the configured
    // port is tried, which fails again.
    const Case cases[] = {
        {nullptr, false, "Head tracking: failed to listen on 127.0.0.1:"},
        {"0", true, "Head tracking: listening on 127.0.0.1:0"},
        {"70000", false, "is not a port; listening on port"},
        {"12ab", false, "is not a port; listening on port"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv(HeadTracker::kPortVariable, c.value, 1);
        else
            unsetenv(HeadTracker::kPortVariable);
        // Created after the variable is set, so each case has a fresh tracker that sees its own
        // value.
        HeadTracker tracker;
        tracker.SetEndpoint("127.0.0.1", taken);
        testsupport::StderrLog log;
        EXPECT_EQ(tracker.Start(), c.listens) << (c.value ? c.value : "unset");
        const std::string text = log.Stop();
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        if (c.listens) {
            // A different port shows that the variable was used and not the configured one.
            EXPECT_NE(tracker.GetBoundPort(), taken);
        }
    }
    // The environment belongs to the whole process: left in place, the last value would reach the
    // tests that run later.
    unsetenv(HeadTracker::kPortVariable);
}
