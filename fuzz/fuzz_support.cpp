// The process set-up shared by the fuzz targets.
#include "fuzz_support.h"

#include "platform/platform_test.h"

#include <fcntl.h>
#include <unistd.h>

using namespace dnsstub;

namespace {

// Replaces the event sink with one that accepts and drops each report, and points standard output
// at /dev/null; stderr is left alone, so FUZZ_CHECK messages still appear.
os_event_source drop_register(const char *) {
    static int token;
    return &token;
}
bool drop_report(os_event_source, std::uint16_t, std::uint32_t, int, const char **) { return true; }
void drop_deregister(os_event_source) {}

constexpr os_event_sink dropping_sink = {drop_register, drop_report, drop_deregister};

} // namespace

namespace fuzz {

void quiet_process() {
    os_test_set_event_sink(&dropping_sink);
    // Flushed first, or text already buffered would follow the descriptor to /dev/null.
    std::fflush(stdout);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
}

} // namespace fuzz
