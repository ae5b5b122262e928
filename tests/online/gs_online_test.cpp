// The offline online service: its settings through the game file's keys, its leaderboards,
// and that nothing of it reaches the network.
#include "online/gs_online.h"

#include "config/config_fixture.h"
#include "online/ka_net_gamespy_manager.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Shows from the outside that the online service stays offline. Two loopback listeners play the
// hosts that the game file names; after the service has started, updated and tried a login,
// neither may have been reached and the process may hold no more sockets than before. The count
// comes from the links in /proc/self/fd, where that of a socket begins with "socket:", and is -1
// if the folder cannot be read. The listeners must be open before the first count, so that they
// are part of both. The second test covers the defaults, the login listener and the flags.
int CountOpenSockets()
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the text is built from the length it returns. It fails
        // on the entries "." and "..", which are skipped that way.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).rfind("socket:", 0) == 0)
            ++count;
    }
    closedir(fds);
    return count;
}

// A loopback socket of the kind on a free port, listening (TCP) or bound (UDP), non-blocking.
struct LoopbackListener {
    explicit LoopbackListener(int type)
    {
        // Non-blocking, so that accept in Reached returns at once when nobody has connected.
        fd = socket(AF_INET, type | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, which lets the system choose a free one; getsockname then reads back
        // which it was.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // After a failure in any of these steps the port keeps its 0, which the test asserts on,
        // and the destructor still closes a socket that was made.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (type == SOCK_STREAM && listen(fd, 4) != 0) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            close(fd);
    }
    // True when a connection or a datagram arrived.
    bool Reached() const
    {
        char byte;
        // Fails on the UDP socket, and on the TCP one while no connection waits; then recv
        // decides. An empty datagram returns 0 and so counts as an arrival.
        const int got = accept(fd, nullptr, nullptr);
        if (got >= 0) {
            close(got);
            return true;
        }
        return recv(fd, &byte, 1, MSG_DONTWAIT) >= 0;
    }

    int fd = -1;
    int port = 0;
};

struct OnlineTestLogin : OnlineLoginListener {
    bool answer = true;
    int asked = 0;
    bool CanLogin() override
    {
        ++asked;
        return answer;
    }
};

using OnlineTest = ConfigTest;

TEST_F(OnlineTest, NothingReachesTheHostsTheGameFileNames)
{
    LoopbackListener tcp(SOCK_STREAM), udp(SOCK_DGRAM);
    ASSERT_GT(tcp.port, 0);
    ASSERT_GT(udp.port, 0);
    const int sockets = CountOpenSockets();
    const std::string t = std::to_string(tcp.port), u = std::to_string(udp.port);
    // Starts before the game file is read, so a name or password printed during parsing would be
    // caught too.
    testsupport::StderrLog reports;
    Run({"SERVER \"127.0.0.1\" " + t, "LOBBYING \"127.0.0.1\" " + u, "GPSTRACKER \"127.0.0.1:" + u + "\"",
         "COMDEBUG \"127.0.0.1:" + t + "\"", "DEFAULTLOGIN \"someone\" \"hunter2\""});
    GSOnline& online = *gpOnline;
    EXPECT_STREQ(online.GetName(), "Service : Online");
    ASSERT_TRUE(online.Init(nullptr));
    online.Update(1.0f, 0.016f);
    OnlineTestLogin login;
    // The listener allows the login and is asked once, yet the result is still -1.
    EXPECT_EQ(online.Login("someone", &login), -1);
    EXPECT_EQ(login.asked, 1);
    EXPECT_FALSE(kaNetGameSpyManager::HandleLobbyMessage("join"));
    EXPECT_FALSE(kaNetGameSpyManager::HandlePresenceMessage("friends"));

    EXPECT_FALSE(tcp.Reached());
    EXPECT_FALSE(udp.Reached());
    EXPECT_EQ(CountOpenSockets(), sockets);
    // The requests report that they are not there; the login stays out of the log.
    const std::string text = reports.Stop();
    EXPECT_NE(text.find("Assertion failure: 'false && \"UNIMPLEMENTED\"'"), std::string::npos) << text;
    for (const char* secret : {"hunter2", "someone"}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_FALSE(Logged(secret));
    }
    // The DEFAULTLOGIN line leaves the login name at its default, while the tracker address below
    // is kept as given.
    EXPECT_STREQ(online.GetLoginName(), "none");
    EXPECT_STREQ(online.GetGpsTracker(), ("127.0.0.1:" + u).c_str());
    EXPECT_TRUE(online.GetFlags() & kOnlineGpsTracker);
}

TEST_F(OnlineTest, LoginAsksItsListenerFirstAndSettingsHaveTheirDefaults)
{
    GSOnline& online = *gpOnline;
    EXPECT_STREQ(online.GetVersion(), "PC Beta - 2.41A");
    EXPECT_STREQ(online.GetGpsTracker(), "none");
    EXPECT_STREQ(online.GetDebugHost(), "127.0.0.1");
    EXPECT_STREQ(online.GetPlayerName(), "");
    EXPECT_EQ(online.GetFlags(), 0);
    OnlineTestLogin refusing;
    refusing.answer = false;
    EXPECT_EQ(online.Login("x", nullptr), -1);
    GSPlayerData* previous = gpPlayerData;
    {
        // Stands in for the global player data within this block only; the old pointer is put back
        // once it is gone.
        GSPlayerData player;
        gpPlayerData = &player;
        ASSERT_TRUE(player.Init(nullptr));
        Driver& driver = player.Get()->GetDriver();
        // Both answers of the listener give -1, so the driver's online mark is what tells a
        // refused login from an allowed one.
        EXPECT_EQ(online.Login("x", &refusing), -1);
        EXPECT_EQ(refusing.asked, 1);
        EXPECT_FALSE(driver.online) << "a refused login leaves the driver offline";
        OnlineTestLogin allowing;
        EXPECT_EQ(online.Login("x", &allowing), -1);
        EXPECT_TRUE(driver.online) << "an allowed login marks the driver online";
    }
    gpPlayerData = previous;

    Run({"SERVER none 80", "LOBBYING \"host\" 9", "XBLMODESECURE TRUE"});
    EXPECT_TRUE(online.GetFlags() & kOnlineSecureMode);
    // The word none in place of a host must leave the lobbying flag clear, even though an earlier
    // line named a host.
    Run({"LOBBYING none 0"});
    EXPECT_FALSE(online.GetFlags() & kOnlineLobbying);
}

} // namespace
