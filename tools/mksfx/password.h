// Where the password comes from besides the command line: the terminal, without echo,
// or the first line of a file.
#pragma once
#include <string>

// Asks for the password on the controlling terminal (not standard input, which may carry
// a list of names) with echo off; `confirm` asks a second time and compares. Fails when
// there is no terminal, on an empty answer and when the two answers differ.
std::string prompt_password(bool confirm);

// The first line of `path` ('-': standard input), without its line end.
std::string read_password_file(const std::string& path);
