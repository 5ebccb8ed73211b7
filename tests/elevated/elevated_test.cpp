// A set-user-id host: the user who starts it chooses its environment, so the library
// must take no file and no option from it. The helper is copied, given to another user
// and marked set-user-id; run by someone else, the loader marks it secure (AT_SECURE).
// Run by its owner, the same file is an ordinary program and the environment counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t OWNER = 65534;
constexpr uid_t OTHER_USER = 64999;
constexpr int WAIT_MS = 10000;

bool write_file(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok && ::chmod(path.c_str(), 0644) == 0;
}

bool copy_file(const std::string &from, const std::string &to) {
    std::FILE *in = std::fopen(from.c_str(), "rb");
    std::FILE *out = std::fopen(to.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr;
    char buf[65536];
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        ok = std::fwrite(buf, 1, n, out) == n;
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

// Runs `program` as `uid` with exactly `env`, in a network namespace of its own where
// nothing can be sent: its standard output and error, or "" when it did not run or exit
// within WAIT_MS.
std::string run_as(uid_t uid, const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env) {
    int out[2];
    if (::pipe(out) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (::unshare(CLONE_NEWNET) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 ||
            ::setuid(uid) != 0)
            ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const auto &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) != 1) break;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // The output ended: the child exits now, unless it hung with the pipe closed.
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= WAIT_MS) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "";
        }
        ::usleep(10 * 1000);
    }
    return text;
}

class ElevatedHost : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id program";
        char pattern[] = "/tmp/dnsstub-elevated-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        std::string d = dir;
        for (const char *part : {"/win", "/SYSTEM32", "/DRIVERS", "/ETC"}) {
            d += part;
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        }
        ASSERT_TRUE(write_file(d + "/HOSTS", "10.1.1.1 secret.example\n"));
        ASSERT_TRUE(write_file(dir + "/aliases", "short secret.example\n"));
        host = set_user_id_copy(DNSSTUB_ELEVATED_HOST, "host");
#ifdef DNSSTUB_TOOL
        tool = set_user_id_copy(DNSSTUB_TOOL, "dnsstub");
#endif
    }
    // A copy of `program` in the test's folder, owned by OWNER and set-user-id.
    std::string set_user_id_copy(const char *program, const char *name) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(copy_file(program, path));
        EXPECT_EQ(::chown(path.c_str(), OWNER, OWNER), 0);
        EXPECT_EQ(::chmod(path.c_str(), 04755), 0);
        return path;
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir, host, tool;
};

TEST_F(ElevatedHost, TakesNoFileAndNoOptionFromItsEnvironment) {
    const std::vector<std::string> env = {"windir=" + dir + "/win", "HELPER_RES_OPTIONS=debug",
                                          "HELPER_HOSTALIASES=" + dir + "/aliases"};
    const std::vector<std::string> names = {"secret.example", "short"};
    struct row {
        uid_t invoker;
        const char *secure;
        bool environment_counts;
        const char *note;
    };
    const row rows[] = {
        {OWNER, "secure=0\n", true, "run by its owner: an ordinary program"},
        {OTHER_USER, "secure=1\n", false, "run by another user: set-user-id"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        const std::string out = run_as(r.invoker, host, names, env);
        ASSERT_EQ(out.rfind(r.secure, 0), 0u) << out;
        EXPECT_EQ(out.find(";; res_setoptions") != std::string::npos, r.environment_counts)
            << "RES_OPTIONS=debug: " << out;
        EXPECT_EQ(out.find("secret.example: 10.1.1.1\n") != std::string::npos, r.environment_counts)
            << "the hosts file under windir: " << out;
        EXPECT_EQ(out.find("short: 10.1.1.1\n") != std::string::npos, r.environment_counts)
            << "the HOSTALIASES file: " << out;
    }
}

#ifdef DNSSTUB_TOOL
// The command set-user-id reads the system's resolver configuration, never the file its
// user names; and the library it calls takes no -d from the environment then.
TEST_F(ElevatedHost, CommandReadsNoConfigurationItsUserNames) {
    const std::string named = dir + "/named-by-the-user.conf";
    const std::vector<std::string> env = {"DNSSTUB_RESOLV_CONF=" + named};
    const std::vector<std::string> args = {"-d", "nosuch.invalid"};
    struct row {
        uid_t invoker;
        bool environment_counts;
        const char *note;
    };
    const row rows[] = {
        {OWNER, true, "run by its owner"},
        {OTHER_USER, false, "run by another user: set-user-id"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        const std::string out = run_as(r.invoker, tool, args, env);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find(named) != std::string::npos, r.environment_counts) << out;
        EXPECT_EQ(out.find(";; res_") != std::string::npos, r.environment_counts)
            << "-d reaches the library through RES_OPTIONS: " << out;
    }
}
#endif

} // namespace
