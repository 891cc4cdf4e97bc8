// app/shell/crash_dump.h
// The fault dumper: on SIGSEGV, SIGBUS, SIGABRT, SIGFPE or SIGILL it writes the fault and the call stack of
// every thread to an open file, with async-signal-safe calls only, and the process then dies of the signal.
#pragma once

namespace korvex::shell {

// Dumps into `fd` from now on (the descriptor must stay open). This thread, and every thread started after this
// call in a program linked with the thread-start hook (korvex_thread_hook), runs the handler on an alternate
// stack of its own, so a stack overflow is reported too. Throws OsError when a handler cannot be set.
void enable_fault_dumper(int fd);

// Runs routine(argument) with an alternate signal stack of the thread's own while the dumper is on; the
// thread-start hook runs every new thread's start routine through it.
void* run_with_signal_stack(void* (*routine)(void*), void* argument);

}  // namespace korvex::shell
