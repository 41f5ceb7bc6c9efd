// The dissection server: a program of its own (quarvex-dissect) that starts the dissection library once and
// dissects each packet in a child it forks for that packet. The window program starts it before any of its
// threads exists and talks to it over one socket; it is never forked itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/capture/dissection.h"

// --- the window side ---

// Starts the server unless it runs. Call it first thing in main, before any thread: the server's
// parent-death signal belongs to the thread that starts it. Later (re)starts, after a crash or a time-out,
// are made on the spool thread, which lives as long as the program. Does not wait for the library's start
// in the server (the first dissection does). False when the program could not be started.
bool start_dissection_server();
// Ends the server (its socket is closed; it is killed when it does not end at once) and reaps it.
void stop_dissection_server();
// The server's process id, 0 when none runs.
pid_t dissection_server_pid();

// The server program; by default quarvex-dissect in the folder of the running program.
void set_dissection_server_program(const std::string& path);
// Time limits on the window side: for the server's start (the library's start included) and for one
// dissection's answer. A server that misses one is killed.
void set_dissection_time_limits(int start_ms, int answer_ms);

// --- the server side ---

// The body of the server program. `extra_dissectors`, when given, registers more dissectors right after
// our own ones (before the library starts). Returns the program's exit status.
int run_dissection_server(int argc, char** argv, void (*extra_dissectors)());
