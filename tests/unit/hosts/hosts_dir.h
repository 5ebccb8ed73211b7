// A temporary %windir% holding SYSTEM32/DRIVERS/ETC/HOSTS, selected through the windir
// variable for as long as the object lives; the library's hosts path is forgotten on
// both ends so each test expands it afresh. Portable: the Win32 build runs it under Wine,
// where windir names the real Windows folder and is put back afterwards.
#pragma once

#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace hosts_testing {

class hosts_dir {
  public:
    hosts_dir() {
        namespace fs = std::filesystem;
        std::random_device seed;
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) std::abort();
        for (int attempt = 0; root_.empty(); ++attempt) {
            if (attempt == 100) std::abort();
            fs::path candidate = base / ("dnsstub-windir-" + std::to_string(seed()));
            if (fs::create_directory(candidate, ec)) root_ = candidate;
        }
        fs::path etc = root_ / "SYSTEM32" / "DRIVERS" / "ETC";
        fs::create_directories(etc, ec);
        if (ec) std::abort();
        file_ = etc / "HOSTS";
        if (const char *old = std::getenv("windir")) saved_windir_ = old;
        ::setenv("windir", root_.string().c_str(), 1);
        dnsstub::hosts_close(dnsstub::test_thread_record().hosts);
        dnsstub::hosts_test_reset_paths();
    }
    ~hosts_dir() {
        dnsstub::hosts_close(dnsstub::test_thread_record().hosts);
        dnsstub::hosts_test_reset_paths();
        if (saved_windir_)
            ::setenv("windir", saved_windir_->c_str(), 1);
        else
            ::unsetenv("windir");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    hosts_dir(const hosts_dir &) = delete;
    hosts_dir &operator=(const hosts_dir &) = delete;

    // Replaces the hosts file with `contents`, byte for byte.
    void write(const std::string &contents) const {
        std::FILE *f = std::fopen(file_.string().c_str(), "wb");
        if (f == nullptr) std::abort();
        std::fwrite(contents.data(), 1, contents.size(), f);
        std::fclose(f);
    }
    void remove() const {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    std::string root() const { return root_.string(); }
    std::string file() const { return file_.string(); }

  private:
    std::filesystem::path root_;
    std::filesystem::path file_;
    std::optional<std::string> saved_windir_;
};

} // namespace hosts_testing
