/*
 * Listens on a UDP socket for head poses and returns the newest valid one. Start binds a
 * non-blocking socket, Poll empties it once per call, and DecodeDatagram checks and converts each
 * packet. A non-null socket is what marks the tracker as listening, so Start stores it only once
 * every step has succeeded.
 */
#include "input/head_tracking.h"

#include "core/logger.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>

struct HeadTracker::Socket {
    // The context must be declared before the socket: members are destroyed in reverse order, and
    // the socket may not outlive its context.
    asio::io_context context;
    asio::ip::udp::socket udp{context};
};

namespace {

constexpr double kHeadTrackingDegreesToRadians = 0.017453292;

double HeadTrackingReadDouble(const uint8_t* bytes)
{
    uint64_t bits = 0;
    // Working from the last byte down to the first reads little-endian data correctly on a host of
    // either byte order.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The port of the environment that replaces the configured one, or the configured one when
// the variable is unset or not a port (with a warning).
uint16_t HeadTrackingListenPort(uint16_t configured)
{
    const char* text = std::getenv(HeadTracker::kPortVariable);
    if (!text)
        return configured;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejects text without digits, trailing characters as in "80x" and numbers outside 0 to 65535.
    // Zero passes and lets the system choose a port.
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        LOG_WARN("Head tracking: %s='%s' is not a port; listening on port %u\n", HeadTracker::kPortVariable, text,
                 unsigned(configured));
        return configured;
    }
    return uint16_t(value);
}

} // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete Socket type to
// delete it, and the header only declares it.
HeadTracker::HeadTracker() = default;

HeadTracker::~HeadTracker()
{
    Stop();
}

void HeadTracker::SetEndpoint(const std::string& newHost, uint16_t newPort)
{
    host = newHost;
    port = newPort;
}

bool HeadTracker::Start()
{
    // Closing first frees the port, so a restart on the same endpoint can bind it again. It also
    // means that a failed start leaves the tracker stopped.
    Stop();
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    if (error) {
        LOG_WARN("Head tracking: invalid address '%s' (%s)\n", host.c_str(), error.message().c_str());
        return false;
    }
    auto created = std::make_unique<Socket>();
    const uint16_t listenPort = HeadTrackingListenPort(port);
    const asio::ip::udp::endpoint endpoint(address, listenPort);
    created->udp.open(endpoint.protocol(), error);
    if (!error)
        created->udp.bind(endpoint, error);
    // Poll reads until an error ends its loop, so a blocking socket would hang the frame there.
    if (!error)
        created->udp.non_blocking(true, error);
    if (error) {
        LOG_WARN("Head tracking: failed to listen on %s:%u (%s)\n", host.c_str(), unsigned(listenPort),
                 error.message().c_str());
        return false;
    }
    LOG_INFO("Head tracking: listening on %s:%u\n", host.c_str(), unsigned(listenPort));
    socket = std::move(created);
    return true;
}

void HeadTracker::Stop()
{
    if (!socket)
        return;
    asio::error_code ignored;
    socket->udp.close(ignored);
    socket.reset();
}

uint16_t HeadTracker::GetBoundPort() const
{
    if (!socket)
        return 0;
    asio::error_code error;
    const asio::ip::udp::endpoint local = socket->udp.local_endpoint(error);
    return error ? uint16_t(0) : local.port();
}

// Yaw is the fourth double and pitch the fifth, hence the offsets 24 and 32. Both results are
// written only after all checks, so a rejected datagram leaves the caller's values as they were.
bool HeadTracker::DecodeDatagram(const uint8_t* data, size_t size, float& yaw, float& pitch)
{
    if (!data || size != kDatagramSize)
        return false;
    const float newYaw = float(HeadTrackingReadDouble(data + 24) * kHeadTrackingDegreesToRadians);
    const float newPitch = float(HeadTrackingReadDouble(data + 32) * kHeadTrackingDegreesToRadians);
    // A NaN or infinite angle would stay in the camera for good.
    if (!std::isfinite(newYaw) || !std::isfinite(newPitch))
        return false;
    yaw = newYaw;
    pitch = newPitch;
    return true;
}

bool HeadTracker::Poll(float& yaw, float& pitch)
{
    if (!socket)
        return false;
    // Larger than a datagram, so that a longer one shows its size instead of being cut
    // down to a valid-looking 48 bytes.
    uint8_t buffer[kDatagramSize + 16];
    bool received = false;
    for (;;) {
        asio::error_code error;
        const size_t size = socket->udp.receive(asio::buffer(buffer, sizeof buffer), 0, error);
        // An empty queue also arrives here as an error, which is the normal way out. A bad
        // datagram behind a good one does not undo it.
        if (error)
            break;
        if (DecodeDatagram(buffer, size, yaw, pitch))
            received = true;
    }
    return received;
}
