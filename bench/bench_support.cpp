// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the benchmarks: scratch directory, files, timed child
// processes and the memory probe's protocol.
#include "bench_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs child processes and keeps what the benchmarks share between registration and reporting. A
// probe run goes through run_child, which spawns the program, drains its output and reaps it, and
// the captured text is then split into a map. Hooks and recorded values live in function-local
// statics, filled by registrars and record_value and read back later. Nothing here takes a lock,
// so recording and registering belong on one thread.
extern char **environ;

namespace tolv_bench {
namespace {

std::int64_t now_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening before the multiplication keeps the product in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct GroupHook {
    std::string group;
    Hook hook;
};
// Built on first call, so a registrar that runs during another file's static initialisation finds
// a live vector whatever the link order.
std::vector<GroupHook> &before_hooks() {
    static std::vector<GroupHook> hooks;
    return hooks;
}
std::vector<GroupHook> &after_hooks() {
    static std::vector<GroupHook> hooks;
    return hooks;
}
std::map<std::string, Recorded> &values() {
    static std::map<std::string, Recorded> v;
    return v;
}

} // namespace

const std::string &scratch_dir() {
    static const tolv_test::TempDir dir;
    return dir.path();
}

std::string person_dn(std::size_t index, std::size_t extra) {
    static const char *const units[] = {"Physics",   "Computing",   "Biology", "Chemistry",
                                        "Astronomy", "Mathematics", "Geology", "Medicine"};
    char buffer[256];
    // Index 400 gives OU=Physics (400 % 8 = 0), Site 003 (400 % 397 = 3) and Person 0000400; units
    // and sites repeat, the person number does not.
    std::snprintf(buffer, sizeof buffer, "/C=XX/O=Example Grid/OU=%s/L=Site %03zu/CN=Person %07zu",
                  units[index % 8], index % 397, index);
    std::string dn(buffer);
    // Padding in the common name keeps every name distinct from its prefixes.
    for (std::size_t i = 0; i < extra; ++i)
        dn.push_back(static_cast<char>('a' + (index + i) % 26));
    return dn;
}

ChildRun run_child(const std::vector<std::string> &argv, const std::string &stdin_path,
                   bool capture, const std::vector<std::string> &env) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Filled completely before any pointer is taken below, because growth may move the strings and
    // leave envp dangling.
    std::vector<std::string> env_store;
    for (char **e = environ; *e != nullptr; ++e)
        env_store.emplace_back(*e);
    for (const std::string &e : env)
        env_store.push_back(e);
    std::vector<char *> envp;
    for (std::string &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes on descriptor 1
    // stays open.
    if (capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    ChildRun run;
    std::int64_t start = now_ns();
    pid_t pid;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    // The parent must drop its write end or read would never see end of file. Draining comes
    // before waitpid, since a child blocked on a full pipe would never exit.
    if (capture) {
        ::close(out_pipe[1]);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0)
            run.out.append(buffer, static_cast<std::size_t>(n));
        ::close(out_pipe[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.wall_ns = now_ns() - start;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string &probe_path() {
    static const std::string path = [] {
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) throw std::runtime_error("cannot find own executable");
        // readlink adds no terminator, so the length comes from n.
        std::string dir(self, static_cast<std::size_t>(n));
        return dir.substr(0, dir.rfind('/')) + "/tolv_bench_probe";
    }();
    return path;
}

std::map<std::string, std::string> run_probe(const std::vector<std::string> &args,
                                             const std::string &stdin_path,
                                             const std::vector<std::string> &env) {
    std::vector<std::string> argv{probe_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildRun run = run_child(argv, stdin_path, true, env);
    std::map<std::string, std::string> result;
    // Output of a failed probe is dropped whole, so callers test for a key.
    if (run.exit_code != 0) return result;
    std::size_t pos = 0;
    while (pos < run.out.size()) {
        std::size_t end = run.out.find('\n', pos);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(pos, end - pos);
        std::size_t eq = line.find('=');
        // Splits at the first '=', so "a=b=c" stores "b=c" under "a"; lines without one are
        // skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) result[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return result;
}

void record_value(const std::string &name, double value, const std::string &note) {
    // Recording a name again replaces its value and note.
    values()[name] = Recorded{value, note};
}

const std::map<std::string, Recorded> &recorded_values() {
    return values();
}

HookRegistrar::HookRegistrar(const char *group, Hook before, Hook after) {
    if (before != nullptr) before_hooks().push_back({group, before});
    if (after != nullptr) after_hooks().push_back({group, after});
}

void run_before_hooks(GroupFilter selected) {
    // Hooks run in registration order.
    for (const GroupHook &h : before_hooks())
        if (selected(h.group)) h.hook();
}

void run_after_hooks(GroupFilter selected) {
    for (const GroupHook &h : after_hooks())
        if (selected(h.group)) h.hook();
}

} // namespace tolv_bench
