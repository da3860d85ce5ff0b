#pragma once
// What the check programs share: their printed lines, the rule line that frames a section, and
// how an error that nothing else handles ends a program (a report on standard error, exit
// status 1), so that a failure is never reported as success.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace nurvex::checks {

// A line of 60 "=" characters.
const std::string& rule_line();

// Writes the text and a line break to standard output.
void print_line(std::string_view text);
// The same after an empty line.
void print_after_blank_line(std::string_view text);

// The kind of an error, as its type is named in the code ("nurvex::IoError").
std::string error_kind(const std::exception& error);

// Runs a program's body and gives the process's exit status: the body's own, or 1 when an error
// escapes it (written to standard error as "<program>: <kind>: <message>") or when standard
// output could not be written.
int run_check_program(std::string_view program, const std::function<int()>& body);

}  // namespace nurvex::checks
