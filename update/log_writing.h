/*
 * Each writer does nothing when the log has no sink for what it writes. A line with values is
 * formatted into the log's own line buffer, and the sink is then handed that buffer.
 */
#pragma once
// Writing to an UpdateLog: constant lines, lines with values, and progress.

#include "update/format_line.h"
#include "update/update_log.h"

inline void LogLine(UpdateLog& log, const wchar_t* text) {
    if (log.logSink != nullptr) log.logSink(log.context, text);
}

template <class... Values>
void LogFormattedLine(UpdateLog& log, const wchar_t* format, Values... values) {
    if (log.logSink == nullptr) return;
    FormatLine(log.lineBuffer, format, values...);
    log.logSink(log.context, log.lineBuffer.data());
}

inline void ReportProgress(UpdateLog& log, unsigned percent) {
    if (log.progressSink != nullptr) log.progressSink(log.context, percent);
}
