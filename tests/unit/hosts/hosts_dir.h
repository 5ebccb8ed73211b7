// A temporary %windir% holding SYSTEM32/DRIVERS/ETC/HOSTS, selected through the windir
// variable for as long as the object lives; the library's hosts path is forgotten on
// both ends so each test expands it afresh.
#pragma once

#include "hosts/hosts.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hosts_testing {

class hosts_dir {
  public:
    hosts_dir() {
        char templ[] = "/tmp/dnsstub-windir-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        root_ = templ;
        std::string path = root_;
        for (const char *part : {"/SYSTEM32", "/DRIVERS", "/ETC"}) {
            path += part;
            ::mkdir(path.c_str(), 0700);
        }
        file_ = path + "/HOSTS";
        ::setenv("windir", root_.c_str(), 1);
        hosts_test_reset_paths();
    }
    ~hosts_dir() {
        hosts_test_reset_paths();
        ::unsetenv("windir");
        ::unlink(file_.c_str());
        for (const char *sub : {"/SYSTEM32/DRIVERS/ETC", "/SYSTEM32/DRIVERS", "/SYSTEM32", ""})
            ::rmdir((root_ + sub).c_str());
    }
    hosts_dir(const hosts_dir &) = delete;
    hosts_dir &operator=(const hosts_dir &) = delete;

    // Replaces the hosts file with `contents`.
    void write(const std::string &contents) const {
        std::FILE *f = std::fopen(file_.c_str(), "wb");
        if (f == nullptr) std::abort();
        std::fwrite(contents.data(), 1, contents.size(), f);
        std::fclose(f);
    }
    void remove() const { ::unlink(file_.c_str()); }
    const std::string &root() const { return root_; }

  private:
    std::string root_;
    std::string file_;
};

} // namespace hosts_testing
