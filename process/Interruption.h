#pragma once

/** Ctrl-C, a supervisor's SIGTERM and a closed terminal's SIGHUP, turned into a flag that the
    render host's loops poll, so that a run stops between two blocks, removes what it had not
    finished writing and exits with 128 + the signal, as a shell expects. */
namespace interruption
{
/** Resets what the process inherited of SIGCHLD, SIGPIPE and the signal mask to their
    defaults and installs the handlers; call once, first thing in main, before any thread. */
void install();

/** True once one of the signals has arrived. Safe from any thread. */
bool requested() noexcept;

/** The signal that arrived, 0 when none has. */
int signalNumber() noexcept;

/** The exit status for the signal that arrived: 128 + its number. */
int exitStatus() noexcept;

/** For a program that runs as a service: from now on SIGHUP does not stop it but asks it to
    open its files again by name (after a log shipper moved them). Call after install(). */
void reopenOnHangUp();

/** True once after one or more SIGHUPs since the last call. Safe from any thread. */
bool takeHangUp() noexcept;
} // namespace interruption
