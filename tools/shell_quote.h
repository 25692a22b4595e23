/*
 * shell_quote.h - quote arguments for a POSIX shell.
 */
#ifndef QV_SHELL_QUOTE_H
#define QV_SHELL_QUOTE_H

#include <string>
#include <vector>

namespace qvtool {

/* The argument in single quotes, each single quote inside written as '\''.
 * A POSIX shell reads the result back as exactly the original bytes, whatever
 * they are: blanks, quotes, $, backquotes, backslashes, globs, newlines. */
std::string shell_quote(const std::string &argument);

/* Every argument quoted, separated by single blanks. */
std::string shell_join(const std::vector<std::string> &arguments);

} // namespace qvtool

#endif
