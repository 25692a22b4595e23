/*
 * cli_support.h - running the qv binary from a test, and audio files for it.
 *
 * Each CliTest test gets a fresh temporary directory, runs qv
 * (QV_CLI_PATH) there with standard input from /dev/null and standard output
 * and error captured, and removes the directory afterwards.
 */
#ifndef QV_CLI_SUPPORT_H
#define QV_CLI_SUPPORT_H

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvtest {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1; /* exit status, or -1 when the program did not exit normally */
    std::string out;
    std::string err;
};

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

/* Runs `program` (found on PATH when it holds no slash) with `args` in
 * `dir`, standard output and error into files there that are removed again.
 * A non-empty `env` replaces the environment. */
inline RunResult run_program(const fs::path &dir, const std::string &program,
                             const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {}) {
    fs::path out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
    fs::remove(out);
    fs::remove(err);
    return result;
}

/* Writes interleaved samples (int16_t or float) in `format`; a test failure
 * when libsndfile refuses. */
template <typename Sample>
void write_audio(const fs::path &path, int format, int channels, int rate,
                 const std::vector<Sample> &samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    if constexpr (std::is_same_v<Sample, int16_t>)
        EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    else
        EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

/* Reads the whole file; an empty vector and info->format 0 when libsndfile
 * cannot open it. */
template <typename Sample> std::vector<Sample> read_audio(const fs::path &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<Sample> samples(static_cast<std::size_t>(info->frames * info->channels));
    if constexpr (std::is_same_v<Sample, int16_t>)
        sf_readf_short(f, samples.data(), info->frames);
    else
        sf_readf_float(f, samples.data(), info->frames);
    sf_close(f);
    return samples;
}

inline std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult qv(const std::vector<std::string> &args) {
        return run_program(dir_, QV_CLI_PATH, args);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

} // namespace qvtest

#endif
