// File helpers of the runtime: opening files that child processes do not
// inherit, line input, and the directory search by wildcard pattern (with a
// variant that picks a match by modification time).
//
// Directory lists name several directories separated by ',' or ';'; a '\'
// in them (old configuration files) is taken as '/'.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens like fopen with a mode of "r", "w" or "a", optionally followed by
// '+', 'b', 't' and one 'c' or 'n' (the first other character ends the mode).
// Unless inherit is set, the descriptor is close-on-exec, so that processes
// started later do not inherit it. Null on failure (errno set).
FILE* oal_fopen(const char* path, const char* mode, int inherit);

// fgets, but null at once when the stream is at its end or in error.
char* oal_fgets(char* buffer, int size, FILE* stream);

// Reads one line from standard input (see read_line_from).
int oal_read_line(char* buffer, int size);

// Reads one line from a stream into the buffer, without its LF (and without
// a CR before it). Returns the line's length + 1. A line longer than
// size - 1 characters is read to its end and dropped: the buffer is empty and
// the result is still its full length + 1 (0 when the input ends meanwhile).
// At the end of the input a partial line counts as a line; with nothing read,
// or after a read error, the buffer is empty and the result is 0.
int read_line_from(FILE* in, char* buffer, int size);

// Called with the full path of each match (and the caller's argument).
typedef void (*oal_find_callback)(const char* path, void* argument);
typedef void (*oal_find_simple_callback)(const char* path);

// Calls the function for every entry (files and subdirectories, not "." and
// "..") of each listed directory whose name matches the pattern ('*' any run,
// '%' one character), ignoring case. Directories are searched in list order,
// the entries of one directory in name order. A directory that cannot be
// listed gives no calls. Returns 0.
int oal_find_files(const char* directories, const char* pattern, oal_find_callback function, void* argument);
int oal_find_files_simple(const char* directories, const char* pattern, oal_find_simple_callback function);

// Picks one match by modification time: position 0 is the newest, -1 the
// second newest, and so on. Copies its path into the buffer (at most
// size - 2 characters) and returns 0; -1 when there is no such match or the
// position is above 0. Reentrant.
int oal_find_files_by_time(const char* directories, const char* pattern, int position, char* buffer, size_t size);
