/*
 * Keeps a test run's files in one temporary folder and runs programs to a bounded end, their
 * standard output going to a file there, so that a long output cannot block the child on a full
 * pipe while the parent only polls.
 */
#include "e2e/scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kaltry::e2e {

std::string ScratchPath(const std::string& name) {
    static std::string folder;
    if (folder.empty()) {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kaltry-e2e-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made != nullptr ? made : "/tmp";
    }
    return folder + "/" + name;
}

int RunProgram(const std::vector<std::string>& words, std::string* out, int timeoutMs) {
    const std::string path = ScratchPath("program.out");
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would come, so the child
        // leaves by itself.
        if (getppid() != parent) _exit(127);
        const int o = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open("/dev/null", O_WRONLY);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    int waited = 0;
    int result = -1;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // Death by signal 9 gives 137; -1 stays for a run cut off below.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 || waited >= timeoutMs) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
        // Counts only the sleep asked for: 60000 allows 12000 pauses, in practice somewhat longer.
        waited += 5;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return result;
}

}  // namespace kaltry::e2e
