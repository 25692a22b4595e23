/*
 * cli_run.h - run a program for a test and collect what it did.
 *
 * The program runs in a given directory with its standard input from a file
 * (or /dev/null) and its standard output and error into files there, which
 * are read back and removed; no shell is involved.
 */
#ifndef QV_TEST_CLI_RUN_H
#define QV_TEST_CLI_RUN_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvtest {

struct RunResult {
    int status = -1; /* exit status, or -1 when the program did not exit normally */
    std::string out;
    std::string err;
};

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

/* Runs `program` with `args` in `dir`. `env` replaces the environment when
 * it is not empty; `stdin_path` names the standard input ("" for /dev/null). */
inline RunResult run_program(const std::filesystem::path &dir, const std::string &program,
                             const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {},
                             const std::string &stdin_path = "") {
    std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char *> envp;
    for (std::string &e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                     env.empty() ? environ : envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_file(out);
    result.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

} // namespace qvtest

#endif
