#pragma once

#include <string>

namespace vellix::standin {

// Connects this process's libzyn, as a client, to the pipe named in ZYN_PIPE_NAME (its pipe 0).
// Answers an error text, empty on success.
std::string connectToPipe();

// Tests: when VELLIX_STANDIN_RECORD names a file, writes this process's whole environment there,
// each "NAME=value" entry followed by a NUL byte, so a test sees exactly what the program got.
void recordEnvironmentIfAsked();

// Prints one line to standard output at once; safe from any thread.
void printLine(const std::string& line);

}  // namespace vellix::standin
