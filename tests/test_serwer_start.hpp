#pragma once
// The built program started as a user starts it, in a temporary data folder with a browser
// stand-in that records the address it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VALMO_START
#error "VALMO_START must name the built start program"
#endif

namespace start_testy {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string czytaj(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A temporary data folder and a browser stand-in that records the address it was given.
class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        kat_ = fs::temp_directory_path() /
               ("serwer-start-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(kat_ / "dane");
        przegladarka_ = kat_ / "przegladarka.sh";
        std::ofstream(przegladarka_)
            << "#!/bin/sh\necho \"$1\" >> '" << (kat_ / "otwarte.txt").string() << "'\n";
        fs::permissions(przegladarka_, fs::perms::owner_all);
        ::setenv("LOCALAPPDATA", (kat_ / "dane").c_str(), 1);
        ::setenv("BROWSER", przegladarka_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t p : dzialajace_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        fs::remove_all(kat_);
    }

    // Starts the program with the arguments; its output goes to files named after `nazwa`. A
    // non-zero `miekki` is its soft descriptor limit and `twardy` its hard one (0: the same, as
    // `ulimit -n` sets them).
    pid_t uruchom(const std::string& nazwa, std::vector<std::string> argumenty, rlim_t miekki = 0,
                  rlim_t twardy = 0) {
        std::string wyj = (kat_ / (nazwa + ".out")).string(),
                    err = (kat_ / (nazwa + ".err")).string();
        std::vector<char*> argv;
        std::string program = VALMO_START;
        argv.push_back(program.data());
        for (auto& a : argumenty) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Only async-signal-safe calls between fork and exec.
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(wyj.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (miekki != 0) {
                rlimit r{miekki, twardy != 0 ? twardy : miekki};
                ::setrlimit(RLIMIT_NOFILE, &r);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        dzialajace_.push_back(pid);
        return pid;
    }
    std::string wyjscie(const std::string& nazwa) { return czytaj(kat_ / (nazwa + ".out")); }
    std::string bledy(const std::string& nazwa) { return czytaj(kat_ / (nazwa + ".err")); }

    // The exit status, or -1 when the program still runs after `czas`.
    int kod_wyjscia(pid_t pid, std::chrono::milliseconds czas = 15s) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                dzialajace_.erase(std::remove(dzialajace_.begin(), dzialajace_.end(), pid),
                                  dzialajace_.end());
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void zabij(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        dzialajace_.erase(std::remove(dzialajace_.begin(), dzialajace_.end(), pid),
                          dzialajace_.end());
    }
    // Waits until the file of `nazwa`'s output holds a whole line.
    std::string pierwsza_linia(const std::string& nazwa, std::chrono::milliseconds czas = 15s) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            std::string w = wyjscie(nazwa);
            if (auto n = w.find('\n'); n != std::string::npos) return w.substr(0, n);
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }
    std::string otwarte(std::chrono::milliseconds czas) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            std::string t = czytaj(kat_ / "otwarte.txt");
            if (!t.empty()) return t;
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    fs::path kat_, przegladarka_;
    std::vector<pid_t> dzialajace_;
};

inline std::string baner(int port) {
    return "Valmo 0.4.5 działa: http://127.0.0.1:" + std::to_string(port) +
           "/  (zamknij to okno, aby wyłączyć)";
}

}  // namespace start_testy
