// The process around a conversion: its standard streams, the signals that
// stop it, the console lines it prints and the exit status it ends with.
#pragma once

// Called first thing in main. Holds a closed standard stream on the null
// device, so that no output file is handed its descriptor and receives
// console bytes (a console closed from the start counts as lost). Makes a
// write past the file size limit fail like any other failed write, to be
// reported and cleaned up. Catches every signal that would otherwise end the
// process and can be caught (Ctrl-C, Ctrl-\, kill, a closed terminal, a
// reader that went away, timers, a CPU time limit; on Windows Ctrl-C and
// Ctrl-Break) and records it instead of dying with a file half written; one
// that the caller had ignored stays ignored. Such a signal also cuts short
// the blocking call it meets (a pipe that nobody reads, a FIFO that nobody
// opens), so that a stalled run can be stopped.
void PrepareProcess();

// Whether a stop signal has come. The conversion asks once a read block, and
// wherever a call failed or was cut short, and then stops as a failure
// stops, without a message of its own.
[[nodiscard]] bool StopRequested();

// A console line: text, which ends with its newline; or prefix, name and
// suffix, which ends with it. A line that cannot be written is remembered, and the conversion
// goes on, since the files are the job. Once a stop signal has come, nothing
// more is printed.
void Say(const char* text);
void Say(const char* prefix, const char* name, const char* suffix = "\n");

// A line of text, which ends with its newline, on standard error, for the
// programs that keep their messages there. Nothing once a stop has come.
void SayError(const char* text);

// Flushes the console and tells whether every line so far reached it; where
// the flush failed, errno says why. Not once a stop signal has come, when a
// flush could hang on a stalled reader.
[[nodiscard]] bool ConsoleWritten();

// Called last thing in main with whether the conversion succeeded. Flushes
// the console. A run that a stop signal reached then ends by that signal,
// as an interrupted program is expected to (a shell sees 128 + its number,
// and a core dump follows where the signal's default makes one), whatever
// it had finished. Otherwise returns the exit status: 0 for a run that
// succeeded and whose every console line was written, else 1.
[[nodiscard]] int EndProcess(bool succeeded);
