/*
 * batch.cpp - plan the outputs of a batch and run its files in child
 * processes.
 *
 * Invariant of run_batch: every child started is waited for before it
 * returns, and the number running never exceeds `parallel`. Standard output
 * and error are flushed before each fork, so no buffered text is printed
 * twice; a child ends with _exit after flushing its own, so nothing of the
 * parent's (static destructors, atexit handlers) runs in it.
 */
#include "batch.h"

#include "file_identity.h"
#include "qv_tool.h"
#include "subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* "a/b/x.wav" -> "x.wav" */
std::string file_name_of(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

/* The file that writing `path` reaches: its chain of symbolic links
 * followed (to the name a dangling link points to), in its directory's
 * canonical name. Two outputs with the same destination are one file. */
std::string destination_of(const std::string &path) {
    namespace fs = std::filesystem;
    fs::path p = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    fs::path dir = fs::weakly_canonical(p.has_parent_path() ? p.parent_path() : ".", ec);
    return (ec ? p.parent_path() : dir).string() + "/" + p.filename().string();
}

/* The input among `inputs` whose file `output` already is, or nothing. */
const std::string *input_written_by(const std::string &output,
                                    const std::vector<std::string> &inputs,
                                    const std::vector<std::optional<FileId>> &input_ids) {
    std::optional<FileId> out = file_id_of_name(output, -1);
    if (!out) return nullptr;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (input_ids[i] == out) return &inputs[i];
    return nullptr;
}

std::string with_extension(const std::string &name, const std::string &extension) {
    if (extension.empty()) return name;
    std::string::size_type dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + extension;
}

/* The child: sets itself to end with the batch, runs the file, exits. */
[[noreturn]] void run_child(const BatchItem &item, pid_t batch,
                            const std::function<int(const BatchItem &)> &equalize_one) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != batch) _exit(1); /* the batch died before prctl */
    int status = 1;
    try {
        status = equalize_one(item);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qv: %s\n", failure_text(e));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

std::string outcome_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status) == 0 ? "" : k_batch_failed;
    if (WIFSIGNALED(wait_status)) return "killed by " + signal_name(WTERMSIG(wait_status));
    return "ended oddly";
}

} // namespace

std::vector<BatchItem> plan_batch(const std::vector<std::string> &inputs, const std::string &dir,
                                  const std::string &extension) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        /* A missing DIR is made, with its missing parents, as mkdir -p makes
         * them (0777 less the umask). */
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw Failure("--out-dir " + dir + ": cannot create it: " + ec.message());
    }
    if (stat(dir.c_str(), &st) != 0)
        throw Failure("--out-dir " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) throw Failure("--out-dir " + dir + ": not a directory");
    std::vector<std::optional<FileId>> input_ids;
    for (const std::string &in : inputs) {
        if (in == "-")
            throw Failure("-: standard input cannot be one file of a batch; give file names");
        input_ids.push_back(file_id_of_name(in, -1));
    }
    std::vector<BatchItem> items;
    std::map<std::string, std::string> taken; /* destination -> the input that has it */
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::string &in = inputs[k];
        BatchItem item;
        item.in = in;
        item.out =
            (dir.back() == '/' ? dir : dir + "/") + with_extension(file_name_of(in), extension);
        auto [at, fresh] = taken.emplace(destination_of(item.out), in);
        const std::string *overwritten = input_written_by(item.out, inputs, input_ids);
        if (!fresh)
            item.refused = "its output " + item.out + " is already " + at->second + "'s";
        else if (overwritten && overwritten != &inputs[k]) /* its own: the child says so */
            item.refused = "its output " + item.out + " is the input " + *overwritten;
        items.push_back(item);
    }
    return items;
}

std::vector<std::string> run_batch(const std::vector<BatchItem> &items, int parallel,
                                   const std::function<int(const BatchItem &)> &equalize_one) {
    std::vector<std::string> outcomes(items.size());
    /* The children running and their items. Reserved up front, so that
     * recording a child just started never allocates: a failure there would
     * leave it unwaited for. */
    std::vector<std::pair<pid_t, std::size_t>> running;
    running.reserve(static_cast<std::size_t>(parallel));
    std::size_t next = 0;
    pid_t batch = getpid();
    /* An outcome that cannot be put into words for want of memory is still
     * a failure. */
    auto record = [&](std::size_t index, const auto &describe) noexcept {
        try {
            outcomes[index] = describe();
        } catch (const std::exception &) {
            outcomes[index] = k_batch_failed;
        }
    };
    auto wait_for_one = [&] {
        int wait_status = 0;
        pid_t pid = waitpid(-1, &wait_status, 0);
        if (pid < 0) {
            if (errno == EINTR) return;
            int error = errno;
            for (auto &[child, index] : running)
                record(index, [error] { return "lost: " + std::string(std::strerror(error)); });
            running.clear();
            return;
        }
        auto found = std::find_if(running.begin(), running.end(),
                                  [pid](const auto &child) { return child.first == pid; });
        if (found == running.end()) return;
        record(found->second, [wait_status] { return outcome_of(wait_status); });
        running.erase(found);
    };
    while (next < items.size() || !running.empty()) {
        while (next < items.size() && static_cast<int>(running.size()) < parallel) {
            std::size_t index = next++;
            if (!items[index].refused.empty()) {
                outcomes[index] = items[index].refused;
                std::fprintf(stderr, "qv: %s: %s\n", items[index].in.c_str(),
                             items[index].refused.c_str());
                continue;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            pid_t pid = fork();
            if (pid == 0) run_child(items[index], batch, equalize_one);
            if (pid < 0) {
                outcomes[index] = "not started: " + std::string(std::strerror(errno));
                continue;
            }
            running.emplace_back(pid, index);
        }
        if (!running.empty()) wait_for_one();
    }
    return outcomes;
}

} // namespace qvtool
