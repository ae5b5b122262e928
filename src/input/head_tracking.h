#pragma once
// Receives the player's head pose from an outside head-tracking program over UDP and
// hands yaw and pitch to the input service. One-way: nothing is sent and no name is
// resolved; the socket is bound to the configured numeric address, which is the only
// sender rule (the loopback default receives only from this machine).

#include <cstdint>
#include <memory>
#include <string>

class HeadTracker {
public:
    static constexpr size_t kDatagramSize = 48; // x, y, z, yaw, pitch, roll: little-endian doubles

    HeadTracker();
    ~HeadTracker();
    HeadTracker(const HeadTracker&) = delete;
    HeadTracker& operator=(const HeadTracker&) = delete;

    // Programs started side by side on one machine (the tests' starts) would all bind the
    // one configured port: a port given in this environment variable (0: a free port of the
    // system's choice) takes the place of the configured one. Unset in a player's start.
    static constexpr const char* kPortVariable = "RUVANE_HEAD_TRACKING_PORT";

    // Stops, then binds a UDP socket to host:port (or the port of kPortVariable); false
    // (with a warning) on failure.
    bool Start();
    void Stop();
    void SetEndpoint(const std::string& host, uint16_t port);
    // Drains the socket without blocking; true when a valid datagram arrived (the last
    // one of the frame wins). Yaw and pitch are in radians.
    bool Poll(float& yaw, float& pitch);

    bool IsListening() const { return socket != nullptr; }
    const std::string& GetHost() const { return host; }
    uint16_t GetPort() const { return port; }
    // The port the socket is bound to (the system's choice when the port is 0); 0 when stopped.
    uint16_t GetBoundPort() const;

    // The yaw and pitch of one datagram; false when its size or its angles are not valid.
    static bool DecodeDatagram(const uint8_t* data, size_t size, float& yaw, float& pitch);

private:
    struct Socket;
    std::unique_ptr<Socket> socket;
    std::string host = "127.0.0.1";
    uint16_t port = 4242;
};
