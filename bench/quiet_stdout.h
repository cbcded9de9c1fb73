#pragma once

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

// The program's steps print their progress on every call; this keeps that off the benchmark's
// table for as long as it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        std::cout.flush();
        m_saved = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::cout.flush();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved = -1;
};
