#include "process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Written by the signal handler, which does nothing else.
volatile std::sig_atomic_t stopSignal = 0;

bool consoleLost = false;

extern "C" void RecordStopSignal(int signal) { stopSignal = signal; }

#ifdef _WIN32

void HandleStopSignals() {
  // The runtime calls these from a thread of its own on Ctrl-C and
  // Ctrl-Break, and resets them, so that a second press ends the program.
  for (const int signal : {SIGINT, SIGBREAK}) {
    if (std::signal(signal, RecordStopSignal) == SIG_IGN) (void)std::signal(signal, SIG_IGN);
  }
}

[[noreturn]] void EndBySignal(int) {
  // What Windows itself gives a console program that Ctrl-C ends.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

#else

void HoldStandardStreams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (descriptor == STDOUT_FILENO) consoleLost = true;
    // Opening takes the lowest free descriptor, which is this one. Without
    // a null device nothing is safe to open: end before any file is touched.
    if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor) {
      std::_Exit(1);
    }
  }
}

void HandleStopSignals() {
  struct sigaction record {};
  record.sa_handler = RecordStopSignal;
  sigemptyset(&record.sa_mask);
  // A console write that the signal interrupts is carried on, not failed.
  record.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    (void)sigaction(signal, &record, nullptr);
  }
}

[[noreturn]] void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)sigaction(signal, &fallback, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(signal);
  std::_Exit(128 + signal);  // not reached: no stop signal is caught by then
}

#endif

}  // namespace

void PrepareProcess() {
#ifndef _WIN32
  HoldStandardStreams();
#endif
#ifdef SIGXFSZ
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
  HandleStopSignals();
}

bool StopRequested() { return stopSignal != 0; }

void Say(const char* text) {
  if (std::printf("%s", text) < 0) consoleLost = true;
}

void Say(const char* prefix, const char* name) {
  if (std::printf("%s%s\n", prefix, name) < 0) consoleLost = true;
}

int EndProcess(bool succeeded) {
  // A buffered line may be lost only when it is flushed; the error flag
  // keeps any earlier loss.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) consoleLost = true;
  const int signal = stopSignal;
  if (!succeeded && signal != 0) EndBySignal(signal);
  return succeeded && !consoleLost ? 0 : 1;
}
