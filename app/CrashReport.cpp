/*
 * Writes a timestamped line and a backtrace to a prepared file descriptor when the process dies of
 * a fatal signal, then lets the signal end the process. InstallCrashReporter sets up the handler
 * on its own stack for the signals in FatalSignals. SetCrashReportDescriptor supplies the
 * descriptor and the local time offset; until it gives a descriptor of zero or more, the handler
 * writes nothing. Text is built in a fixed buffer with hand-written number and date formatting,
 * because the handler may call only async-signal-safe functions.
 */
#include "app/CrashReport.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <unistd.h>

namespace {

// Everything the handler reads is prepared beforehand: inside the handler only
// async-signal-safe calls are allowed (no allocation, no locale or time zone lookups).
std::atomic<int> reportFd{-1};
// Seconds to add to UTC for local time, taken once in SetCrashReportDescriptor; the handler uses
// the offset as it was then.
std::atomic<long> utcOffsetSeconds{0};

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char *SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

class FixedText {
public:
    // Copies up to the buffer's end, and text beyond 256 characters is silently dropped.
    void Add(const char *text) {
        while (*text && m_length < sizeof(m_buffer)) m_buffer[m_length++] = *text++;
    }
    // Writes value in decimal, padded with leading zeros to width digits, with the sign before the
    // padding: AddNumber(7, 2) gives "07" and AddNumber(-5, 3) gives "-005".
    void AddNumber(long value, int width) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic keeps the most negative long representable.
        unsigned long rest = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 && count < 20);
        while (count < width) digits[count++] = '0';
        if (negative) Add("-");
        while (count > 0 && m_length < sizeof(m_buffer)) m_buffer[m_length++] = digits[--count];
    }
    const char *Data() const { return m_buffer; }
    size_t Size() const { return m_length; }

private:
    char m_buffer[256];
    size_t m_length = 0;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long days, long &year, long &month, long &day) {
    // Traced for days 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and shifted 10 give
    // day 1, month 1 and year 369 + 1600 + 1 = 1970. Years here start in March, so January and
    // February add one to the year.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void AddTimestamp(FixedText &text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long local = long(now.tv_sec) + utcOffsetSeconds.load();
    long days = local / 86400;
    long seconds = local % 86400;
    // Division truncates toward zero, so a time before 1970 gives a negative remainder: local -1
    // becomes days -1 and seconds 86399, that is 1969-12-31 23:59:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long year, month, day;
    CivilFromDays(days, year, month, day);
    text.AddNumber(year, 4);
    text.Add("-");
    text.AddNumber(month, 2);
    text.Add("-");
    text.AddNumber(day, 2);
    text.Add(" ");
    text.AddNumber(seconds / 3600, 2);
    text.Add(":");
    text.AddNumber(seconds / 60 % 60, 2);
    text.Add(":");
    text.AddNumber(seconds % 60, 2);
    text.Add(".");
    text.AddNumber(now.tv_nsec / 1000000, 3);
}

void WriteText(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // Stops on an error or a zero-byte write; after a partial write the loop sends the rest.
        if (written <= 0) return;
        data += written;
        size -= size_t(written);
    }
}

void OnFatalSignal(int signal) {
    // Exchange so that a fault inside the report does not report again.
    const int fd = reportFd.exchange(-1);
    if (fd >= 0) {
        FixedText line;
        AddTimestamp(line);
        line.Add(":[提示]程序异常终止：信号 ");
        line.AddNumber(signal, 1);
        line.Add(" (");
        line.Add(SignalName(signal));
        line.Add(")，调用栈：\r\n");
        WriteText(fd, line.Data(), line.Size());
        void *frames[64];
        const int count = backtrace(frames, 64);
        // backtrace_symbols_fd writes straight to the descriptor without allocating, unlike
        // backtrace_symbols.
        backtrace_symbols_fd(frames, count, fd);
    }
    // SA_RESETHAND restored the default action: raising again ends the process with the
    // signal's own status.
    ::raise(signal);
}

}  // namespace

void SetCrashReportDescriptor(int fd) noexcept {
    // localtime_r may read time zone data, so the offset is computed here, outside the handler; if
    // it fails, the previous offset stays.
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) utcOffsetSeconds.store(local.tm_gmtoff);
    reportFd.store(fd);
}

void InstallCrashReporter() {
    // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
    void *warmUp[1];
    backtrace(warmUp, 1);

    // A separate stack, so that a stack overflow can still be reported.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND makes the handler run once, SA_ONSTACK puts it on the alternate stack, and
    // SA_NODEFER leaves the signal unblocked so the raise at the handler's end is delivered at
    // once.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    for (int signal : FatalSignals) sigaction(signal, &action, nullptr);
}
