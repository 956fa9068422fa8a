#include "process.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace {

// The first stop signal; written by the signal handler only, read by any
// thread (a lock-free atomic is safe in a handler).
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool consoleLost = false;
// Why standard output was first lost, where a write said (a write of a
// full buffer fails inside printf, leaving a later flush nothing to tell).
int consoleError = 0;

void ConsoleFailed() {
  if (!consoleLost) consoleError = errno;
  consoleLost = true;
}

#ifdef _WIN32

// The thread that the runtime runs the handler on, once it has run: the
// program waits for it to end before it ends itself, since a process that
// exits while that thread is still on its way out may be killed instead
// (seen under Wine).
HANDLE volatile handlerThread = nullptr;

// A call that the main thread is blocked in is not cut short.
extern "C" void RecordStopSignal(int signal) {
  if (stopSignal == 0) stopSignal = signal;
  HANDLE self = nullptr;
  if (handlerThread == nullptr &&
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                      SYNCHRONIZE, FALSE, 0) != 0) {
    handlerThread = self;
  }
}

void HandleStopSignals() {
  // The runtime calls these from a thread of its own on Ctrl-C and
  // Ctrl-Break, and resets them, so that a second press ends the program.
  for (const int signal : {SIGINT, SIGBREAK}) {
    if (std::signal(signal, RecordStopSignal) == SIG_IGN) (void)std::signal(signal, SIG_IGN);
  }
}

void BoundConsoleFlush() {}

// The programs speak UTF-8 (the manifest makes it their code page too, so
// that names in any script reach them and the files whole): a console is
// set to show it for the run, and given back as it was.
UINT consoleCodePage = 0;

void SpeakUtf8() {
  const UINT was = GetConsoleOutputCP();
  if (was != 0 && was != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) consoleCodePage = was;
}

void GiveConsoleBack() {
  if (consoleCodePage != 0) (void)SetConsoleOutputCP(consoleCodePage);
}

void HoldStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // -1: nothing there; -2: no console for it.
    if (_get_osfhandle(descriptor) >= 0) continue;
    if (descriptor == 1) consoleLost = true;
    // Without the null device nothing is safe to open: end before any file
    // is touched.
    const int null = _open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0 || (null != descriptor && _dup2(null, descriptor) != 0)) std::_Exit(1);
    if (null != descriptor) (void)_close(null);
  }
}

[[noreturn]] void EndBySignal(int) {
  if (handlerThread != nullptr) (void)WaitForSingleObject(handlerThread, 1000);
  GiveConsoleBack();
  // What Windows itself gives a console program that Ctrl-C ends.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

#else

// Every signal whose default ends the process and that can be caught, but
// SIGXFSZ, which PrepareProcess turns into a failed write.
constexpr int kStopSignals[] = {
    SIGALRM, SIGHUP,    SIGINT,  SIGPIPE, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
#ifdef SIGPOLL
    SIGPOLL,
#endif
    SIGPROF, SIGVTALRM, SIGXCPU,
};

// The program's own timer, which cuts a blocking call short once a stop has
// come. It signals on a real-time signal of its own rather than SIGALRM, so
// that it works whatever the caller did with SIGALRM (ignored or blocked,
// which must stay so for a SIGALRM sent from outside).
timer_t stopTimer{};
bool stopTimerMade = false;
bool timerSignalIgnored = false;  // as the caller left it, for signals from outside

int TimerSignal() { return SIGRTMIN; }

void ArmStopTimer(long nanoseconds) {
  if (!stopTimerMade) return;
  struct itimerspec due {};
  due.it_value.tv_sec = nanoseconds / 1000000000;
  due.it_value.tv_nsec = nanoseconds % 1000000000;
  (void)timer_settime(stopTimer, 0, &due, nullptr);
}

extern "C" void RecordStopSignal(int signal) {
  if (stopSignal != 0) return;
  stopSignal = signal;
  // A signal that lands just before a blocking call, after the run last
  // looked, cannot cut that call short; the timer's signal does, within a
  // second.
  ArmStopTimer(1000000000);
}

// The timer's own signal only cuts a call short. The same signal sent from
// outside stops the run as any other stop signal does.
extern "C" void OnTimerSignal(int signal, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER && !timerSignalIgnored) RecordStopSignal(signal);
}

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

void MakeStopTimer() {
  const int timerSignal = TimerSignal();
  struct sigaction previous {};
  // Where the caller ignores the timer's signal too, the timer uses it all
  // the same, and the handler keeps ignoring it when it comes from outside.
  struct sigaction caught {};
  caught.sa_sigaction = OnTimerSignal;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_SIGINFO;  // no SA_RESTART, as for the stop signals
  if (sigaction(timerSignal, nullptr, &previous) != 0 ||
      sigaction(timerSignal, &caught, nullptr) != 0) {
    return;
  }
  timerSignalIgnored = previous.sa_handler == SIG_IGN;
  sigset_t own{};
  sigemptyset(&own);
  sigaddset(&own, timerSignal);
  (void)sigprocmask(SIG_UNBLOCK, &own, nullptr);
  struct sigevent event {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = timerSignal;
  stopTimerMade = timer_create(CLOCK_MONOTONIC, &event, &stopTimer) == 0;
}

void HandleStopSignals() {
  MakeStopTimer();
  struct sigaction record {};
  record.sa_handler = RecordStopSignal;
  sigemptyset(&record.sa_mask);
  // No SA_RESTART: a call blocked on a pipe or FIFO must give up when the
  // signal comes. Every caller retries a call cut short without a stop.
  record.sa_flags = 0;
  for (const int signal : kStopSignals) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    (void)sigaction(signal, &record, nullptr);
  }
}

// The lines still buffered announce files that stay, but a console that
// nobody reads must not hold the end up: the timer's signal cuts the flush
// short.
void BoundConsoleFlush() { ArmStopTimer(200000000); }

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
  std::_Exit(128 + signal);  // not reached: the default action ends the process
}

#endif

}  // namespace

void PrepareProcess() {
  HoldStandardStreams();
#ifdef _WIN32
  SpeakUtf8();
#endif
#ifdef SIGXFSZ
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
  HandleStopSignals();
}

bool StopRequested() { return stopSignal != 0; }

void Say(const char* text) {
  if (StopRequested()) return;
  if (std::printf("%s", text) < 0) ConsoleFailed();
}

void Say(const char* prefix, const char* name, const char* suffix) {
  if (StopRequested()) return;
  if (std::printf("%s%s%s", prefix, name, suffix) < 0) ConsoleFailed();
}

void SayError(const char* text) {
  if (StopRequested()) return;
  (void)std::fputs(text, stderr);
}

bool ConsoleWritten() {
  if (StopRequested()) return !consoleLost;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) ConsoleFailed();
  if (consoleLost && errno == 0) errno = consoleError;
  return !consoleLost;
}

int EndProcess(bool succeeded) {
  if (StopRequested()) BoundConsoleFlush();
  // A buffered line may be lost only when it is flushed; the error flag
  // keeps any earlier loss.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) consoleLost = true;
  const int signal = stopSignal;
  if (signal != 0) EndBySignal(signal);
#ifdef _WIN32
  GiveConsoleBack();
#endif
  return succeeded && !consoleLost ? 0 : 1;
}
