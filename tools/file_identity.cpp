/*
 * file_identity.cpp - device and inode of a name or a descriptor.
 */
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

std::optional<FileId> identity_of(const struct stat &st) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

} // namespace

std::optional<FileId> file_id_of_fd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<FileId> file_id_of_name(const std::string &name, int dash_fd) {
    if (name == "-") return file_id_of_fd(dash_fd);
    struct stat st {};
    if (name.empty() || stat(name.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

bool output_is_input(const std::string &output, int input_fd) {
    std::optional<FileId> in = file_id_of_fd(input_fd);
    return in && in == file_id_of_name(output, STDOUT_FILENO);
}

} // namespace qvtool
