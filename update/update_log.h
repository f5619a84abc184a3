#pragma once
// Where one instrument's update reports: its log and progress sinks, and the buffer its
// formatted lines are written into. A null sink costs a test and nothing else (no line is
// formatted for it).

#include <array>
#include <cstddef>

#include "update/update_callbacks.h"

constexpr std::size_t LINE_BUFFER_SIZE = 512;

struct UpdateLog {
    LogSink logSink = nullptr;
    ProgressSink progressSink = nullptr;
    void* context = nullptr;
    std::array<wchar_t, LINE_BUFFER_SIZE> lineBuffer{};
};
