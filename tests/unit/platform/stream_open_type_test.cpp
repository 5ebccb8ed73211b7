// Win32: the library's stream socket is made synchronous without leaving the thread's
// socket open type changed, so the host's own overlapped sockets stay overlapped.
#ifdef _WIN32
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <winsock2.h>

using namespace dnsstub;

namespace {

constexpr int SOCKET_OPEN_TYPE = 0x7008; // SO_OPENTYPE
constexpr int SYNCHRONOUS_ALERT = 0x10;  // SO_SYNCHRONOUS_ALERT

int thread_open_type() {
    int type = -1;
    int size = sizeof type;
    getsockopt(INVALID_SOCKET, SOL_SOCKET, SOCKET_OPEN_TYPE, reinterpret_cast<char *>(&type),
               &size);
    return type;
}

void set_thread_open_type(int type) {
    setsockopt(INVALID_SOCKET, SOL_SOCKET, SOCKET_OPEN_TYPE, reinterpret_cast<const char *>(&type),
               sizeof type);
}

TEST(StreamOpenType, TheThreadKeepsTheHostsType) {
    ASSERT_EQ(os_net_startup(), 0);
    for (int host_type : {0, SYNCHRONOUS_ALERT}) {
        SCOPED_TRACE(host_type);
        set_thread_open_type(host_type);
        ASSERT_EQ(os_set_stream_open_type(), 0);
        os_socket s = os_tcp_open();
        ASSERT_NE(s, OS_NO_SOCKET);
        os_close(s);
        EXPECT_EQ(thread_open_type(), host_type);
    }
    set_thread_open_type(0);
}

} // namespace
#endif
