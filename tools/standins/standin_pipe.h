#pragma once

#include <string>

namespace vellix::standin {

// Connects this process's libzyn, as a client, to the pipe named in ZYN_PIPE_NAME (its pipe 0).
// Answers an error text, empty on success.
std::string connectToPipe();

// Prints one line to standard output at once; safe from any thread.
void printLine(const std::string& line);

}  // namespace vellix::standin
