#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace quorlin::test {

// Stands in for a full disk while it lives: the process may not grow any file beyond `maxFileBytes`, so a
// write past it fails (EFBIG) as one on a full disk does (ENOSPC), and the write that crosses it goes in
// only partly. It holds for every file of the process: end it before the test writes anything else.
class FullDisk {
public:
    explicit FullDisk(long long maxFileBytes) {
        std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        if (getrlimit(RLIMIT_FSIZE, &_normal) != 0) throw std::runtime_error("getrlimit failed");
        rlimit small = _normal;
        small.rlim_cur = rlim_t(maxFileBytes);
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FullDisk() { end(); }
    void end() {
        if (_ended) return;
        _ended = true;
        setrlimit(RLIMIT_FSIZE, &_normal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit _normal{};
    bool _ended = false;
};

} // namespace quorlin::test
