/*
 * shell_quote.cpp - single-quote quoting.
 *
 * Inside single quotes a POSIX shell takes every byte literally, and nothing
 * can end the quoting but another single quote; so closing the quotes, adding
 * an escaped quote and reopening them ('\'') is the only case to handle.
 */
#include "shell_quote.h"

namespace qvtool {

std::string shell_quote(const std::string &argument) {
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string shell_join(const std::vector<std::string> &arguments) {
    std::string line;
    for (const std::string &argument : arguments) {
        if (!line.empty()) line += ' ';
        line += shell_quote(argument);
    }
    return line;
}

} // namespace qvtool
